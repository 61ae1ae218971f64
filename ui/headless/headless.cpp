/*
 * Implements the binding for tests and its recording canvas. The constructor installs the binding
 * and its dialogs and the destructor puts back the previous ones, so nested instances restore
 * correctly only when destroyed in reverse order. The binding keeps the visible forms in showing
 * order with the latest last, a text log of show, hide and focus events, and the hovered control.
 * Every user action first passes Reachable, which also confines input to the topmost modal form.
 * Modal loops are served from a queue of scripts, one per RunModal, and painting records each
 * canvas call as a line of text.
 */
#include "ui/headless/headless.h"

#include <algorithm>
#include <cstdio>

#include "ui/controls.h"
#include "ui/dbgrid.h"

namespace tornel::ui {

namespace {
// The lowest byte of c is written first, then the second and third, each as two uppercase hex
// digits, so 0x0000FF gives "FF0000". buf holds the six digits and the terminator.
std::string Hex(Color c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}
}  // namespace

// ---------------------------------------------------------------- canvas

void RecordingCanvas::NotePen() {
  // A pen line is recorded only before a line, and only when the pen differs from the one last
  // recorded, so ten lines in one pen give a single pen entry.
  if (pen_noted_ && noted_ == pen()) return;
  noted_ = pen();
  pen_noted_ = true;
  ops_.push_back("pen " + Hex(noted_.color) + " " + std::to_string(noted_.width));
}

// A move draws nothing, so the pen is not recorded.
void RecordingCanvas::MoveTo(int x, int y) {
  ops_.push_back("move " + std::to_string(x) + " " + std::to_string(y));
}

void RecordingCanvas::LineTo(int x, int y) {
  NotePen();
  ops_.push_back("line " + std::to_string(x) + " " + std::to_string(y));
}

void RecordingCanvas::FillRect(int left, int top, int right, int bottom, Color c) {
  ops_.push_back("fill " + std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(right) +
                 " " + std::to_string(bottom) + " " + Hex(c));
}

void RecordingCanvas::TextOut(int x, int y, const std::string& text, const Font&) {
  ops_.push_back("text " + std::to_string(x) + " " + std::to_string(y) + " " + text);
}

// ---------------------------------------------------------------- binding

HeadlessBinding::HeadlessBinding()
    : previous_binding_(SetBinding(this)), previous_dialogs_(SetDialogs(&dialogs_)) {}

HeadlessBinding::~HeadlessBinding() {
  SetDialogs(previous_dialogs_);
  SetBinding(previous_binding_);
}

// A form shown again moves to the back and becomes ActiveForm. The erase keeps each form listed at
// most once.
void HeadlessBinding::Shown(Form& f) {
  visible_.erase(std::remove(visible_.begin(), visible_.end(), &f), visible_.end());
  visible_.push_back(&f);
  events_.push_back("show " + f.Name());
}

void HeadlessBinding::Hidden(Form& f) {
  visible_.erase(std::remove(visible_.begin(), visible_.end(), &f), visible_.end());
  // Hiding a form drops the hover from any of its controls without calling MouseLeave.
  if (hovered_ && hovered_->form() == &f) hovered_ = nullptr;
  events_.push_back("hide " + f.Name());
}

void HeadlessBinding::Destroyed(Control& c) {
  if (hovered_ == &c) hovered_ = nullptr;
  if (auto* f = dynamic_cast<Form*>(&c))
    visible_.erase(std::remove(visible_.begin(), visible_.end(), f), visible_.end());
}

void HeadlessBinding::FocusChanged(Form& f, Control* now) {
  // With no focused control, the log line ends right after the dot.
  events_.push_back("focus " + f.Name() + "." + (now ? now->Name() : std::string()));
}

// Scripts are used in order, one per modal run. With none left, the run returns at once, and
// ShowModal then hides the form and returns kMrCancel.
void HeadlessBinding::RunModal(Form& f) {
  if (modal_scripts_.empty()) {
    ++unanswered_modals_;
    return;
  }
  // The script is taken off the queue before it runs, so a nested ShowModal inside it gets the
  // next script.
  auto script = std::move(modal_scripts_.front());
  modal_scripts_.pop_front();
  script(f);
}

// A user can reach a control that is showing and enabled on a visible
// form, and while a modal window is up only that window's controls.
bool HeadlessBinding::Reachable(Control* c) const {
  if (!c || !c->form() || !c->form()->Visible() || !c->Showing() || !c->Enabled()) return false;
  // Scans from the form shown last, and the first modal form found decides. A control on a form
  // under an open modal form is unreachable, while one on the modal form is reachable.
  for (auto it = visible_.rbegin(); it != visible_.rend(); ++it)
    if ((*it)->Modal()) return *it == c->form();
  return true;
}

// Returns false without calling the control when it is unreachable, and otherwise returns the
// control's own result.
bool HeadlessBinding::Click(Control* c) { return Reachable(c) && c->Click(); }

bool HeadlessBinding::DblClick(Control* c) { return Reachable(c) && c->DblClick(); }

void HeadlessBinding::Hover(Control* c) {
  if (c == hovered_) return;
  Control* old = hovered_;
  // hovered_ is cleared before MouseLeave runs. An unreachable c leaves no control hovered once
  // the old one has been left.
  hovered_ = nullptr;
  if (old) old->MouseLeave();
  if (c && Reachable(c)) {
    hovered_ = c;
    c->MouseEnter();
  }
}

bool HeadlessBinding::Focus(Control* c) { return Reachable(c) && c->SetFocus(); }

// Where typing aimed at `c` lands: `c` when it takes the focus, else the
// control that kept it.
Control* HeadlessBinding::Target(Control* c, bool* focused) {
  *focused = false;
  if (!Reachable(c)) return nullptr;
  // A control that never takes the focus gets the input directly and counts as focused.
  if (!c->AcceptsFocus()) {
    *focused = true;
    return c;
  }
  *focused = c->SetFocus();
  Form* f = c->form();
  return f->ActiveControl() ? f->ActiveControl() : f;
}

bool HeadlessBinding::Type(Control* c, std::string_view chars) {
  bool focused = false;
  Control* t = Target(c, &focused);
  if (!t) return false;
  // Each character gets KeyDown only when KeyOf maps it to a key, and KeyChar only if the target
  // is still showing after that KeyDown.
  for (char ch : chars) {
    ui::Key k = KeyOf(ch);
    if (k != ui::Key::kNone) t->KeyDown(k, kNoShift);
    if (t->Showing()) t->KeyChar(ch);
  }
  // Reports whether the named control took the focus, not whether the characters were accepted.
  return focused;
}

bool HeadlessBinding::Key(Control* c, ui::Key key, unsigned shift) {
  bool focused = false;
  Control* t = Target(c, &focused);
  if (!t) return false;
  t->KeyDown(key, shift);
  char ch = 0;
  // Only Enter, Backspace and Escape produce a character, and none follows while Ctrl or Alt is
  // held.
  if (key == ui::Key::kEnter) ch = 13;
  else if (key == ui::Key::kBackspace) ch = 8;
  else if (key == ui::Key::kEscape) ch = 27;
  if (ch && !(shift & (kCtrlKey | kAltKey)) && t->Showing()) t->KeyChar(ch);
  return focused;
}

bool HeadlessBinding::ClickRow(StringGrid* g, int row) { return Reachable(g) && g->ClickRow(row); }

bool HeadlessBinding::ClickItem(ListBox* l, int index) { return Reachable(l) && l->ClickItem(index); }

// Paints without the Reachable check, so hidden controls can be painted too.
std::vector<std::string> HeadlessBinding::Paint(Control* c) {
  RecordingCanvas canvas;
  c->Paint(canvas);
  return canvas.ops();
}

std::string HeadlessBinding::Describe(const Form& f) {
  std::string out;
  // Walks components in creation order and skips those that are not controls. A control matching
  // several casts gets each text appended.
  for (const auto& comp : f.Components()) {
    auto* c = dynamic_cast<const Control*>(comp.get());
    if (!c) continue;
    out += c->Name() + " " + c->ClassName() + (c->Visible() ? "" : " hidden") +
           (c->Enabled() ? "" : " disabled");
    if (auto* l = dynamic_cast<const Label*>(c)) out += " '" + l->Caption() + "'";
    if (auto* e = dynamic_cast<const Edit*>(c)) out += " '" + e->Text() + "'";
    if (auto* b = dynamic_cast<const CheckBox*>(c)) out += b->Checked() ? " [x]" : " [ ]";
    if (auto* l = dynamic_cast<const ListBox*>(c))
      out += " " + std::to_string(l->Count()) + " lines, index " + std::to_string(l->ItemIndex());
    out += "\n";
  }
  return out;
}

}  // namespace tornel::ui
