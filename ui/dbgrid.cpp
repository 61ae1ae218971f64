/*
 * Binds a string grid to the records of a work area found by alias, and answers every row question
 * by moving that area's record pointer. Each public operation builds a Selected guard, which
 * selects the grid's area and selects the previous one again when it goes out of scope. Painting
 * and row counting also use KeepRecord to put the pointer back. Positions come from the
 * controlling order's key numbers only when nothing can be hidden; otherwise they are counted by
 * walking the table with Skip. Cells come from ColumnText, which resolves a column entry and
 * formats its value with GridText.
 */
#include "ui/dbgrid.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/date.h"
#include "runtime/error.h"
#include "storage/workarea.h"

namespace tornel::ui {

namespace rt = runtime;
using rt::Value;
using storage::WorkArea;
using storage::Workspace;

// Selects the grid's work area for the lifetime of the object.
class DbGrid::Selected {
 public:
  // An empty alias, or one the workspace does not find, leaves wa_ null. Nothing is then selected
  // and the destructor restores nothing, so callers test the guard before using it.
  explicit Selected(const std::string& alias) : ws_(Workspace::Current()) {
    wa_ = alias.empty() ? nullptr : ws_.FindAlias(alias);
    if (wa_) previous_ = ws_.Select(wa_->number());
  }
  ~Selected() {
    if (wa_) ws_.Select(previous_);
  }
  WorkArea* operator->() const { return wa_; }
  WorkArea* get() const { return wa_; }
  explicit operator bool() const { return wa_ != nullptr; }

 private:
  Workspace& ws_;
  WorkArea* wa_ = nullptr;
  int previous_ = 0;
};

namespace {

// Can records be passed over (deleted ones hidden, a filter)?
bool Hiding(WorkArea& wa) {
  // When this is true, Keyed refuses key numbers and positions are counted by skipping instead.
  return Workspace::Current().settings().deleted || !wa.filter_text().empty();
}

// Positions come straight from the controlling order's key numbers.
bool Keyed(WorkArea& wa) { return wa.controlling_order() && !Hiding(wa); }

// Puts the record pointer back on destruction. End of file is kept as end
// of file (record 0), not as the number past the last record, which another
// station's append may have taken meanwhile.
class KeepRecord {
 public:
  explicit KeepRecord(WorkArea& wa) : wa_(wa), recno_(wa.table().Eof() ? 0 : wa.table().RecNo()) {}
  ~KeepRecord() { wa_.GoTo(recno_); }

