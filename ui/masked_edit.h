// The masked edit: the text of an input field, typed by the value last
// assigned to it (character, numeric, date or logical) and edited through a
// picture that says which character may stand at which position. It holds
// no widget: the edit control of the component model owns one, and the
// window toolkit only shows text(), the cursor and the selection.
//
// Picture: "@" and function letters up to the first blank, then the
// template; either part may be missing. Functions: "!" upper case (C),
// "A" letters only (C), "E" European numbers (decimal comma, thousands
// point), "S<digits>" accepted and ignored. For an N field the template's
// "," are dropped, its "." counts the decimals, and a leading "-" becomes
// "9" and makes the field signed.
//
// Default templates: C "X" x length of the assigned text; D "99.99.9999";
// L "L"; N "9" x max(w + 1, 10), or max(w - d - 1, 10) nines, ".", d nines,
// for a value of width w and d decimals. A C field assigned "" without a
// template is free: any length, typing inserts.
//
// Keystroke rules (a selection is first removed as by Delete, so a part of
// an N field's text keeps its decimal separator; a keystroke that is
// refused changes nothing, not even the selection):
//  1. A character at or beyond the width, or one the template character at
//     the cursor refuses, is refused. In an N field positions are counted
//     without the thousands separators of the text.
//  2. C and L: the character replaces the one at the cursor (upper case with
//     "!"; L stores F N T Y), or is inserted in insert mode; Delete closes the
//     gap; the text stays at the width. The cursor moves right.
//  3. D: a digit replaces the one at the cursor; the cursor moves right and
//     passes the separators; Delete puts a blank in place of a digit.
//  4. N: "+" is ignored, a character typed on a "-" is ignored, Delete on a
//     "." or "," is ignored. With decimals, "." or "," moves the cursor just
//     behind the decimal separator (writing one at the cursor when the text
//     has none, keeping no more digits behind it than the decimals); a digit is refused when its part (integer or decimal) is
//     full. Otherwise the character is inserted and the text cut to the
//     width; an insertion that reaches the decimal separator jumps over it.
//  5. Backspace moves one position left (in a D field past the separators)
//     and deletes there.
//  6. After every change of the text on_change runs.
//
// Leaving (Exit): D keeps the focus with the whole text selected unless the
// text is a valid date or holds no digit; L turns "" into "F" and f n t y
// into capitals; N writes the value again through the picture without the
// leading blanks.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "runtime/value.h"

namespace tornel::ui {

class MaskedEdit {
 public:
  enum class Type : char { kCharacter = 'C', kNumeric = 'N', kDate = 'D', kLogical = 'L' };
  enum class ExitResult { kLeave, kStay };

  MaskedEdit();

  // Takes the type from `v` (nil and memo count as C) and shows it.
  void SetValue(const runtime::Value& v);
  // The value read from the text: C the text; N the number (thousands
  // separators dropped); D the date (empty when the text is none); L true
  // for a first character T t Y y.
  runtime::Value value() const;

  // Re-applies the value under the new picture: the assigned one while the
  // text is untouched (so no digits are lost to the old picture), else the
  // one read from the text.
  void SetPicture(const std::string& picture);
  const std::string& picture() const { return picture_; }

  const std::string& text() const { return text_; }
  Type type() const { return type_; }
  const std::string& edit_template() const { return tmpl_; }
  int width() const { return static_cast<int>(tmpl_.size()); }
  int decimals() const { return decimals_; }
  bool is_signed() const { return signed_; }
  bool is_free() const { return free_; }

  int sel_start() const { return sel_start_; }
  int sel_length() const { return sel_length_; }
  // Clamped to the text.
  void Select(int start, int length);
  void SelectAll() { Select(0, static_cast<int>(text_.size())); }

  // Keystrokes. True when accepted (the text or the cursor changed).
  bool Char(char c);
  bool Backspace();
  bool Delete();
  void Home() { Select(0, 0); }
  void End() { Select(static_cast<int>(text_.size()), 0); }
  void Left() { Select(sel_start_ - 1, 0); }
  void Right() { Select(sel_start_ + (sel_length_ ? sel_length_ : 1), 0); }
  void ToggleInsert() { insert_mode_ = !insert_mode_; }
  bool insert_mode() const { return insert_mode_; }

  // Validation when the focus leaves the field.
  ExitResult Exit();

  bool read_only = false;
  std::function<void()> on_change;

 private:
  struct Edit {  // the text and cursor a keystroke works on
    std::string text;
    int cur = 0;
  };

  void Layout(const runtime::Value& v);
  std::string Show(const runtime::Value& v) const;
  bool Accepts(char t, char c, int pos) const;
  bool IsLiteral(int pos) const;
  void RemoveSelection(Edit* e) const;
  bool TypeInto(Edit* e, char c) const;
  bool TypeNumber(Edit* e, char c) const;
  bool DeleteAt(Edit* e) const;
  void PadToWidth(std::string* s) const;
  // N fields: the thousands and decimal separators of the text.
  char ThousandsSep() const { return european_ ? '.' : ','; }
  char DecimalSep() const { return european_ ? ',' : '.'; }
  int TemplatePos(const std::string& s, int cur) const;
  int DigitCount(const std::string& s, size_t from, size_t to) const;
  void CutNumber(std::string* s) const;
  void Commit(const Edit& e);

  std::string picture_;
  std::string functions_;
  std::string given_tmpl_;    // the picture's own template, may be empty
  std::string tmpl_;          // the template in force
  std::string format_picture_;  // N: what Transform() writes the value with
  Type type_ = Type::kCharacter;
  int decimals_ = 0;
  int int_positions_ = 0;
  bool signed_ = false;
  bool upper_ = false;
  bool alpha_ = false;
  bool european_ = false;
  bool free_ = true;
  bool insert_mode_ = false;
  std::optional<runtime::Value> assigned_;  // the value shown while the text is untouched
  std::string text_;
  int sel_start_ = 0;
  int sel_length_ = 0;
};

}  // namespace tornel::ui
