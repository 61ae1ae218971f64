// The data-bound grid over real tables: row-source operations in record
// order and in an index order, hidden deleted records, columns, and the
// grid as the view and the user see it.
#include "ui/dbgrid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/picture.h"
#include "storage/rdd.h"
#include "tests/storage/storage_test_util.h"
#include "ui/form.h"
#include "ui/headless/headless.h"

namespace tornel::ui {
namespace {

using runtime::Value;
namespace st = storage;

std::string Code(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

class DbGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grid = form.Add<DbGrid>("dgUsluge");
    grid->Header({"Sifra", "Naziv", "Cena", " "});
    // The fourth title " " has no field entry, so its cells are empty. The third entry is a block
    // that reads field 3 (Cena) of whatever area is selected when it runs and formats it with the
    // picture 999,999.99, giving ten characters, for example 31.5 → "     31.50".
    grid->Fields({std::string("Sifra"), std::string("Naziv"),
                  GridBlock([] { return Value::Character(runtime::Transform(st::FIELDGET(3).AsNumber(), "999,999.99")); })});
  }
  // Resets every open area, the selection and the settings, including the deleted-records switch
  // the deletion tests turn on. The loop test calls it between passes so the next pass can create
  // the table again.
  void TearDown() override {
    st::DBCLOSEALL();
    st::DBSELECTAREA(1);
    st::WS().settings() = st::Settings();
  }

  // Opens a services table under "usUsluge" with one record per code, in
  // the order given; price = code * 10.5. With `indexed` the order on Sifra
  // is controlling.
  void OpenServices(const std::vector<int>& codes, bool indexed) {
    // The table is filled through its own exclusive handle and closed before the work area opens
    // it under the alias. Prices follow code * 10.5, so code 3 gets 31.50.
    std::string path = dir.File("usluge.dbf");
    ASSERT_TRUE(st::Table::Create(path, {{"Sifra", "C", 3, 0}, {"Naziv", "C", 12, 0}, {"Cena", "N", 10, 2}}));
    {
      st::TableOpenOptions o;
      o.shared = false;
      auto t = st::Table::Open(path, o);
      for (int c : codes) {
        t->Append();
        t->PutValue(0, Value::Character(Code(c)));
        t->PutValue(1, Value::Character("Usluga " + Code(c)));
        t->PutValue(2, Value::Numeric(c * 10.5, 10, 2));
      }
      t->Close();
    }
    ASSERT_TRUE(st::DBUSEAREA(true, "", path, "usUsluge"));
    if (indexed) {
      // Indexes the open area on Sifra. Codes are zero-padded, so key order is numeric order.
      ASSERT_TRUE(st::ORDCREATE(dir.File("usluge1.ntx"), "", "Sifra"));
    }
    // The alias is set only after the area is open, so the grid binds to a live table.
    grid->Alias("usUsluge");
  }

  // The first column of every row, as the view reads them.
  std::vector<std::string> Codes() {
    // 1000 is more than any test opens. The grid returns only the rows that exist.
    std::vector<std::string> out;
    for (const auto& row : grid->RowsText(1, 1000)) out.push_back(row[0]);
    return out;
  }
  // Reads the currently selected area. It is meaningful only while usUsluge is selected, which
  // grid calls leave in place (see PaintingPutsTheRecordAndTheSelectionBack).
  std::string CurrentCode() { return st::FIELDGET(1).AsString(); }
  void DeleteRecord(uint32_t recno) {
    // Locks before deleting and unlocks after. The record pointer stays on the deleted record,
    // which the deleted-meanwhile test relies on.
    st::DBGOTO(recno);
    ASSERT_TRUE(st::DBRLOCK());
    st::DBDELETE();
    st::DBUNLOCK();
  }

