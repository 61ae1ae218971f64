// How the Qt binding draws each control of the component model, and where
// the parts of the scrolling controls lie (so that a click or a wheel turn
// is mapped to the same rows the painting showed).
//
// Everything is drawn from the model's properties; nothing here keeps
// state of its own. Sizes are pixels; fonts are sized as the system sizes
// them at 96 pixels per inch (ToQFont), so the pixel bounds of the windows
// hold whatever the screen's DPI.
#pragma once

#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>
#include <string>

#include "ui/component.h"

namespace tornel::ui {
class Edit;
class Label;
class ListBox;
class StringGrid;
}  // namespace tornel::ui

namespace tornel::ui::qt {

// Windows-1250 bytes <-> the toolkit's text.
QString ToQt(const std::string& cp1250);
QColor ToQColor(Color c);
// The face with its em height at size x 96 / 72 pixels.
QFont ToQFont(const Font& f);

// What the widget knows beyond the model: the mouse is over it, pressed.
struct PaintState {
  bool hovered = false;
  bool pressed = false;
};

// Draws `c` on `p` over `r` (the widget's own rectangle, at 0,0).
void PaintControl(QPainter& p, Control& c, const QRect& r, const PaintState& state);

// The text position (0 .. length) of an edit drawn in `r` nearest to x.
int EditPositionAt(const Edit& e, const QRect& r, int x);

// Labels in the symbol fonts the windows use as check boxes ("Wingdings":
// a box, checked for the caption 0xFE) and as a switch ("Webdings": a
// circular arrow). Nothing on Linux provides those faces, so they are
// drawn here; other captions of those fonts are drawn as text.
bool IsGlyphLabel(const Label& l);
// The size an auto-sized label takes: its text's, or its glyph's.
QSize LabelTextSize(const Label& l);

// A vertical scroll bar: arrows at both ends, a thumb sized to the share of
// the lines shown.
struct ScrollBarGeometry {
  QRect bar, up, down, thumb;
  int track_top = 0, track_len = 0;
  // What a press at `y` does: -1/+1 a line, -2/+2 a page, 0 the thumb.
  int PartAt(int y) const;
};
constexpr int kScrollBarWidth = 17;
ScrollBarGeometry ScrollBar(const QRect& bar, int total, int shown, int first);
// The first line for the thumb dragged to `y` (the thumb's centre).
int FirstLineAt(const ScrollBarGeometry& g, int y, int total, int shown);

// The grid: a header row, then rows of RowHeight; a vertical scroll bar at
// the right when ScrollBars asks for one (2 or 3).
struct GridGeometry {
  int header_height = 0;
  int row_height = 0;
  int full_rows = 1;  // rows that fit whole below the header
  bool has_bar = false;
  QRect cells;        // the area of the rows
  ScrollBarGeometry bar;
  // The data row under `y` (1-based, from TopRow), or 0 for the header.
  int RowAt(const StringGrid& g, int y) const;
};
// Without `with_bar` the scroll bar's parts are left out (they need the
// row count, which a data-bound grid reads from its table).
GridGeometry GridLayout(StringGrid& g, const QRect& r, bool with_bar = true);

// The list box: lines of LineHeight from TopIndex; a scroll bar when the
// lines do not fit.
struct ListGeometry {
  int line_height = 0;
  int full_lines = 1;
  bool has_bar = false;
  ScrollBarGeometry bar;
  // The line under `y` (0-based), or -1.
  int LineAt(const ListBox& l, int y) const;
};
ListGeometry ListLayout(const ListBox& l, const QRect& r);

}  // namespace tornel::ui::qt
