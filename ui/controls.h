// The controls the windows use. Each holds its own properties; see
// component.h for the common ones and for how input reaches them.
#pragma once

#include <optional>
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
// Clipboard keys: Ctrl+C or Ctrl+Insert copies the selection (not from a
// password field), Ctrl+X or Shift+Delete cuts it, Ctrl+V or Shift+Insert
// types the clipboard's first line through the picture, so what the
// picture refuses is left out.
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

// An edit with its caption on a label above it (EditLabel), LabelSpacing
// pixels over the edit's top and aligned with its left edge.
class LabeledEdit : public Edit {
 public:
  const char* ClassName() const override { return "TLABELEDEDIT"; }
  const std::string& EditLabel() const { return label_; }
  void EditLabel(const std::string& caption);
  int LabelSpacing() const { return label_spacing_; }
  void LabelSpacing(int n);
  // The label's font: the parent's until one is set.
  const Font& LabelFont() const;
  void LabelFont(const Font& f);

 private:
  std::string label_;
  int label_spacing_ = 3;
  std::optional<Font> label_font_;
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
  // Selects line `i` (-1: none) and scrolls it into view.
  void ItemIndex(int i);
  // The first line shown, and how many lines the view shows at once (set
  // by the view; 10 until then).
  int TopIndex() const { return top_index_; }
  void TopIndex(int i);
  int VisibleItems() const { return visible_items_; }
  void VisibleItems(int n);
  // The user clicked line `i`: it is selected, then OnClick runs.
  bool ClickItem(int i);

 protected:
  void DefaultKey(Key key, unsigned shift) override;

 private:
  std::vector<std::string> items_;
  int item_index_ = -1;
  int top_index_ = 0;
  int visible_items_ = 10;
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

// A bar docked at the top of its parent (Align kTop) that lines up its tool
// buttons from the left: the first at Indent, each next one right of the
// one before, all ButtonHeight high at the bar's top; buttons are
// ButtonWidth wide, separators 8. Other controls on the bar keep their
// bounds.
class ToolBar : public Panel {
 public:
  ToolBar() { SetAlign(Align::kTop); }
  const char* ClassName() const override { return "TTOOLBAR"; }
  int Indent() const { return indent_; }
  void Indent(int n);
  int ButtonWidth() const { return button_width_; }
  void ButtonWidth(int n);
  int ButtonHeight() const { return button_height_; }
  void ButtonHeight(int n);

 protected:
  void ArrangeChildren(Control* moved) override;
  bool ArrangesChildren() const override { return true; }

 private:
  int indent_ = 0;
  int button_width_ = 23;
  int button_height_ = 22;
};

enum class ToolButtonStyle { kButton = 0, kSeparator = 4 };

// A button of a tool bar: a named picture (ImageName) or its caption.
class ToolButton : public Control {
 public:
  const char* ClassName() const override { return "TTOOLBUTTON"; }
  const std::string& Caption() const { return caption_; }
  void Caption(const std::string& c);
  int ImageIndex() const { return image_index_; }
  void ImageIndex(int i);
  // The picture by its resource name ("TB_STAMPAJ"); "" for none.
  const std::string& ImageName() const { return image_name_; }
  void ImageName(const std::string& n);
  ToolButtonStyle Style() const { return style_; }
  void Style(ToolButtonStyle s);
  bool Down() const { return down_; }
  void Down(bool b);

 private:
  std::string caption_;
  std::string image_name_;
  int image_index_ = -1;
  ToolButtonStyle style_ = ToolButtonStyle::kButton;
  bool down_ = false;
};

// A picture: a file, or one of the program's own pictures by its resource
// name (PictureResource, "TORNELBG"), which the window toolkit draws.
class Image : public Control {
 public:
  const char* ClassName() const override { return "TIMAGE"; }
  const std::string& PictureFile() const { return file_; }
  void PictureFile(const std::string& f);
  const std::string& PictureResource() const { return resource_; }
  void PictureResource(const std::string& name);
  bool Stretch() const { return stretch_; }
  void Stretch(bool b);

 private:
  std::string file_;
  std::string resource_;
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
