/*
 * Implements a picture-driven edit field for character, numeric, date and logical values.
 * SetPicture splits an "@functions template" picture into function letters and a template. Layout
 * builds the working template for the type of the value shown and renders the text through it.
 * Editing works on a copy: Char, Delete and Backspace load text and cursor into an Edit and change
 * it through RemoveSelection, TypeInto, TypeNumber or DeleteAt. Commit then writes it back, drops
 * the assigned value when the text changed, and calls on_change. value() parses the text back, and
 * Exit decides whether the field may be left and tidies its text.
 */
#include "ui/masked_edit.h"

#include <algorithm>

#include "runtime/date.h"
#include "runtime/picture.h"
#include "runtime/text.h"

namespace tornel::ui {

namespace rt = runtime;
using rt::Value;
using rt::ValueType;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An all-blank string gives an empty one.
std::string DropLeadingBlanks(const std::string& s) {
  size_t k = s.find_first_not_of(' ');
  return k == std::string::npos ? std::string() : s.substr(k);
}

// Every type other than numeric, date and logical is edited as character.
MaskedEdit::Type TypeOf(const Value& v) {
  switch (v.type()) {
    case ValueType::kNumeric: return MaskedEdit::Type::kNumeric;
    case ValueType::kDate: return MaskedEdit::Type::kDate;
    case ValueType::kLogical: return MaskedEdit::Type::kLogical;
    default: return MaskedEdit::Type::kCharacter;
  }
}

}  // namespace

// Starts as an empty character field with no template.
MaskedEdit::MaskedEdit() { Layout(Value::Character("")); }

void MaskedEdit::SetPicture(const std::string& picture) {
  // The value is taken before the picture changes: the assigned value while the text is untouched
  // since SetValue, else the value parsed from the text. It is then laid out again under the new
  // picture.
  Value v = assigned_ ? *assigned_ : value();
  picture_ = picture;
  functions_.clear();
  given_tmpl_ = picture;
  // For "@!A 999", functions_ becomes "!A" and the template "999". With no blank, as in "@!",
  // everything after the @ is functions and the template is empty.
  if (!picture.empty() && picture[0] == '@') {
    size_t blank = picture.find(' ');
    functions_ = picture.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
    given_tmpl_ = blank == std::string::npos ? std::string() : picture.substr(blank + 1);
  }
  upper_ = alpha_ = european_ = false;
  // After S, its digit count is skipped so those digits are not read as function letters. Unknown
  // letters are ignored.
  for (size_t k = 0; k < functions_.size(); ++k) {
    char f = functions_[k];
    if (f == '!') upper_ = true;
    else if (f == 'A' || f == 'a') alpha_ = true;
    else if (f == 'E' || f == 'e') european_ = true;
    else if (f == 'S' || f == 's')
      while (k + 1 < functions_.size() && IsDigit(functions_[k + 1])) ++k;
  }
  // A free C field stays free only while it is empty.
  if (type_ == Type::kCharacter && !text_.empty()) free_ = false;
  Layout(v);
}

// A new value reopens free typing, which Layout keeps only for an empty character value with no
// template.
void MaskedEdit::SetValue(const Value& v) {
  free_ = true;
  assigned_ = v;
  Layout(v);
}

