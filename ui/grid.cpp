/*
 * Implements the string grid's own cells and its window onto the rows. Layout and look setters
 * store the value and notify kGridLayout or kStyle, and cell writes grow the rows and notify
 * kGridData. Row movement goes through the virtual CurrentRow, GoToRow and MoveRows, so a subclass
 * can keep the current row elsewhere. ScrollIntoView and Refresh then place top_row_ so the
 * current row lies within visible_rows_ rows of it. cells_ holds row r at index r - 1, and a row
 * may be shorter than ColumnCount, with missing cells reading as empty.
 */
#include "ui/grid.h"

#include <algorithm>

namespace tornel::ui {

namespace {
// Moves one entry to index to, shifting those between. An index out of range, or from == to,
// leaves v unchanged. Example: {a,b,c,d} with from 0 and to 2 gives {b,c,a,d}.
template <class T>
void MoveEntry(std::vector<T>* v, int from, int to) {
  int n = static_cast<int>(v->size());
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  T item = std::move((*v)[from]);
  v->erase(v->begin() + from);
  v->insert(v->begin() + to, std::move(item));
}
}  // namespace

void StringGrid::Header(std::vector<std::string> titles) {
  header_ = std::move(titles);
  Notify(Prop::kGridLayout);
}
void StringGrid::Sizes(std::vector<int> widths) {
  sizes_ = std::move(widths);
  Notify(Prop::kGridLayout);
}
void StringGrid::Alignments(std::vector<int> a) {
  alignments_ = std::move(a);
  Notify(Prop::kGridLayout);
}
int StringGrid::ColumnCount() const {
  // With ColCount 2 and five titles, five columns are shown.
  return std::max({col_count_, static_cast<int>(header_.size()), static_cast<int>(sizes_.size())});
}
void StringGrid::ColCount(int n) {
  // A negative count is stored as 0.
  col_count_ = std::max(n, 0);
  Notify(Prop::kGridLayout);
}
void StringGrid::ScrollBars(int s) {
  scroll_bars_ = s;
  Notify(Prop::kStyle);
}
void StringGrid::RowSelect(bool b) {
  row_select_ = b;
  Notify(Prop::kStyle);
}
void StringGrid::HeaderFont(const Font& f) {
  header_font_ = f;
  Notify(Prop::kStyle);
}
void StringGrid::SelectedFont(const Font& f) {
  selected_font_ = f;
  Notify(Prop::kStyle);
}
void StringGrid::NormalColor(Color c) {
  normal_color_ = c;
  Notify(Prop::kStyle);
}
void StringGrid::SelectedFocusColor(Color c) {
  selected_focus_color_ = c;
  Notify(Prop::kStyle);
}
void StringGrid::SelectedUnfocusColor(Color c) {
  selected_unfocus_color_ = c;
  Notify(Prop::kStyle);
}
void StringGrid::Brush(Color c) {
  brush_ = c;
  Notify(Prop::kStyle);
}

void StringGrid::RowCount(int n) {
  cells_.resize(std::max(n, 0));
  // Shrinking drops rows, and the current row is clamped to 1..n, or to 0 when n is 0. Example:
  // row 7 after RowCount(5) becomes 5, and row 0 after RowCount(3) becomes 1.
  row_ = std::clamp(row_, n > 0 ? 1 : 0, std::max(n, 0));
  Notify(Prop::kGridData);
}

std::string StringGrid::Cell(int col, int row) const {
  // An out-of-range row, a negative column or a column past the end of a short row reads as an
  // empty string.
  if (row < 1 || row > RowCount() || col < 0) return "";
  const auto& r = cells_[row - 1];
  return col < static_cast<int>(r.size()) ? r[col] : "";
}

void StringGrid::Cell(int col, int row, const std::string& text) {
  // Writing past the last row or column grows the grid. A negative column or a row below 1 is
  // ignored with no notification.
  if (col < 0 || row < 1) return;
  if (row > RowCount()) RowCount(row);
  auto& r = cells_[row - 1];
  if (col >= static_cast<int>(r.size())) r.resize(col + 1);
  r[col] = text;
  Notify(Prop::kGridData);
}

// Starts at first or 1, whichever is larger, but still stops before first + count. So first = -1
// with count = 3 yields only row 1. Each line has exactly ColumnCount entries.
std::vector<std::vector<std::string>> StringGrid::RowsText(int first, int count) {
  std::vector<std::vector<std::string>> out;
  int cols = ColumnCount();
  for (int r = std::max(first, 1); r < first + count && r <= RowCount(); ++r) {
    std::vector<std::string> line(cols);
    for (int c = 0; c < cols; ++c) line[c] = Cell(c, r);
    out.push_back(std::move(line));
  }
  return out;
}

// Goes through the virtual RowsText, so an override answers here too. The argument order is row
// then col, the reverse of Cell.
std::string StringGrid::CellText(int row, int col) {
  auto rows = RowsText(row, 1);
  if (rows.empty() || col < 0 || col >= static_cast<int>(rows[0].size())) return "";
  return rows[0][col];
}

void StringGrid::Row(int r) {
  GoToRow(r);
  ScrollIntoView();
  Notify(Prop::kGridRow);
}

// With no rows the current row is 0.
void StringGrid::GoToRow(int r) { row_ = std::clamp(r, RowCount() > 0 ? 1 : 0, RowCount()); }

// Returns the distance actually moved after clamping. At row 9 of 10, MoveRows(5) lands on 10 and
// returns 1.
int StringGrid::MoveRows(int n) {
  int old = row_;
  GoToRow(row_ + n);
  return row_ - old;
}

void StringGrid::TopRow(int r) {
  // The top row is kept at 1 or more, with no upper bound here.
  r = std::max(1, r);
  if (r == top_row_) return;
  top_row_ = r;
  Notify(Prop::kGridRow);
}

void StringGrid::VisibleRows(int n) {
  // Changing the window's height scrolls again but sends no notification.
  visible_rows_ = std::max(1, n);
  ScrollIntoView();
}

// Moves top_row_ only as far as needed. With top 1 and 10 visible rows, current row 15 sets the
// top to 6, so rows 6..15 show. A row above the top becomes the top. Sends no notification of its
// own.
void StringGrid::ScrollIntoView() {
  int row = CurrentRow();
  if (row < 1) return;
  if (row < top_row_) top_row_ = row;
  else if (row >= top_row_ + visible_rows_) top_row_ = row - visible_rows_ + 1;
}

void StringGrid::Refresh() {
  int count = DataRowCount();
  // When rows have gone, the top is pulled back so the last page is full. With 25 rows and 10
  // visible, top 20 becomes 16. A top of 1 is left alone.
  if (top_row_ > 1 && top_row_ > count - visible_rows_ + 1) top_row_ = std::max(1, count - visible_rows_ + 1);
  ScrollIntoView();
  Notify(Prop::kGridData);
}

bool StringGrid::ClickRow(int row) {
  // SetFocus is called before the row moves, and OnClick runs last, after the row has changed.
  if (!Showing() || !Enabled() || row < 1 || row > DataRowCount()) return false;
  SetFocus();
  Row(row);
  if (OnClick) OnClick();
  return true;
}

void StringGrid::ColsMoved(int from, int to) {
  MoveEntry(&header_, from, to);
  MoveEntry(&sizes_, from, to);
  MoveEntry(&alignments_, from, to);
  for (auto& r : cells_) {
    // Each row is first padded to ColumnCount, so a cell beyond a short row's end still has a slot
    // and moves with its column.
    if (static_cast<int>(r.size()) < ColumnCount()) r.resize(ColumnCount());
    MoveEntry(&r, from, to);
  }
  Notify(Prop::kGridLayout);
}

// Navigation keys go through the virtual MoveRows. Page keys move by visible_rows_, Home by 1 -
// current to reach row 1, and End by DataRowCount - current. Any other key goes to Control's
// handling and skips the scroll and the notification.
void StringGrid::DefaultKey(Key key, unsigned shift) {
  switch (key) {
    case Key::kDown: MoveRows(1); break;
    case Key::kUp: MoveRows(-1); break;
    case Key::kPageDown: MoveRows(visible_rows_); break;
    case Key::kPageUp: MoveRows(-visible_rows_); break;
    case Key::kHome: MoveRows(1 - CurrentRow()); break;
    case Key::kEnd: MoveRows(DataRowCount() - CurrentRow()); break;
    default: Control::DefaultKey(key, shift); return;
  }
  ScrollIntoView();
  Notify(Prop::kGridRow);
}

}  // namespace tornel::ui
