// The table file: its bytes, field values, positioning, header upkeep, pack
// and zap, and what a fatal error leaves behind.
#include "storage/dbf.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "runtime/date.h"
#include "storage/workarea.h"
#include "tests/storage/storage_test_util.h"

namespace tornel::storage {
namespace {

using runtime::DateFromYmd;
using runtime::ErrorAction;
using runtime::FatalError;
using runtime::Value;
using test::ErrorRecorder;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Tests the table file byte by byte and through its API: layout on create, value encoding, the
// phantom record past the end, header upkeep, pack, zap, recovery of unstated records and
// behaviour after a fatal error. SetUp pins the header date, so files written during a test have
// predictable bytes 1 to 3. MakePeople builds the common five-field table, which has a 194-byte
// header and 36-byte records. Expected files are assembled with Bytes and Desc and compared
// against ReadBytes after a Close or Flush. ErrorRecorder collects the errors the table raises, so
// each test can check their codes.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// One field descriptor laid out by hand: the 11 name bytes exactly as they
// must appear (leftovers of the previous name included), type, length byte,
// decimals byte, the rest zero.
std::string Desc(const std::string& name11, char type, int len_byte, int dec_byte) {
  std::string d = name11;
  d.push_back(type);
  d += std::string(4, '\0');
  d.push_back(static_cast<char>(len_byte));
  d.push_back(static_cast<char>(dec_byte));
  // 11 name bytes + type + 4 + length + decimals + 14 zeros make up the 32-byte descriptor.
  d += std::string(14, '\0');
  return d;
}

TableOpenOptions Exclusive() {
  TableOpenOptions o;
  o.shared = false;
  return o;
}
// Default options open the table shared; Exclusive differs only in clearing shared, and the pack
// and zap test expects kEgShared errors from tables opened this way.
TableOpenOptions Shared() { return TableOpenOptions{}; }

class TableTest : public ::testing::Test {
 protected:
  // The pinned date appears in the header as the bytes 118, 7, 1: the year minus 1900, then the
  // month and the day.
  void SetUp() override { Table::SetHeaderDateForTesting(DateFromYmd(2018, 7, 1)); }
  void TearDown() override { Table::SetHeaderDateForTesting(0); }

  // NAME C(10), AMOUNT N(6,2), BORN D, ACTIVE L, NOTES M, with `n` records
  // whose NAME is "R1", "R2", ... and AMOUNT the record number.
  std::string MakePeople(int n) {
    std::string path = dir.File("people.dbf");
    EXPECT_TRUE(Table::Create(path, {{"name", "C", 10, 0}, {"amount", "N", 6, 2}, {"born", "D", 8, 0},
                                     {"active", "L", 1, 0}, {"notes", "M", 10, 0}}));
    // With these five fields the header is 32 * 5 + 34 = 194 bytes and each record 1 + 10 + 6 + 8
    // + 1 + 10 = 36 bytes.
    auto t = Table::Open(path, Exclusive());
    for (int i = 1; i <= n; ++i) {
      EXPECT_TRUE(t->Append());
      t->PutValue(0, Value::Character("R" + std::to_string(i)));
      t->PutValue(1, Value::Numeric(i));
    }
    t->Close();
    return path;
  }