// Works out the template for the type of `v` and shows `v` through it.
void MaskedEdit::Layout(const Value& v) {
  // Every layout resets the numeric bookkeeping and starts from the given template, so a change of
  // type keeps no stale decimals or sign.
  type_ = TypeOf(v);
  decimals_ = 0;
  int_positions_ = 0;
  signed_ = false;
  tmpl_ = given_tmpl_;
  switch (type_) {
    case Type::kCharacter: {
      std::string s = v.IsString() ? v.AsString() : std::string();
      free_ = free_ && tmpl_.empty() && s.empty();
      // Without a template, a character field gets one X per character of its value, so "abc"
      // gives "XXX" and fixes the width at 3.
      if (tmpl_.empty()) tmpl_.assign(s.size(), 'X');
      break;
    }
    case Type::kNumeric: {
      std::string with_commas = tmpl_;
      // A leading '-' counts as a 9 position and allows a minus sign.
      if (!with_commas.empty() && with_commas[0] == '-') {
        with_commas[0] = '9';
        signed_ = true;
      }
      // Without a template, the value's width and decimals decide, with at least 10 integer
      // positions. Width 8 with 2 decimals gives ten 9s, a point and two 9s, and width 5 with no
      // decimals gives ten 9s.
      if (with_commas.empty()) {
        int w = v.width(), d = v.decimals();
        with_commas = d > 0 ? std::string(std::max(w - d - 1, 10), '9') + "." + std::string(d, '9')
                            : std::string(std::max(w + 1, 10), '9');
      }
      // Commas are removed from tmpl_ because thousands separators in the text take no template
      // position. format_picture_ keeps them for Transform.
      tmpl_.clear();
      for (char c : with_commas)
        if (c != ',') tmpl_ += c;
      size_t point = tmpl_.find('.');
      // Example: "99,999.99" becomes "99999.99", with 2 decimals and 5 integer positions.
      decimals_ = point == std::string::npos ? 0 : static_cast<int>(tmpl_.size() - point - 1);
      int_positions_ = static_cast<int>(point == std::string::npos ? tmpl_.size() : point);
      format_picture_ = "@" + functions_ + " " + with_commas;
      free_ = false;
      break;
    }
    case Type::kDate:
      if (tmpl_.empty()) tmpl_ = "99.99.9999";
      free_ = false;
      break;
    case Type::kLogical:
      if (tmpl_.empty()) tmpl_ = "L";
      free_ = false;
      break;
  }
  // The cursor goes to the start with nothing selected.
  text_ = Show(v);
  Select(0, 0);
}

std::string MaskedEdit::Show(const Value& v) const {
  switch (type_) {
    case Type::kCharacter: {
      std::string s = v.IsString() ? v.AsString() : std::string();
      if (!free_) PadToWidth(&s);
      return s;
    }
    case Type::kNumeric:
      // The number is formatted with the function letters and the comma template, then
      // left-aligned by dropping the leading blanks. A non-numeric value shows as 0.
      return DropLeadingBlanks(rt::Transform(v.IsNumeric() ? v.AsNumber() : 0, format_picture_));
    case Type::kDate: {
      int32_t d = v.IsDate() ? v.AsDate() : rt::kEmptyDate;
      // A date is padded or cut to the template width. An empty date shows the template with every
      // typed position blank, so "99.99.9999" shows only its dots.
      if (d != rt::kEmptyDate) {
        std::string s = rt::FormatDate(d);
        s.resize(tmpl_.size(), ' ');
        return s;
      }
      std::string s = tmpl_;
      for (size_t k = 0; k < s.size(); ++k)
        if (!IsLiteral(static_cast<int>(k))) s[k] = ' ';
      return s;
    }
    case Type::kLogical:
      return v.IsLogical() && v.AsLogical() ? "T" : "F";
  }
  return std::string();
}

Value MaskedEdit::value() const {
  switch (type_) {
    case Type::kCharacter:
      return Value::Character(text_);
    case Type::kNumeric: {
      std::string plain;
      for (char c : text_) {
        // Maps the text back to a plain number with '.' as its point before parsing. The decimals
        // come from the template, not from the text.
        if (c == ThousandsSep()) continue;
        plain += c == DecimalSep() ? '.' : c;
      }
      return Value::Numeric(rt::ParseNumber(plain), -1, decimals_);
    }
    case Type::kDate: {
      bool ok = false;
      // Text that does not parse yields the empty date.
      int32_t d = rt::ParseDate(text_, &ok);
      return Value::Date(ok ? d : rt::kEmptyDate);
    }
    case Type::kLogical: {
      char c = text_.empty() ? ' ' : text_[0];
      // Only a first character T or Y, in either case, is true. An empty text is false.
      return Value::Logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
    }
  }
  return Value();
}

void MaskedEdit::Select(int start, int length) {
  int n = static_cast<int>(text_.size());
  sel_start_ = std::clamp(start, 0, n);
  // Both ends stay inside the text, so Select(5, 10) on 7 characters selects positions 5 and 6.
  sel_length_ = std::clamp(length, 0, n - sel_start_);
}