 private:
  WorkArea& wa_;
  uint32_t recno_;
};

// Without usable key numbers, this walks from the top to end of file and counts only the records
// Skip stops on. KeepRecord restores the pointer afterwards.
int CountRows(WorkArea& wa) {
  if (Keyed(wa)) return static_cast<int>(wa.controlling_order()->KeyCount());
  KeepRecord keep(wa);
  int n = 0;
  for (wa.GoTop(); !wa.table().Eof(); wa.Skip(1)) ++n;
  return n;
}

// The current row's position; the last row's at end of file. A current
// record that is hidden now (another station deleted it) has no row of its
// own: it stands at the row before it, so that the position never passes
// the last row.
int Position(WorkArea& wa) {
  if (wa.table().Eof()) return CountRows(wa);
  if (Keyed(wa)) return static_cast<int>(wa.controlling_order()->KeyNo());
  KeepRecord keep(wa);
  // Example: a current record on the third visible row counts 1, then 2 and 3 after two steps
  // back, and stops at Bof with 3. A hidden record standing after the second visible row starts at
  // 0 and also ends with 2.
  int n = wa.Hidden() ? 0 : 1;
  for (;;) {
    wa.Skip(-1);
    if (wa.table().Bof()) break;
    ++n;
  }
  // n is 0 only for a hidden record with no visible row before it. It then reports row 1, or 0
  // when the table shows no rows.
  return n > 0 ? n : std::min(1, CountRows(wa));
}

void GoPosition(WorkArea& wa, int k) {
  if (Keyed(wa)) {
    wa.controlling_order()->GoToKeyNo(k > 0 ? static_cast<uint32_t>(k) : 0);
    wa.SyncChildren();
    return;
  }
  // Without key numbers, any k of 1 or less stays on the top row; k of 4 is the top row plus three
  // skips.
  wa.GoTop();
  if (k > 1) wa.Skip(k - 1);
}

}  // namespace

std::string GridText(const Value& v) {
  switch (v.type()) {
    case rt::ValueType::kCharacter:
    case rt::ValueType::kMemo: return v.AsString();
    case rt::ValueType::kNumeric: return rt::FormatNumber(v.AsNumber(), v.width(), v.decimals());
    case rt::ValueType::kDate: return rt::FormatDate(v.AsDate());
    case rt::ValueType::kLogical: return v.AsLogical() ? ".T." : ".F.";
    // Any other type shows as an empty cell.
    default: return "";
  }
}

namespace {
void RaiseBadProperty(const char* property) {
  rt::Error e;
  e.gen_code = rt::kEgArg;
  e.sub_code = 1001;
  e.subsystem = "BASE";
  e.operation = property;
  e.description = "Argument error";
  e.flags = rt::kCanDefault;
  rt::RaiseError(e);
}
}  // namespace

void DbGrid::Alias(const std::string& alias) {
  alias_ = alias;
  Refresh();
}

void DbGrid::Alias(const Value& v) {
  if (v.type() != rt::ValueType::kCharacter) {
    RaiseBadProperty("ALIAS");
    return;
  }
  Alias(v.AsString());
}

void DbGrid::Fields(std::vector<GridColumn> columns) {
  fields_ = std::move(columns);
  Notify(Prop::kGridLayout);
  Refresh();
}

// An empty array is accepted and clears the columns. A single non-text element rejects the whole
// array and keeps the old columns.
void DbGrid::Fields(const Value& v) {
  std::vector<GridColumn> cols;
  bool ok = v.IsArray();
  if (ok) {
    for (const Value& e : v.AsArray()) {
      if (!e.IsString()) {
        ok = false;
        break;
      }
      cols.emplace_back(e.AsString());
    }
  }
  if (!ok) {
    RaiseBadProperty("FIELDS");
    return;
  }
  Fields(std::move(cols));
}

bool DbGrid::DataEof() {
  Selected wa(alias_);
  // A missing work area counts as end of file.
  return !wa || wa->table().Eof();
}

int DbGrid::DataFirst() {
  Selected wa(alias_);
  if (wa) wa->GoTop();
  return 1;
}

int DbGrid::DataLast() {
  Selected wa(alias_);
  if (!wa) return 0;
  wa->GoBottom();
  // CountRows leaves the pointer on the bottom record in both of its branches, so the area stays
  // on the last row.
  return CountRows(*wa.get());
}

void DbGrid::DataNext() {
  Selected wa(alias_);
  if (wa) wa->Skip(1);
}

void DbGrid::DataPrev() {
  Selected wa(alias_);
  if (wa) wa->Skip(-1);
}

int DbGrid::DataMoveBy(int n) {
  Selected wa(alias_);
  if (!wa) return 0;
  // With an order, large moves jump through positions instead of making n single skips. Example:
  // at k 150 with n -200 the target is -50, so the area goes to the top and the call reports -149.
  // Any other target reports n.
  if (wa->controlling_order() && std::abs(n) > 100) {
    int k = Position(*wa.get());
    int target = k + n;
    if (target < 1) {
      wa->GoTop();
      return 1 - k;
    }
    GoPosition(*wa.get(), target);
    return n;
  }
  int count = 0;
  if (n == 0) {
    wa->Skip(0);
  } else if (n > 0) {
    for (int i = 0; i < n; ++i) {
      wa->Skip(1);
      // A skip onto end of file is undone, so a forward move ends on a real row. count grows only
      // for steps that landed on a row.
      if (wa->table().Eof()) {
        wa->Skip(-1);
        break;
      }
      ++count;
    }
  } else {
    for (int i = 0; i < -n; ++i) {
      wa->Skip(-1);
      if (wa->table().Bof()) break;
      --count;
    }
  }
  return count;
}

int DbGrid::DataMoveTo(int k) {
  Selected wa(alias_);
  if (!wa) return 0;
  // With an order, k is a position; without one, k is a physical record number. The two branches
  // therefore return different kinds of value.
  if (wa->controlling_order()) {
    GoPosition(*wa.get(), k);
    return wa->table().Eof() ? 0 : Position(*wa.get());
  }
  wa->GoTo(k > 0 ? static_cast<uint32_t>(k) : 0);
  return static_cast<int>(wa->table().RecNo());
}

int DbGrid::DataRecordCount() {
  Selected wa(alias_);
  return wa ? CountRows(*wa.get()) : 0;
}

int DbGrid::GetBookmark() {
  Selected wa(alias_);
  // With no open area, this answers the row that SetBookmark last kept.
  return wa ? Position(*wa.get()) : own_row();
}

void DbGrid::SetBookmark(int k) {
  {
    Selected wa(alias_);
    if (wa) GoPosition(*wa.get(), k);
  }
  set_own_row(k);
}

std::string DbGrid::ColumnText(WorkArea* wa, int col) {
  // col is 1-based, while fields_ is indexed from 0.
  if (!wa || col < 1 || col > FieldCount()) return "";
  const GridColumn& c = fields_[col - 1];
  if (const auto* name = std::get_if<std::string>(&c)) {
    int f = wa->table().FieldIndex(*name);
    return f < 0 ? "" : GridText(wa->table().GetValue(f));
  }
  if (const auto* block = std::get_if<GridBlock>(&c)) return *block ? GridText((*block)()) : "";
  return GridText(std::get<Value>(c));
}

std::string DbGrid::GetData(int col) {
  Selected wa(alias_);
  return ColumnText(wa.get(), col);
}

std::vector<std::vector<std::string>> DbGrid::RowsText(int first, int count) {
  std::vector<std::vector<std::string>> out;
  Selected wa(alias_);
  if (!wa || count <= 0 || first < 1) return out;
  KeepRecord keep(*wa.get());
  // Rows are as wide as the wider of the view's columns and the field list. Columns past the field
  // list come out empty through ColumnText.
  const int cols = std::max(ColumnCount(), FieldCount());
  GoPosition(*wa.get(), first);
  // The loop stops at end of file, so near the end fewer than count rows come back. KeepRecord
  // then returns the pointer to where painting found it.
  for (int i = 0; i < count && !wa->table().Eof(); ++i) {
    std::vector<std::string> line(cols);
    for (int c = 0; c < cols; ++c) line[c] = ColumnText(wa.get(), c + 1);
    out.push_back(std::move(line));
    wa->Skip(1);
  }
  return out;
}

void DbGrid::ColsMoved(int from, int to) {
  int n = FieldCount();
  // Example: moving 0 to 2 turns A,B,C,D into B,C,A,D. Out-of-range or equal indexes leave the
  // fields alone, but the base class is told in every case.
  if (from >= 0 && from < n && to >= 0 && to < n && from != to) {
    GridColumn c = std::move(fields_[from]);
    fields_.erase(fields_.begin() + from);
    fields_.insert(fields_.begin() + to, std::move(c));
  }
  StringGrid::ColsMoved(from, to);
}

int DbGrid::MoveRows(int n) {
  if (n > 0) {
    // Forward moves are clamped to the rows after the current one. With 10 rows and bookmark 8 the
    // room is 2, so a move of 5 becomes 2; a negative room becomes 0. Backward moves pass
    // unchanged.
    int room = DataRecordCount() - GetBookmark();
    n = std::min(n, std::max(room, 0));
  }
  return DataMoveBy(n);
}

}  // namespace tornel::ui