  TempDir dir;
};

TEST_F(TableTest, CreatedTableMatchesHandWrittenBytes) {
  std::string path = dir.File("ledger.dbf");
  // Declared widths of D, L and M are ignored; names are stored in capitals.
  ASSERT_TRUE(Table::Create(path, {{"amount", "N", 8, 2},
                                   {"due", "D", 3, 0},
                                   {"paid", "L", 9, 0},
                                   {"note", "C", 300, 0},
                                   {"remark", "M", 4, 0}}));

  // Header length 32 * 5 + 34 = 194, record length 1 + 8 + 8 + 1 + 300 + 10 = 328.
  auto header = [](int count) {
    // Byte 4 carries the record count, which is small enough here to fit in its low byte; bytes 8
    // and 9 hold 194 = 0x00C2 and bytes 10 and 11 hold 328 = 0x0148, both little-endian; 20 zeros
    // finish the 32-byte header.
    return Bytes({0x83, 118, 7, 1, count, 0, 0, 0, 0xC2, 0x00, 0x48, 0x01}) + std::string(20, '\0');
  };
  // Each name is written over the previous one's 11 bytes without clearing them, so DUE keeps the
  // NT of AMOUNT after its terminator and PAID and NOTE each keep a T. D, L and M are stored with
  // lengths 8, 1 and 10. The 0x0D, 0x00 pair ends the descriptor list.
  const std::string descriptors =
      Desc(std::string("AMOUNT\0\0\0\0\0", 11), 'N', 8, 2) +
      Desc(std::string("DUE\0NT\0\0\0\0\0", 11), 'D', 8, 0) +
      Desc(std::string("PAID\0T\0\0\0\0\0", 11), 'L', 1, 0) +
      Desc(std::string("NOTE\0T\0\0\0\0\0", 11), 'C', 0x2C, 0x01) +  // 300 = 0x012C
      Desc(std::string("REMARK\0\0\0\0\0", 11), 'M', 10, 0) + Bytes({0x0D, 0x00});
  // Five descriptors of 32 bytes plus the two ending bytes come to 162, which is the header length
  // minus the first 32 bytes.
  ASSERT_EQ(descriptors.size(), 194u - 32u);

  // A new table has no records, so the descriptors are followed directly by the end mark.
  EXPECT_EQ(ReadBytes(path), header(0) + descriptors + "\x1A");
  // A fresh memo file is a single 512-byte block whose first four bytes hold the next free block,
  // 1, in little-endian order.
  EXPECT_EQ(ReadBytes(dir.File("ledger.dbt")), Bytes({1, 0, 0, 0}) + std::string(508, '\0'));

  auto t = Table::Open(path, Exclusive());
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Append());
  t->PutValue(0, Value::Numeric(-12.5));
  t->PutValue(1, Value::Date(DateFromYmd(2018, 6, 30)));
  t->PutValue(2, Value::Logical(true));
  t->PutValue(3, Value::Character("Rent for June"));
  t->PutValue(4, Value::Memo("Paid in cash"));
  ASSERT_TRUE(t->Append());
  t->PutValue(3, Value::Character(std::string(299, 'x') + "y"));
  ASSERT_TRUE(t->Append());
  t->PutValue(0, Value::Numeric(0));
  t->PutValue(2, Value::Logical(false));
  t->Delete();
  t->Close();

