// Work areas through the runtime functions: selecting areas and aliases,
// hidden records, bulk copies, relations, and calls without a table.
#include "storage/workarea.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/rdd.h"
#include "tests/storage/storage_test_util.h"

namespace tornel::storage {
namespace {

using runtime::ErrorAction;
using runtime::Value;
using test::ErrorRecorder;
using test::TempDir;

// Tests the runtime database functions that work on the work areas of the workspace returned by
// WS(). The functions cover selecting areas by number, digit string or alias, unique aliases,
// records hidden by SET DELETED or a filter, calls made with no table, bulk append and copy with
// field lists and scopes, and relations that position a child table. All tests share the workspace
// of the process, so TearDown closes every area, reselects area 1, restores default settings and
// clears NETERR to keep state from passing between tests. ErrorRecorder collects the raised
// errors, and the tests check their gen_code, sub_code and the DBCMD subsystem.
class WorkAreaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DBCLOSEALL();
    DBSELECTAREA(1);
    WS().settings() = Settings();
    NETERR(false);
  }

  // A table with ID N(4) and NAME C(8): one record per name, ID = record
  // number; records whose number is in `deleted` are deleted.
  std::string MakeNames(const std::string& file, const std::vector<std::string>& names,
                        const std::vector<uint32_t>& deleted = {}) {
    std::string path = dir.File(file + ".dbf");
    // IDs are numbered from 1 in the order of the names, so an ID equals its record number as long
    // as nothing is packed.
    EXPECT_TRUE(Table::Create(path, {{"id", "N", 4, 0}, {"name", "C", 8, 0}}));
    TableOpenOptions o;
    o.shared = false;
    auto t = Table::Open(path, o);
    for (size_t i = 0; i < names.size(); ++i) {
      t->Append();
      t->PutValue(0, Value::Numeric(static_cast<double>(i + 1)));
      t->PutValue(1, Value::Character(names[i]));
    }
    for (uint32_t n : deleted) {
      t->GoTo(n);
      t->Delete();
    }
    return path;
  }

  // The ID of every record of the current area's table, in record order.
  static std::vector<int> Ids() {
    std::vector<int> ids;
    Table& t = WS().current()->table();
    // The loop walks the Table directly with GoTop, Skip and Eof rather than through the runtime
    // functions.
    for (t.GoTop(); !t.Eof(); t.Skip(1)) ids.push_back(static_cast<int>(t.GetValue(0).AsNumber()));
    return ids;
  }

  TempDir dir;
};

TEST_F(WorkAreaTest, SelectsAreasByNumberDigitsAndAlias) {
  std::string cust = MakeNames("cust", {"a"});
  std::string orders = MakeNames("orders", {"b"});
  ASSERT_TRUE(DBUSEAREA(true, "", cust));
  ASSERT_TRUE(DBUSEAREA(true, "", orders));
  EXPECT_EQ(WS().current_number(), 2);
  EXPECT_EQ(ALIAS(), "orders");

  // DBSELECTAREA returns the number of the area selected before the call; the digits "3" select
  // area 3, which holds no table.
  EXPECT_EQ(DBSELECTAREA("3"), 2);
  EXPECT_EQ(WS().current_number(), 3);
  EXPECT_FALSE(USED());
  EXPECT_EQ(DBSELECTAREA("cust"), 3);
  EXPECT_EQ(WS().current_number(), 1);
  // Aliases are matched without regard to letter case, and the surrounding spaces of " 1 " are
  // ignored.
  DBSELECTAREA("ORDERS");
  EXPECT_EQ(WS().current_number(), 2);
  DBSELECTAREA(" 1 ");
  EXPECT_EQ(WS().current_number(), 1);
  // 0 selects the first area without a table, here area 3, since areas 1 and 2 are in use.
  DBSELECTAREA(0);
  EXPECT_EQ(WS().current_number(), 3);
  DBSELECTAREA(255);
  EXPECT_EQ(WS().current_number(), 255);

  ErrorRecorder errors;
  DBSELECTAREA("nosuch");
  // A failed selection leaves the current area as it was.
  EXPECT_EQ(WS().current_number(), 255);
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.last().gen_code, runtime::kEgNoAlias);
  EXPECT_EQ(errors.last().subsystem, "DBCMD");
}

