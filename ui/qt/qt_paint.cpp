/*
 * Paints each kind of control onto a QPainter and works out the geometry (scroll bars, list lines,
 * grid rows, edit text positions) that both the painters and the point-to-item helpers use, so a
 * click lands on the line, row or character that was drawn. PaintControl picks a painter by the
 * control's dynamic type. Each painter reads the control's properties and uses fixed system
 * colours wherever a colour is kDefaultColor. Captions are converted from code page 1250, and font
 * point sizes become pixel sizes at 96 dpi. Painters that turn on antialiasing or clipping turn it
 * off or restore the painter before returning, because the next control is drawn with the same
 * painter.
 */
#include "ui/qt/qt_paint.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <strings.h>

#include "runtime/text.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/grid.h"
#include "ui/qt/qt_resources.h"

namespace tornel::ui::qt {

// QString::fromStdString reads UTF-8, so the code page 1250 text is converted to UTF-8 first. Code
// page 1250 has one byte per character, so byte positions in the control's text equal QString
// positions.
QString ToQt(const std::string& cp1250) { return QString::fromStdString(runtime::Cp1250ToUtf8(cp1250)); }

// The colour keeps red in the low byte: 0x00D77800 gives red 0x00, green 0x78 and blue 0xD7.
QColor ToQColor(Color c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QFont ToQFont(const Font& f) {
  QFont q(QString::fromStdString(f.name));
  // A size of zero or less falls back to 8 points. Points become pixels at 96/72, so 8 pt is
  // 10.67, rounded to 11 px, and 10 pt is 13.33, rounded to 13 px.
  int size = f.size > 0 ? f.size : 8;
  q.setPixelSize(static_cast<int>(std::lround(size * 96.0 / 72.0)));
  q.setBold(f.bold);
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  return q;
}

namespace {

// The system colours the controls fall back on.
constexpr Color kFace = Rgb(240, 240, 240);
constexpr Color kShadow = Rgb(160, 160, 160);
constexpr Color kDarkShadow = Rgb(105, 105, 105);
constexpr Color kHighlight = Rgb(0, 120, 215);
constexpr Color kScrollTrack = Rgb(225, 225, 225);
constexpr Color kScrollThumb = Rgb(192, 192, 192);

// kDefaultColor means "not set". Nested calls therefore pick the first colour in the chain that
// was set.
Color Or(Color c, Color fallback) { return c == kDefaultColor ? fallback : c; }

// Any value other than right or centre draws left-aligned.
Qt::Alignment HAlign(Alignment a) {
  switch (a) {
    case Alignment::kRight: return Qt::AlignRight;
    case Alignment::kCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
  }
}

// `c` mixed with `with` by `share` (0..1).
QColor Mix(const QColor& c, const QColor& with, double share) {
  // Linear blend, truncated toward zero. Mixing 25% white into 200 gives 200 + 55 * 0.25 = 213.75,
  // which becomes 213.
  auto m = [share](int a, int b) { return static_cast<int>(a + (b - a) * share); };
  return QColor(m(c.red(), with.red()), m(c.green(), with.green()), m(c.blue(), with.blue()));
}

void Frame(QPainter& p, const QRect& r, const QColor& c) {
  p.setPen(c);
  p.setBrush(Qt::NoBrush);
  // With a 1-pixel pen, drawRect covers one pixel more than the rectangle's width and height.
  // Shrinking by one keeps the outline inside r.
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

// A 3D edge: light on the top and left, dark on the bottom and right
// (raised), or the other way round (sunken).
void Edge(QPainter& p, const QRect& r, bool raised) {
  QColor light = Qt::white, dark = ToQColor(kShadow);
  // Swapping the two colours turns the raised edge into a sunken one, using the same four lines.
  if (!raised) std::swap(light, dark);
  p.setPen(light);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(dark);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

// -------------------------------------------------------------- labels

bool FontIs(const Label& l, const char* face) { return strcasecmp(l.GetFont().name.c_str(), face) == 0; }

int GlyphSide(const Label& l) {
  // The side is 62% of the font's pixel size and never less than 9. A 12 pt font is 16 px, which
  // gives 9.92 and rounds to 10.
  return std::max(9, static_cast<int>(std::lround(ToQFont(l.GetFont()).pixelSize() * 0.62)));
}

// The check box of a Wingdings label: "o" empty, 0xFE checked.
void PaintBoxGlyph(QPainter& p, const Label& l, const QRect& r) {
  int side = GlyphSide(l);
  // The box is centred vertically, but its top is never above 1.5.
  QRectF box(1.5, std::max(1.5, (r.height() - side) / 2.0), side, side);
  QColor ink = ToQColor(l.GetFont().color);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, std::max(1.5, side / 10.0)));
  p.setBrush(Qt::NoBrush);
  p.drawRect(box);
  // Only the 0xFE caption adds the tick. The "o" caption leaves the box empty.
  if (l.Caption() == "\xFE") {
    QPainterPath tick;
    tick.moveTo(box.left() + side * 0.20, box.top() + side * 0.52);
    tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.74);
    tick.lineTo(box.left() + side * 0.82, box.top() + side * 0.26);
    p.setPen(QPen(ink, std::max(2.0, side / 6.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
  }
  // Antialiasing is switched off again so that the next control's lines and frames stay crisp.
  p.setRenderHint(QPainter::Antialiasing, false);
}

// The switch of a Webdings label: a circular arrow.
void PaintSwitchGlyph(QPainter& p, const Label& l, const QRect& r) {
  int side = GlyphSide(l) + 2;
  QRectF box(2, std::max(2.0, (r.height() - side) / 2.0), side, side);
  QColor ink = ToQColor(l.GetFont().color);
  double pen = std::max(1.8, side / 8.0);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, pen, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  // An arc of 300 degrees from the top, clockwise, and an arrow head at its
  // open end.
  p.drawArc(box, 60 * 16, -300 * 16);
  double cx = box.center().x(), cy = box.center().y(), rad = side / 2.0;
  // The tip lies at 60 degrees on the circle, where the arc starts. The sine is subtracted because
  // screen y grows downward.
  QPointF tip(cx + rad * std::cos(std::numbers::pi / 3), cy - rad * std::sin(std::numbers::pi / 3));
  QPainterPath head;
  head.moveTo(tip + QPointF(-side * 0.30, -side * 0.06));
  head.lineTo(tip + QPointF(side * 0.06, side * 0.04));
  head.lineTo(tip + QPointF(side * 0.02, -side * 0.34));
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawPath(head);
  p.setRenderHint(QPainter::Antialiasing, false);
}

void PaintLabel(QPainter& p, Label& l, const QRect& r) {
  // A label whose colour the window set paints it (hover colours of the
  // label buttons), as an opaque one does.
  if (!l.Transparent() || l.GetColor() != kDefaultColor) p.fillRect(r, ToQColor(Or(l.GetColor(), kFace)));
  // A single border is always black, whatever the font or fill colour.
  if (l.Border() == BorderStyle::kSingle) Frame(p, r, ToQColor(kBlack));
  // Glyph labels are drawn as shapes, not as font characters. The early return skips the caption
  // text.
  if (IsGlyphLabel(l)) {
    if (FontIs(l, "Webdings")) PaintSwitchGlyph(p, l, r);
    else PaintBoxGlyph(p, l, r);
    return;
  }
  p.setFont(ToQFont(l.GetFont()));
  p.setPen(ToQColor(Or(l.GetFont().color, kBlack)));
  // Fixed-size labels (the window's buttons and navigation) centre their
  // text vertically; auto-sized ones hug it.
  int flags = HAlign(l.GetAlignment());
  // Word-wrapped text always starts at the top, so lines that overflow run off the bottom.
  if (l.WordWrap()) flags |= Qt::TextWordWrap | Qt::AlignTop;
  else flags |= l.AutoSize() ? Qt::AlignTop : Qt::AlignVCenter;
  QString text = ToQt(l.Caption());
  // Carriage returns are removed so that a CR LF pair breaks the line once, on the LF.
  text.remove('\r');
  p.drawText(r, flags, text);
}

// -------------------------------------------------------------- edits

// Where an edit's text stands: its font, the text as shown and the x of
// its first character.
struct EditTextPlace {
  QFont font;
  QString text;
  int x0 = 0;
};

// Computes where the edit's text starts, scrolling it horizontally when it is wider than the area.
// PaintEditText and EditPositionAt both call this, so clicks map to the characters as drawn.
EditTextPlace PlaceEditText(const Edit& e, const QRect& area) {
  EditTextPlace t{ToQFont(e.GetFont()), {}, 0};
  QFontMetrics fm(t.font);
  std::string shown = e.Text();
  // Each byte is replaced by the password character, so the width and the selection positions
  // match the masked text.
  if (e.PasswordChar()) shown.assign(shown.size(), e.PasswordChar());
  t.text = ToQt(shown);
  const QString& text = t.text;
  int s = std::clamp(e.SelStart(), 0, static_cast<int>(text.size()));
  // The selection is clamped to the text. With 5 characters, a SelStart of 7 becomes 5 and the
  // length becomes 0.
  int n = std::clamp(e.SelLength(), 0, static_cast<int>(text.size()) - s);
  int width = fm.horizontalAdvance(text);
  int left = area.left() + e.LeftMargin();
  int right = area.right() - e.RightMargin();
  int x0 = left;
  if (e.GetAlignment() == Alignment::kRight) x0 = right - width;
  else if (e.GetAlignment() == Alignment::kCenter) x0 = left + (right - left - width) / 2;
  // Text wider than the box scrolls so that the cursor stays in view.
  auto at = [&](int pos) { return fm.horizontalAdvance(text.left(pos)); };
  // The caret is taken at the end of the selection.
  int caret = x0 + at(s + (n > 0 ? n : 0));
  // If the caret is past the right edge, the text shifts left by the overflow. A caret at 130 with
  // right at 100 moves x0 back by 30.
  if (caret > right) x0 -= caret - right;
  // This runs after the right-edge shift. When both ends cannot fit, a focused edit keeps the
  // selection start in view.
  if (x0 + at(s) < left && e.Focused()) x0 += left - (x0 + at(s));
  t.x0 = x0;
  return t;
}

QRect EditTextArea(const Edit& e, const QRect& r) {
  // Text is inset 4 px sideways and 2 px vertically inside a framed edit, and 2 px sideways
  // otherwise. EditPositionAt uses the same insets.
  return e.Border() == BorderStyle::kSingle ? r.adjusted(4, 2, -4, -2) : r.adjusted(2, 0, -2, 0);
}

void PaintEditText(QPainter& p, Edit& e, const QRect& area) {
  EditTextPlace place = PlaceEditText(e, area);
  const QFont& font = place.font;
  QFontMetrics fm(font);
  const QString& text = place.text;
  int s = std::clamp(e.SelStart(), 0, static_cast<int>(text.size()));
  int n = std::clamp(e.SelLength(), 0, static_cast<int>(text.size()) - s);
  bool focused = e.Focused();
  int x0 = place.x0;
  auto at = [&](int pos) { return fm.horizontalAdvance(text.left(pos)); };
  // The text line is centred vertically, and its top is never above the area.
  int y0 = area.top() + std::max(0, (area.height() - fm.height()) / 2);
  int base = y0 + fm.ascent();
  // save and restore undo the clip to the text area, so the frame and the next controls are not
  // clipped.
  p.save();
  p.setClipRect(area);
  p.setFont(font);
  p.setPen(ToQColor(Or(e.GetFont().color, kBlack)));
  // The whole text is drawn first. The selected part is then painted over it in white on the
  // highlight colour.
  p.drawText(QPoint(x0, base), text);
  if (focused && n > 0) {
    QRect sel(x0 + at(s), y0, at(s + n) - at(s), fm.height());
    p.fillRect(sel, ToQColor(kHighlight));
    p.setPen(Qt::white);
    p.drawText(QPoint(sel.left(), base), text.mid(s, n));
  }
  // The caret is a line drawn only when focused, with no selection, and not read-only.
  if (focused && n == 0 && !e.ReadOnly()) {
    int x = x0 + at(s);
    p.setPen(ToQColor(Or(e.GetFont().color, kBlack)));
    p.drawLine(x, y0, x, y0 + fm.height() - 1);
  }
  p.restore();
}

void PaintEdit(QPainter& p, Edit& e, const QRect& r) {
  p.fillRect(r, ToQColor(Or(e.GetColor(), kWhite)));
  if (e.Border() == BorderStyle::kSingle) {
    // The sunken frame of a framed edit box.
    p.setPen(ToQColor(kShadow));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(ToQColor(kDarkShadow));
    p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
    p.drawLine(r.left() + 1, r.top() + 1, r.left() + 1, r.bottom() - 1);
    p.setPen(Qt::white);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  }
  PaintEditText(p, e, EditTextArea(e, r));
}

// -------------------------------------------------------------- check box

void PaintCheckBox(QPainter& p, CheckBox& c, const QRect& r) {
  // Without a set colour the background is not filled, so whatever was painted behind shows
  // through.
  if (c.GetColor() != kDefaultColor) p.fillRect(r, ToQColor(c.GetColor()));
  // The 13 px box is centred vertically, 1 px from the left.
  QRect box(1, (r.height() - 13) / 2, 13, 13);
  p.fillRect(box, Qt::white);
  // Growing the rectangle by one offsets Frame's inward shift, so the outline takes in the whole
  // 13 px box.
  Frame(p, box.adjusted(0, 0, 1, 1), ToQColor(kDarkShadow));
  if (c.Checked()) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(box.left() + 3, box.top() + 6, box.left() + 5, box.top() + 9);
    p.drawLine(box.left() + 5, box.top() + 9, box.left() + 10, box.top() + 3);
    p.setRenderHint(QPainter::Antialiasing, false);
  }
  p.setFont(ToQFont(c.GetFont()));
  p.setPen(ToQColor(c.GetFont().color));
  // The caption starts 18 px in, to the right of the box.
  p.drawText(r.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, ToQt(c.Caption()));
  if (c.Focused()) {
    QPen dots(ToQColor(c.GetFont().color), 1, Qt::DotLine);
    p.setPen(dots);
    // The dotted focus rectangle surrounds the caption area, starting just right of the box.
    p.drawRect(r.adjusted(16, 0, -1, -1));
  }
}

// -------------------------------------------------------------- scroll bar

void PaintArrow(QPainter& p, const QRect& r, bool up, bool enabled) {
  p.fillRect(r, ToQColor(kFace));
  Edge(p, r.adjusted(0, 0, -1, -1), true);
  QPointF c = QRectF(r).center();
  double s = 3.5;
  QPolygonF tri;
  // The triangle is 7 px wide, pointing up or down, around the arrow's centre.
  if (up) tri << QPointF(c.x() - s, c.y() + s / 2) << QPointF(c.x() + s, c.y() + s / 2) << QPointF(c.x(), c.y() - s / 2 - 1);
  else tri << QPointF(c.x() - s, c.y() - s / 2) << QPointF(c.x() + s, c.y() - s / 2) << QPointF(c.x(), c.y() + s / 2 + 1);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(enabled ? ToQColor(kDarkShadow) : ToQColor(kShadow));
  p.drawPolygon(tri);
  p.setRenderHint(QPainter::Antialiasing, false);
}

void PaintScrollBar(QPainter& p, const ScrollBarGeometry& g, bool enabled) {
  p.fillRect(g.bar, ToQColor(kScrollTrack));
  PaintArrow(p, g.up, true, enabled);
  PaintArrow(p, g.down, false, enabled);
  // The thumb is drawn only when the bar is enabled and ScrollBar gave it a size.
  if (enabled && !g.thumb.isEmpty()) {
    p.fillRect(g.thumb, ToQColor(kScrollThumb));
    Edge(p, g.thumb.adjusted(0, 0, -1, -1), true);
  }
}

// -------------------------------------------------------------- lists

void PaintListBox(QPainter& p, ListBox& l, const QRect& r) {
  p.fillRect(r, ToQColor(Or(l.GetColor(), kWhite)));
  ListGeometry g = ListLayout(l, r);
  // Lines are drawn inside the 1 px frame and left of the scroll bar, if there is one.
  QRect lines = r.adjusted(1, 1, g.has_bar ? -1 - kScrollBarWidth : -1, -1);
  p.save();
  p.setClipRect(lines);
  p.setFont(ToQFont(l.GetFont()));
  // Drawing starts at TopIndex and stops after the last item or past the bottom, so a partly
  // visible last line is drawn and then clipped.
  for (int i = l.TopIndex(), y = lines.top(); i < l.Count() && y < lines.bottom(); ++i, y += g.line_height) {
    QRect line(lines.left(), y, lines.width(), g.line_height);
    bool sel = i == l.ItemIndex();
    if (sel) p.fillRect(line, ToQColor(kHighlight));
    p.setPen(sel ? QColor(Qt::white) : ToQColor(Or(l.GetFont().color, kBlack)));
    p.drawText(line.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, ToQt(l.Items()[i]));
    if (sel && l.Focused()) {
      p.setPen(QPen(Qt::white, 1, Qt::DotLine));
      p.drawRect(line.adjusted(0, 0, -1, -1));
    }
  }
  p.restore();
  // The bar and the frame are drawn after restore, so the line clip does not cut them.
  if (g.has_bar) PaintScrollBar(p, g.bar, true);
  Frame(p, r, ToQColor(kShadow));
}

// -------------------------------------------------------------- grids

void PaintGrid(QPainter& p, StringGrid& g, const QRect& r) {
  // The whole area takes Brush first, then NormalColor, then the control colour, then white. Cells
  // skip Brush, so the area past the last column or row can differ from the cells.
  QColor back = ToQColor(Or(g.Brush(), Or(g.NormalColor(), Or(g.GetColor(), kWhite))));
  QColor cell_back = ToQColor(Or(g.NormalColor(), Or(g.GetColor(), kWhite)));
  p.fillRect(r, back);
  GridGeometry geo = GridLayout(g, r);
  int cols = g.ColumnCount();
  // A column with no entry in Sizes is 64 px wide.
  auto width_of = [&](int c) { return c < static_cast<int>(g.Sizes().size()) ? g.Sizes()[c] : 64; };
  auto align_of = [&](int c) {
    int a = c < static_cast<int>(g.Alignments().size()) ? g.Alignments()[c] : 0;
    // An alignment of 1 is right, 2 is centre, and anything else, including a missing entry, is
    // left.
    return a == 1 ? Qt::AlignRight : a == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
  };
  QColor lines = Mix(cell_back, Qt::white, 0.25);
  p.save();
  // The clip joins the cell area with the header strip, which starts at y = 1 inside the frame.
  p.setClipRect(geo.cells.united(QRect(geo.cells.left(), 1, geo.cells.width(), geo.header_height)));

  // The header: raised cells in the face colour.
  int x_end = geo.cells.left();
  p.setFont(ToQFont(g.HeaderFont()));
  // x advances in the loop step even for zero-width columns, so continue skips drawing without
  // shifting the next column.
  for (int c = 0, x = geo.cells.left(); c < cols; x += width_of(c), ++c) {
    if (width_of(c) <= 0) continue;
    QRect cell(x, 1, width_of(c), geo.header_height);
    p.fillRect(cell, ToQColor(kFace));
    Edge(p, cell.adjusted(0, 0, -1, -1), true);
    std::string t = c < static_cast<int>(g.Header().size()) ? g.Header()[c] : std::string();
    p.setPen(ToQColor(Or(g.HeaderFont().color, kBlack)));
    p.drawText(cell.adjusted(4, 0, -4, 0), align_of(c) | Qt::AlignVCenter, ToQt(t));
    // x_end ends at the right side of the last column drawn. Row fills stop there instead of
    // spanning the whole width.
    x_end = x + width_of(c);
  }

  // The rows the view shows, the current one highlighted.
  int current = g.Row();
  bool focused = g.Focused();
  // One row more than fits fully is fetched, so a partly visible bottom row is drawn.
  auto rows = g.RowsText(g.TopRow(), geo.full_rows + 1);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    int y = geo.cells.top() + i * geo.row_height;
    if (y >= geo.cells.bottom()) break;
    // Rows are compared in Row()'s numbering. RowAt returns 0 for points above the cells.
    bool sel = g.TopRow() + i == current;
    const Font& font = sel ? g.SelectedFont() : g.GetFont();
    QRect line(geo.cells.left(), y, x_end - geo.cells.left(), geo.row_height);
    if (sel) {
      Color c = focused ? g.SelectedFocusColor() : g.SelectedUnfocusColor();
      p.fillRect(line, ToQColor(Or(c, kHighlight)));
    } else {
      p.fillRect(line, cell_back);
    }
    p.setFont(ToQFont(font));
    // A selected row whose font colour is unset uses white on the highlight.
    p.setPen(sel && font.color == kDefaultColor ? QColor(Qt::white) : ToQColor(Or(font.color, kBlack)));
    for (int c = 0, x = geo.cells.left(); c < cols && c < static_cast<int>(rows[i].size()); x += width_of(c), ++c) {
      if (width_of(c) <= 0) continue;
      p.drawText(QRect(x + 4, y, width_of(c) - 8, geo.row_height), align_of(c) | Qt::AlignVCenter,
                 ToQt(rows[i][c]));
    }
    // Cell lines: under the row and right of each column.
    p.setPen(lines);
    p.drawLine(line.left(), line.bottom(), line.right(), line.bottom());
    for (int c = 0, x = geo.cells.left(); c < cols; ++c) {
      x += width_of(c);
      if (width_of(c) > 0) p.drawLine(x - 1, y, x - 1, line.bottom());
    }
  }
  p.restore();
  // The bar is drawn enabled only when there are more data rows than full rows fit.
  if (geo.has_bar) PaintScrollBar(p, geo.bar, g.DataRowCount() > geo.full_rows);
  Frame(p, r, ToQColor(kDarkShadow));
}

// -------------------------------------------------------------- the rest

void PaintPanel(QPainter& p, Panel& panel, const QRect& r) {
  p.fillRect(r, ToQColor(Or(panel.GetColor(), kFace)));
  if (!panel.Caption().empty()) {
    p.setFont(ToQFont(panel.GetFont()));
    p.setPen(ToQColor(panel.GetFont().color));
    p.drawText(r, Qt::AlignCenter, ToQt(panel.Caption()));
  }
}

void PaintToolBar(QPainter& p, ToolBar& bar, const QRect& r) {
  p.fillRect(r, ToQColor(Or(bar.GetColor(), kFace)));
  p.setPen(Qt::white);
  p.drawLine(r.topLeft(), r.topRight());
  p.setPen(ToQColor(kShadow));
  p.drawLine(r.bottomLeft(), r.bottomRight());
}

void PaintToolButton(QPainter& p, ToolButton& b, const QRect& r, const PaintState& state) {
  if (b.Style() == ToolButtonStyle::kSeparator) {
    int x = r.center().x();
    p.setPen(ToQColor(kShadow));
    p.drawLine(x, r.top() + 3, x, r.bottom() - 3);
    p.setPen(Qt::white);
    p.drawLine(x + 1, r.top() + 3, x + 1, r.bottom() - 3);
    return;
  }
  // The button looks pressed while Down, or while the mouse button is held and the pointer is
  // still over it.
  bool sunken = b.Down() || (state.pressed && state.hovered);
  // Hovering an enabled button raises its edge, and a sunken one gets the reversed edge. A
  // disabled button that is not sunken gets no edge.
  if (sunken || (state.hovered && b.Enabled())) Edge(p, r.adjusted(0, 0, -1, -1), !sunken);
  QRect inner = r.adjusted(3, 3, -3, -3);
  // Content moves 1 px down and right when sunken, so the press looks like it goes in.
  if (sunken) inner.translate(1, 1);
  QPixmap pic = b.ImageName().empty() ? QPixmap() : ResourcePixmap(b.ImageName(), inner.size());
  // When a picture is found it replaces the caption.
  if (!pic.isNull()) {
    p.drawPixmap(inner.topLeft(), pic);
    return;
  }
  p.setFont(ToQFont(b.GetFont()));
  p.setPen(b.Enabled() ? ToQColor(Or(b.GetFont().color, kBlack)) : ToQColor(kShadow));
  p.drawText(inner, Qt::AlignCenter, ToQt(b.Caption()));
}

void PaintImage(QPainter& p, Image& img, const QRect& r) {
  QPixmap pic;
  // A resource picture takes precedence over a picture file.
  if (!img.PictureResource().empty()) pic = ResourcePixmap(img.PictureResource(), r.size());
  else if (!img.PictureFile().empty()) pic = QPixmap(QString::fromStdString(img.PictureFile()));
  if (pic.isNull()) return;
  // Without stretching, the picture keeps its own size and is drawn at the painter's origin, not
  // at r.
  if (img.Stretch()) p.drawPixmap(r, pic);
  else p.drawPixmap(0, 0, pic);
}

}  // namespace

// Tries each character boundary from left to right and returns the index nearest x. Ties keep the
// lower index because the test is strict. With x0 = 10, boundaries at 17 and 24, and x = 18, the
// distances are 8, 1 and 6, so the result is 1.
int EditPositionAt(const Edit& e, const QRect& r, int x) {
  EditTextPlace t = PlaceEditText(e, EditTextArea(e, r));
  QFontMetrics fm(t.font);
  // The character boundary nearest to x.
  int best = 0, best_d = std::abs(x - t.x0);
  for (int k = 1; k <= t.text.size(); ++k) {
    int d = std::abs(x - (t.x0 + fm.horizontalAdvance(t.text.left(k))));
    if (d < best_d) best = k, best_d = d;
  }
  return best;
}

bool IsGlyphLabel(const Label& l) {
  // Only these exact captions in these fonts are drawn as shapes. Any other Wingdings or Webdings
  // text is drawn as ordinary text.
  if (FontIs(l, "Wingdings")) return l.Caption() == "o" || l.Caption() == "\xFE";
  if (FontIs(l, "Webdings")) return l.Caption() == "q";
  return false;
}

QSize LabelTextSize(const Label& l) {
  if (IsGlyphLabel(l)) {
    // A glyph label is 6 px wider than its shape, and never shorter than the font's line height.
    int side = GlyphSide(l) + 6;
    return QSize(side, std::max(side, QFontMetrics(ToQFont(l.GetFont())).height()));
  }
  QFontMetrics fm(ToQFont(l.GetFont()));
  QStringList lines = ToQt(l.Caption()).remove('\r').split('\n');
  int w = 0;
  for (const QString& s : lines) w = std::max(w, fm.horizontalAdvance(s));
  // Lines are drawn a line spacing apart, which counts the leading too.
  return QSize(w, fm.height() + fm.lineSpacing() * (static_cast<int>(lines.size()) - 1));
}

// The first type that matches decides the painter, so the order matters for any class that derives
// from more than one of these.
void PaintControl(QPainter& p, Control& c, const QRect& r, const PaintState& state) {
  if (auto* f = dynamic_cast<Form*>(&c)) p.fillRect(r, ToQColor(Or(f->GetColor(), kFace)));
  else if (auto* l = dynamic_cast<Label*>(&c)) PaintLabel(p, *l, r);
  else if (auto* e = dynamic_cast<Edit*>(&c)) PaintEdit(p, *e, r);
  else if (auto* b = dynamic_cast<CheckBox*>(&c)) PaintCheckBox(p, *b, r);
  else if (auto* lb = dynamic_cast<ListBox*>(&c)) PaintListBox(p, *lb, r);
  else if (auto* g = dynamic_cast<StringGrid*>(&c)) PaintGrid(p, *g, r);
  else if (auto* tb = dynamic_cast<ToolBar*>(&c)) PaintToolBar(p, *tb, r);
  else if (auto* pn = dynamic_cast<Panel*>(&c)) PaintPanel(p, *pn, r);
  else if (auto* bt = dynamic_cast<ToolButton*>(&c)) PaintToolButton(p, *bt, r, state);
  else if (auto* im = dynamic_cast<Image*>(&c)) PaintImage(p, *im, r);
  else p.fillRect(r, ToQColor(Or(c.GetColor(), kFace)));  // splitters and the rest
}

// -------------------------------------------------------------- geometry

int ScrollBarGeometry::PartAt(int y) const {
  // Returns -1 for the up arrow, 1 for the down arrow, -2 for the track above the thumb and 2 for
  // the track below it. It returns 0 on the thumb, or anywhere between the arrows when there is no
  // thumb.
  if (y < up.bottom() + 1) return -1;
  if (y >= down.top()) return 1;
  if (thumb.isEmpty()) return 0;
  if (y < thumb.top()) return -2;
  if (y > thumb.bottom()) return 2;
  return 0;
}

ScrollBarGeometry ScrollBar(const QRect& bar, int total, int shown, int first) {
  ScrollBarGeometry g;
  g.bar = bar;
  // Each arrow is square at the bar's width, unless the bar is shorter than two widths. In that
  // case each arrow takes half the height.
  int arrow = std::min(kScrollBarWidth, bar.height() / 2);
  g.up = QRect(bar.left(), bar.top(), bar.width(), arrow);
  g.down = QRect(bar.left(), bar.bottom() - arrow + 1, bar.width(), arrow);
  g.track_top = g.up.bottom() + 1;
  g.track_len = std::max(0, g.down.top() - g.track_top);
  // A thumb exists only when the content exceeds the view and the track is longer than 8 px.
  // Otherwise thumb stays empty.
  if (total > shown && g.track_len > 8) {
    int len = std::max(12, g.track_len * shown / total);
    len = std::min(len, g.track_len);
    int span = total - shown;
    // The thumb's length is proportional to shown / total, and never less than 12. For a track of
    // 100, 50 lines with 10 shown and first = 20, the length is 20, the span is 40, and the top is
    // track_top + 80 * 20 / 40 = track_top + 40.
    int pos = g.track_top + (g.track_len - len) * std::clamp(first, 0, span) / span;
    g.thumb = QRect(bar.left(), pos, bar.width(), len);
  }
  return g;
}

// Reverses ScrollBar's mapping, with the thumb centred under y and the result rounded. In the same
// example, y = track_top + 50 gives pos 40 and (40 * 40 + 40) / 80 = 20.
int FirstLineAt(const ScrollBarGeometry& g, int y, int total, int shown) {
  int span = total - shown;
  int room = g.track_len - g.thumb.height();
  if (span <= 0 || room <= 0) return 0;
  int pos = y - g.thumb.height() / 2 - g.track_top;
  return std::clamp((pos * span + room / 2) / room, 0, span);
}

GridGeometry GridLayout(StringGrid& g, const QRect& r, bool with_bar) {
  GridGeometry geo;
  // Header and row heights are the font height plus 6 px.
  geo.header_height = QFontMetrics(ToQFont(g.HeaderFont())).height() + 6;
  geo.row_height = QFontMetrics(ToQFont(g.GetFont())).height() + 6;
  // Only ScrollBars values 2 and 3 give the grid a vertical bar.
  geo.has_bar = g.ScrollBars() == 2 || g.ScrollBars() == 3;
  QRect inner = r.adjusted(1, 1, -1, -1);
  // The bar's width is reserved even when with_bar is false. Only the bar's own geometry is then
  // left uncomputed.
  if (geo.has_bar) inner.setRight(inner.right() - kScrollBarWidth);
  geo.cells = QRect(inner.left(), inner.top() + geo.header_height, inner.width(),
                    std::max(0, inner.height() - geo.header_height));
  // At least one full row is always counted, so a very short grid still scrolls row by row.
  geo.full_rows = std::max(1, geo.cells.height() / geo.row_height);
  if (geo.has_bar && with_bar) {
    QRect bar(inner.right() + 1, inner.top(), kScrollBarWidth, inner.height());
    // TopRow() - 1 is the first shown line, so a TopRow of 1 puts the thumb at the top of the
    // track.
    geo.bar = ScrollBar(bar, g.DataRowCount(), geo.full_rows, g.TopRow() - 1);
  }
  return geo;
}

int GridGeometry::RowAt(const StringGrid& g, int y) const {
  if (y < cells.top()) return 0;
  // The row numbers continue from TopRow, one per row_height. Points below the data are not
  // clamped here.
  return g.TopRow() + (y - cells.top()) / row_height;
}

ListGeometry ListLayout(const ListBox& l, const QRect& r) {
  ListGeometry geo;
  // A list line is the font height plus 2 px. The 2 px removed from the height below are the top
  // and bottom frame.
  geo.line_height = QFontMetrics(ToQFont(l.GetFont())).height() + 2;
  int inner = std::max(0, r.height() - 2);
  geo.full_lines = std::max(1, inner / geo.line_height);
  // The bar appears only when the items do not all fit as full lines.
  geo.has_bar = l.Count() > geo.full_lines;
  if (geo.has_bar) {
    QRect bar(r.right() - kScrollBarWidth, r.top() + 1, kScrollBarWidth, inner);
    geo.bar = ScrollBar(bar, l.Count(), geo.full_lines, l.TopIndex());
  }
  return geo;
}

int ListGeometry::LineAt(const ListBox& l, int y) const {
  // y is measured from the list's top edge, including its 1 px frame. The result is -1 above the
  // first line and past the last item.
  int i = l.TopIndex() + (y - 1) / line_height;
  return y >= 1 && i < l.Count() ? i : -1;
}

}  // namespace tornel::ui::qt