// Pads with blanks or cuts to the template width.
void MaskedEdit::PadToWidth(std::string* s) const { s->resize(tmpl_.size(), ' '); }

// A position of a C, D or L template that takes no typing (a date separator).
bool MaskedEdit::IsLiteral(int pos) const {
  // Numeric templates have no literal positions.
  if (pos < 0 || pos >= width() || type_ == Type::kNumeric) return false;
  char t = tmpl_[pos];
  switch (type_) {
    case Type::kCharacter:
      return !(t == '9' || t == '#' || t == '!' || t == 'A' || t == 'N' || t == 'X' || t == 'L' ||
               t == 'Y');
    // In a date only 9 and ! take typing, so the dots of "99.99.9999" are literal.
    case Type::kDate: return !(t == '9' || t == '!');
    default: return false;
  }
}

// Does the template character `t` at position `pos` take `c`?
bool MaskedEdit::Accepts(char t, char c, int pos) const {
  const bool n = type_ == Type::kNumeric, ch = type_ == Type::kCharacter;
  switch (t) {
    case '9':
      if (IsDigit(c)) return true;
      // '+' is taken only at position 0, and '-' only there when the template began with '-'.
      if (n && pos == 0 && (c == '+' || (c == '-' && signed_))) return true;
      // A point or comma on a 9 position is accepted only when the field has decimals.
      return n && decimals_ > 0 && (c == '.' || c == ',');
    case '#':
      if (ch || n) return IsDigit(c) || c == '+' || c == '-' || c == ' ';
      break;
    case '.':
      if (n) return decimals_ > 0 && IsDigit(c);
      break;
    case '!': return true;
    case 'A':
      if (ch) return IsAsciiLetter(c);
      break;
    case 'N':
      if (ch) return IsAsciiLetter(c) || IsDigit(c);
      break;
    case 'X':
      if (ch) return true;
      break;
    case 'L':
      if (type_ == Type::kLogical) return std::string_view("TtFfYyNn").find(c) != std::string_view::npos;
      break;
    case 'Y':
      if (type_ == Type::kLogical) return std::string_view("YyNn").find(c) != std::string_view::npos;
      break;
  }
  return !n && c == t;  // a literal takes exactly itself
}

// The cursor goes to the selection start in every case. Dates blank the typed positions and keep
// the separators, so the width stays. Character and logical text is erased and padded back unless
// the field is free.
void MaskedEdit::RemoveSelection(Edit* e) const {
  const int from = sel_start_, to = sel_start_ + sel_length_;
  e->cur = from;
  if (sel_length_ == 0) return;
  switch (type_) {
    case Type::kDate:
      for (int k = from; k < to; ++k)
        if (!IsLiteral(k)) e->text[k] = ' ';
      break;
    case Type::kNumeric: {
      // Part of the text: the decimal separator stays, as it does for
      // Delete, so the digits behind it stay decimals.
      const bool whole = from == 0 && to == static_cast<int>(e->text.size());
      // Removing the whole numeric text removes its decimal separator too.
      std::string kept = e->text.substr(0, from);
      for (int k = from; k < to; ++k)
        if (!whole && e->text[k] == DecimalSep()) kept += e->text[k];
      e->text = kept + e->text.substr(to);
      break;
    }
    default:
      e->text.erase(from, to - from);
      if (!free_) PadToWidth(&e->text);
      break;
  }
}

bool MaskedEdit::Char(char c) {
  if (read_only) return false;
  // Edits a copy, so a refused key changes nothing, not even the selection it would have replaced.
  Edit e{text_, sel_start_};
  RemoveSelection(&e);
  if (!TypeInto(&e, c)) return false;
  Commit(e);
  return true;
}