TEST_F(WorkAreaTest, AliasIsTheFileBaseNameUnlessGivenAndMustBeUnique) {
  std::string cust = MakeNames("cust", {"a"});
  ASSERT_TRUE(DBUSEAREA(true, "", cust));
  EXPECT_EQ(ALIAS(), "cust");
  ASSERT_TRUE(DBUSEAREA(true, "", cust, "second"));
  EXPECT_EQ(ALIAS(), "second");
  // Another area can open the same file under a different alias, and the base-name alias still
  // finds area 1.
  EXPECT_EQ(WS().FindAlias("CUST")->number(), 1);

  ErrorRecorder errors;
  EXPECT_FALSE(DBUSEAREA(true, "", cust));
  // The refused open leaves the selected area without a table.
  EXPECT_FALSE(USED());
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.last().gen_code, runtime::kEgDupAlias);
  EXPECT_EQ(errors.last().sub_code, 1011);
  EXPECT_EQ(errors.last().subsystem, "DBCMD");
  // "Second" clashes with the existing "second", since aliases are compared without regard to
  // case.
  EXPECT_FALSE(DBUSEAREA(true, "", dir.File("other.dbf"), "Second"));
  EXPECT_TRUE(errors.Saw(runtime::kEgDupAlias, 1011));
  EXPECT_EQ(WS().area(1)->alias(), "cust");
}

