/*
 * Implements the concrete controls on top of Control: each setter skips an unchanged value and
 * reports one Prop, with kStyle used for purely visual flags. Edit hands text, selection and
 * typing to its MaskedEdit and reports kText after each operation. The mask's on_change callback
 * adds OnChange for changes the mask itself reports. ListBox keeps its selection and scroll offset
 * consistent with visible_items_. ToolBar adds a left-to-right row of buttons after the usual
 * docking, and a ToolButton that changes style asks its parent to lay out again.
 */
#include "ui/controls.h"

#include <algorithm>

#include "ui/form.h"

namespace tornel::ui {

// ---------------------------------------------------------------- Label

void Label::Caption(const std::string& c) {
  if (c == caption_) return;
  caption_ = c;
  Notify(Prop::kCaption);
}

void Label::Transparent(bool b) {
  if (b == transparent_) return;
  transparent_ = b;
  Notify(Prop::kStyle);
}

void Label::Border(BorderStyle b) {
  if (b == border_) return;
  border_ = b;
  Notify(Prop::kStyle);
}

void Label::WordWrap(bool b) {
  if (b == word_wrap_) return;
  word_wrap_ = b;
  Notify(Prop::kStyle);
}

// ---------------------------------------------------------------- Edit

Edit::Edit() {
  TabStop(true);
  // The callback captures this; Component deletes copying, so the pointer cannot end up inside a
  // copy of the edit.
  mask_.on_change = [this] {
    Notify(Prop::kText);
    if (OnChange) OnChange();
  };
}

void Edit::Caption(const runtime::Value& v) {
  // kText is reported on every assignment, with no equality check, because the shown text follows
  // the value.
  mask_.SetValue(v);
  Notify(Prop::kText);
}

void Edit::Picture(const std::string& p) {
  mask_.SetPicture(p);
  Notify(Prop::kPicture);
  // The text is reported too, so that the view redraws it under the new picture.
  Notify(Prop::kText);
}

void Edit::ReadOnly(bool b) {
  if (b == mask_.read_only) return;
  mask_.read_only = b;
  Notify(Prop::kReadOnly);
}

void Edit::PasswordChar(char c) {
  if (c == password_char_) return;
  password_char_ = c;
  Notify(Prop::kStyle);
}

void Edit::Border(BorderStyle b) {
  if (b == border_) return;
  border_ = b;
  Notify(Prop::kStyle);
}

void Edit::LeftMargin(int m) {
  if (m == left_margin_) return;
  left_margin_ = m;
  Notify(Prop::kStyle);
}

void Edit::RightMargin(int m) {
  if (m == right_margin_) return;
  right_margin_ = m;
  Notify(Prop::kStyle);
}

void Edit::SelStart(int s) {
  mask_.Select(s, 0);
  Notify(Prop::kText);
}

void Edit::SelLength(int n) {
  mask_.Select(mask_.sel_start(), n);
  Notify(Prop::kText);
}

void Edit::SelectAll() {
  mask_.SelectAll();
  Notify(Prop::kText);
}

void Edit::DefaultKey(Key key, unsigned shift) {
  bool ctrl = shift & kCtrlKey, shifted = shift & kShiftKey;
  // Chords: Ctrl+C or Ctrl+Insert copies, Ctrl+X or Shift+Delete cuts, Ctrl+V or Shift+Insert
  // pastes. Ctrl+Shift+Insert counts as copy because ctrl wins, and a plain Insert falls through
  // to ToggleInsert below.
  bool copy = ctrl && (key == KeyOf('C') || key == Key::kInsert);
  bool cut = (ctrl && key == KeyOf('X')) || (shifted && !ctrl && key == Key::kDelete);
  bool paste = (ctrl && key == KeyOf('V')) || (shifted && !ctrl && key == Key::kInsert);
  if (copy || cut) {
    // A password field never fills the clipboard; a cut there still deletes the selection.
    if (SelLength() > 0 && !password_char_)
      CurrentBinding().SetClipboardText(Text().substr(SelStart(), SelLength()));
    if (cut && SelLength() > 0) mask_.Delete();
    Notify(Prop::kText);
    return;
  }
  if (paste) {
    if (mask_.read_only) return;
    std::string text = CurrentBinding().ClipboardText();
    // Only the first line is pasted, and find_first_of gives npos when there is no break, so the
    // whole text is kept. "12\r\n34" pastes as "12".
    text = text.substr(0, text.find_first_of("\r\n"));
    // Each character goes through mask_.Char, so the picture filters it; control characters such
    // as tab are dropped.
    for (char c : text)
      if (static_cast<unsigned char>(c) >= 32) mask_.Char(c);
    Notify(Prop::kText);
    return;
  }
  switch (key) {
    case Key::kDelete: mask_.Delete(); break;
    case Key::kLeft: mask_.Left(); break;
    case Key::kRight: mask_.Right(); break;
    case Key::kHome: mask_.Home(); break;
    case Key::kEnd: mask_.End(); break;
    case Key::kInsert: mask_.ToggleInsert(); break;
    // Unhandled keys go to Control::DefaultKey (Tab) and return without reporting, since the text
    // did not change.
    default: Control::DefaultKey(key, shift); return;
  }
  Notify(Prop::kText);
}

void Edit::DefaultChar(char c) {
  // Backspace arrives as character 8; other control characters return without notifying.
  if (c == '\b') {
    mask_.Backspace();
  } else if (static_cast<unsigned char>(c) >= 32) {
    mask_.Char(c);
  } else {
    return;
  }
  Notify(Prop::kText);
}

bool Edit::CanLeave() {
  // A read-only edit lets the focus go without validation.
  if (mask_.read_only) return true;
  // Exit decides whether the focus may leave; kText is reported either way because exiting can
  // reformat the text.
  bool leave = mask_.Exit() == MaskedEdit::ExitResult::kLeave;
  Notify(Prop::kText);
  return leave;
}

void Edit::FocusEntered() {
  if (auto_select_) mask_.SelectAll();
  Notify(Prop::kText);
}

// ---------------------------------------------------------------- LabeledEdit

void LabeledEdit::EditLabel(const std::string& caption) {
  if (caption == label_) return;
  label_ = caption;
  Notify(Prop::kCaption);
}

void LabeledEdit::LabelSpacing(int n) {
  if (n == label_spacing_) return;
  label_spacing_ = n;
  Notify(Prop::kStyle);
}

const Font& LabeledEdit::LabelFont() const {
  // Fallback chain: the label's own font if one was set, else the parent's, else the edit's own
  // when it has no parent.
  if (label_font_) return *label_font_;
  return Parent() ? Parent()->GetFont() : GetFont();
}

void LabeledEdit::LabelFont(const Font& f) {
  // An empty optional is always filled, even with a font equal to the inherited one, which makes
  // it fixed from then on.
  if (label_font_ && f == *label_font_) return;
  label_font_ = f;
  Notify(Prop::kFont);
}

// ---------------------------------------------------------------- CheckBox

void CheckBox::Caption(const std::string& c) {
  if (c == caption_) return;
  caption_ = c;
  Notify(Prop::kCaption);
}

void CheckBox::Checked(bool b) {
  if (b == checked_) return;
  checked_ = b;
  Notify(Prop::kChecked);
}

void CheckBox::DoClick() {
  // This replaces Control::DoClick: the box is focused, flipped and reported, so OnClick sees the
  // new Checked.
  SetFocus();
  Checked(!checked_);
  if (OnClick) OnClick();
}

void CheckBox::DefaultChar(char c) {
  // A typed space acts as a full click, OnClick included.
  if (c == ' ') DoClick();
}

// ---------------------------------------------------------------- ListBox

void ListBox::Items(std::vector<std::string> items) {
  items_ = std::move(items);
  // New items reset the selection and the scroll; AddItem keeps both.
  item_index_ = -1;
  top_index_ = 0;
  Notify(Prop::kItems);
}

void ListBox::AddItem(const std::string& s) {
  items_.push_back(s);
  Notify(Prop::kItems);
}

void ListBox::Clear() { Items({}); }

void ListBox::ItemIndex(int i) {
  // Out-of-range indexes become -1, so ItemIndex(Count()) clears the selection.
  if (i < -1 || i >= Count()) i = -1;
  if (i == item_index_) return;
  item_index_ = i;
  if (i >= 0 && i < top_index_) top_index_ = i;
  if (i >= top_index_ + visible_items_) top_index_ = i - visible_items_ + 1;
  Notify(Prop::kItemIndex);
}

void ListBox::TopIndex(int i) {
  // For example, 25 items with 10 visible allow tops 0 to 15; a list shorter than the view pins
  // the top at 0.
  i = std::clamp(i, 0, std::max(0, Count() - visible_items_));
  if (i == top_index_) return;
  top_index_ = i;
  Notify(Prop::kItemIndex);
}

void ListBox::VisibleItems(int n) {
  visible_items_ = std::max(1, n);
  // Re-clamps the current top after the view size changes.
  TopIndex(top_index_);
}

bool ListBox::ClickItem(int i) {
  if (!Showing() || !Enabled() || i < 0 || i >= Count()) return false;
  SetFocus();
  ItemIndex(i);
  if (OnClick) OnClick();
  return true;
}

void ListBox::DefaultKey(Key key, unsigned shift) {
  int n = Count();
  switch (key) {
    case Key::kUp: if (n) ItemIndex(std::max(item_index_ - 1, 0)); break;
    case Key::kDown: if (n) ItemIndex(std::min(item_index_ + 1, n - 1)); break;
    case Key::kHome: if (n) ItemIndex(0); break;
    case Key::kEnd: if (n) ItemIndex(n - 1); break;
    case Key::kPageDown: if (n) ItemIndex(std::min(item_index_ + visible_items_, n - 1)); break;
    case Key::kPageUp: if (n) ItemIndex(std::max(item_index_ - visible_items_, 0)); break;
    default: Control::DefaultKey(key, shift); break;
  }
}

// ---------------------------------------------------------------- others

void Panel::Caption(const std::string& c) {
  if (c == caption_) return;
  caption_ = c;
  Notify(Prop::kCaption);
}

void ToolBar::Indent(int n) {
  // The tool bar setters have no equality check and always lay out again.
  indent_ = n;
  AlignControls();
}

void ToolBar::ButtonWidth(int n) {
  button_width_ = n;
  AlignControls();
}

void ToolBar::ButtonHeight(int n) {
  button_height_ = n;
  AlignControls();
}

void ToolBar::ArrangeChildren(Control* moved) {
  // Docking runs first, then the buttons are lined up. With Indent 4, a button, a separator and a
  // button sit at x 4, 27 and 35.
  Control::ArrangeChildren(moved);
  int x = indent_;
  for (Control* c : Children()) {
    auto* b = dynamic_cast<ToolButton*>(c);
    // Non-buttons keep their bounds; hidden buttons take no space.
    if (!b || !b->Visible()) continue;
    bool separator = b->Style() == ToolButtonStyle::kSeparator;
    int w = separator ? 8 : button_width_;
    // This runs under the aligning_ guard, so the ChildChanged call each button makes returns at
    // once.
    b->SetBounds(x, 0, w, button_height_);
    x += w;
  }
}

void ToolButton::ImageName(const std::string& n) {
  if (n == image_name_) return;
  image_name_ = n;
  Notify(Prop::kPicture);
}

void ToolButton::Style(ToolButtonStyle s) {
  if (s == style_) return;
  style_ = s;
  Notify(Prop::kStyle);
  // A style change switches the width between ButtonWidth and 8, so the bar lays out again.
  if (Parent()) Parent()->AlignControls();
}

void ToolButton::Caption(const std::string& c) {
  if (c == caption_) return;
  caption_ = c;
  Notify(Prop::kCaption);
}

void ToolButton::ImageIndex(int i) {
  if (i == image_index_) return;
  image_index_ = i;
  Notify(Prop::kStyle);
}

void ToolButton::Down(bool b) {
  if (b == down_) return;
  down_ = b;
  Notify(Prop::kStyle);
}

void Image::PictureFile(const std::string& f) {
  if (f == file_) return;
  file_ = f;
  Notify(Prop::kPicture);
}

void Image::PictureResource(const std::string& name) {
  if (name == resource_) return;
  resource_ = name;
  Notify(Prop::kPicture);
}

void Image::Stretch(bool b) {
  if (b == stretch_) return;
  stretch_ = b;
  Notify(Prop::kStyle);
}

}  // namespace tornel::ui