bool MaskedEdit::TypeInto(Edit* e, char c) const {
  if (type_ == Type::kCharacter) {
    if (alpha_) {
      unsigned char u = static_cast<unsigned char>(c);
      // With A set, blanks, digits, punctuation and bytes above 'z' are refused. Bytes below 32
      // are not checked here.
      if ((u >= 32 && u <= 64) || (u >= 91 && u <= 96) || u > 122) return false;
    }
    // A free field has no template: characters go in at the cursor with no width limit.
    if (free_) {
      e->text.insert(e->text.begin() + e->cur, upper_ ? rt::UpperChar(c) : c);
      ++e->cur;
      return true;
    }
  }
  if (type_ == Type::kNumeric) return TypeNumber(e, c);
  // A templated field is full at its width, so typing at the end is refused.
  if (e->cur >= width()) return false;
  const char t = tmpl_[e->cur];
  if (!Accepts(t, c, e->cur)) return false;
  switch (type_) {
    case Type::kCharacter:
      if (upper_ || t == '!') c = rt::UpperChar(c);
      // Insert mode shifts the rest right and cuts back to the width, losing the last character.
      // With width 4, typing 'x' at 1 in "ABCD" gives "AxBC".
      if (insert_mode_) {
        e->text.insert(e->text.begin() + e->cur, c);
        PadToWidth(&e->text);
      } else {
        e->text[e->cur] = c;
      }
      break;
    case Type::kLogical:
      e->text[e->cur] = rt::UpperChar(c);
      break;
    default:
      e->text[e->cur] = c;
      break;
  }
  // The cursor then skips literals. In "99.99.9999", typing at position 1 leaves the cursor on 3,
  // the first month digit.
  ++e->cur;
  while (IsLiteral(e->cur)) ++e->cur;
  return true;
}

// The template position of text position `cur`: thousands separators of
// the text have no place in the template.
int MaskedEdit::TemplatePos(const std::string& s, int cur) const {
  // With a thousands separator at index 1, cursor 5 counts one separator and gives template
  // position 4.
  int seps = 0;
  for (int k = 0; k < cur && k < static_cast<int>(s.size()); ++k)
    if (s[k] == ThousandsSep()) ++seps;
  return cur - seps;
}

// Characters of s[from, to) that take a template position.
int MaskedEdit::DigitCount(const std::string& s, size_t from, size_t to) const {
  int n = 0;
  for (size_t k = from; k < to && k < s.size(); ++k)
    if (s[k] != ThousandsSep()) ++n;
  return n;
}

// Cuts a number's text to the template's width.
void MaskedEdit::CutNumber(std::string* s) const {
  // Keeps the first width() characters that are not separators and cuts everything after them,
  // separators included.
  int n = 0;
  for (size_t k = 0; k < s->size(); ++k) {
    if ((*s)[k] == ThousandsSep()) continue;
    if (++n > width()) {
      s->resize(k);
      return;
    }
  }
}

bool MaskedEdit::TypeNumber(Edit* e, char c) const {
  std::string& s = e->text;
  const int pos = TemplatePos(s, e->cur);
  if (pos >= width()) return false;
  const size_t sep = s.find(DecimalSep());
  // When a separator is already present, typing one jumps the cursor behind it. Otherwise it is
  // inserted and the text is cut to the field's decimals after it. With '.' as separator and 2
  // decimals, "12345" with the cursor at 2 gives "12.34" with the cursor at 3.
  if (decimals_ > 0 && (c == '.' || c == ',')) {
    if (sep != std::string::npos) {
      e->cur = static_cast<int>(sep) + 1;
    } else {
      // Written among the digits: those behind it become the decimals, as
      // many as the field has.
      s.insert(s.begin() + e->cur, DecimalSep());
      ++e->cur;
      s.resize(std::min(s.size(), static_cast<size_t>(e->cur + decimals_)));
    }
    return true;
  }
  if (!Accepts(tmpl_[pos], c, pos)) return false;
  // '+' passes the template check but is never stored.
  if (c == '+') return false;
  // Nothing can be typed in front of a minus sign.
  if (e->cur < static_cast<int>(s.size()) && s[e->cur] == '-') return false;
  // A full integer part (int_positions_ digits) or a full decimal part (decimals_ digits) refuses
  // more, and thousands separators are not counted.
  if (decimals_ > 0) {
    const bool in_integer = sep == std::string::npos || e->cur <= static_cast<int>(sep);
    if (in_integer && DigitCount(s, 0, sep == std::string::npos ? s.size() : sep) >= int_positions_)
      return false;
    if (!in_integer && static_cast<int>(s.size() - sep - 1) >= decimals_) return false;
  }
  s.insert(s.begin() + e->cur, c);
  CutNumber(&s);
  ++e->cur;
  // The cursor hops over a decimal separator right behind it, so typing runs on from the integer
  // part into the decimals.
  if (e->cur < static_cast<int>(s.size()) && s[e->cur] == DecimalSep()) ++e->cur;
  e->cur = std::min(e->cur, static_cast<int>(s.size()));
  return true;
}

