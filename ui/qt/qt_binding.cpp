/*
 * Binds the component model to Qt widgets: WidgetOf makes one ControlWidget per control on first
 * need, parents before children, and Created, Changed and Shown copy the model's properties onto
 * the widgets through Sync and SyncForm. The widgets' event handlers turn mouse, wheel and key
 * events into model calls (Click, ClickRow, ClickItem, KeyDown, KeyChar), and paintEvent draws
 * from the model. The shared syncing_ flag marks changes the binding makes itself, a label's size
 * or a form's window state, so that the model's report back does not start another round.
 * Destroyed detaches a widget at once and deletes it later, and visible_ keeps the shown forms in
 * showing order.
 */
#include "ui/qt/qt_binding.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <algorithm>

#include <QWheelEvent>

#include "runtime/text.h"
#include "ui/controls.h"
#include "ui/grid.h"
#include "ui/preview.h"
#include "ui/qt/qt_preview.h"

namespace tornel::ui::qt {

namespace {

// OnPaint's canvas over a QPainter.
class PainterCanvas : public Canvas {
 public:
  // The painter is borrowed for one paintEvent; at_ is the pen position that MoveTo sets and
  // LineTo draws from.
  explicit PainterCanvas(QPainter* p) : p_(p) {}
  void MoveTo(int x, int y) override { at_ = QPoint(x, y); }
  // A polyline is one MoveTo followed by LineTo calls, each drawing from the last point and moving
  // there; the pen is read from pen() on every segment.
  void LineTo(int x, int y) override {
    p_->setPen(QPen(ToQColor(pen().color), pen().width));
    p_->drawLine(at_, QPoint(x, y));
    at_ = QPoint(x, y);
  }
  // Takes right and bottom edges, not a size: (10, 10, 30, 20) fills a 20 by 10 rectangle.
  void FillRect(int l, int t, int r, int b, Color c) override { p_->fillRect(QRect(l, t, r - l, b - t), ToQColor(c)); }
  void TextOut(int x, int y, const std::string& text, const Font& font) override {
    p_->setFont(ToQFont(font));
    p_->setPen(ToQColor(font.color));
    // The 10000 by 10000 box only anchors the text at its top-left corner at (x, y).
    p_->drawText(QRect(x, y, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, ToQt(text));
  }

 private:
  QPainter* p_;
  QPoint at_;
};

// The model's key for a Qt key; kNone when it has none.
Key KeyFor(int qt_key) {
  // Letters and digits map by offset onto the character codes: Qt::Key_C is two past Key_A and
  // gives the Key 'C'; Key_F3 gives Code(kF1) + 2.
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return static_cast<Key>('A' + (qt_key - Qt::Key_A));
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return static_cast<Key>('0' + (qt_key - Qt::Key_0));
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return static_cast<Key>(Code(Key::kF1) + (qt_key - Qt::Key_F1));
  switch (qt_key) {
    case Qt::Key_Backspace: return Key::kBackspace;
    // Shift+Tab arrives as Backtab and maps to kTab as well; the shift bit in keyPressEvent tells
    // the two apart.
    case Qt::Key_Tab: case Qt::Key_Backtab: return Key::kTab;
    case Qt::Key_Return: case Qt::Key_Enter: return Key::kEnter;
    case Qt::Key_Shift: return Key::kShift;
    case Qt::Key_Control: return Key::kControl;
    case Qt::Key_Alt: return Key::kAlt;
    case Qt::Key_Escape: return Key::kEscape;
    case Qt::Key_Space: return Key::kSpace;
    case Qt::Key_PageUp: return Key::kPageUp;
    case Qt::Key_PageDown: return Key::kPageDown;
    case Qt::Key_End: return Key::kEnd;
    case Qt::Key_Home: return Key::kHome;
    case Qt::Key_Left: return Key::kLeft;
    case Qt::Key_Up: return Key::kUp;
    case Qt::Key_Right: return Key::kRight;
    case Qt::Key_Down: return Key::kDown;
    case Qt::Key_Insert: return Key::kInsert;
    case Qt::Key_Delete: return Key::kDelete;
    default: return Key::kNone;
  }
}

// A labelled edit's caption: drawn from the model, above the edit.
class CaptionWidget : public QWidget {
 public:
  CaptionWidget(LabeledEdit* edit, QWidget* parent) : QWidget(parent), edit_(edit) {
    // The caption is a sibling drawn over the form, so mouse events must pass through it to the
    // widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void Detach() { edit_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // After Detach the model edit may be gone; the caption then paints nothing.
    if (!edit_) return;
    QPainter p(this);
    p.setFont(ToQFont(edit_->LabelFont()));
    p.setPen(ToQColor(edit_->LabelFont().color));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignBottom, ToQt(edit_->EditLabel()));
  }