TEST_F(WorkAreaTest, DeletedSettingHidesDeletedRecords) {
  ASSERT_TRUE(DBUSEAREA(true, "", MakeNames("t", {"a", "b", "c", "d", "e", "f"}, {1, 2, 4, 6})));
  // SET returns the setting's previous value.
  EXPECT_EQ(SET(kSetDeleted, Value::Logical(true)), Value::Logical(false));
  EXPECT_EQ(SET(kSetDeleted), Value::Logical(true));

  struct Step {
    const char* what;
    std::function<void()> move;
    uint32_t recno;
    bool bof, eof;
  } steps[] = {
      {"go top", [] { DBGOTOP(); }, 3, false, false},
      {"skip", [] { DBSKIP(1); }, 5, false, false},
      {"skip past the last", [] { DBSKIP(1); }, 7, false, true},
      {"skip back from eof", [] { DBSKIP(-1); }, 5, false, false},
      {"skip back", [] { DBSKIP(-1); }, 3, false, false},
      {"skip back past the first", [] { DBSKIP(-1); }, 3, true, false},
      {"skip 2", [] { DBSKIP(2); }, 7, false, true},
      {"go bottom", [] { DBGOBOTTOM(); }, 5, false, false},
      {"skip -5", [] { DBSKIP(-5); }, 3, true, false},
      {"go to a deleted record", [] { DBGOTO(4); }, 4, false, false},
      {"skip from it", [] { DBSKIP(1); }, 5, false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.move();
    EXPECT_EQ(RECNO(), s.recno);
    EXPECT_EQ(BOF(), s.bof);
    EXPECT_EQ(EOF_(), s.eof);
  }

  SET(kSetDeleted, Value::Logical(false));
  DBGOTOP();
  EXPECT_EQ(RECNO(), 1u);
}

TEST_F(WorkAreaTest, EverythingHiddenLeavesTheAreaAtEndOfFile) {
  ASSERT_TRUE(DBUSEAREA(true, "", MakeNames("t", {"a", "b", "c"}, {1, 2, 3})));
  SET(kSetDeleted, Value::Logical(true));
  for (auto move : std::vector<std::function<void()>>{[] { DBGOTOP(); }, [] { DBGOBOTTOM(); },
                                                      [] { DBSKIP(-1); }, [] { DBSKIP(1); }}) {
    move();
    // With every record hidden, each movement ends on record 4, one past the last, at end of file.
    EXPECT_EQ(RECNO(), 4u);
    EXPECT_TRUE(EOF_());
  }
}

TEST_F(WorkAreaTest, FilterHidesRecordsLikeTheDeletedSetting) {
  ASSERT_TRUE(DBUSEAREA(true, "", MakeNames("t", {"x1", "a", "x2", "b", "x3", "c"}, {3})));
  // The second argument is only the text that DBFILTER returns; the callable decides which records
  // are shown.
  DBSETFILTER([] { return FIELDGET(2).AsString()[0] == 'x'; }, "NAME = 'x'");
  EXPECT_EQ(DBFILTER(), "NAME = 'x'");
  DBGOTOP();
  EXPECT_EQ(RECNO(), 1u);
  DBSKIP(1);
  EXPECT_EQ(RECNO(), 3u);  // deleted, shown while the setting is off
  SET(kSetDeleted, Value::Logical(true));
  DBGOTOP();
  DBSKIP(1);
  // With the deletion setting on, record 3 is also hidden and only 1 and 5 pass both tests.
  EXPECT_EQ(RECNO(), 5u);
  DBSKIP(1);
  EXPECT_TRUE(EOF_());
  DBGOBOTTOM();
  EXPECT_EQ(RECNO(), 5u);
  DBSKIP(-1);
  EXPECT_EQ(RECNO(), 1u);
  DBSKIP(-1);
  EXPECT_EQ(RECNO(), 1u);
  EXPECT_TRUE(BOF());
  DBCLEARFILTER();
  DBGOBOTTOM();
  EXPECT_EQ(RECNO(), 6u);
}

TEST_F(WorkAreaTest, FieldGetOutsideTheFieldsIsNilWithoutError) {
  ASSERT_TRUE(DBUSEAREA(true, "", MakeNames("t", {"a"})));
  ErrorRecorder errors;
  // Field positions start at 1, so 0, 3 and -1 lie outside the two fields.
  EXPECT_TRUE(FIELDGET(0).IsNil());
  EXPECT_TRUE(FIELDGET(3).IsNil());
  EXPECT_TRUE(FIELDGET(-1).IsNil());
  EXPECT_EQ(FIELDGET(2), Value::Character("a       "));
  // FIELDPOS ignores letter case and returns 0 for a name the table lacks.
  EXPECT_EQ(FIELDPOS("Name"), 2);
  EXPECT_EQ(FIELDPOS("nosuch"), 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WorkAreaTest, CallsWithoutATableRaiseNoTableExceptTheQuietOnes) {
  DBSELECTAREA(7);
  ErrorRecorder errors;
  EXPECT_FALSE(USED());
  // These four calls answer with an empty or zero result and raise nothing.
  EXPECT_TRUE(DBSTRUCT().empty());
  EXPECT_TRUE(FIELDGET(1).IsNil());
  EXPECT_EQ(FIELDPOS("ID"), 0);
  EXPECT_TRUE(errors.empty());

  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"DBGOTOP", [] { DBGOTOP(); }},
      {"DBGOBOTTOM", [] { DBGOBOTTOM(); }},
      {"DBGOTO", [] { DBGOTO(1); }},
      {"DBSKIP", [] { DBSKIP(1); }},
      {"DBSEEK", [] { DBSEEK(Value::Character("a")); }},
      {"DBAPPEND", [] { EXPECT_FALSE(DBAPPEND()); }},
      {"DBDELETE", [] { DBDELETE(); }},
      {"DBRECALL", [] { DBRECALL(); }},
      {"DBCOMMIT", [] { DBCOMMIT(); }},
      {"DBRLOCK", [] { EXPECT_FALSE(DBRLOCK()); }},
      {"DBUNLOCK", [] { DBUNLOCK(); }},
      {"FLOCK", [] { EXPECT_FALSE(FLOCK()); }},
      {"FIELDPUT", [] { FIELDPUT(1, Value::Numeric(1)); }},
      {"DBINFO", [] { EXPECT_TRUE(DBINFO(9).IsNil()); }},
      {"DBZAP", [] { DBZAP(); }},
      {"DBPACK", [] { DBPACK(); }},
      {"DBSETFILTER", [] { DBSETFILTER([] { return true; }); }},
      {"DBSETRELATION", [] { DBSETRELATION("1", [] { return Value::Numeric(1); }); }},
      {"DBCOPY", [] { EXPECT_FALSE(DBCOPY("/nonexistent/x")); }},
      {"DBAPP", [] { EXPECT_FALSE(DBAPP("/nonexistent/x")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    c.call();
    // Each call raises exactly one error: kEgNoTable, sub-code 2001, in DBCMD.
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.last().sub_code, 2001);
    EXPECT_EQ(errors.last().gen_code, runtime::kEgNoTable);
    EXPECT_EQ(errors.last().subsystem, "DBCMD");
  }
}

TEST_F(WorkAreaTest, AppendFromCopiesTheFieldsBothTablesHave) {
  std::string src = dir.File("src.dbf");
  // The source has an OTHER field the destination lacks, an ID of N(6,1) and a NAME of C(12).
  ASSERT_TRUE(Table::Create(src, {{"name", "C", 12, 0}, {"other", "C", 3, 0}, {"id", "N", 6, 1}}));
  {
    TableOpenOptions o;
    o.shared = false;
    auto t = Table::Open(src, o);
    for (int i = 1; i <= 3; ++i) {
      t->Append();
      t->PutValue(0, Value::Character("from " + std::to_string(i)));
      t->PutValue(1, Value::Character("zzz"));
      t->PutValue(2, Value::Numeric(i * 10.5));
    }
  }
  std::string dst = dir.File("dst.dbf");
  ASSERT_TRUE(Table::Create(dst, {{"id", "N", 4, 0}, {"extra", "C", 5, 0}, {"name", "C", 8, 0}}));
  ASSERT_TRUE(DBUSEAREA(true, "", dst));
  ErrorRecorder errors;
  ASSERT_TRUE(DBAPP(src));
  EXPECT_TRUE(errors.empty());
  // The source is opened only for the duration of the copy: area 1 stays selected and area 2 stays
  // unused.
  EXPECT_EQ(WS().current_number(), 1);
  EXPECT_EQ(WS().area(2), nullptr);
  ASSERT_EQ(RECCOUNT(), 3u);
  DBGOTO(2);
  // 2 * 10.5 = 21 fits N(4,0); EXTRA has no source field and stays as spaces; "from 2" is padded
  // to NAME's 8 characters.
  EXPECT_EQ(FIELDGET(1).AsNumber(), 21);
  EXPECT_EQ(FIELDGET(2).AsString(), "     ");
  EXPECT_EQ(FIELDGET(3).AsString(), "from 2  ");

  // With a list of fields only those are copied.
  ASSERT_TRUE(DBAPP(src, {"name", "extra"}));
  ASSERT_EQ(RECCOUNT(), 6u);
  DBGOTO(6);
  // Only NAME is copied here, since the source has no EXTRA, so ID stays 0 on record 6, which came
  // from source record 3.
  EXPECT_EQ(FIELDGET(1).AsNumber(), 0);
  EXPECT_EQ(FIELDGET(3).AsString(), "from 3  ");
}

TEST_F(WorkAreaTest, CopyToKeepsTheNamedFieldsInTheirOrder) {
  ASSERT_TRUE(DBUSEAREA(true, "", MakeNames("t", {"a", "b", "c"})));
  std::string out = dir.File("out.dbf");
  // Names are trimmed and matched without regard to case, the unknown "bogus" is dropped, and the
  // list sets the order of the new fields.
  ASSERT_TRUE(DBCOPY(out, {" name ", "bogus", "Id"}));
  EXPECT_EQ(WS().current_number(), 1);
  EXPECT_EQ(WS().area(2), nullptr);
  ASSERT_TRUE(DBUSEAREA(true, "", out));
  std::vector<FieldSpec> st = DBSTRUCT();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].name, "NAME");
  // Each copied field keeps its type and length from the source.
  EXPECT_EQ(st[0].len, 8);
  EXPECT_EQ(st[1].name, "ID");
  EXPECT_EQ(st[1].type, "N");
  ASSERT_EQ(RECCOUNT(), 3u);
  DBGOTO(3);
  EXPECT_EQ(FIELDGET(1).AsString(), "c       ");
  EXPECT_EQ(FIELDGET(2).AsNumber(), 3);
}

