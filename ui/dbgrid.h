// The data-bound grid: a string grid whose rows are the records of the
// table open under Alias(), read on demand through the program's
// workspace (storage::Workspace::Current()). No row is ever copied: every
// answer moves the table's record pointer, so the grid always shows the
// table as it is now.
//
// A row's position (its bookmark) is its ordinal in the table's current
// order: the key number in the controlling order, otherwise the position
// counted from the top. Records hidden by the deleted-records setting or a
// filter take no position; while something can be hidden, positions are
// counted by skipping in the current order.
//
// Every row-source operation runs with the grid's work area selected and
// selects the previous area again afterwards. Painting (RowsText) puts the
// record pointer back where it was; the operations named Data* and
// SetBookmark move it on purpose.
//
// A column is a field name (the cell shows that field of the current
// record), a block (evaluated with the grid's area selected), or any other
// value shown as it is. Values are shown as text: numbers at their width
// and decimals, dates as dd.mm.yyyy, logicals as .T./.F.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/value.h"
#include "ui/grid.h"

namespace tornel::storage {
class WorkArea;
}

namespace tornel::ui {

using GridBlock = std::function<runtime::Value()>;
using GridColumn = std::variant<std::string, GridBlock, runtime::Value>;

class DbGrid : public StringGrid {
 public:
  const char* ClassName() const override { return "TDBGRID"; }

  const std::string& Alias() const { return alias_; }
  // Sets the alias and refreshes the grid.
  void Alias(const std::string& alias);
  // As set from a program value: anything but a text raises the argument
  // error BASE/1001 for "ALIAS" and changes nothing.
  void Alias(const runtime::Value& v);
  const std::vector<GridColumn>& Fields() const { return fields_; }
  void Fields(std::vector<GridColumn> columns);
  // As set from a program value: an array of texts; anything else raises
  // BASE/1001 for "FIELDS".
  void Fields(const runtime::Value& v);
  int FieldCount() const { return static_cast<int>(fields_.size()); }

  // -- row-source operations --
  // True when the table is not open or stands at end of file.
  bool DataEof();
  // Goes to the first row; returns 1.
  int DataFirst();
  // Goes to the last row; returns DataRecordCount().
  int DataLast();
  void DataNext();
  void DataPrev();
  // Moves n rows; returns how many it moved. With an order and |n| > 100
  // it jumps by key number (landing on the first row reports 1 - k);
  // otherwise it skips row by row, stopping at either end.
  int DataMoveBy(int n);
  // With an order: to position k, returning the position reached (0 past
  // the end); without: to record number k, returning it.
  int DataMoveTo(int k);
  // 0 when the table is not open.
  int DataRecordCount();
  // The current row's position; the last row's at end of file; the
  // grid's own when the table is not open.
  int GetBookmark();
  // Goes to the row at position k and keeps k as the grid's own bookmark.
  void SetBookmark(int k);
  // The text of column col (1-based) for the current record; "" past the
  // columns or when the table is not open.
  std::string GetData(int col);

  // -- the view --
  int DataRowCount() override { return DataRecordCount(); }
  std::vector<std::vector<std::string>> RowsText(int first, int count) override;
  // Moves the column entry with the column (0-based indexes).
  void ColsMoved(int from, int to) override;

 protected:
  int CurrentRow() override { return GetBookmark(); }
  void GoToRow(int r) override { SetBookmark(r); }
  // Keyboard moves stop at the last row rather than past it.
  int MoveRows(int n) override;

 private:
  class Selected;
  std::string ColumnText(storage::WorkArea* wa, int col);

  std::string alias_;
  std::vector<GridColumn> fields_;
};

// A value as the grid shows it.
std::string GridText(const runtime::Value& v);

}  // namespace tornel::ui