 private:
  LabeledEdit* edit_;
};

}  // namespace

// ---------------------------------------------------------------- widget

ControlWidget::ControlWidget(QtBinding* binding, Control* control, QWidget* parent)
    : QWidget(parent), binding_(binding), control_(control) {
  setMouseTracking(false);
  // Only a top-level widget, a form, takes the keyboard focus, so every key reaches the form's
  // widget and keyPressEvent routes it to the model's active control.
  setFocusPolicy(parent ? Qt::NoFocus : Qt::StrongFocus);
  setObjectName(QString::fromStdString(control->Name()));
}

void ControlWidget::paintEvent(QPaintEvent*) {
  if (!control_) return;
  QPainter p(this);
  // The control's own look first, then Control::Paint lets OnPaint draw on top of it.
  PaintControl(p, *control_, rect(), PaintState{hovered_, pressed_});
  PainterCanvas canvas(&p);
  control_->Paint(canvas);
}

bool ControlWidget::ScrollBarPress(const QPoint& at) {
  auto part_scroll = [&](const ScrollBarGeometry& bar, int page) -> bool {
    if (!bar.bar.contains(at)) return false;
    // Part 0 is the thumb, which starts a drag only when the bar has one; -1 and 1 scroll one
    // line; any other negative or positive part scrolls a page back or on.
    int part = bar.PartAt(at.y());
    if (part == 0) dragging_thumb_ = !bar.thumb.isEmpty();
    else ScrollBy(part == -1 ? -1 : part == 1 ? 1 : part < 0 ? -page : page);
    return true;
  };
  if (auto* g = dynamic_cast<StringGrid*>(control_)) {
    GridGeometry geo = GridLayout(*g, rect());
    return geo.has_bar && part_scroll(geo.bar, geo.full_rows);
  }
  if (auto* l = dynamic_cast<ListBox*>(control_)) {
    ListGeometry geo = ListLayout(*l, rect());
    return geo.has_bar && part_scroll(geo.bar, geo.full_lines);
  }
  return false;
}

void ControlWidget::ScrollBy(int lines) {
  if (auto* g = dynamic_cast<StringGrid*>(control_)) {
    // The last top row leaves a full page: 50 data rows with 10 visible give 41, and the clamp
    // keeps the top row in 1..41.
    int last = std::max(1, g->DataRowCount() - g->VisibleRows() + 1);
    g->TopRow(std::clamp(g->TopRow() + lines, 1, last));
  } else if (auto* l = dynamic_cast<ListBox*>(control_)) {
    l->TopIndex(l->TopIndex() + lines);
  }
}

void ControlWidget::mousePressEvent(QMouseEvent* e) {
  // Only the left button counts as a press, so a release of another button never clicks.
  pressed_ = e->button() == Qt::LeftButton;
  if (!control_ || !pressed_) return;
  Control* c = control_;
  QPoint at = e->position().toPoint();
  if (!c->Showing() || !c->Enabled()) return;
  if (ScrollBarPress(at)) {
    // The scroll bar consumed the press; clearing pressed_ keeps the release from clicking the
    // control.
    pressed_ = false;
    return;
  }
  // Lists and grids act on the press, as their rows are picked.
  if (auto* g = dynamic_cast<StringGrid*>(c)) {
    pressed_ = false;
    int row = GridLayout(*g, rect()).RowAt(*g, at.y());
    // A row below 1 is no data row; when none is hit, or ClickRow declines it, the grid only takes
    // the focus.
    if (row < 1 || !g->ClickRow(row)) g->SetFocus();
  } else if (auto* l = dynamic_cast<ListBox*>(c)) {
    pressed_ = false;
    int i = ListLayout(*l, rect()).LineAt(*l, at.y());
    if (i < 0 || !l->ClickItem(i)) l->SetFocus();
  } else {
    // A click in an edit that has the focus puts the cursor there, at most
    // just behind the last character that is not a blank (a text field is
    // padded to its width, and typing far into the blanks would store them
    // in front of the name); a click that brings the focus selects as the
    // edit does on entering.
    auto* edit = dynamic_cast<Edit*>(c);
    bool had_focus = edit && edit->Focused();
    if (c->AcceptsFocus()) c->SetFocus();
    if (had_focus) {
      size_t last = edit->Text().find_last_not_of(' ');
      int used = last == std::string::npos ? 0 : static_cast<int>(last) + 1;
      // Trailing blanks are not reachable: for the text "Ann" padded with blanks, used is 3, so a
      // click far to the right puts the cursor at 3.
      edit->SelStart(std::min(EditPositionAt(*edit, rect(), at.x()), used));
    }
    update();
  }
}

void ControlWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!control_ || !dragging_thumb_) return;
  int y = static_cast<int>(e->position().y());
  if (auto* g = dynamic_cast<StringGrid*>(control_)) {
    GridGeometry geo = GridLayout(*g, rect());
    g->TopRow(1 + FirstLineAt(geo.bar, y, g->DataRowCount(), geo.full_rows));
  } else if (auto* l = dynamic_cast<ListBox*>(control_)) {
    ListGeometry geo = ListLayout(*l, rect());
    l->TopIndex(FirstLineAt(geo.bar, y, l->Count(), geo.full_lines));
  }
}