TEST_F(WorkAreaTest, CopyToCarriesMemoTextsIntoTheNewMemoFile) {
  std::string src = dir.File("memos.dbf");
  ASSERT_TRUE(Table::Create(src, {{"id", "N", 2, 0}, {"text", "M", 10, 0}}));
  {
    TableOpenOptions o;
    o.shared = false;
    auto t = Table::Open(src, o);
    for (int i = 1; i <= 3; ++i) {
      t->Append();
      t->PutValue(0, Value::Numeric(i));
      t->PutValue(1, Value::Memo(std::string(300 * i, static_cast<char>('a' + i))));
    }
  }
  ASSERT_TRUE(DBUSEAREA(true, "", src));
  std::string out = dir.File("copy.dbf");
  ASSERT_TRUE(DBCOPY(out, {"text"}));
  ASSERT_TRUE(DBUSEAREA(true, "", out));
  ASSERT_EQ(FCOUNT(), 1);
  ASSERT_EQ(RECCOUNT(), 3u);
  for (uint32_t i = 1; i <= 3; ++i) {
    DBGOTO(i);
    EXPECT_EQ(FIELDGET(1), Value::Memo(std::string(300 * i, static_cast<char>('a' + i))));
  }
  // The three texts are 300, 600 and 900 characters long, so a memo file of over 1800 bytes holds
  // all of them.
  EXPECT_TRUE(test::ReadBytes(dir.File("copy.dbt")).size() > 1800u);
}