  st::test::TempDir dir;
  HeadlessBinding ui;
  Form form{"FUSLUGE"};
  DbGrid* grid = nullptr;
};

// With no open area every data call answers empty or zero. The bookmark is still stored by the
// grid itself.
TEST_F(DbGridTest, AnAliasThatIsNotOpenShowsNothing) {
  grid->Alias("nema");
  EXPECT_TRUE(grid->DataEof());
  EXPECT_EQ(grid->DataRecordCount(), 0);
  EXPECT_EQ(grid->DataMoveBy(5), 0);
  EXPECT_EQ(grid->GetData(1), "");
  EXPECT_TRUE(grid->RowsText(1, 10).empty());
  grid->SetBookmark(3);
  EXPECT_EQ(grid->GetBookmark(), 3) << "the grid's own bookmark";
}

// Record order keeps append order. CellText takes a zero-based column, GetData a one-based one.
// CellText(2, 1) is row 2, record 2 (code 1), column Naziv padded to 12. GetData(1) is Sifra and
// GetData(0) is outside the columns.
TEST_F(DbGridTest, RecordOrderRowsAndCells) {
  OpenServices({3, 1, 2}, /*indexed=*/false);
  EXPECT_EQ(grid->DataRecordCount(), 3);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"003", "001", "002"}));
  EXPECT_EQ(grid->CellText(2, 1), "Usluga 001  ");
  EXPECT_EQ(grid->CellText(1, 2), "     31.50");
  EXPECT_EQ(grid->CellText(1, 3), "") << "a title without a column entry";
  grid->DataFirst();
  EXPECT_EQ(grid->GetData(1), "003");
  EXPECT_EQ(grid->GetData(4), "") << "past the columns";
  EXPECT_EQ(grid->GetData(0), "");
}

// Record 2 holds code 001, the first key, so the bookmark is 1. After painting from area 7, the
// selection is still 7 and usUsluge is still on record 2.
TEST_F(DbGridTest, PaintingPutsTheRecordAndTheSelectionBack) {
  OpenServices({3, 1, 2}, /*indexed=*/true);
  st::DBGOTO(2);
  st::DBSELECTAREA(7);
  EXPECT_EQ(grid->RowsText(1, 3).size(), 3u);
  EXPECT_EQ(grid->DataRecordCount(), 3);
  EXPECT_EQ(grid->GetBookmark(), 1);
  EXPECT_EQ(st::WS().current_number(), 7);
  st::DBSELECTAREA("usUsluge");
  EXPECT_EQ(st::RECNO(), 2u);
}

// Codes were appended as 3,1,2,5,4. Key position 4 ("004") is therefore record 5, and bookmarks
// count key positions, not record numbers.
TEST_F(DbGridTest, IndexOrderNumbersRowsByKey) {
  OpenServices({3, 1, 2, 5, 4}, /*indexed=*/true);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"001", "002", "003", "004", "005"}));
  grid->SetBookmark(4);
  EXPECT_EQ(CurrentCode(), "004");
  EXPECT_EQ(st::RECNO(), 5u);
  EXPECT_EQ(grid->GetBookmark(), 4);
  EXPECT_EQ(grid->DataMoveTo(2), 2);
  EXPECT_EQ(CurrentCode(), "002");
  EXPECT_EQ(grid->DataLast(), 5);
  EXPECT_EQ(CurrentCode(), "005");
  EXPECT_EQ(grid->DataFirst(), 1);
  EXPECT_EQ(CurrentCode(), "001");
}

// A failed seek leaves the area at end of file. The bookmark then reports the last row without
// moving the pointer off EOF.
TEST_F(DbGridTest, AtEndOfFileTheBookmarkIsTheLastRow) {
  OpenServices({3, 1, 2}, /*indexed=*/true);
  EXPECT_FALSE(st::DBSEEK(Value::Character("009")));
  ASSERT_TRUE(grid->DataEof());
  EXPECT_EQ(grid->GetBookmark(), 3);
  EXPECT_TRUE(grid->DataEof()) << "asking moved nothing";
}

// With no controlling order, position 2 is record 2, which holds code 001.
TEST_F(DbGridTest, WithoutAnOrderMoveToTakesARecordNumber) {
  OpenServices({3, 1, 2}, /*indexed=*/false);
  EXPECT_EQ(grid->DataMoveTo(2), 2);
  EXPECT_EQ(CurrentCode(), "001");
  EXPECT_EQ(grid->GetBookmark(), 2);
}

