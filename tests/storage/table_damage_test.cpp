// A table file cut short of the records its header counts, memo texts the
// memo file cannot hold, and field names with Windows-1250 letters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/error.h"
#include "storage/dbf.h"

namespace tornel::storage {
namespace {

using runtime::Value;

// Checks that damage to a table file is reported through the runtime error handler rather than
// being hidden. Each test makes its table under a fresh temporary directory, installs Record with
// a ScopedErrorHandler so that the sub_code of every raised error is appended to g_raised, and
// then compares that list. Record answers kDefault, so the table code carries on after each error
// and the test can still check what it returned or left in the field. The cases are a file cut
// short of the record count in its header, a memo text carrying the end mark, and a field name
// looked up in the other letter case.
struct Dir {
  Dir() {
    char tmpl[] = "/tmp/tornel-dmg-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { std::filesystem::remove_all(path); }
  std::string path;
};

std::vector<int> g_raised;
runtime::ErrorAction Record(runtime::Error& e) {
  g_raised.push_back(e.sub_code);
  return runtime::ErrorAction::kDefault;
}

TEST(TableDamage, NoAppendAfterTheRecordsACutFileLost) {
  Dir d;
  std::string p = d.path + "/t.dbf";
  ASSERT_TRUE(Table::Create(p, {{"A", "C", 3, 0}}));
  {
    auto t = Table::Open(p, {false, false, "", ""});
    for (const char* v : {"x", "y", "z"}) {
      ASSERT_TRUE(t->Append());
      t->PutValue(0, Value::Character(v));
    }
    t->Close();
  }
  // With one field the header is 32 + 32 + 2 = 66 bytes and a record is 1 + 3 = 4, so this keeps
  // the header and only the first of the three records.
  ASSERT_EQ(truncate(p.c_str(), 66 + 4), 0);  // the header still counts 3
  g_raised.clear();
  runtime::ScopedErrorHandler h(Record);
  auto t = Table::Open(p, {false, false, "", ""});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->RecCount(), 3u);
  EXPECT_FALSE(t->Append());
  EXPECT_EQ(g_raised, std::vector<int>{1012});
  t->GoTo(2);
  t->GetValue(0);  // a read error, not a blank record
  EXPECT_EQ(g_raised.back(), 1010);
}

TEST(TableDamage, MemoTextWithItsEndMarkIsRefused) {
  Dir d;
  std::string p = d.path + "/m.dbf";
  ASSERT_TRUE(Table::Create(p, {{"M", "M", 10, 0}}));
  auto t = Table::Open(p, {false, false, "", ""});
  ASSERT_TRUE(t->Append());
  g_raised.clear();
  runtime::ScopedErrorHandler h(Record);
  t->PutValue(0, Value::Memo(std::string("ab\x1A" "cd")));
  EXPECT_EQ(g_raised, std::vector<int>{1020});
  EXPECT_EQ(t->GetValue(0).AsString(), "");
}

TEST(TableDamage, FieldNamesCompareWithoutCaseInWindows1250) {
  Dir d;
  std::string p = d.path + "/f.dbf";
  ASSERT_TRUE(Table::Create(p, {{"\x9A" "ifra", "C", 3, 0}}));  // šifra
  auto t = Table::Open(p, {false, false, "", ""});
  EXPECT_EQ(t->FieldIndex("\x8A" "IFRA"), 0);
  EXPECT_EQ(t->FieldIndex("\x9A" "ifra"), 0);
}

}  // namespace
}  // namespace tornel::storage