void ControlWidget::wheelEvent(QWheelEvent* e) {
  // One notch is 120 units of angle; a smaller delta gives 0 notches and the event is dropped.
  int notches = e->angleDelta().y() / 120;
  if (!control_ || notches == 0) return;
  if (dynamic_cast<StringGrid*>(control_) || dynamic_cast<ListBox*>(control_)) {
    // Three lines a notch, the wheel turned away from the user giving a positive delta and
    // scrolling up.
    ScrollBy(-3 * notches);
    e->accept();
  } else {
    // Ignored so that the event reaches the parent widget.
    e->ignore();
  }
}

void ControlWidget::mouseReleaseEvent(QMouseEvent* e) {
  bool was = pressed_;
  pressed_ = false;
  dragging_thumb_ = false;
  if (!control_ || !was || e->button() != Qt::LeftButton) return;
  update();
  // A release outside the widget cancels the click, as a button does when the mouse is dragged off
  // it.
  if (rect().contains(e->position().toPoint())) control_->Click();
}

void ControlWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (control_ && e->button() == Qt::LeftButton) control_->DblClick();
}

void ControlWidget::enterEvent(QEnterEvent*) {
  hovered_ = true;
  if (control_) control_->MouseEnter();
  update();
}

void ControlWidget::leaveEvent(QEvent*) {
  hovered_ = false;
  if (control_) control_->MouseLeave();
  update();
}