TEST_F(DbGridTest, SmallMovesStopAtEitherEnd) {
  OpenServices({3, 1, 2, 5, 4}, /*indexed=*/true);
  // Each case gives a start position, a requested move, the rows actually moved and the code
  // landed on. For example, from 4 by 5 only one row remains, so it moves 1 and lands on 005. From
  // 3 by -5 it moves -2 and lands on 001.
  struct Case {
    int from, by, moved;
    const char* lands;
  } cases[] = {
      {1, 2, 2, "003"}, {4, 5, 1, "005"}, {5, 1, 0, "005"}, {3, -5, -2, "001"}, {1, -1, 0, "001"}, {3, 0, 0, "003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.by));
    grid->SetBookmark(c.from);
    EXPECT_EQ(grid->DataMoveBy(c.by), c.moved);
    EXPECT_EQ(CurrentCode(), c.lands);
    // A move is clamped to the first or last row and never ends at end of file.
    EXPECT_FALSE(grid->DataEof());
  }
}

TEST_F(DbGridTest, LongMovesJumpByKeyNumber) {
  std::vector<int> codes;
  // Appending 130 down to 1 makes record number = 131 - code while key position = code. That keeps
  // the two numberings apart.
  for (int c = 130; c >= 1; --c) codes.push_back(c);
  OpenServices(codes, /*indexed=*/true);
  grid->SetBookmark(120);
  EXPECT_EQ(CurrentCode(), "120");
  // From position 120 only 119 rows lie above, so -500 moves -119 to 001. Then +101 lands on 1 +
  // 101 = 102.
  EXPECT_EQ(grid->DataMoveBy(-500), -119);
  EXPECT_EQ(CurrentCode(), "001");
  EXPECT_EQ(grid->DataMoveBy(101), 101);
  EXPECT_EQ(CurrentCode(), "102");
  EXPECT_EQ(grid->GetBookmark(), 102);
}

TEST_F(DbGridTest, DeletedRecordsAreHiddenInRecordOrder) {
  OpenServices({3, 1, 2, 5, 4}, /*indexed=*/false);
  DeleteRecord(2);  // 001
  // The switch is set after the deletion, and Refresh makes the grid count again.
  st::WS().settings().deleted = true;
  grid->Refresh();
  EXPECT_EQ(grid->DataRecordCount(), 4);
  // Record 2 (001) is hidden, so visible position 2 is record 3, code 002.
  EXPECT_EQ(Codes(), (std::vector<std::string>{"003", "002", "005", "004"}));
  grid->SetBookmark(2);
  EXPECT_EQ(CurrentCode(), "002");
  EXPECT_EQ(grid->GetBookmark(), 2);
}

TEST_F(DbGridTest, DeletedRecordsAreHiddenInIndexOrder) {
  OpenServices({3, 1, 2, 5, 4}, /*indexed=*/true);
  DeleteRecord(3);  // 002
  st::WS().settings().deleted = true;
  // No Refresh here, yet the count already leaves out the deleted 002.
  EXPECT_EQ(grid->DataRecordCount(), 4);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"001", "003", "004", "005"}));
  // The visible keys are 001,003,004,005, so position 3 is 004.
  grid->SetBookmark(3);
  EXPECT_EQ(CurrentCode(), "004");
  EXPECT_EQ(grid->GetBookmark(), 3);
  EXPECT_EQ(grid->DataMoveBy(-1), -1);
  EXPECT_EQ(CurrentCode(), "003");
  EXPECT_EQ(grid->DataLast(), 4);
}

// Traced per pass: deleting 5 while standing on it gives row 4. Deleting 3 leaves 1,2,4, and the
// row before 3 is 2. Deleting 1 leaves 2 and 4 with no row before it, so the position is 1.
TEST_F(DbGridTest, ACurrentRecordDeletedMeanwhileStandsAtTheRowBeforeIt) {
  // Another station deletes the record this grid stands on: the record
  // pointer stays on it, hidden now. Its position is the row before it
  // (the first row when none is), never a row past the last one, which
  // left an empty row at the bottom and no current row.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "index order" : "record order");
    OpenServices({1, 2, 3, 4, 5}, indexed);
    st::WS().settings().deleted = true;
    DeleteRecord(5);
    EXPECT_EQ(grid->DataRecordCount(), 4);
    EXPECT_EQ(grid->GetBookmark(), 4);
    DeleteRecord(3);
    EXPECT_EQ(grid->GetBookmark(), 2);
    DeleteRecord(1);
    EXPECT_EQ(grid->GetBookmark(), 1);
    grid->Refresh();
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"002", "004"}));
    // Closes the areas so the next pass can recreate usluge.dbf. The fixture's TearDown runs again
    // at the end.
    TearDown();
  }
}