// Builds a Scope with default members and lets `set` fill in the ones a case needs.
Scope With(const std::function<void(Scope&)>& set) {
  Scope s;
  set(s);
  return s;
}

TEST_F(WorkAreaTest, CopyToFollowsItsScope) {
  auto id = [] { return static_cast<int>(FIELDGET(1).AsNumber()); };
  struct Case {
    const char* name;
    uint32_t start;  // record the source is on before the copy
    Scope scope;
    std::vector<int> ids;
  } cases[] = {
      {"all", 4, {}, {1, 2, 3, 4, 5, 6}},
      {"for", 4, With([&](Scope& s) { s.for_cond = [&] { return id() % 2 == 0; }; }), {2, 4, 6}},
      {"while from the current record", 2, With([&](Scope& s) { s.while_cond = [&] { return id() < 4; }; }),
       {2, 3}},
      {"next", 3, With([](Scope& s) { s.next = 2; }), {3, 4}},
      {"next past the end", 5, With([](Scope& s) { s.next = 10; }), {5, 6}},
      {"record", 1, With([](Scope& s) { s.record = 5; }), {5}},
      {"rest", 4, With([](Scope& s) { s.rest = true; }), {4, 5, 6}},
      {"rest with for", 2, With([&](Scope& s) {
         s.for_cond = [&] { return id() != 3; };
         s.rest = true;
       }),
       {2, 4, 5, 6}},
  };
  ASSERT_TRUE(DBUSEAREA(true, "", MakeNames("t", {"a", "b", "c", "d", "e", "f"})));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous iteration selected the output's area, so the source in area 1 is selected again
    // before it is positioned.
    DBSELECTAREA(1);
    DBGOTO(c.start);
    std::string out = dir.File("out" + std::to_string(++n) + ".dbf");
    ASSERT_TRUE(DBCOPY(out, {}, c.scope));
    ASSERT_TRUE(DBUSEAREA(true, "", out));
    EXPECT_EQ(Ids(), c.ids);
    DBCLOSEAREA();
  }
}