void ControlWidget::keyPressEvent(QKeyEvent* e) {
  auto* f = dynamic_cast<Form*>(control_);
  if (!f) return;
  unsigned shift = kNoShift;
  if (e->modifiers() & Qt::ShiftModifier) shift |= kShiftKey;
  if (e->modifiers() & Qt::AltModifier) shift |= kAltKey;
  if (e->modifiers() & Qt::ControlModifier) shift |= kCtrlKey;
  Key key = KeyFor(e->key());
  char ch = 0;
  // Enter, Backspace and Escape also type their control characters (13, 8, 27) so KeyChar handlers
  // see them; Tab types nothing.
  if (key == Key::kEnter) ch = 13;
  else if (key == Key::kBackspace) ch = 8;
  else if (key == Key::kEscape) ch = 27;
  else if (key == Key::kTab) ch = 0;
  else if (!(shift & (kCtrlKey | kAltKey))) {
    // Control characters are no typing: X11 gives Delete the text DEL (127).
    std::string bytes;
    // Only text that becomes exactly one Windows-1250 byte of at least 32, and not 127, counts as
    // typed; a letter the code page lacks types nothing, though KeyDown still runs.
    if (!e->text().isEmpty() && runtime::Utf8ToCp1250(e->text().toStdString(), &bytes) && bytes.size() == 1 &&
        static_cast<unsigned char>(bytes[0]) >= 32 && bytes[0] != 127)
      ch = bytes[0];
  }
  // A key held with Ctrl or Alt never types a character.
  if (shift & (kCtrlKey | kAltKey)) ch = 0;
  Control* t = f->ActiveControl() ? f->ActiveControl() : f;
  // Keys with no model equivalent skip KeyDown but can still type, as punctuation does.
  if (key != Key::kNone) t->KeyDown(key, shift);
  // The key's own handler may have moved the focus or closed the form.
  if (ch && t->Showing()) t->KeyChar(ch);
}

void ControlWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // A window the user resized: the model learns its new size (and runs
  // its OnResize); the window already has it, so nothing moves back.
  auto* f = dynamic_cast<Form*>(control_);
  // Skips when the size already matches, which is the case after Sync's own setGeometry, so the
  // model is not told its own bounds back.
  if (!f || !isWindow() || (f->Width() == width() && f->Height() == height())) return;
  f->SetBounds(geometry().x(), geometry().y(), width(), height());
}

void ControlWidget::closeEvent(QCloseEvent* e) {
  // The window system asks; the model decides (OnCloseQuery) and hides it.
  e->ignore();
  // Close runs the model's close query and hides the form when allowed.
  if (auto* f = dynamic_cast<Form*>(control_)) f->Close();
}

void ControlWidget::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  auto* f = dynamic_cast<Form*>(control_);
  // A state change the binding caused itself (Changed calling showMinimized) is not written back
  // into the model.
  if (f && e->type() == QEvent::WindowStateChange && !binding_->syncing_) {
    binding_->syncing_ = true;
    f->SetWindowState(isMinimized()   ? WindowState::kMinimized
                      : isMaximized() ? WindowState::kMaximized
                                      : WindowState::kNormal);
    binding_->syncing_ = false;
  }
}

// ---------------------------------------------------------------- binding

QtBinding::QtBinding() : previous_(SetBinding(this)) {}

QtBinding::~QtBinding() {
  SetBinding(previous_);
  // Timers go first; widgets are then detached so that no handler reaches the model while they are
  // deleted, and only top-level ones are deleted, as Qt deletes children with their parents.
  for (auto& [t, e] : timers_) delete e.timer;
  for (auto& [c, w] : widgets_) w->Detach();
  for (auto& [c, w] : widgets_)
    if (!w->parentWidget()) delete w;
}

ControlWidget* QtBinding::WidgetOf(Control* c) {
  auto it = widgets_.find(c);
  if (it != widgets_.end()) return it->second;
  // The parent's widget is made first, so the child's widget has its parent QWidget; a control
  // without a parent gets a top-level window.
  ControlWidget* parent = c->Parent() ? WidgetOf(c->Parent()) : nullptr;
  auto* preview = dynamic_cast<TPreview*>(c);
  ControlWidget* w = preview ? MakePreviewWidget(this, preview, parent) : new ControlWidget(this, c, parent);
  // Stored before syncing and before the children are made, so that the children's WidgetOf calls
  // find this widget instead of making a second one.
  widgets_[c] = w;
  // A caption needs the parent widget it is placed in; without one the edit gets none.
  if (auto* le = dynamic_cast<LabeledEdit*>(c); le && parent) companions_[c] = new CaptionWidget(le, parent);
  if (auto* f = dynamic_cast<Form*>(c)) SyncForm(*f, w);
  else Sync(*c, w);
  for (Control* child : c->Children()) WidgetOf(child);
  return w;
}

