/*
 * Plays recorded page records onto a QPainter, and builds the preview control's widget and its
 * tool-button pictures. PaintPage reads the page size from the leading header record, scales the
 * painter so page units fill the target, and hands the records to a PagePlayer, which walks them
 * in order while keeping a selected pen, brush, font, colours, current position and translation.
 * PreviewWidget paints the model's layout and current page, reports mouse and wheel input to the
 * model, and keeps two scroll bars matched to the model's layout. Its `syncing_` flag stops the
 * bars' own change signals from scrolling the model while they are being set.
 */
#include "ui/qt/qt_preview.h"

#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <map>
#include <variant>
#include <vector>

namespace tornel::ui::qt {

namespace {

// Splits a recorded colour value into its red, green and blue parts with the print helpers.
QColor Gdi(uint32_t c) { return QColor(print::RedOf(c), print::GreenOf(c), print::BlueOf(c)); }

// The drawing state of one page being played, as a device context keeps
// it: the selected pen, brush and font, colours, the current position and
// the world translation with its saved copies.
class PagePlayer {
 public:
  // `sx` and `sy` are device pixels per page unit; they serve only to judge how thin a pen comes
  // out.
  PagePlayer(QPainter& p, double sx, double sy) : p_(p), sx_(sx), sy_(sy) {}

  // Order matters: a drawing record uses whatever selection, colours and translation the records
  // before it left.
  void Play(const print::Metafile& page) {
    for (const print::EmrRecord& r : page.records) Record(r);
  }

 private:
  // The width is the x of the recorded pen width, clamped to 0 when negative.
  struct PenObj {
    uint32_t style, width, color;
  };
  struct BrushObj {
    uint32_t style, color;
  };
  using Object = std::variant<PenObj, BrushObj, print::LogFontW>;

  // Only the translation of a world transform is kept, so points are just shifted by it.
  QPointF At(print::PointL pt) const { return QPointF(pt.x + tx_, pt.y + ty_); }
  QRectF Box(const print::RectL& r) const {
    return QRectF(QPointF(r.left + tx_, r.top + ty_), QPointF(r.right + tx_, r.bottom + ty_));
  }

  // Each case reads the data alternative matching its record type; std::get throws if the two
  // disagree. Record types not listed are ignored.
  void Record(const print::EmrRecord& r) {
    using namespace print;
    switch (r.type) {
      case kEmrSetTextColor: text_color_ = std::get<EmrValue>(r.data).value; break;
      case kEmrSetBkColor: bk_color_ = std::get<EmrValue>(r.data).value; break;
      case kEmrSetBkMode: opaque_ = std::get<EmrValue>(r.data).value == kBkOpaque; break;
      case kEmrCreatePen: {
        const auto& c = std::get<EmrCreatePen>(r.data);
        // A handle created again replaces the stored object; a pen already selected keeps its old
        // look until selected again.
        objects_[c.handle] = PenObj{c.style, static_cast<uint32_t>(std::max(c.width.x, 0)), c.color};
        break;
      }
      case kEmrCreateBrushIndirect: {
        const auto& c = std::get<EmrCreateBrush>(r.data);
        objects_[c.handle] = BrushObj{c.style, c.color};
        break;
      }
      case kEmrExtCreateFontIndirectW: {
        const auto& c = std::get<EmrCreateFont>(r.data);
        objects_[c.handle] = c.font;
        break;
      }
      // The selected pen, brush and font stay in effect after their object is deleted, since they
      // were copied at selection.
      case kEmrDeleteObject: objects_.erase(std::get<EmrHandle>(r.data).handle); break;
      case kEmrSelectObject: Select(std::get<EmrHandle>(r.data).handle); break;
      // Only the translation is saved; pen, brush, font and colours are not restored by a later
      // RestoreDc.
      case kEmrSaveDc: saved_.push_back({tx_, ty_}); break;
      // A restore with nothing saved changes nothing.
      case kEmrRestoreDc:
        if (!saved_.empty()) {
          tx_ = saved_.back().first;
          ty_ = saved_.back().second;
          saved_.pop_back();
        }
        break;
      // The transform replaces the translation instead of combining with it; its other parts are
      // dropped.
      case kEmrModifyWorldTransform: {
        const XForm& x = std::get<EmrTransform>(r.data).xform;
        tx_ = x.dx;
        ty_ = x.dy;
        break;
      }
      case kEmrMoveToEx: pos_ = At(std::get<EmrPoint>(r.data).point); break;
      // The end point becomes the new position, so successive LineTo records draw a connected
      // polyline.
      case kEmrLineTo: {
        QPointF to = At(std::get<EmrPoint>(r.data).point);
        p_.setPen(pen_);
        p_.drawLine(pos_, to);
        pos_ = to;
        break;
      }
      // Both shapes are outlined with the current pen and filled with the current brush.
      case kEmrRectangle:
      case kEmrEllipse: {
        QRectF box = Box(std::get<EmrBox>(r.data).box);
        p_.setPen(pen_);
        p_.setBrush(brush_);
        if (r.type == kEmrRectangle) p_.drawRect(box);
        else p_.drawEllipse(box);
        break;
      }
      case kEmrExtTextOutW: Text(std::get<EmrText>(r.data)); break;
      case kEmrStretchBlt: Bitmap(std::get<EmrStretchBlt>(r.data)); break;
      default: break;
    }
  }