  // A leading space marks the record as live. -12.5 is right-aligned in 8 characters with two
  // decimals, the date is stored as YYYYMMDD, and the text is padded with 287 spaces to reach 300
  // characters. The memo field holds the block number 2 right-aligned in its 10 bytes.
  const std::string rec1 = std::string(" ") + "  -12.50" + "20180630" + "T" + "Rent for June" +
                           std::string(287, ' ') + "         2";
  // Only NOTE was written, so every other field, the memo included, is left as spaces.
  const std::string rec2 = std::string(1 + 8 + 8 + 1, ' ') + std::string(299, 'x') + "y" + std::string(10, ' ');
  // The asterisk is the deletion flag; the zero is written as 0.00 and the unwritten date stays as
  // spaces.
  const std::string rec3 = std::string("*") + "    0.00" + std::string(8, ' ') + "F" + std::string(310, ' ');
  ASSERT_EQ(rec1.size(), 328u);
  ASSERT_EQ(rec2.size(), 328u);
  ASSERT_EQ(rec3.size(), 328u);
  EXPECT_EQ(ReadBytes(path), header(3) + descriptors + rec1 + rec2 + rec3 + "\x1A");
  // A new memo file is one whole block, so the first text is appended after
  // a whole block of padding, at block 2; next free = (1024 + 12 + 1) / 512
  // rounded up = 3.
  EXPECT_EQ(ReadBytes(dir.File("ledger.dbt")),
            Bytes({3, 0, 0, 0}) + std::string(1020, '\0') + "Paid in cash\x1A");
}

TEST_F(TableTest, CreateStoresUnknownTypesAsUAndLongCharacterLengthsInTwoBytes) {
  std::string path = dir.File("odd.dbf");
  ASSERT_TRUE(Table::Create(path, {{"id", "C", 1000, 0}, {"x", "Q", 4, 0}}));
  std::string b = ReadBytes(path);
  // Two descriptors make a 32 * 2 + 34 = 98-byte header; with no records, only the end mark
  // follows it.
  ASSERT_EQ(b.size(), 32u * 2 + 34 + 1);
  EXPECT_EQ(b[32 + 11], 'C');
  // A length above 255 spills into the decimals byte at descriptor offset 17: 1000 = 0x03E8.
  EXPECT_EQ(b.substr(32 + 16, 2), Bytes({0xE8, 0x03}));  // 1000
  // The second descriptor begins at offset 64, and its type byte records the unknown Q as U.
  EXPECT_EQ(b[64 + 11], 'U');
  EXPECT_EQ(b.substr(8, 2), Bytes({32 * 2 + 34, 0}));
}

TEST_F(TableTest, ValuesRoundTripThroughTheFile) {
  std::string path = MakePeople(0);
  const int32_t born = DateFromYmd(1969, 12, 31);
  {
    auto t = Table::Open(path, Exclusive());
    ASSERT_TRUE(t->Append());
    t->PutValue(0, Value::Character("Longer than ten"));
    t->PutValue(1, Value::Numeric(-3.456));
    t->PutValue(2, Value::Date(born));
    t->PutValue(3, Value::Logical(true));
    t->PutValue(4, Value::Memo("line one\r\nline two"));
    ASSERT_TRUE(t->Append());
    t->PutValue(0, Value::Character("ab"));
    t->PutValue(2, Value::Date(runtime::kEmptyDate));
  }
  auto t = Table::Open(path, Exclusive());
  ASSERT_EQ(t->RecCount(), 2u);
  t->GoTo(1);
  // Characters past the field's 10 are dropped when the value is written.
  EXPECT_EQ(t->GetValue(0).AsString(), "Longer tha");
  // -3.456 is rounded to two decimals and right-aligned in the six bytes of the field.
  EXPECT_EQ(t->FieldBytes(1), " -3.46");
  EXPECT_DOUBLE_EQ(t->GetValue(1).AsNumber(), -3.46);
  // A value read back carries the field's width and decimals rather than those it had when
  // written.
  EXPECT_EQ(t->GetValue(1).width(), 6);
  EXPECT_EQ(t->GetValue(1).decimals(), 2);
  EXPECT_EQ(t->GetValue(2).AsDate(), born);
  EXPECT_TRUE(t->GetValue(3).AsLogical());
  EXPECT_EQ(t->GetValue(4), Value::Memo("line one\r\nline two"));
  t->GoTo(2);
  EXPECT_EQ(t->GetValue(0).AsString(), "ab        ");
  // The empty date is stored as eight spaces.
  EXPECT_EQ(t->FieldBytes(2), "        ");
  EXPECT_EQ(t->GetValue(2).AsDate(), runtime::kEmptyDate);
  // Never written: a blank logical reads false, a blank number 0.
  EXPECT_EQ(t->FieldBytes(3), " ");
  EXPECT_FALSE(t->GetValue(3).AsLogical());
  EXPECT_EQ(t->GetValue(1).AsNumber(), 0);
  EXPECT_EQ(t->GetValue(4), Value::Memo(""));
}

TEST_F(TableTest, LogicalFieldReadsTtYyAsTrueAndAnythingElseAsFalse) {
  std::string path = MakePeople(1);
  // The 1 skips the deletion flag; NAME, AMOUNT and BORN then take 10, 6 and 8 bytes.
  const int active_at = 1 + 10 + 6 + 8;
  // The explicit length of 12 keeps the final zero byte as one of the cases.
  for (char c : std::string("TtYyFfNn ?1\x00", 12)) {
    SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(c));
    std::string b = ReadBytes(path);
    b[32 * 5 + 34 + active_at] = c;  // record 1 starts at the header length
    WriteBytes(path, b);
    // No GoTo is made, so the check relies on a freshly opened table standing on record 1.
    auto t = Table::Open(path, Exclusive());
    EXPECT_EQ(t->GetValue(3).AsLogical(), c == 'T' || c == 't' || c == 'Y' || c == 'y');
  }
}