void QtBinding::AutoSize(Control& c) {
  auto* l = dynamic_cast<Label*>(&c);
  // Only auto-sized labels that do not wrap are measured; syncing_ makes the SetBounds below
  // report a bounds change that Changed returns from early.
  if (!l || !l->AutoSize() || l->WordWrap() || syncing_) return;
  QSize size = LabelTextSize(*l);
  if (size.width() == l->Width() && size.height() == l->Height()) return;
  syncing_ = true;
  l->SetBounds(l->Left(), l->Top(), size.width(), size.height());
  syncing_ = false;
}

void QtBinding::SyncCompanion(Control& c) {
  auto it = companions_.find(&c);
  if (it == companions_.end()) return;
  auto& e = static_cast<LabeledEdit&>(c);
  QFontMetrics fm(ToQFont(e.LabelFont()));
  int h = fm.height();
  // The caption sits above the edit, its bottom the label spacing away from the edit's top: an
  // edit at top 100 with a 16-pixel font and spacing 3 gets its caption at y 81.
  it->second->setGeometry(e.Left(), e.Top() - h - e.LabelSpacing(), fm.horizontalAdvance(ToQt(e.EditLabel())) + 2, h);
  it->second->setVisible(e.Visible() && !e.EditLabel().empty());
  it->second->update();
}

void QtBinding::Sync(Control& c, ControlWidget* w) {
  AutoSize(c);
  w->setGeometry(c.Left(), c.Top(), c.Width(), c.Height());
  w->setToolTip(c.ShowHint() ? ToQt(c.Hint()) : QString());
  w->setVisible(c.Visible());
  // The scrolling views tell the model how many lines they show.
  if (auto* g = dynamic_cast<StringGrid*>(&c)) {
    // Rows are counted as if no scroll bar were shown, and the model is told only when the count
    // changed.
    int rows = GridLayout(*g, w->rect(), /*with_bar=*/false).full_rows;
    if (rows != g->VisibleRows()) g->VisibleRows(rows);
  } else if (auto* l = dynamic_cast<ListBox*>(&c)) {
    int lines = ListLayout(*l, w->rect()).full_lines;
    if (lines != l->VisibleItems()) l->VisibleItems(lines);
  }
  SyncCompanion(c);
  w->update();
}

void QtBinding::SyncForm(Form& f, ControlWidget* w) {
  Qt::WindowFlags flags = Qt::Window;
  if (f.Border() == FormBorder::kNone) flags |= Qt::FramelessWindowHint;
  if (f.Border() == FormBorder::kDialog) flags |= Qt::Dialog;
  // setWindowFlags hides a shown window, so it is shown again; the flags are touched only when
  // they differ.
  if (w->windowFlags() != flags) {
    bool shown = w->isVisible();
    w->setWindowFlags(flags);
    if (shown) w->show();
  }
  w->setWindowTitle(ToQt(f.Caption()));
  w->setGeometry(f.Left(), f.Top(), f.Width(), f.Height());
  w->update();
}

void QtBinding::Created(Control& c) {
  // A control not yet adopted by a form gets no widget; its properties are read when it is.
  if (c.form()) WidgetOf(&c);
}

void QtBinding::Destroyed(Control& c) {
  if (auto cap = companions_.find(&c); cap != companions_.end()) {
    static_cast<CaptionWidget*>(cap->second)->Detach();
    cap->second->hide();
    cap->second->deleteLater();
    companions_.erase(cap);
  }
  auto it = widgets_.find(&c);
  if (it != widgets_.end()) {
    ControlWidget* w = it->second;
    widgets_.erase(it);
    // The widget may be inside one of its own event handlers: detach it
    // from the model now, delete it when the event loop is back.
    w->Detach();
    w->hide();
    // A child widget whose parent's widget is still alive stays, hidden, to be deleted with that
    // parent.
    if (!w->parentWidget() || !widgets_.count(c.Parent())) w->deleteLater();
  }
  if (auto* f = dynamic_cast<Form*>(&c)) {
    // A destroyed form leaves the visible list, and its timers are deleted, since their model
    // timers die with it.
    visible_.erase(std::remove(visible_.begin(), visible_.end(), f), visible_.end());
    for (auto t = timers_.begin(); t != timers_.end();) {
      if (t->second.form == f) {
        delete t->second.timer;
        t = timers_.erase(t);
      } else {
        ++t;
      }
    }
  }
}