  // Handles carrying the kStockObject bit name stock objects, of which only three are known; other
  // stock handles and unknown handles leave the selection as it was.
  void Select(uint32_t handle) {
    using namespace print;
    if (handle & kStockObject) {
      switch (handle & ~kStockObject) {
        case kStockWhiteBrush: brush_ = QBrush(Qt::white); break;
        case kStockBlackPen: SetPen(PenObj{kPenSolid, 1, 0}); break;
        case kStockNullPen: pen_ = QPen(Qt::NoPen); break;
        default: break;
      }
      return;
    }
    auto it = objects_.find(handle);
    if (it == objects_.end()) return;
    // Whatever is neither pen nor brush is taken to be a font.
    if (const auto* pen = std::get_if<PenObj>(&it->second)) SetPen(*pen);
    else if (const auto* brush = std::get_if<BrushObj>(&it->second))
      brush_ = brush->style == kBrushNull ? QBrush(Qt::NoBrush) : QBrush(Gdi(brush->color));
    else SetFont(std::get<LogFontW>(it->second));
  }

  void SetPen(const PenObj& pen) {
    using namespace print;
    if (pen.style == kPenNull) {
      pen_ = QPen(Qt::NoPen);
      return;
    }
    // At least one device pixel, as a device context draws the thinnest pen.
    double device = pen.width * std::min(sx_, sy_);
    pen_ = QPen(Gdi(pen.color));
    if (device < 1) {
      pen_.setCosmetic(true);
      pen_.setWidthF(1);
    } else {
      pen_.setWidthF(pen.width);
    }
    // Flat caps end a line exactly at its end points.
    pen_.setCapStyle(Qt::FlatCap);
    // A solid or unlisted style keeps the QPen's default solid line.
    switch (pen.style) {
      case kPenDash: pen_.setStyle(Qt::DashLine); break;
      case kPenDot: pen_.setStyle(Qt::DotLine); break;
      case kPenDashDot: pen_.setStyle(Qt::DashDotLine); break;
      case kPenDashDotDot: pen_.setStyle(Qt::DashDotDotLine); break;
      default: break;
    }
  }

  void SetFont(const print::LogFontW& lf) {
    font_ = QFont(QString::fromStdU16String(lf.face));
    // A negative height is the em; a positive one the whole cell.
    double em = lf.height < 0 ? -lf.height : lf.height * 0.87;
    font_.setPixelSize(std::max(1, static_cast<int>(em + 0.5)));
    font_.setBold(lf.weight >= print::kFontWeightBold);
    font_.setItalic(lf.italic != 0);
    font_.setUnderline(lf.underline != 0);
    font_.setStrikeOut(lf.strike_out != 0);
    font_.setKerning(false);
    font_.setHintingPreference(QFont::PreferNoHinting);
  }

  // The painter is saved and restored so the clip, font and pen set for this text do not reach
  // later records.
  void Text(const print::EmrText& t) {
    p_.save();
    QRectF clip = Box(t.clip);
    // With the opaque option the clip rectangle is filled with the background colour before
    // clipping is applied.
    if (t.options & print::kEtoOpaque) p_.fillRect(clip, Gdi(bk_color_));
    if (t.options & print::kEtoClipped) p_.setClipRect(clip, Qt::IntersectClip);
    // In opaque background mode the text bounds are filled, unless the option above already filled
    // the clip rectangle.
    if (opaque_ && !(t.options & print::kEtoOpaque)) p_.fillRect(Box(t.bounds), Gdi(bk_color_));
    p_.setFont(font_);
    p_.setPen(Gdi(text_color_));
    QFontMetricsF fm(font_);
    double x = t.reference.x + tx_;
    // The reference point is the top of the text cell, so the baseline lies one ascent below it.
    double baseline = t.reference.y + ty_ + fm.ascent();
    for (size_t i = 0; i < t.text.size(); ++i) {
      p_.drawText(QPointF(x, baseline), QString(QChar(t.text[i])));
      // Example: text "AB" with dx {10} draws B 10 units after A; past the end of dx each advance
      // comes from the font.
      x += i < t.dx.size() ? t.dx[i] : fm.horizontalAdvance(QChar(t.text[i]));
    }
    p_.restore();
  }

