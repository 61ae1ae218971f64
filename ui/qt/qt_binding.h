// The Qt 6 Widgets binding of the component model: one QWidget per model
// control, forms as top-level windows. The widgets only show the model and
// report input to it:
//
//   mouse press/release   Control::Click (grids: ClickRow, lists: ClickItem;
//                         controls that take the focus get it first; a
//                         press on a scroll bar scrolls the view)
//   mouse wheel           grids and lists scroll their view (TopRow,
//                         TopIndex) three lines a notch; the current row
//                         stays
//   double click          Control::DblClick
//   enter / leave         Control::MouseEnter / MouseLeave
//   key press             to the form's focused control (or the form):
//                         KeyDown, then KeyChar with the Windows-1250
//                         character the key types
//   paint                 drawn from the model's properties, then
//                         Control::Paint runs the window's OnPaint
//
// No widget handles a key itself: edits are painted from the masked
// edit's text, cursor and selection (qt_paint.h draws every control).
// Timers are QTimers; RunModal spins the event loop until the form has a
// result or hides. A form's window state follows the window system's
// (restoring a minimised window runs the form's OnRestore).
//
// Controls report property changes while they are being constructed,
// before they belong to a form; the binding makes their widget only once
// the form has adopted them (Created), and reads every property then.
#pragma once

#include <QWidget>
#include <map>
#include <vector>

#include "ui/component.h"
#include "ui/form.h"
#include "ui/qt/qt_paint.h"

class QTimer;

namespace tornel::ui::qt {

class QtBinding;

// The widget of one model control.
class ControlWidget : public QWidget {
 public:
  ControlWidget(QtBinding* binding, Control* control, QWidget* parent);
  Control* control() const { return control_; }
  void Detach() { control_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  // A press on a scroll bar: true when it was handled.
  bool ScrollBarPress(const QPoint& at);
  // Scrolls a grid or list by `lines`.
  void ScrollBy(int lines);

  QtBinding* binding_;
  Control* control_;
  bool pressed_ = false;
  bool hovered_ = false;
  bool dragging_thumb_ = false;
};

class QtBinding : public Binding {
 public:
  // Installs itself as the model's binding for its lifetime.
  // REQUIRES: a QApplication exists.
  QtBinding();
  ~QtBinding() override;
  QtBinding(const QtBinding&) = delete;
  QtBinding& operator=(const QtBinding&) = delete;

  void Created(Control& c) override;
  void Destroyed(Control& c) override;
  void Changed(Control& c, Prop p) override;
  void Shown(Form& f) override;
  void Hidden(Form& f) override;
  void FocusChanged(Form& f, Control* now) override;
  void Invalidate(Control& c) override;
  void TimerChanged(Timer& t) override;
  void RunModal(Form& f) override;
  // The system clipboard; characters outside Windows-1250 are left out.
  std::string ClipboardText() override;
  void SetClipboardText(const std::string& text) override;
  void ProcessMessages() override;

  // The widget of `c`, made (with its parents) when it has none yet.
  // REQUIRES: `c` belongs to a form.
  ControlWidget* WidgetOf(Control* c);
  // Visible forms, the one shown last at the end.
  const std::vector<Form*>& visible_forms() const { return visible_; }
  // Spins the event loop until `done` is true.
  static void WaitUntil(const std::function<bool()>& done);

 private:
  friend class ControlWidget;
  void Sync(Control& c, ControlWidget* w);
  void SyncForm(Form& f, ControlWidget* w);
  void AutoSize(Control& c);

  void SyncCompanion(Control& c);

  Binding* previous_;
  std::map<Control*, ControlWidget*> widgets_;
  // The caption above a labelled edit, a sibling of its widget.
  std::map<Control*, QWidget*> companions_;
  struct TimerEntry {
    QTimer* timer = nullptr;
    Form* form = nullptr;  // the timer dies with it
  };
  std::map<Timer*, TimerEntry> timers_;
  std::vector<Form*> visible_;
  bool syncing_ = false;
};

}  // namespace tornel::ui::qt
