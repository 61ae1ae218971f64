#include "ui/qt/qt_binding.h"

#include <QApplication>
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

#include "runtime/text.h"
#include "ui/controls.h"
#include "ui/grid.h"

namespace tornel::ui::qt {

QString ToQt(const std::string& cp1250) { return QString::fromStdString(runtime::Cp1250ToUtf8(cp1250)); }

QColor ToQColor(Color c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QFont ToQFont(const Font& f) {
  QFont q(QString::fromStdString(f.name));
  q.setPointSize(f.size > 0 ? f.size : 8);
  q.setBold(f.bold);
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  return q;
}

namespace {

// OnPaint's canvas over a QPainter.
class PainterCanvas : public Canvas {
 public:
  explicit PainterCanvas(QPainter* p) : p_(p) {}
  void MoveTo(int x, int y) override { at_ = QPoint(x, y); }
  void LineTo(int x, int y) override {
    p_->setPen(QPen(ToQColor(pen().color), pen().width));
    p_->drawLine(at_, QPoint(x, y));
    at_ = QPoint(x, y);
  }
  void FillRect(int l, int t, int r, int b, Color c) override { p_->fillRect(QRect(l, t, r - l, b - t), ToQColor(c)); }
  void TextOut(int x, int y, const std::string& text, const Font& font) override {
    p_->setFont(ToQFont(font));
    p_->setPen(ToQColor(font.color));
    p_->drawText(QRect(x, y, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, ToQt(text));
  }

 private:
  QPainter* p_;
  QPoint at_;
};

Qt::Alignment HAlign(Alignment a) {
  switch (a) {
    case Alignment::kRight: return Qt::AlignRight;
    case Alignment::kCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
  }
}

Color Or(Color c, Color fallback) { return c == kDefaultColor ? fallback : c; }
constexpr Color kFace = Rgb(240, 240, 240);
constexpr Color kHighlight = Rgb(0, 120, 215);

void Frame(QPainter& p, const QRect& r, Color c = Rgb(122, 122, 122)) {
  p.setPen(ToQColor(c));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

void PaintLabel(QPainter& p, Label& l, const QRect& r) {
  if (!l.Transparent()) p.fillRect(r, ToQColor(Or(l.GetColor(), kFace)));
  if (l.Border() == BorderStyle::kSingle) Frame(p, r, kBlack);
  p.setFont(ToQFont(l.GetFont()));
  p.setPen(ToQColor(l.GetFont().color));
  int flags = HAlign(l.GetAlignment()) | Qt::AlignTop;
  if (l.WordWrap()) flags |= Qt::TextWordWrap;
  p.drawText(r, flags, ToQt(l.Caption()));
}

void PaintEdit(QPainter& p, Edit& e, const QRect& r) {
  p.fillRect(r, ToQColor(Or(e.GetColor(), kWhite)));
  if (e.Border() == BorderStyle::kSingle) Frame(p, r);
  QFont font = ToQFont(e.GetFont());
  QFontMetrics fm(font);
  std::string shown = e.Text();
  if (e.PasswordChar()) shown.assign(shown.size(), e.PasswordChar());
  QString text = ToQt(shown);
  int x0 = 2 + e.LeftMargin();
  int y0 = std::max(0, (r.height() - fm.height()) / 2);
  auto x_at = [&](int pos) { return x0 + fm.horizontalAdvance(text.left(pos)); };
  int s = e.SelStart(), n = e.SelLength();
  bool focused = e.Focused();
  if (focused && n > 0) p.fillRect(QRect(x_at(s), y0, x_at(s + n) - x_at(s), fm.height()), ToQColor(kHighlight));
  p.setFont(font);
  p.setPen(ToQColor(e.GetFont().color));
  p.drawText(QPoint(x0, y0 + fm.ascent()), text);
  if (focused && n > 0) {
    p.setPen(Qt::white);
    p.drawText(QPoint(x_at(s), y0 + fm.ascent()), text.mid(s, n));
  }
  if (focused && n == 0 && !e.ReadOnly()) {
    p.setPen(ToQColor(e.GetFont().color));
    p.drawLine(x_at(s), y0, x_at(s), y0 + fm.height() - 1);
  }
}

void PaintCheckBox(QPainter& p, CheckBox& c, const QRect& r) {
  QRect box(1, (r.height() - 13) / 2, 13, 13);
  p.fillRect(box, Qt::white);
  Frame(p, box.adjusted(0, 0, 1, 1), kBlack);
  if (c.Checked()) {
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(box.left() + 3, box.top() + 6, box.left() + 5, box.top() + 9);
    p.drawLine(box.left() + 5, box.top() + 9, box.left() + 10, box.top() + 3);
  }
  p.setFont(ToQFont(c.GetFont()));
  p.setPen(ToQColor(c.GetFont().color));
  p.drawText(r.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, ToQt(c.Caption()));
}

int LineHeight(const Font& f) { return QFontMetrics(ToQFont(f)).height() + 4; }

void PaintListBox(QPainter& p, ListBox& l, const QRect& r) {
  p.fillRect(r, ToQColor(Or(l.GetColor(), kWhite)));
  int h = LineHeight(l.GetFont());
  p.setFont(ToQFont(l.GetFont()));
  for (int i = 0; i < l.Count() && i * h < r.height(); ++i) {
    QRect line(2, i * h, r.width() - 4, h);
    bool sel = i == l.ItemIndex();
    if (sel) p.fillRect(line, ToQColor(kHighlight));
    p.setPen(sel ? QColor(Qt::white) : ToQColor(l.GetFont().color));
    p.drawText(line.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, ToQt(l.Items()[i]));
  }
  Frame(p, r);
}

void PaintGrid(QPainter& p, StringGrid& g, const QRect& r) {
  p.fillRect(r, ToQColor(Or(g.Brush(), Or(g.NormalColor(), kWhite))));
  int hh = LineHeight(g.HeaderFont());
  int rh = LineHeight(g.GetFont());
  int cols = g.ColumnCount();
  auto width_of = [&](int c) {
    return c < static_cast<int>(g.Sizes().size()) ? g.Sizes()[c] : 64;
  };
  auto align_of = [&](int c) {
    int a = c < static_cast<int>(g.Alignments().size()) ? g.Alignments()[c] : 0;
    return a == 1 ? Qt::AlignRight : a == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
  };
  // Header.
  p.fillRect(QRect(0, 0, r.width(), hh), ToQColor(kFace));
  p.setFont(ToQFont(g.HeaderFont()));
  p.setPen(ToQColor(g.HeaderFont().color));
  for (int c = 0, x = 0; c < cols; x += width_of(c), ++c) {
    if (width_of(c) == 0) continue;
    std::string t = c < static_cast<int>(g.Header().size()) ? g.Header()[c] : std::string();
    p.drawText(QRect(x + 2, 0, width_of(c) - 4, hh), align_of(c) | Qt::AlignVCenter, ToQt(t));
  }
  // Rows.
  int current = g.Row();
  bool focused = g.Focused();
  auto rows = g.RowsText(g.TopRow(), g.VisibleRows());
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    int y = hh + i * rh;
    bool sel = g.TopRow() + i == current;
    const Font& font = sel ? g.SelectedFont() : g.GetFont();
    if (sel) {
      Color c = focused ? g.SelectedFocusColor() : g.SelectedUnfocusColor();
      p.fillRect(QRect(0, y, r.width(), rh), ToQColor(Or(c, kHighlight)));
    }
    p.setFont(ToQFont(font));
    p.setPen(ToQColor(font.color));
    for (int c = 0, x = 0; c < cols && c < static_cast<int>(rows[i].size()); x += width_of(c), ++c) {
      if (width_of(c) == 0) continue;
      p.drawText(QRect(x + 2, y, width_of(c) - 4, rh), align_of(c) | Qt::AlignVCenter, ToQt(rows[i][c]));
    }
  }
  Frame(p, r);
}

void PaintPanel(QPainter& p, Panel& panel, const QRect& r) {
  p.fillRect(r, ToQColor(Or(panel.GetColor(), kFace)));
  p.setFont(ToQFont(panel.GetFont()));
  p.setPen(ToQColor(panel.GetFont().color));
  p.drawText(r, Qt::AlignCenter, ToQt(panel.Caption()));
}

void PaintToolButton(QPainter& p, ToolButton& b, const QRect& r) {
  if (b.Down()) Frame(p, r);
  p.setFont(ToQFont(b.GetFont()));
  p.setPen(ToQColor(b.GetFont().color));
  p.drawText(r, Qt::AlignCenter, ToQt(b.Caption()));
}

void PaintImage(QPainter& p, Image& img, const QRect& r) {
  if (img.PictureFile().empty()) return;
  QPixmap pic(QString::fromStdString(img.PictureFile()));
  if (pic.isNull()) return;
  if (img.Stretch()) p.drawPixmap(r, pic);
  else p.drawPixmap(0, 0, pic);
}

// The model's key for a Qt key; kNone when it has none.
Key KeyFor(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return static_cast<Key>('A' + (qt_key - Qt::Key_A));
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return static_cast<Key>('0' + (qt_key - Qt::Key_0));
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return static_cast<Key>(Code(Key::kF1) + (qt_key - Qt::Key_F1));
  switch (qt_key) {
    case Qt::Key_Backspace: return Key::kBackspace;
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

}  // namespace

// ---------------------------------------------------------------- widget

ControlWidget::ControlWidget(QtBinding* binding, Control* control, QWidget* parent)
    : QWidget(parent), binding_(binding), control_(control) {
  setMouseTracking(false);
  setFocusPolicy(parent ? Qt::NoFocus : Qt::StrongFocus);
  setObjectName(QString::fromStdString(control->Name()));
}

void ControlWidget::paintEvent(QPaintEvent*) {
  if (!control_) return;
  QPainter p(this);
  QRect r = rect();
  Control* c = control_;
  if (auto* f = dynamic_cast<Form*>(c)) p.fillRect(r, ToQColor(Or(f->GetColor(), kFace)));
  else if (auto* l = dynamic_cast<Label*>(c)) PaintLabel(p, *l, r);
  else if (auto* e = dynamic_cast<Edit*>(c)) PaintEdit(p, *e, r);
  else if (auto* b = dynamic_cast<CheckBox*>(c)) PaintCheckBox(p, *b, r);
  else if (auto* lb = dynamic_cast<ListBox*>(c)) PaintListBox(p, *lb, r);
  else if (auto* g = dynamic_cast<StringGrid*>(c)) PaintGrid(p, *g, r);
  else if (auto* pn = dynamic_cast<Panel*>(c)) PaintPanel(p, *pn, r);
  else if (auto* tb = dynamic_cast<ToolButton*>(c)) PaintToolButton(p, *tb, r);
  else if (auto* im = dynamic_cast<Image*>(c)) PaintImage(p, *im, r);
  else p.fillRect(r, ToQColor(Or(c->GetColor(), kFace)));  // splitters and the rest
  PainterCanvas canvas(&p);
  c->Paint(canvas);
}

void ControlWidget::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton;
  if (!control_ || !pressed_) return;
  Control* c = control_;
  // Lists and grids act on the press, as their rows are picked.
  if (auto* g = dynamic_cast<StringGrid*>(c)) {
    pressed_ = false;
    int hh = LineHeight(g->HeaderFont()), rh = LineHeight(g->GetFont());
    int y = static_cast<int>(e->position().y());
    if (y >= hh) g->ClickRow(g->TopRow() + (y - hh) / rh);
    else g->SetFocus();
  } else if (auto* l = dynamic_cast<ListBox*>(c)) {
    pressed_ = false;
    int i = static_cast<int>(e->position().y()) / LineHeight(l->GetFont());
    if (i < l->Count()) l->ClickItem(i);
    else l->SetFocus();
  } else if (c->AcceptsFocus()) {
    c->SetFocus();
  }
}

void ControlWidget::mouseReleaseEvent(QMouseEvent* e) {
  bool was = pressed_;
  pressed_ = false;
  if (!control_ || !was || e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  control_->Click();
}

void ControlWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (control_ && e->button() == Qt::LeftButton) control_->DblClick();
}

void ControlWidget::enterEvent(QEnterEvent*) {
  if (control_) control_->MouseEnter();
}

void ControlWidget::leaveEvent(QEvent*) {
  if (control_) control_->MouseLeave();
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
  if (key == Key::kEnter) ch = 13;
  else if (key == Key::kBackspace) ch = 8;
  else if (key == Key::kEscape) ch = 27;
  else if (key == Key::kTab) ch = 0;
  else if (!(shift & (kCtrlKey | kAltKey))) {
    std::string bytes;
    if (!e->text().isEmpty() && runtime::Utf8ToCp1250(e->text().toStdString(), &bytes) && bytes.size() == 1 &&
        static_cast<unsigned char>(bytes[0]) >= 32)
      ch = bytes[0];
  }
  if (shift & (kCtrlKey | kAltKey)) ch = 0;
  Control* t = f->ActiveControl() ? f->ActiveControl() : f;
  if (key != Key::kNone) t->KeyDown(key, shift);
  // The key's own handler may have moved the focus or closed the form.
  if (ch && t->Showing()) t->KeyChar(ch);
}

void ControlWidget::closeEvent(QCloseEvent* e) {
  // The window system asks; the model decides (OnCloseQuery) and hides it.
  e->ignore();
  if (auto* f = dynamic_cast<Form*>(control_)) f->Close();
}

void ControlWidget::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  auto* f = dynamic_cast<Form*>(control_);
  if (f && e->type() == QEvent::WindowStateChange && !binding_->syncing_) {
    binding_->syncing_ = true;
    f->SetWindowState(isMinimized() ? WindowState::kMinimized : WindowState::kNormal);
    binding_->syncing_ = false;
  }
}

// ---------------------------------------------------------------- binding

QtBinding::QtBinding() : previous_(SetBinding(this)) {}

QtBinding::~QtBinding() {
  SetBinding(previous_);
  for (auto& [t, e] : timers_) delete e.timer;
  for (auto& [c, w] : widgets_) w->Detach();
  for (auto& [c, w] : widgets_)
    if (!w->parentWidget()) delete w;
}

ControlWidget* QtBinding::WidgetOf(Control* c) {
  auto it = widgets_.find(c);
  if (it != widgets_.end()) return it->second;
  ControlWidget* parent = c->Parent() ? WidgetOf(c->Parent()) : nullptr;
  auto* w = new ControlWidget(this, c, parent);
  widgets_[c] = w;
  if (auto* f = dynamic_cast<Form*>(c)) SyncForm(*f, w);
  else Sync(*c, w);
  for (Control* child : c->Children()) WidgetOf(child);
  return w;
}

void QtBinding::AutoSize(Control& c) {
  auto* l = dynamic_cast<Label*>(&c);
  if (!l || !l->AutoSize() || l->WordWrap() || syncing_) return;
  QFontMetrics fm(ToQFont(l->GetFont()));
  QStringList lines = ToQt(l->Caption()).split('\n');
  int w = 0;
  for (const QString& s : lines) w = std::max(w, fm.horizontalAdvance(QString(s).remove('\r')));
  int h = fm.height() * static_cast<int>(lines.size());
  if (w == l->Width() && h == l->Height()) return;
  syncing_ = true;
  l->SetBounds(l->Left(), l->Top(), w, h);
  syncing_ = false;
}

void QtBinding::Sync(Control& c, ControlWidget* w) {
  AutoSize(c);
  w->setGeometry(c.Left(), c.Top(), c.Width(), c.Height());
  w->setToolTip(c.ShowHint() ? ToQt(c.Hint()) : QString());
  w->setVisible(c.Visible());
  w->update();
}

void QtBinding::SyncForm(Form& f, ControlWidget* w) {
  Qt::WindowFlags flags = Qt::Window;
  if (f.Border() == FormBorder::kNone) flags |= Qt::FramelessWindowHint;
  if (f.Border() == FormBorder::kDialog) flags |= Qt::Dialog;
  if (w->windowFlags() != flags) {
    bool shown = w->isVisible();
    w->setWindowFlags(flags);
    if (shown) w->show();
  }
  w->setWindowTitle(ToQt(f.Caption()));
  w->setGeometry(f.Left(), f.Top(), f.Width(), f.Height());
  w->update();
}

void QtBinding::Created(Control& c) { WidgetOf(&c); }

void QtBinding::Destroyed(Control& c) {
  auto it = widgets_.find(&c);
  if (it != widgets_.end()) {
    ControlWidget* w = it->second;
    widgets_.erase(it);
    // The widget may be inside one of its own event handlers: detach it
    // from the model now, delete it when the event loop is back.
    w->Detach();
    w->hide();
    if (!w->parentWidget() || !widgets_.count(c.Parent())) w->deleteLater();
  }
  if (auto* f = dynamic_cast<Form*>(&c)) {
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
  if (syncing_ && p == Prop::kBounds) return;
  ControlWidget* w = WidgetOf(&c);
  if (auto* f = dynamic_cast<Form*>(&c)) {
    if (p == Prop::kStyle && f->Visible() && !syncing_) {
      syncing_ = true;
      if (f->GetWindowState() == WindowState::kMinimized) w->showMinimized();
      else if (w->isMinimized()) w->showNormal();
      syncing_ = false;
    }
    SyncForm(*f, w);
    return;
  }
  if (p == Prop::kGridLayout || p == Prop::kGridData || p == Prop::kGridRow || p == Prop::kFont) {
    if (auto* g = dynamic_cast<StringGrid*>(&c)) {
      int rows = std::max(1, (c.Height() - LineHeight(g->HeaderFont())) / LineHeight(g->GetFont()));
      if (rows != g->VisibleRows() && p != Prop::kGridRow) g->VisibleRows(rows);
    }
  }
  Sync(c, w);
}

void QtBinding::Shown(Form& f) {
  ControlWidget* w = WidgetOf(&f);
  for (const auto& comp : f.Components())
    if (auto* c = dynamic_cast<Control*>(comp.get())) Sync(*c, WidgetOf(c));
  SyncForm(f, w);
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
    it->second->setWindowModality(Qt::NonModal);
  }
}

void QtBinding::FocusChanged(Form& f, Control*) {
  // The old and the new control repaint (cursor, selection colours).
  for (const auto& comp : f.Components())
    if (auto* c = dynamic_cast<Control*>(comp.get()); c && c->AcceptsFocus()) WidgetOf(c)->update();
}

void QtBinding::Invalidate(Control& c) { WidgetOf(&c)->update(); }

void QtBinding::TimerChanged(Timer& t) {
  TimerEntry& entry = timers_[&t];
  if (!entry.timer) {
    entry.timer = new QTimer();
    entry.form = t.form();
    Timer* model = &t;
    QObject::connect(entry.timer, &QTimer::timeout, [model] { model->Fire(); });
  }
  QTimer* q = entry.timer;
  q->setInterval(t.Interval());
  if (t.Enabled() && t.Interval() > 0) q->start();
  else q->stop();
}

void QtBinding::WaitUntil(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

void QtBinding::ProcessMessages() { QApplication::processEvents(QEventLoop::AllEvents); }

void QtBinding::RunModal(Form& f) {
  WaitUntil([&f] { return f.ModalResult() != kMrNone || !f.Visible(); });
}

}  // namespace tornel::ui::qt
