// The binding for tests: no window system, the user's actions are method
// calls. It installs itself (and its ScriptedDialogs) for its lifetime.
//
//   HeadlessBinding ui;
//   form.Show();                       // OnShow runs
//   ui.Type(form.eSifra, "001");       // focuses eSifra, types through its picture
//   ui.Key(form.eSifra, Key::kEnter);  // OnKeyDown with 13, then the character 13
//   ui.Click(form.lblSnimi);           // OnClick, if the label is showing and enabled
//   EXPECT_EQ(ui.dialogs().shown().back().text, "Podatak je snimljen.");
//
// Input reaches a control only as a user could give it: to a showing,
// enabled control of a visible form. Typing and keys go to the focused
// control; when the named control cannot take the focus (the focused edit
// holds an impossible date), they go to the one that kept it, as they would
// on the screen, and the call returns false.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/component.h"
#include "ui/dialogs.h"
#include "ui/form.h"
#include "ui/grid.h"

namespace tornel::ui {

class ListBox;

// A canvas that writes down what is drawn, one line per call:
// "pen RRGGBB w", "move x y", "line x y", "fill l t r b RRGGBB", "text x y s".
class RecordingCanvas : public Canvas {
 public:
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void FillRect(int left, int top, int right, int bottom, Color c) override;
  void TextOut(int x, int y, const std::string& text, const Font& font) override;
  const std::vector<std::string>& ops() const { return ops_; }

 private:
  void NotePen();
  std::vector<std::string> ops_;
  Pen noted_;
  bool pen_noted_ = false;
};

class HeadlessBinding : public Binding {
 public:
  HeadlessBinding();
  ~HeadlessBinding() override;
  HeadlessBinding(const HeadlessBinding&) = delete;
  HeadlessBinding& operator=(const HeadlessBinding&) = delete;

  // -- Binding --
  void Shown(Form& f) override;
  void Hidden(Form& f) override;
  void Destroyed(Control& c) override;
  void FocusChanged(Form& f, Control* now) override;
  void RunModal(Form& f) override;

  // -- the user --
  bool Click(Control* c);
  bool DblClick(Control* c);
  // Moves the mouse onto `c`: OnMouseLeave of the control it was on, then
  // OnMouseEnter of `c` (nullptr: off every control).
  void Hover(Control* c);
  bool Focus(Control* c);
  // Types Windows-1250 characters: for each, OnKeyDown (letters and digits
  // with their key code) and then the character.
  bool Type(Control* c, std::string_view chars);
  // A key: OnKeyDown, then the character it makes (Enter 13, Backspace 8,
  // Escape 27) when it makes one.
  bool Key(Control* c, ui::Key key, unsigned shift = kNoShift);
  bool ClickRow(StringGrid* g, int row);
  bool ClickItem(ListBox* l, int index);
  void FireTimer(Timer* t) { t->Fire(); }
  // Paints `c` on a recording canvas and returns what was drawn.
  std::vector<std::string> Paint(Control* c);

  // -- modal windows --
  // The next ShowModal runs `script` as its modal loop (the user's actions
  // while the window is up). A modal window without a script closes at once
  // with kMrCancel and is counted in unanswered_modals().
  void OnModal(std::function<void(Form&)> script) { modal_scripts_.push_back(std::move(script)); }
  int unanswered_modals() const { return unanswered_modals_; }

  ScriptedDialogs& dialogs() { return dialogs_; }

  // -- what the screen shows --
  const std::vector<Form*>& visible_forms() const { return visible_; }
  // The form shown last and still visible, or nullptr.
  Form* ActiveForm() const { return visible_.empty() ? nullptr : visible_.back(); }
  // "show NAME", "hide NAME", "focus FORM.CONTROL", in order.
  const std::vector<std::string>& events() const { return events_; }
  void clear_events() { events_.clear(); }
  // One line per control of `f`: name, class, visible/enabled flags and
  // its text (caption, edit text, list selection, grid row).
  static std::string Describe(const Form& f);

 private:
  bool Reachable(Control* c) const;
  Control* Target(Control* c, bool* focused);

  Binding* previous_binding_;
  DialogService* previous_dialogs_;
  ScriptedDialogs dialogs_;
  std::vector<Form*> visible_;
  std::vector<std::string> events_;
  Control* hovered_ = nullptr;
  std::deque<std::function<void(Form&)>> modal_scripts_;
  int unanswered_modals_ = 0;
};

}  // namespace tornel::ui