TEST_F(DbGridTest, RowsFollowTheTable) {
  OpenServices({1, 2}, /*indexed=*/true);
  EXPECT_EQ(grid->DataRecordCount(), 2);
  // The new record is unlocked and committed before reading. The grid shows it first in key order
  // without a Refresh.
  ASSERT_TRUE(st::DBAPPEND());
  st::FIELDPUT(1, Value::Character("000"));
  st::DBUNLOCK();
  st::DBCOMMIT();
  EXPECT_EQ(Codes(), (std::vector<std::string>{"000", "001", "002"}));
}

TEST_F(DbGridTest, DraggedColumnKeepsItsValues) {
  OpenServices({1, 2}, /*indexed=*/false);
  // Moves the column at zero-based index 2 to index 0. Its title and its values move together, so
  // the price of code 1 (10.50) now leads the row.
  grid->ColsMoved(2, 0);
  EXPECT_EQ(grid->Header(), (std::vector<std::string>{"Cena", "Sifra", "Naziv", " "}));
  auto rows = grid->RowsText(1, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "     10.50");
  EXPECT_EQ(rows[0][1], "001");
}

TEST_F(DbGridTest, AliasAndFieldsRefuseOtherTypes) {
  st::test::ErrorRecorder errors;
  // A numeric alias is refused with sub-code 1001 and the alias stays empty.
  grid->Alias(Value::Numeric(3));
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.last().sub_code, 1001);
  EXPECT_EQ(errors.last().operation, "ALIAS");
  EXPECT_EQ(grid->Alias(), "");

  // One non-character element rejects the whole array, so the three fields from SetUp remain. The
  // later valid values add no error.
  grid->Fields(Value::Array({Value::Character("Sifra"), Value::Numeric(1)}));
  ASSERT_EQ(errors.errors.size(), 2u);
  EXPECT_EQ(errors.last().operation, "FIELDS");
  EXPECT_EQ(grid->FieldCount(), 3);

  grid->Fields(Value::Array({Value::Character("Naziv")}));
  grid->Alias(Value::Character("usUsluge"));
  EXPECT_EQ(errors.errors.size(), 2u);
  EXPECT_EQ(grid->FieldCount(), 1);
  EXPECT_EQ(grid->Alias(), "usUsluge");
}

TEST_F(DbGridTest, TheUserClicksAndScrolls) {
  std::vector<int> codes;
  for (int c = 1; c <= 30; ++c) codes.push_back(c);
  OpenServices(codes, /*indexed=*/true);
  form.Show();
  grid->VisibleRows(10);
  std::string clicked;
  grid->OnClick = [&] { clicked = grid->GetData(1); };
  // Clicking row 4 moves the record before OnClick runs, so the handler reads 004. Row 31 does not
  // exist and the click is refused.
  ASSERT_TRUE(ui.ClickRow(grid, 4));
  EXPECT_EQ(clicked, "004");
  EXPECT_EQ(CurrentCode(), "004");
  EXPECT_FALSE(ui.ClickRow(grid, 31));

  // With 10 visible rows, PageDown from row 4 goes to 14, with top row 5. End goes to row 30, with
  // top row 30 - 10 + 1 = 21.
  ui.Key(grid, Key::kPageDown);
  EXPECT_EQ(grid->Row(), 14);
  EXPECT_EQ(grid->TopRow(), 5);
  ui.Key(grid, Key::kEnd);
  EXPECT_EQ(grid->Row(), 30);
  EXPECT_EQ(grid->TopRow(), 21);
  ui.Key(grid, Key::kDown);
  EXPECT_EQ(CurrentCode(), "030") << "the keyboard stops on the last row";
  ui.Key(grid, Key::kHome);
  EXPECT_EQ(grid->Row(), 1);
  EXPECT_EQ(grid->TopRow(), 1);
}

}  // namespace
}  // namespace tornel::ui
