// The controls the windows use. Each holds its own properties; see
// component.h for the common ones and for how input reaches them.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"
#include "ui/component.h"
#include "ui/masked_edit.h"

namespace tornel::ui {

// A text; the windows also use labels as buttons, check boxes and switches
// (clickable, hover-coloured, drawn in a symbol font).
class Label : public Control {
 public:
  const char* ClassName() const override { return "TLABEL"; }
  const std::string& Caption() const { return caption_; }
  void Caption(const std::string& c);
  bool AutoSize() const { return auto_size_; }
  void AutoSize(bool b) { auto_size_ = b; }
  // Transparent labels show their parent's colour; opaque ones GetColor().
  bool Transparent() const { return transparent_; }
  void Transparent(bool b);
  BorderStyle Border() const { return border_; }
  void Border(BorderStyle b);
  bool WordWrap() const { return word_wrap_; }
  void WordWrap(bool b);

 private:
  std::string caption_;
  bool auto_size_ = true;
  bool transparent_ = true;
  BorderStyle border_ = BorderStyle::kNone;
  bool word_wrap_ = false;
};

// An input field with a typed value (masked_edit.h). Caption(v) assigns a
// value and so its type; Caption() reads it back typed. Assigning does not
// run OnChange; every accepted keystroke that changes the text does.
class Edit : public Control {
 public:
  Edit();
  const char* ClassName() const override { return "TEDIT"; }
  bool AcceptsFocus() const override { return true; }

  runtime::Value Caption() const { return mask_.value(); }
  void Caption(const runtime::Value& v);
  void Caption(const std::string& s) { Caption(runtime::Value::Character(s)); }
  void Caption(const char* s) { Caption(runtime::Value::Character(s)); }
  void Caption(double n) { Caption(runtime::Value::Numeric(n)); }
  void Caption(int n) { Caption(runtime::Value::Numeric(n)); }
  // The text as shown.
  const std::string& Text() const { return mask_.text(); }
  const std::string& Picture() const { return mask_.picture(); }
  void Picture(const std::string& p);
  const MaskedEdit& mask() const { return mask_; }

  bool ReadOnly() const { return mask_.read_only; }
  void ReadOnly(bool b);
  char PasswordChar() const { return password_char_; }
  void PasswordChar(char c);
  // Select the whole text when the focus arrives.
  bool AutoSelect() const { return auto_select_; }
  void AutoSelect(bool b) { auto_select_ = b; }
  BorderStyle Border() const { return border_; }
  void Border(BorderStyle b);
  int LeftMargin() const { return left_margin_; }
  void LeftMargin(int m);
  int RightMargin() const { return right_margin_; }
  void RightMargin(int m);
  int SelStart() const { return mask_.sel_start(); }
  void SelStart(int s);
  int SelLength() const { return mask_.sel_length(); }
  void SelLength(int n);
  void SelectAll();

  std::function<void()> OnChange;

 protected:
  void DefaultKey(Key key, unsigned shift) override;
  void DefaultChar(char c) override;
  bool CanLeave() override;
  void FocusEntered() override;

 private:
  MaskedEdit mask_;
  char password_char_ = 0;
  bool auto_select_ = true;
  BorderStyle border_ = BorderStyle::kSingle;
  int left_margin_ = 0;
  int right_margin_ = 0;
};

// A check box: a click flips Checked, then OnClick runs.
class CheckBox : public Control {
 public:
  CheckBox() { TabStop(true); }
  const char* ClassName() const override { return "TCHECKBOX"; }
  bool AcceptsFocus() const override { return true; }
  const std::string& Caption() const { return caption_; }
  void Caption(const std::string& c);
  bool Checked() const { return checked_; }
  void Checked(bool b);

 protected:
  void DoClick() override;
  void DefaultChar(char c) override;

 private:
  std::string caption_;
  bool checked_ = false;
};

// A list of lines, one of them selected (ItemIndex, -1 for none).
class ListBox : public Control {
 public:
  ListBox() { TabStop(true); }
  const char* ClassName() const override { return "TLISTBOX"; }
  bool AcceptsFocus() const override { return true; }
  const std::vector<std::string>& Items() const { return items_; }
  void Items(std::vector<std::string> items);
  void AddItem(const std::string& s);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  int ItemIndex() const { return item_index_; }
  void ItemIndex(int i);
  // The user clicked line `i`: it is selected, then OnClick runs.
  bool ClickItem(int i);

 protected:
  void DefaultKey(Key key, unsigned shift) override;

 private:
  std::vector<std::string> items_;
  int item_index_ = -1;
};

// A container that draws a frame (also the parent of tool buttons).
class Panel : public Control {
 public:
  const char* ClassName() const override { return "TPANEL"; }
  const std::string& Caption() const { return caption_; }
  void Caption(const std::string& c);

 private:
  std::string caption_;
};

class ToolBar : public Panel {
 public:
  const char* ClassName() const override { return "TTOOLBAR"; }
};

class ToolButton : public Control {
 public:
  const char* ClassName() const override { return "TTOOLBUTTON"; }
  const std::string& Caption() const { return caption_; }
  void Caption(const std::string& c);
  int ImageIndex() const { return image_index_; }
  void ImageIndex(int i);
  bool Down() const { return down_; }
  void Down(bool b);

 private:
  std::string caption_;
  int image_index_ = -1;
  bool down_ = false;
};

// A picture from a file.
class Image : public Control {
 public:
  const char* ClassName() const override { return "TIMAGE"; }
  const std::string& PictureFile() const { return file_; }
  void PictureFile(const std::string& f);
  bool Stretch() const { return stretch_; }
  void Stretch(bool b);

 private:
  std::string file_;
  bool stretch_ = false;
};

// A bar that resizes its aligned neighbour; OnMoved after a drag.
class Splitter : public Control {
 public:
  const char* ClassName() const override { return "TSPLITTER"; }
  int MinSize() const { return min_size_; }
  void MinSize(int n) { min_size_ = n; }
  std::function<void()> OnMoved;

 private:
  int min_size_ = 30;
};

}  // namespace tornel::ui