TEST_F(WorkAreaTest, ChildWithoutOrderFollowsTheRecordNumberOfTheKey) {
  std::string cust = MakeNames("cust", {"ana", "bob", "cid"});
  std::string orders = dir.File("orders.dbf");
  ASSERT_TRUE(Table::Create(orders, {{"cust", "N", 4, 0}}));
  {
    TableOpenOptions o;
    o.shared = false;
    auto t = Table::Open(orders, o);
    for (int c : {3, 1, 9}) {
      t->Append();
      t->PutValue(0, Value::Numeric(c));
    }
  }
  ASSERT_TRUE(DBUSEAREA(true, "", orders));
  ASSERT_TRUE(DBUSEAREA(true, "", cust));
  DBSELECTAREA("orders");
  WorkArea* parent = WS().current();
  // Without an order, the child is moved to the record whose number equals the key, here the
  // parent's CUST value.
  DBSETRELATION("cust", [parent] { return parent->table().GetValue(0); }, "CUST");
  Table& child = WS().FindAlias("cust")->table();

  DBGOTOP();
  // Orders hold 3, 1 and 9, so the first order moves the child to customer record 3.
  EXPECT_EQ(child.RecNo(), 3u);
  DBSKIP(1);
  EXPECT_EQ(child.RecNo(), 1u);
  EXPECT_EQ(child.GetValue(1).AsString(), "ana     ");
  DBSKIP(1);  // no customer 9
  EXPECT_TRUE(child.Eof());
  DBSKIP(1);  // the parent at end of file
  EXPECT_TRUE(EOF_());
  EXPECT_TRUE(child.Eof());
  // The child follows the parent to the record one past the end, 4.
  EXPECT_EQ(child.RecNo(), 4u);
  DBGOTO(1);
  EXPECT_EQ(child.RecNo(), 3u);
  DBCLEARRELATION();
  DBGOTO(2);
  // After DBCLEARRELATION, moving the parent leaves the child on record 3.
  EXPECT_EQ(child.RecNo(), 3u);

  // By area number too.
  DBSETRELATION("2", [parent] { return parent->table().GetValue(0); });
  // Setting the relation positions the child at once: the parent is on record 2, whose key 1 takes
  // the child to record 1.
  EXPECT_EQ(child.RecNo(), 1u);

  ErrorRecorder errors;
  // Relating the current area to itself is refused with sub-code 1013.
  DBSETRELATION("orders", [] { return Value::Numeric(1); });
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.last().sub_code, 1013);
}

TEST_F(WorkAreaTest, CreateCanLeaveTheTableOpen) {
  std::string path = dir.File("fresh.dbf");
  // The fourth argument keeps the new table open in an area under the alias "fresh", so it can be
  // used at once.
  ASSERT_TRUE(DBCREATE(path, {{"id", "N", 3, 0}}, "", true, "fresh"));
  EXPECT_EQ(ALIAS(), "fresh");
  EXPECT_TRUE(DBAPPEND());
  FIELDPUT(1, Value::Numeric(7));
  DBCOMMIT();
  EXPECT_EQ(RECCOUNT(), 1u);
  EXPECT_EQ(FIELDGET(1).AsNumber(), 7);
}

}  // namespace
}  // namespace tornel::storage
