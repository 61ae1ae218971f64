// The memo file: where texts land, when they are rewritten in place, the
// header's next free block, and damaged memo fields.
#include "storage/dbt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/dbf.h"
#include "tests/storage/storage_test_util.h"

namespace tornel::storage {
namespace {

using runtime::Value;
using test::ErrorRecorder;
using test::Le32;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

class MemoTest : public ::testing::Test {
 protected:
  // ID C(4), TEXT M with `records` blank records, opened exclusively.
  std::unique_ptr<Table> MakeTable(int records, bool shared = false) {
    // The table has a 4-byte character field and a memo field whose 10 bytes in the record hold
    // the memo's block number.
    EXPECT_TRUE(Table::Create(table_path(), {{"id", "C", 4, 0}, {"text", "M", 10, 0}}));
    TableOpenOptions o;
    // The blank records are appended in an exclusive open that closes at the end of the inner
    // block. The table returned is a fresh open with the sharing the caller asked for.
    o.shared = false;
    {
      auto t = Table::Open(table_path(), o);
      for (int i = 0; i < records; ++i) t->Append();
    }
    o.shared = shared;
    return Table::Open(table_path(), o);
  }
  std::string table_path() const { return dir.File("notes.dbf"); }
  std::string memo_path() const { return dir.File("notes.dbt"); }
  // This returns the whole memo file as it is on disk. Each call reads it again, so every check
  // sees the latest writes.
  std::string Memo() const { return ReadBytes(memo_path()); }

  TempDir dir;
};

TEST_F(MemoTest, TextsLandAtTheBlocksTheirSizesGive) {
  struct Step {
    std::string text;
    const char* field;  // the memo field's 10 bytes after the put
    uint32_t next_free;
    size_t file_size;
  } steps[] = {
      // A new memo file is exactly one block: padding is a whole block.
      {std::string(600, 'a'), "         2", 4, 1024 + 601},
      // Fits the block the field names: rewritten in place.
      {std::string(100, 'b'), "         2", 4, 1024 + 601},
      // Too long for one block: appended, after padding to the next boundary.
      {std::string(600, 'c'), "         4", 6, 2048 + 601},
      // Empty: the field is cleared and nothing is written.
      {"", "          ", 6, 2048 + 601},
      // The field names no block any more, so even a short text is appended.
      {std::string(10, 'd'), "         6", 7, 3072 + 11},
  };
  auto t = MakeTable(1);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.text.size() << " bytes, field " << s.field);
    // Field index 1 is the memo field. All five steps write to record 1, one after another, so
    // each step starts from the state the previous step left.
    t->PutValue(1, Value::Memo(s.text));
    EXPECT_EQ(t->FieldBytes(1), s.field);
    std::string m = Memo();
    // The first four bytes of the header hold the next free block. For example, a 600-byte text
    // placed at block 2 ends at 1024 + 601 = 1625 bytes, and 1625 / 512 rounded up is 4.
    EXPECT_EQ(Le32(m, 0), s.next_free);
    EXPECT_EQ(m.size(), s.file_size);
    EXPECT_EQ(t->GetValue(1), Value::Memo(s.text));
    EXPECT_EQ(t->GetMemoLength(1), s.text.size());
    // A blank field gives block 0, so the byte check below is skipped for the cleared step.
    uint32_t block = MemoBlockFromField(std::string(s.field).c_str());
    if (block) {
      // A text starts at its block number times 512 and is followed by the 0x1A end mark. For
      // example, block 4 starts at byte 2048.
      EXPECT_EQ(m.substr(block * 512, s.text.size() + 1), s.text + "\x1A");
    }
  }
  t->Close();
  // After Close, the header bytes after the next-free number are all zero.
  EXPECT_EQ(Memo().substr(4, 508), std::string(508, '\0'));
}