TEST_F(TableTest, GoToOutsideTheTableLandsOnThePhantomRecord) {
  std::string path = MakePeople(3);
  const std::string before = ReadBytes(path);
  ErrorRecorder errors;
  {
    // Shared and without any lock: the phantom record is no record to lock.
    auto t = Table::Open(path, Shared());
    // Zero, the first number past the last record, and numbers far beyond it all land on record
    // RecCount() + 1 = 4, with both Bof and Eof set.
    for (uint32_t n : {0u, 4u, 5u, 100000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(n);
      t->GoTo(n);
      EXPECT_EQ(t->RecNo(), 4u);
      EXPECT_TRUE(t->Bof());
      EXPECT_TRUE(t->Eof());
      EXPECT_EQ(t->GetValue(0).AsString(), std::string(10, ' '));
      EXPECT_EQ(t->GetValue(1).AsNumber(), 0);
      EXPECT_EQ(t->GetValue(2).AsDate(), runtime::kEmptyDate);
      EXPECT_FALSE(t->GetValue(3).AsLogical());
      EXPECT_FALSE(t->Deleted());
      // Nothing is stored on the phantom record, and that is no error.
      t->PutValue(0, Value::Character("ghost"));
      t->PutValue(1, Value::Numeric(1));
      t->Delete();
      EXPECT_EQ(t->GetValue(0).AsString(), std::string(10, ' '));
    }
    // Leaving the phantom record restores normal reads.
    t->GoTo(3);
    EXPECT_FALSE(t->Eof());
    EXPECT_EQ(t->GetValue(0).AsString(), "R3        ");
  }
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(TableTest, GoToReadsNothingUntilTheRecordIsUsed) {
  std::string path = MakePeople(2);
  // The header claims a third record the file does not hold.
  std::string b = ReadBytes(path);
  // Byte 4 is the low byte of the record count, so the header now claims 3 records while the file
  // holds 2.
  b[4] = 3;
  WriteBytes(path, b);
  ErrorRecorder errors;
  auto t = Table::Open(path, Exclusive());
  t->GoTo(3);
  EXPECT_FALSE(t->Eof());
  // Info(32) stays false after GoTo and becomes true once GetValue has read the record, showing
  // that GoTo reads no bytes from the file.
  EXPECT_FALSE(t->Info(32).AsLogical());
  EXPECT_TRUE(errors.empty());
  t->GetValue(0);
  // Only reading the missing record raises the read error 1010.
  EXPECT_TRUE(errors.Saw(runtime::kEgRead, 1010));
  t->GoTo(2);
  EXPECT_FALSE(t->Info(32).AsLogical());
  EXPECT_EQ(t->GetValue(0).AsString(), "R2        ");
  EXPECT_TRUE(t->Info(32).AsLogical());
}

TEST_F(TableTest, NumericValueTooWideFillsTheFieldWithAsterisks) {
  // For N(6,2) the widest value that fits is 999.99. 999.995 rounds to 1000.00, and -100.0 becomes
  // -100.00; both need 7 characters. 0.004 rounds to 0.00.
  struct Case {
    double v;
    std::string stored;
    bool width_error;
  } cases[] = {
      {12.5, " 12.50", false},   {-12.5, "-12.50", false}, {999.99, "999.99", false},
      {0.004, "  0.00", false},  {1234.5, "******", true}, {999.995, "******", true},
      {-100.0, "******", true},
  };
  std::string path = MakePeople(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    ErrorRecorder errors;
    {
      auto t = Table::Open(path, Exclusive());
      t->PutValue(1, Value::Numeric(c.v));
      // Each case gets a new recorder, so exactly one width error (or none) is counted per value.
      ASSERT_EQ(errors.errors.size(), c.width_error ? 1u : 0u);
      if (c.width_error) {
        EXPECT_EQ(errors.last().gen_code, runtime::kEgDataWidth);
        EXPECT_EQ(errors.last().sub_code, 1021);
        EXPECT_TRUE(errors.last().can_default());
      }
    }
    // A defaulted width error keeps the asterisks, and they are stored.
    auto t = Table::Open(path, Exclusive());
    EXPECT_EQ(t->FieldBytes(1), c.stored);
  }
}

TEST_F(TableTest, ValueOfTheWrongTypeLeavesTheFieldUnchanged) {
  struct Case {
    int field;
    Value v;
  } cases[] = {
      {0, Value::Numeric(1)},          {0, Value::Date(DateFromYmd(2020, 1, 1))},
      {1, Value::Character("12")},     {1, Value::Logical(true)},
      {2, Value::Character("20200101")}, {2, Value::Numeric(20200101)},
      {3, Value::Character("T")},      {3, Value()},
      {4, Value::Numeric(5)},          {0, Value::Array({})},
  };
  std::string path = MakePeople(1);
  const std::string before = ReadBytes(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ErrorRecorder errors;
    {
      auto t = Table::Open(path, Exclusive());
      // A copy is kept so that after PutValue the field can be compared with its bytes from before
      // the call.
      std::string old(t->FieldBytes(c.field));
      t->PutValue(c.field, c.v);
      ASSERT_EQ(errors.errors.size(), 1u);
      EXPECT_EQ(errors.last().gen_code, runtime::kEgDataType);
      EXPECT_EQ(errors.last().sub_code, 1020);
      EXPECT_EQ(t->FieldBytes(c.field), old);
    }
    std::string after = ReadBytes(path);
    // Only the header's date may differ.
    EXPECT_EQ(after.substr(4), before.substr(4));
  }
}

TEST_F(TableTest, HeaderCarriesTheDateOfTheLastWrite) {
  Table::SetHeaderDateForTesting(DateFromYmd(2017, 1, 2));
  std::string path = MakePeople(1);
  // Bytes 1 to 3 record the date that was pinned while the table was written: 117, 1, 2.
  EXPECT_EQ(ReadBytes(path).substr(1, 3), Bytes({117, 1, 2}));

  Table::SetHeaderDateForTesting(DateFromYmd(2018, 7, 1));
  auto t = Table::Open(path, Exclusive());
  // Until a write reaches the file, Info(4) reports the date read from the header, not the pinned
  // one.
  EXPECT_EQ(t->Info(4).AsDate(), DateFromYmd(2017, 1, 2));  // as read
  t->PutValue(0, Value::Character("new"));
  // The flush rewrites the header with the date now pinned.
  t->Flush();
  EXPECT_EQ(ReadBytes(path).substr(1, 3), Bytes({118, 7, 1}));
  EXPECT_EQ(t->Info(4).AsDate(), DateFromYmd(2018, 7, 1));
}

TEST_F(TableTest, InformationCodes) {
  std::string path = MakePeople(3);
  ErrorRecorder errors;
  auto t = Table::Open(path, Shared());
  EXPECT_TRUE(t->Info(1).AsLogical());
  EXPECT_TRUE(t->Info(2).AsLogical());
  // 32 * 5 + 34 = 194 is the header length, and Info(7) the record length of 36.
  EXPECT_EQ(t->Info(3).AsNumber(), 32 * 5 + 34);
  EXPECT_EQ(t->Info(7).AsNumber(), 1 + 10 + 6 + 8 + 1 + 10);
  EXPECT_EQ(t->Info(9), Value::Character(".dbf"));
  EXPECT_TRUE(t->Info(36).AsLogical());
  EXPECT_EQ(t->Info(101), Value::Character("3.19"));
  EXPECT_TRUE(t->Info(5).IsNil());

  EXPECT_TRUE(t->LockRecord(3));
  EXPECT_TRUE(t->LockRecord(1));
  // Info(8) lists the locked records in the order they were locked, and Info(31) gives their
  // count.
  EXPECT_EQ(t->Info(8), Value::Array({Value::Numeric(3), Value::Numeric(1)}));
  EXPECT_EQ(t->Info(31).AsNumber(), 2);
  EXPECT_FALSE(t->Info(20).AsLogical());
  EXPECT_TRUE(t->LockFile());
  // The file lock takes the place of the record locks, so their count drops to 0.
  EXPECT_TRUE(t->Info(20).AsLogical());
  EXPECT_EQ(t->Info(31).AsNumber(), 0);

  // While t holds the table shared, an exclusive open fails. The path given without an extension
  // still reaches people.dbf, as the open after t.reset() shows.
  auto x = Table::Open(dir.File("people"), Exclusive());
  EXPECT_FALSE(x);
  t.reset();
  x = Table::Open(dir.File("people"), Exclusive());
  ASSERT_TRUE(x);
  // Info(36) is true for the shared handle and false for this exclusive one.
  EXPECT_FALSE(x->Info(36).AsLogical());
}

TEST_F(TableTest, HeaderRewriteKeepsBytes28And29AndZeroesTheRest) {
  std::string path = MakePeople(1);
  std::string b = ReadBytes(path);
  b[12] = 0x55;
  b[28] = 0x12;
  b[29] = 0x34;
  // Bytes 12, 28, 29 and 31 are planted; after the table writes its header, only 28 and 29 keep
  // their values.
  b[31] = 0x77;
  WriteBytes(path, b);
  {
    auto t = Table::Open(path, Exclusive());
    t->PutValue(0, Value::Character("x"));
  }
  std::string h = ReadBytes(path).substr(0, 32);
  EXPECT_EQ(h.substr(12, 16), std::string(16, '\0'));
  EXPECT_EQ(h.substr(28, 4), Bytes({0x12, 0x34, 0, 0}));
}

TEST_F(TableTest, FlushAndCloseEndTheFileWithOneEofMark) {
  std::string path = MakePeople(2);
  // 194 header bytes + 2 records of 36 bytes = 266, and the end mark comes after that.
  const size_t end = 32 * 5 + 34 + 2 * 36;
  std::string b = ReadBytes(path);
  ASSERT_EQ(b.size(), end + 1);
  EXPECT_EQ(b.back(), '\x1A');
  // Junk after the last record (shorter than a record) is cut by an exclusive flush.
  WriteBytes(path, b + "junk");
  auto t = Table::Open(path, Exclusive());
  // Four junk bytes are less than a record of 36, so they add no record.
  EXPECT_EQ(t->RecCount(), 2u);
  t->PutValue(0, Value::Character("changed"));
  t->Flush();
  b = ReadBytes(path);
  EXPECT_EQ(b.size(), end + 1);
  EXPECT_EQ(b.back(), '\x1A');
  ASSERT_TRUE(t->Append());
  t->Close();
  b = ReadBytes(path);
  EXPECT_EQ(b.size(), end + 36 + 1);
  EXPECT_EQ(b.back(), '\x1A');
  // The header's count has been raised to 3 by Close.
  EXPECT_EQ(b[4], 3);

  // A shared station's close ends the file the same way.
  auto s = Table::Open(path, Shared());
  ASSERT_TRUE(s->Append());
  s->PutValue(0, Value::Character("shared"));
  s->Close();
  b = ReadBytes(path);
  // Each record is 36 bytes, so the shared append makes the file 266 + 72 + 1 bytes long.
  EXPECT_EQ(b.size(), end + 2 * 36 + 1);
  EXPECT_EQ(b.back(), '\x1A');
  EXPECT_EQ(b[4], 4);
}

TEST_F(TableTest, PackKeepsLiveRecordsInOrderAndShrinksTheFile) {
  std::string path = MakePeople(6);
  {
    auto t = Table::Open(path, Exclusive());
    for (uint32_t n : {1u, 4u, 5u}) {
      t->GoTo(n);
      t->Delete();
    }
    // Records 1, 4 and 5 are deleted, so R2, R3 and R6 remain, moved up to positions 1 to 3.
    t->Pack();
    EXPECT_EQ(t->RecCount(), 3u);
    EXPECT_EQ(t->RecNo(), 1u);
  }
  std::string b = ReadBytes(path);
  // 194 + 3 * 36 + 1: the file shrinks to the live records and the end mark.
  EXPECT_EQ(b.size(), 32u * 5 + 34 + 3 * 36 + 1);
  EXPECT_EQ(b[4], 3);
  auto t = Table::Open(path, Exclusive());
  std::string names;
  for (t->GoTop(); !t->Eof(); t->Skip(1)) names += t->GetValue(0).AsString().substr(0, 2);
  EXPECT_EQ(names, "R2R3R6");
}

TEST_F(TableTest, PackOfManyRecordsMovesThemInChunks) {
  // More than one read buffer of records, with deleted records scattered.
  std::string path = dir.File("many.dbf");
  ASSERT_TRUE(Table::Create(path, {{"n", "N", 6, 0}}));
  auto t = Table::Open(path, Exclusive());
  for (int i = 1; i <= 20000; ++i) {
    t->Append();
    t->PutValue(0, Value::Numeric(i));
    if (i % 3 == 0) t->Delete();
  }
  t->Pack();
  // 6666 of the numbers from 1 to 20000 are multiples of 3, which leaves 13334 records.
  ASSERT_EQ(t->RecCount(), 13334u);
  int expect = 1;
  for (t->GoTop(); !t->Eof(); t->Skip(1), ++expect) {
    // Multiples of 3 are never adjacent, so one step over them is enough: 2 leads to 3, which is
    // skipped to 4.
    if (expect % 3 == 0) ++expect;
    ASSERT_EQ(t->GetValue(0).AsNumber(), expect) << "record " << t->RecNo();
  }
}

TEST_F(TableTest, PackAndZapNeedAnExclusiveTable) {
  std::string path = MakePeople(2);
  const std::string before = ReadBytes(path);
  ErrorRecorder errors;
  {
    auto t = Table::Open(path, Shared());
    t->Pack();
    t->Zap();
    // Pack and Zap each raise one kEgShared error with sub-code 1023 and change nothing in the
    // file.
    ASSERT_EQ(errors.errors.size(), 2u);
    for (const auto& e : errors.errors) {
      EXPECT_EQ(e.gen_code, runtime::kEgShared);
      EXPECT_EQ(e.sub_code, 1023);
    }
    EXPECT_EQ(t->RecCount(), 2u);
  }
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(TableTest, ZapEmptiesTheTableAndResetsTheMemoFile) {
  std::string path = MakePeople(2);
  {
    auto t = Table::Open(path, Exclusive());
    t->PutValue(4, Value::Memo(std::string(2000, 'm')));
    t->Flush();
    // The 2000-character memo needs several 512-byte blocks, so the memo file grows past 2000
    // bytes.
    ASSERT_GT(ReadBytes(dir.File("people.dbt")).size(), 2000u);
    t->Zap();
    EXPECT_EQ(t->RecCount(), 0u);
    EXPECT_TRUE(t->Eof());
    t->Flush();
    // After Zap the file holds only the 194-byte header and the end mark.
    EXPECT_EQ(ReadBytes(path).size(), 32u * 5 + 34 + 1);
    ASSERT_TRUE(t->Append());
    t->PutValue(0, Value::Character("after"));
  }
  std::string b = ReadBytes(path);
  EXPECT_EQ(b.size(), 32u * 5 + 34 + 36 + 1);
  EXPECT_EQ(b[4], 1);
  // Zap also returns the memo file to a single block with next free block 1.
  EXPECT_EQ(ReadBytes(dir.File("people.dbt")), Bytes({1, 0, 0, 0}) + std::string(508, '\0'));
}

TEST_F(TableTest, OpenCountsRecordsTheHeaderDoesNotKnowYet) {
  // A station that crashed after appending two records, before writing the header.
  std::string path = MakePeople(4);
  std::string b = ReadBytes(path);
  // The header now counts 2, while the file still holds 4 records of 36 bytes.
  b[4] = 2;
  b.pop_back();  // and without the end mark
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    WriteBytes(path, b);
    {
      TableOpenOptions o;
      o.shared = shared;
      auto t = Table::Open(path, o);
      // Both modes count the records from the file's size, (size - 194) / 36 = 4, rather than from
      // the header.
      EXPECT_EQ(t->RecCount(), 4u);
      t->GoBottom();
      EXPECT_EQ(t->RecNo(), 4u);
      EXPECT_EQ(t->GetValue(0).AsString(), "R4        ");
      ASSERT_TRUE(t->Append());
      EXPECT_EQ(t->RecNo(), 5u);
    }
    std::string after = ReadBytes(path);
    // The append writes the header again with the count of 5, and the end mark is restored.
    EXPECT_EQ(after[4], 5);
    EXPECT_EQ(after.size(), 32u * 5 + 34 + 5 * 36 + 1);
  }
}

// After a fatal error nothing pending is written, and every lock goes.
TEST_F(TableTest, FatalErrorWritesNothingPendingAndReleasesLocks) {
  struct Case {
    const char* name;
    // Changes record 1 of the shared table at `path`, ending in a fatal error,
    // and leaves the table as that path of the program does.
    std::function<void(const std::string&)> run;
  } cases[] = {
      {"Table::Abandon",
       [](const std::string& path) {
         auto t = Table::Open(path, TableOpenOptions{});
         ASSERT_TRUE(t->LockRecord(1));
         t->PutValue(0, Value::Character("half"));
         // 1234.5 does not fit N(6,2), so the width error 1021 is raised; answered with kAbort, it
         // throws FatalError while record 1 holds changes not yet written.
         EXPECT_THROW(t->PutValue(1, Value::Numeric(1234.5)), FatalError);
         t->Abandon();
       }},
      {"table destroyed while unwinding",
       [](const std::string& path) {
         try {
           auto t = Table::Open(path, TableOpenOptions{});
           ASSERT_TRUE(t->LockRecord(1));
           t->PutValue(0, Value::Character("half"));
           t->PutValue(1, Value::Numeric(1234.5));
           ADD_FAILURE() << "no fatal error";
         } catch (const FatalError&) {
         }
       }},
      {"Workspace::AbandonAll",
       [](const std::string& path) {
         Workspace ws;
         ASSERT_TRUE(ws.UseArea(false, "", path));
         Table& t = ws.current()->table();
         ASSERT_TRUE(t.LockRecord(1));
         t.PutValue(0, Value::Character("half"));
         EXPECT_THROW(t.PutValue(1, Value::Numeric(1234.5)), FatalError);
         ws.AbandonAll();
         EXPECT_EQ(ws.current(), nullptr);
       }},
      {"workspace destroyed while unwinding",
       [](const std::string& path) {
         try {
           Workspace ws;
           ASSERT_TRUE(ws.UseArea(false, "", path));
           Table& t = ws.current()->table();
           ASSERT_TRUE(t.LockRecord(1));
           t.PutValue(0, Value::Character("half"));
           t.PutValue(1, Value::Numeric(1234.5));
         } catch (const FatalError&) {
         }
       }},
  };
  std::string path = MakePeople(2);
  const std::string before = ReadBytes(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The recorder answers every error with kAbort, so each case's width error becomes a
      // FatalError.
      ErrorRecorder errors(ErrorAction::kAbort);
      c.run(path);
      ASSERT_EQ(errors.errors.size(), 1u);
      EXPECT_EQ(errors.last().sub_code, 1021);
    }
    // The record still reads as it did before, because the change to NAME was never written.
    EXPECT_EQ(ReadBytes(path), before);
    // Another handle can take both the record lock and the file lock, which shows that every lock
    // of the abandoned table was released.
    auto other = Table::Open(path, Shared());
    EXPECT_TRUE(other->LockRecord(1));
    EXPECT_TRUE(other->LockFile());
  }
}

}  // namespace
}  // namespace tornel::storage