void QtBinding::Changed(Control& c, Prop p) {
  // Bounds changes made while syncing come from the binding itself and are already on the widget.
  if (syncing_ && p == Prop::kBounds) return;
  if (!c.form()) return;  // still being constructed
  ControlWidget* w = WidgetOf(&c);
  if (auto* f = dynamic_cast<Form*>(&c)) {
    // The resulting changeEvent sees syncing_ and does not write the state back.
    if (p == Prop::kStyle && f->Visible() && !syncing_) {
      syncing_ = true;
      if (f->GetWindowState() == WindowState::kMinimized) w->showMinimized();
      else if (w->isMinimized()) w->showNormal();
      syncing_ = false;
    }
    SyncForm(*f, w);
    return;
  }
  Sync(c, w);
}

void QtBinding::Shown(Form& f) {
  ControlWidget* w = WidgetOf(&f);
  // Every control is synced before the window shows, so it opens with current geometry and line
  // counts.
  for (const auto& comp : f.Components())
    if (auto* c = dynamic_cast<Control*>(comp.get())) Sync(*c, WidgetOf(c));
  SyncForm(f, w);
  // Moved to the end, so visible_ keeps showing order and holds no form twice.
  visible_.erase(std::remove(visible_.begin(), visible_.end(), &f), visible_.end());
  visible_.push_back(&f);
  w->setWindowModality(f.Modal() ? Qt::ApplicationModal : Qt::NonModal);
  if (f.GetWindowState() == WindowState::kMinimized) w->showMinimized();
  else w->show();
  w->raise();
  w->activateWindow();
  w->setFocus();
}

void QtBinding::Hidden(Form& f) {
  visible_.erase(std::remove(visible_.begin(), visible_.end(), &f), visible_.end());
  auto it = widgets_.find(&f);
  if (it != widgets_.end()) {
    it->second->hide();
    // A hidden modal form must stop blocking the other windows.
    it->second->setWindowModality(Qt::NonModal);
  }
}

void QtBinding::FocusChanged(Form& f, Control*) {
  // The old and the new control repaint (cursor, selection colours).
  for (const auto& comp : f.Components())
    if (auto* c = dynamic_cast<Control*>(comp.get()); c && c->AcceptsFocus()) WidgetOf(c)->update();
}

void QtBinding::Invalidate(Control& c) {
  if (c.form()) WidgetOf(&c)->update();
}

void QtBinding::TimerChanged(Timer& t) {
  // The entry is made on the first call; its QTimer is made once and fires the model timer, and it
  // is deleted with its form or with the binding.
  TimerEntry& entry = timers_[&t];
  if (!entry.timer) {
    entry.timer = new QTimer();
    entry.form = t.form();
    Timer* model = &t;
    QObject::connect(entry.timer, &QTimer::timeout, [model] { model->Fire(); });
  }
  QTimer* q = entry.timer;
  q->setInterval(t.Interval());
  // A disabled timer or an interval of 0 stops the QTimer.
  if (t.Enabled() && t.Interval() > 0) q->start();
  else q->stop();
}

void QtBinding::WaitUntil(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

void QtBinding::ProcessMessages() { QApplication::processEvents(QEventLoop::AllEvents); }

void QtBinding::RunModal(Form& f) {
  // Returns once a button sets a result or the form is hidden by other means.
  WaitUntil([&f] { return f.ModalResult() != kMrNone || !f.Visible(); });
}

std::string QtBinding::ClipboardText() {
  std::string out;
  // One code point at a time, so that one the code page lacks (or half a
  // surrogate pair) costs only itself.
  for (char32_t cp : QGuiApplication::clipboard()->text().toUcs4()) {
    std::string one;
    // A code point that fails to convert is dropped and the rest of the text kept.
    if (runtime::Utf8ToCp1250(QString::fromUcs4(&cp, 1).toStdString(), &one)) out += one;
  }
  return out;
}

void QtBinding::SetClipboardText(const std::string& text) { QGuiApplication::clipboard()->setText(ToQt(text)); }

}  // namespace tornel::ui::qt