TEST_F(MemoTest, TextUpTo510BytesIsRewrittenInItsBlock) {
  struct Case {
    size_t len;
    bool in_place;
  } cases[] = {{1, true}, {509, true}, {510, true}, {511, false}, {512, false}, {2000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    auto t = MakeTable(1);
    t->PutValue(1, Value::Memo("first"));
    ASSERT_EQ(t->FieldBytes(1), "         2");
    t->PutValue(1, Value::Memo(std::string(c.len, 'x')));
    EXPECT_EQ(t->FieldBytes(1), c.in_place ? "         2" : "         3");
    EXPECT_EQ(t->GetValue(1).AsString(), std::string(c.len, 'x'));
    t->Close();
  }
}

TEST_F(MemoTest, TextOfExactlyOneBlockEndsAtTheStartOfTheNext) {
  auto t = MakeTable(1);
  const std::string text(512, 'q');
  t->PutValue(1, Value::Memo(text));
  ASSERT_EQ(t->FieldBytes(1), "         2");
  std::string m = Memo();
  // The text fills block 2 exactly, from 1024 to 1535. The end mark goes to 1536, the first byte
  // of block 3. That makes the file 1537 bytes, and rounding up gives a next free block of 4.
  ASSERT_EQ(m.size(), 3u * 512 + 1);
  EXPECT_EQ(m[3 * 512], '\x1A');
  EXPECT_EQ(Le32(m, 0), 4u);
  EXPECT_EQ(t->GetMemoLength(1), 512u);
  EXPECT_EQ(t->GetValue(1).AsString(), text);
}

TEST_F(MemoTest, AppendedTextStartsAtTheNextBlockBoundary) {
  auto t = MakeTable(3);
  // 1024 + 3 + 1 bytes; the next text pads 509 bytes to reach 1536.
  t->PutValue(1, Value::Memo("abc"));
  t->GoTo(2);
  t->PutValue(1, Value::Memo("def"));
  EXPECT_EQ(t->FieldBytes(1), "         3");
  t->GoTo(3);
  t->PutValue(1, Value::Memo(std::string(1100, 'z')));
  // "def" starts at 1536 (block 3) and ends with its mark at 1540. That makes 4 the next free
  // block.
  EXPECT_EQ(t->FieldBytes(1), "         4");
  EXPECT_EQ(Le32(Memo(), 0), 7u);  // (2048 + 1101) / 512 rounded up
  t->GoTo(1);
  EXPECT_EQ(t->GetValue(1).AsString(), "abc");
  t->GoTo(2);
  EXPECT_EQ(t->GetValue(1).AsString(), "def");
}

TEST_F(MemoTest, TwoStationsWritingMemosGetTheirOwnBlocks) {
  MakeTable(2)->Close();
  TableOpenOptions shared;
  auto a = Table::Open(table_path(), shared);
  auto b = Table::Open(table_path(), shared);
  ASSERT_TRUE(a->LockRecord(1));
  ASSERT_TRUE(b->LockRecord(2));
  b->GoTo(2);
  // Station a writes first and takes block 2. Its 701 bytes end at 1725, which moves the header's
  // next free block to 4.
  a->PutValue(1, Value::Memo(std::string(700, 'a')));
  // Station b must take its block from the shared header, not from a number it read earlier.
  // Otherwise it would overwrite a's text.
  b->PutValue(1, Value::Memo(std::string(700, 'b')));
  a->Unlock();
  b->Unlock();
  EXPECT_EQ(a->FieldBytes(1), "         2");
  EXPECT_EQ(b->FieldBytes(1), "         4");
  // Each station reads back the other station's text. This shows that neither write overwrote the
  // other.
  a->GoTo(2);
  EXPECT_EQ(a->GetValue(1).AsString(), std::string(700, 'b'));
  b->GoTo(1);
  EXPECT_EQ(b->GetValue(1).AsString(), std::string(700, 'a'));
}

// Builds a table whose only record's memo field holds `field`, with the
// memo file `memo`.
void WriteDamagedMemo(const std::string& table, const std::string& dbt, const std::string& field,
                      const std::string& memo) {
  TableOpenOptions o;
  o.shared = false;
  auto t = Table::Open(table, o);
  // The record bytes are one deletion-flag byte, 4 blank bytes for the character field, and then
  // the 10 memo-field bytes as given.
  t->PutRecordBytes(" " + std::string(4, ' ') + field);
  t->Close();
  WriteBytes(dbt, memo);
}

TEST_F(MemoTest, DamagedMemoFieldsGiveAReadErrorAndAnEmptyText) {
  // This header sets the next free block to 5 and leaves the rest zero. It is one block long, so
  // block 1 and higher lie past its end.
  const std::string header = std::string("\x05\0\0\0", 4) + std::string(508, '\0');
  struct Case {
    const char* name;
    std::string field;
    std::string memo;
  } cases[] = {
      {"block beyond the end", "        40", header},
      {"largest block number", "9999999999", header},
      {"block of a file cut short", "         1", header.substr(0, 300)},
      {"text without its end mark", "         1", header + std::string(700, 't')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh table and memo file.
    MakeTable(1)->Close();
    WriteDamagedMemo(table_path(), memo_path(), c.field, c.memo);
    ErrorRecorder errors;
    TableOpenOptions o;
    o.shared = false;
    auto t = Table::Open(table_path(), o);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetValue(1), Value::Memo(""));
    // Each damaged field raises exactly one error, and the field reads as an empty memo.
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.last().gen_code, runtime::kEgRead);
    EXPECT_EQ(errors.last().sub_code, 1010);
    // The reported length never exceeds the 700 text bytes the file actually holds.
    EXPECT_LE(t->GetMemoLength(1), 700u);
  }
}

TEST_F(MemoTest, RewritingAFieldThatNamesABlockBeyondTheEndAppends) {
  MakeTable(1)->Close();
  WriteDamagedMemo(table_path(), memo_path(), "9999999999",
                   std::string("\x01\0\0\0", 4) + std::string(508, '\0'));
  TableOpenOptions o;
  o.shared = false;
  auto t = Table::Open(table_path(), o);
  t->PutValue(1, Value::Memo("repaired"));
  // As with the first text of a new file, the text lands at block 2. The 1024 bytes before it, 8
  // bytes of text and the end mark give a file of 1033 bytes.
  EXPECT_EQ(t->FieldBytes(1), "         2");
  EXPECT_EQ(t->GetValue(1).AsString(), "repaired");
  EXPECT_EQ(Memo().size(), 1024u + 9);
}

}  // namespace
}  // namespace tornel::storage