  void Bitmap(const print::EmrStretchBlt& b) {
    QRectF box = Box(b.bounds);
    // Without pixels or with a non-positive size, the bounds are drawn as a rectangle with the
    // current pen and brush.
    if (b.rgb.empty() || b.width <= 0 || b.height <= 0) {
      p_.setPen(pen_);
      p_.setBrush(brush_);
      p_.drawRect(box);
      return;
    }
    // The image wraps the buffer without copying: rows of width × 3 bytes with no padding, so
    // `rgb` must hold width × height × 3 bytes while it is drawn.
    QImage img(b.rgb.data(), b.width, b.height, b.width * 3, QImage::Format_RGB888);
    p_.drawImage(box, img);
  }

  QPainter& p_;
  double sx_, sy_;
  // Created objects by handle, until deleted or replaced.
  std::map<uint32_t, Object> objects_;
  QPen pen_{Qt::black};
  QBrush brush_{Qt::white};
  QFont font_{"Arial"};
  // Text starts black on a white background, in transparent background mode.
  uint32_t text_color_ = 0, bk_color_ = 0xFFFFFF;
  bool opaque_ = false;
  QPointF pos_;
  double tx_ = 0, ty_ = 0;
  // The translations pushed by SaveDc, popped last first.
  std::vector<std::pair<double, double>> saved_;
};

}  // namespace

// Nothing is drawn for an empty page or target, or when the first record is not a header with a
// positive device size.
void PaintPage(QPainter& painter, const print::Metafile& page, const QRectF& target) {
  if (page.records.empty() || target.isEmpty()) return;
  const auto* h = std::get_if<print::EmrHeader>(&page.records.front().data);
  if (!h || h->device.x <= 0 || h->device.y <= 0) return;
  // Example: a device of 2100 × 2970 units in a 420 × 594 target gives sx = sy = 0.2; across and
  // down are scaled each on its own.
  double sx = target.width() / h->device.x, sy = target.height() / h->device.y;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Records reaching outside the page are cut at the target.
  painter.setClipRect(target, Qt::IntersectClip);
  painter.translate(target.topLeft());
  painter.scale(sx, sy);
  // The device pixel ratio is folded in so pen thinness is judged in physical pixels: at ratio 2 a
  // scale of 0.2 becomes 0.4.
  PagePlayer(painter, sx * painter.device()->devicePixelRatioF(), sy * painter.device()->devicePixelRatioF())
      .Play(page);
  painter.restore();
}

// ---------------------------------------------------------------- the widget

namespace {

class PreviewWidget : public ControlWidget {
 public:
  PreviewWidget(QtBinding* binding, TPreview* preview, QWidget* parent)
      : ControlWidget(binding, preview, parent), preview_(preview) {
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    vbar_ = new QScrollBar(Qt::Vertical, this);
    hbar_->hide();
    vbar_->hide();
    // Bar moves are reported to the model only when they come from the user, not while SyncBars
    // sets the values.
    auto moved = [this] {
      if (!syncing_ && model()) model()->ScrollTo(hbar_->value(), vbar_->value());
    };
    QObject::connect(hbar_, &QScrollBar::valueChanged, moved);
    QObject::connect(vbar_, &QScrollBar::valueChanged, moved);
    // The model learns the bar thickness so its layout can leave room for the bars.
    preview->ScrollBarSize(style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // The model's callback can outlive the widget; through the QPointer it then does nothing.
    QPointer<PreviewWidget> self(this);
    preview->on_view_changed = [self] {
      if (!self) return;
      self->SyncBars();
      self->update();
    };
    SyncBars();
  }

 protected:
  // The view area always gets the background; the page and its shadow only when there is a current
  // page. The shadow, offset by `l.shadow`, is filled first so the page covers all but its edge.
  void paintEvent(QPaintEvent*) override {
    TPreview* m = model();
    if (!m) return;
    const PreviewLayout& l = m->Layout();
    QPainter p(this);
    QRect view(0, 0, l.view_width, l.view_height);
    p.fillRect(view, ToQColor(kPreviewBackground));
    if (!m->CurrentPage()) return;
    p.setClipRect(view);
    QRect page(l.page_left, l.page_top, l.page_width, l.page_height);
    p.fillRect(page.translated(l.shadow, l.shadow), ToQColor(kPreviewShadow));
    p.fillRect(page, Qt::white);
    PaintPage(p, *m->CurrentPage(), QRectF(page));
  }
  void resizeEvent(QResizeEvent* e) override {
    ControlWidget::resizeEvent(e);
    SyncBars();
  }
  // Only left and right presses reach the model, with a flag telling which; the closed-hand cursor
  // lasts until release.
  void mousePressEvent(QMouseEvent* e) override {
    if (!model() || (e->button() != Qt::LeftButton && e->button() != Qt::RightButton)) return;
    QPoint at = e->position().toPoint();
    model()->MouseDown(at.x(), at.y(), e->button() == Qt::RightButton);
    setCursor(Qt::ClosedHandCursor);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!model()) return;
    QPoint at = e->position().toPoint();
    model()->MouseMove(at.x(), at.y());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    unsetCursor();
    if (!model()) return;
    QPoint at = e->position().toPoint();
    model()->MouseUp(at.x(), at.y());
  }
  // A double click reaches the model as one more press.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  // Only the vertical wheel turn is passed; the event is accepted even without a model so it does
  // not go on to the parent.
  void wheelEvent(QWheelEvent* e) override {
    if (model()) model()->Wheel(e->angleDelta().y());
    e->accept();
  }