// Delete at the cursor; false when nothing changed.
bool MaskedEdit::DeleteAt(Edit* e) const {
  std::string& s = e->text;
  if (e->cur >= static_cast<int>(s.size())) return false;
  switch (type_) {
    case Type::kNumeric:
      // Delete refuses on a '.' or ',' in a number.
      if (s[e->cur] == '.' || s[e->cur] == ',') return false;
      s.erase(e->cur, 1);
      return true;
    case Type::kDate:
      // Dates blank a digit instead of erasing it, so positions stay fixed. A literal or an
      // existing blank gives false.
      if (IsLiteral(e->cur) || s[e->cur] == ' ') return false;
      s[e->cur] = ' ';
      return true;
    default:
      // A free field erases without padding.
      if (!free_ && IsLiteral(e->cur)) return false;
      s.erase(e->cur, 1);
      if (!free_) PadToWidth(&s);
      return true;
  }
}

bool MaskedEdit::Delete() {
  if (read_only) return false;
  Edit e{text_, sel_start_};
  // With a selection, Delete removes it and commits, while on_change runs only if the text
  // changed.
  if (sel_length_ > 0) {
    RemoveSelection(&e);
  } else if (!DeleteAt(&e)) {
    return false;
  }
  Commit(e);
  return true;
}

bool MaskedEdit::Backspace() {
  if (read_only) return false;
  Edit e{text_, sel_start_};
  if (sel_length_ > 0) {
    RemoveSelection(&e);
    Commit(e);
    return true;
  }
  if (e.cur == 0) return false;
  --e.cur;
  // In a date, Backspace steps back over separators: with the cursor just after "12.", it blanks
  // the '2'.
  if (type_ == Type::kDate)
    while (e.cur > 0 && IsLiteral(e.cur)) --e.cur;
  // In a character template, a literal just before the cursor stops Backspace.
  if (IsLiteral(e.cur)) return false;
  DeleteAt(&e);
  Commit(e);
  return true;
}

void MaskedEdit::Commit(const Edit& e) {
  const bool changed = e.text != text_;
  // Any real change drops the assigned value, so value(), SetPicture and Exit work from the text.
  if (changed) assigned_.reset();
  text_ = e.text;
  Select(e.cur, 0);
  if (changed && on_change) on_change();
}

MaskedEdit::ExitResult MaskedEdit::Exit() {
  switch (type_) {
    case Type::kDate: {
      bool ok = false;
      rt::ParseDate(text_, &ok);
      // A date that parses, or has no digit at all, may be left. A partial date is selected whole
      // and keeps the focus.
      if (ok || std::none_of(text_.begin(), text_.end(), IsDigit)) return ExitResult::kLeave;
      SelectAll();
      return ExitResult::kStay;
    }
    case Type::kLogical:
      // A blank logical becomes "F"; otherwise its first character is upper-cased.
      if (text_.find_first_not_of(' ') == std::string::npos) text_ = "F";
      else text_[0] = rt::UpperChar(text_[0]);
      break;
    case Type::kNumeric:
      // A number the user typed is shown again in its formatted form, while an untouched assigned
      // value keeps its text.
      if (!assigned_) text_ = Show(value());
      break;
    case Type::kCharacter:
      break;
  }
  // Leaving collapses the selection at its start.
  Select(sel_start_, 0);
  return ExitResult::kLeave;
}

}  // namespace tornel::ui
