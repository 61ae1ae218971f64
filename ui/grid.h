// The string grid: a header row over data rows, one of them current. It is
// also the view model a toolkit paints: DataRowCount(), RowsText() and
// Row() tell it what to draw, TopRow()/VisibleRows() where the window onto
// the rows stands. The data-bound grid (dbgrid.h) answers the same
// questions from a table instead of its own cells.
//
// Rows are numbered from 1 (0: no row); columns from 0.
#pragma once

#include <string>
#include <vector>

#include "ui/component.h"

namespace tornel::ui {

class StringGrid : public Control {
 public:
  StringGrid() { TabStop(true); }
  const char* ClassName() const override { return "TSTRINGGRID"; }
  bool AcceptsFocus() const override { return true; }

  // -- columns and look --
  const std::vector<std::string>& Header() const { return header_; }
  void Header(std::vector<std::string> titles);
  // Column widths in pixels; 0 hides a column.
  const std::vector<int>& Sizes() const { return sizes_; }
  void Sizes(std::vector<int> widths);
  // Per column: 0 left, 1 right, 2 centred.
  const std::vector<int>& Alignments() const { return alignments_; }
  void Alignments(std::vector<int> a);
  // Columns shown: the most of ColCount, titles and widths.
  int ColumnCount() const;
  int ColCount() const { return col_count_; }
  void ColCount(int n);
  int ScrollBars() const { return scroll_bars_; }
  void ScrollBars(int s);
  bool RowSelect() const { return row_select_; }
  void RowSelect(bool b);
  const Font& HeaderFont() const { return header_font_; }
  void HeaderFont(const Font& f);
  const Font& SelectedFont() const { return selected_font_; }
  void SelectedFont(const Font& f);
  Color NormalColor() const { return normal_color_; }
  void NormalColor(Color c);
  Color SelectedFocusColor() const { return selected_focus_color_; }
  void SelectedFocusColor(Color c);
  Color SelectedUnfocusColor() const { return selected_unfocus_color_; }
  void SelectedUnfocusColor(Color c);
  Color Brush() const { return brush_; }
  void Brush(Color c);

  // -- the grid's own cells (unused by the data-bound grid) --
  int RowCount() const { return static_cast<int>(cells_.size()); }
  void RowCount(int n);
  std::string Cell(int col, int row) const;
  void Cell(int col, int row, const std::string& text);

  // -- what the view paints --
  virtual int DataRowCount() { return RowCount(); }
  // Texts of rows first .. first + count - 1 (fewer at the end), one entry
  // per column of ColumnCount().
  virtual std::vector<std::vector<std::string>> RowsText(int first, int count);
  std::string CellText(int row, int col);
  // The current row; assigning moves to it (and scrolls it into view).
  int Row() { return CurrentRow(); }
  void Row(int r);
  int TopRow() const { return top_row_; }
  void TopRow(int r);
  // How many rows the view shows at once (set by the view; 10 until then).
  int VisibleRows() const { return visible_rows_; }
  void VisibleRows(int n);
  // Asks the view to read the rows again.
  void Refresh();

  // -- input, reported by the binding --
  // A click on data row `row`: it becomes current, the grid takes the
  // focus, OnClick runs. False when there is no such row.
  bool ClickRow(int row);
  // A column dragged from `from` to `to` (0-based): titles, widths and
  // alignments move with it.
  virtual void ColsMoved(int from, int to);

 protected:
  virtual int CurrentRow() { return row_; }
  virtual void GoToRow(int r);
  // Moves by n rows; returns how many it moved.
  virtual int MoveRows(int n);
  void DefaultKey(Key key, unsigned shift) override;
  void ScrollIntoView();
  int own_row() const { return row_; }
  void set_own_row(int r) { row_ = r; }

 private:
  std::vector<std::string> header_;
  std::vector<int> sizes_;
  std::vector<int> alignments_;
  int col_count_ = 0;
  int scroll_bars_ = 0;
  bool row_select_ = false;
  Font header_font_;
  Font selected_font_;
  Color normal_color_ = kDefaultColor;
  Color selected_focus_color_ = kDefaultColor;
  Color selected_unfocus_color_ = kDefaultColor;
  Color brush_ = kDefaultColor;
  std::vector<std::vector<std::string>> cells_;
  int row_ = 0;
  int top_row_ = 1;
  int visible_rows_ = 10;
};

}  // namespace tornel::ui