 private:
  // The model, while the control lives.
  TPreview* model() const { return control() ? preview_ : nullptr; }

  // Both bars take their range, value and visibility from the model's layout and sit below and
  // right of the view area. Ranges start at 1, and a page step is the view's extent, never less
  // than 1.
  void SyncBars() {
    TPreview* m = model();
    if (!m) return;
    const PreviewLayout& l = m->Layout();
    syncing_ = true;
    int bar = m->ScrollBarSize();
    hbar_->setGeometry(0, l.view_height, l.view_width, bar);
    hbar_->setRange(1, l.max_scroll_x);
    hbar_->setPageStep(std::max(l.view_width, 1));
    hbar_->setSingleStep(20);
    hbar_->setValue(l.scroll_x);
    hbar_->setVisible(l.hbar);
    vbar_->setGeometry(l.view_width, 0, bar, l.view_height);
    vbar_->setRange(1, l.max_scroll_y);
    vbar_->setPageStep(std::max(l.view_height, 1));
    vbar_->setSingleStep(20);
    vbar_->setValue(l.scroll_y);
    vbar_->setVisible(l.vbar);
    syncing_ = false;
  }

  // Used only through model(), which gives null once the control is gone.
  TPreview* preview_;
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  bool syncing_ = false;
};

}  // namespace

ControlWidget* MakePreviewWidget(QtBinding* binding, TPreview* preview, QWidget* parent) {
  return new PreviewWidget(binding, preview, parent);
}

// ---------------------------------------------------------------- tool pictures

namespace {

// A sheet of paper with a folded corner in the square `s`.
void Sheet(QPainter& p, const QRectF& s) {
  // The fold is 30% of the width: the outline cuts the top-right corner and two lines draw the
  // crease.
  double fold = s.width() * 0.3;
  QPainterPath path;
  path.moveTo(s.left(), s.top());
  path.lineTo(s.right() - fold, s.top());
  path.lineTo(s.right(), s.top() + fold);
  path.lineTo(s.right(), s.bottom());
  path.lineTo(s.left(), s.bottom());
  path.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(path);
  p.drawLine(QPointF(s.right() - fold, s.top()), QPointF(s.right() - fold, s.top() + fold));
  p.drawLine(QPointF(s.right() - fold, s.top() + fold), QPointF(s.right(), s.top() + fold));
}

// A triangle pointing left or right, its tip at x `tip`.
void Arrow(QPainter& p, double tip, double cy, double size, bool right, const QColor& c) {
  QPolygonF t;
  // The back edge lies `size` away from the tip, and it reaches `size` above and below the centre
  // line.
  double back = right ? tip - size : tip + size;
  t << QPointF(tip, cy) << QPointF(back, cy - size) << QPointF(back, cy + size);
  p.setBrush(c);
  p.drawPolygon(t);
}

void Magnifier(QPainter& p, const QRectF& s, bool plus, const QColor& ink) {
  // The lens takes the top-left 65% of the square; the handle runs from near its edge on the
  // diagonal to the square's bottom-right corner.
  QRectF lens(s.left(), s.top(), s.width() * 0.65, s.height() * 0.65);
  p.setBrush(Qt::white);
  p.drawEllipse(lens);
  QPen handle = p.pen();
  handle.setWidthF(s.width() * 0.12);
  handle.setCapStyle(Qt::RoundCap);
  p.save();
  p.setPen(handle);
  p.drawLine(lens.center() + QPointF(lens.width() * 0.36, lens.height() * 0.36), s.bottomRight());
  p.restore();
  QPointF c = lens.center();
  // The minus bar spans half the lens width; `plus` adds the upright bar.
  double r = lens.width() * 0.25;
  p.setPen(QPen(ink, s.width() * 0.08));
  p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
  if (plus) p.drawLine(c - QPointF(0, r), c + QPointF(0, r));
}

}  // namespace

// The name's index in the table picks the picture; the last name, at index 8, falls to the default
// case.
bool PaintToolImage(QPainter& p, const std::string& name, const QRect& r, bool enabled) {
  static const char* const kNames[] = {"TB_STAMPAJ",        "TB_PDF",           "TB_PRVASTRANA",
                                       "TB_PRETHODNASTRANA", "TB_SLEDECASTRANA", "TB_POSLEDNJA",
                                       "TB_UMANJENASTRANA", "TB_STANDARDNASTRANA", "TB_UVECANASTRANA"};
  int which = -1;
  for (int i = 0; i < 9; ++i)
    if (name == kNames[i]) which = i;
  if (which < 0) return false;
  // The picture fills a centred square of 70% of the shorter side, shifted by half a pixel.
  double side = std::min(r.width(), r.height()) * 0.7;
  QRectF s(r.center().x() - side / 2 + 0.5, r.center().y() - side / 2 + 0.5, side, side);
  QColor ink = enabled ? QColor(40, 40, 40) : QColor(160, 160, 160);
  QColor blue = enabled ? QColor(30, 90, 160) : QColor(160, 160, 160);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, 1.2));
  // `a` is the half-height of the arrows, 28% of the side.
  double cy = s.center().y(), a = side * 0.28;
  switch (which) {
    case 0: {  // a printer: paper above the body, the tray below
      p.setBrush(Qt::white);
      p.drawRect(QRectF(s.left() + side * 0.22, s.top(), side * 0.56, side * 0.4));
      p.setBrush(QColor(200, 200, 200));
      p.drawRoundedRect(QRectF(s.left(), s.top() + side * 0.35, side, side * 0.4), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(s.left() + side * 0.22, s.top() + side * 0.65, side * 0.56, side * 0.35));
      break;
    }
    case 1: {  // a page marked PDF
      Sheet(p, QRectF(s.left() + side * 0.1, s.top(), side * 0.8, side));
      QFont f("Arial");
      f.setPixelSize(std::max(6, static_cast<int>(side * 0.3)));
      f.setBold(true);
      p.setFont(f);
      p.setPen(enabled ? QColor(200, 30, 30) : ink);
      p.drawText(QRectF(s.left(), s.top() + side * 0.4, side, side * 0.5), Qt::AlignCenter, "PDF");
      break;
    }
    // The bar stands just left of the arrow's tip.
    case 2:  // |<
      p.setBrush(blue);
      p.drawRect(QRectF(s.left() + side * 0.15, cy - a, side * 0.1, 2 * a));
      Arrow(p, s.left() + side * 0.3, cy, a, false, blue);
      break;
    case 3: Arrow(p, s.left() + side * 0.3, cy, a, false, blue); break;  // <
    case 4: Arrow(p, s.right() - side * 0.3, cy, a, true, blue); break;  // >
    // The bar stands just right of the arrow's tip, mirroring the picture above.
    case 5:  // >|
      Arrow(p, s.right() - side * 0.3, cy, a, true, blue);
      p.setBrush(blue);
      p.drawRect(QRectF(s.right() - side * 0.25, cy - a, side * 0.1, 2 * a));
      break;
    case 6:  // the whole page
      Sheet(p, QRectF(s.left() + side * 0.2, s.top() + side * 0.1, side * 0.6, side * 0.8));
      break;
    case 7:  // the page width: a sheet under a double arrow
      Sheet(p, QRectF(s.left() + side * 0.15, s.top(), side * 0.7, side));
      p.drawLine(QPointF(s.left(), cy), QPointF(s.right(), cy));
      Arrow(p, s.left(), cy, side * 0.12, false, ink);
      Arrow(p, s.right(), cy, side * 0.12, true, ink);
      break;
    default: Magnifier(p, s, true, ink); break;
  }
  p.restore();
  return true;
}

}  // namespace tornel::ui::qt
