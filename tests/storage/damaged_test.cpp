// Damaged table files: every one opens with a clean corruption error or
// reads with a clean read error; none crashes, hangs or reads out of bounds
// (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/date.h"
#include "runtime/error.h"
#include "storage/dbf.h"
#include "tests/storage/storage_test_util.h"

namespace tornel::storage {
namespace {

using runtime::Error;
using runtime::ErrorAction;
using runtime::FatalError;
using runtime::Value;
using test::ErrorRecorder;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// NAME C(300), AMOUNT N(7,2), DUE D, PAID L, NOTES M.
constexpr size_t kHeaderLen = 32 * 5 + 34;
// Each record is one deletion-flag byte plus the field widths, 1 + 300 + 7 + 8 + 1 + 10 = 327.
// With kHeaderLen, this fixes every offset the damage cases write to.
constexpr size_t kRecordLen = 1 + 300 + 7 + 8 + 1 + 10;

// Options that differ only in the share mode.
TableOpenOptions Mode(bool shared) {
  TableOpenOptions o;
  o.shared = shared;
  return o;
}

// SetUp builds a three-record table with a memo file and keeps both files' bytes, so each case
// damages a copy and writes it back over the same paths.
class DamagedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A width of 300 does not fit in one byte, so the character field's length spills into a
    // second descriptor byte, which one header case zeroes.
    ASSERT_TRUE(Table::Create(path, {{"name", "C", 300, 0}, {"amount", "N", 7, 2}, {"due", "D", 8, 0},
                                     {"paid", "L", 1, 0}, {"notes", "M", 10, 0}}));
    auto t = Table::Open(path, Mode(false));
    for (int i = 1; i <= 3; ++i) {
      t->Append();
      t->PutValue(0, Value::Character("name " + std::to_string(i)));
      t->PutValue(1, Value::Numeric(i * 1.25));
      t->PutValue(2, Value::Date(runtime::DateFromYmd(2018, 7, i)));
      t->PutValue(3, Value::Logical(i % 2 == 1));
      // Memos of 100, 200 and 300 bytes give the memo file content at several offsets for the memo
      // damage loop.
      t->PutValue(4, Value::Memo(std::string(100 * i, 'm')));
    }
    t->Close();
    good = ReadBytes(path);
    good_memo = ReadBytes(memo);
    // Header, three records and one trailing byte; the cut-length test counts whole records from
    // this layout.
    ASSERT_EQ(good.size(), kHeaderLen + 3 * kRecordLen + 1);
  }

  // Opens `bytes` as the table (with the good memo file) and, when it opens,
  // reads every field of at most `max_records` records. Returns whether it
  // opened.
  bool OpenAndWalk(const std::string& bytes, bool shared = false, uint32_t max_records = 50) {
    // The undamaged memo file is written too, so each call pairs a damaged table with a good memo.
    WriteBytes(path, bytes);
    WriteBytes(memo, good_memo);
    std::unique_ptr<Table> t;
    try {
      t = Table::Open(path, Mode(shared));
      if (!t) return false;
      uint32_t n = 0;
      // max_records bounds the walk, so a record count damaged upward cannot make the walk run
      // long.
      for (t->GoTop(); !t->Eof() && n < max_records; t->Skip(1), ++n) {
        t->Deleted();
        for (int f = 0; f < t->FieldCount(); ++f) {
          t->GetValue(f);
          t->GetMemoLength(f);
        }
      }
      // GoBottom goes to the last record the header claims, which may lie past the end of a cut
      // file.
      t->GoBottom();
      t->GetValue(0);
      t->Close();
    } catch (const FatalError&) {
      // Aborting is a clean end as well.
    }
    // t is set only when Open returned a table, so a FatalError thrown during the walk still
    // counts as opened.
    return t != nullptr;
  }

  TempDir dir;
  std::string path = dir.File("damaged.dbf");
  std::string memo = dir.File("damaged.dbt");
  std::string good, good_memo;
};

// Every error must be one of the kinds damage gives.
void ExpectOnlyDamageErrors(const ErrorRecorder& errors) {
  for (const Error& e : errors.errors) {
    // Only these two code pairs are accepted; any other error recorded under damage fails the
    // test.
    bool corruption = e.gen_code == runtime::kEgCorruption && e.sub_code == 1012;
    bool read = e.gen_code == runtime::kEgRead && e.sub_code == 1010;
    EXPECT_TRUE(corruption || read) << runtime::DescribeError(e);
  }
}

TEST_F(DamagedTest, TheUndamagedFileOpensWithoutErrors) {
  ErrorRecorder errors;
  EXPECT_TRUE(OpenAndWalk(good));
  EXPECT_TRUE(errors.empty());
}

TEST_F(DamagedTest, HeaderCutAtAnyLengthIsCorrupt) {
  // Every length from 0 to one short of the header, under both the default and the abort answer,
  // must give exactly one corruption error naming the table file.
  for (size_t len = 0; len < kHeaderLen; ++len) {
    SCOPED_TRACE(len);
    for (ErrorAction answer : {ErrorAction::kDefault, ErrorAction::kAbort}) {
      ErrorRecorder errors(answer);
      EXPECT_FALSE(OpenAndWalk(good.substr(0, len)));
      ASSERT_EQ(errors.errors.size(), 1u);
      EXPECT_EQ(errors.last().gen_code, runtime::kEgCorruption);
      EXPECT_EQ(errors.last().sub_code, 1012);
      EXPECT_EQ(errors.last().file_name, path);
    }
  }
}

TEST_F(DamagedTest, FileCutAfterTheHeaderReadsWithReadErrors) {
  for (size_t len = kHeaderLen; len <= good.size(); ++len) {
    SCOPED_TRACE(len);
    ErrorRecorder errors;
    EXPECT_TRUE(OpenAndWalk(good.substr(0, len)));
    // Example: len = kHeaderLen + 327 + 5 holds one whole record, so 3 − 1 + 1 = 3 read errors are
    // expected. The full file, and the length one short of it, hold all three records and give
    // none.
    size_t whole = (len - kHeaderLen) / kRecordLen;
    // Each record the file lacks gives one read error on the way down and
    // one more at the bottom.
    EXPECT_EQ(errors.errors.size(), whole >= 3 ? 0u : (3 - whole) + 1);
    ExpectOnlyDamageErrors(errors);
  }
}

// Offsets 32 * k + 11 and 32 * k + 16 are the type letter and the length byte of field k, counted
// from 1 after the 32-byte file header. Record length 327 is 0x0147, so "\x48\x01" makes it 328.
TEST_F(DamagedTest, CorruptHeaderFieldsAreRefused) {
  struct Case {
    const char* name;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"version 0x00", 0, std::string(1, '\x00')},
      {"version 0x30", 0, "\x30"},
      {"version 0x8B", 0, "\x8B"},
      {"version 0xF5", 0, "\xF5"},
      {"record length one more", 10, std::string("\x48\x01", 2)},
      {"record length one less", 10, std::string("\x46\x01", 2)},
      {"record length 0", 10, std::string(2, '\0')},
      {"record length 65535", 10, "\xFF\xFF"},
      {"header length 65535", 8, "\xFF\xFF"},
      {"header length 0", 8, std::string(2, '\0')},
      {"header length 63", 8, std::string("\x3F\x00", 2)},
      {"header length of one field", 8, std::string("\x42\x00", 2)},
      {"unknown type letter", 32 * 3 + 11, "X"},
      {"type letter 0", 32 * 1 + 11, std::string(1, '\0')},
      {"type letter U", 32 * 1 + 11, "U"},
      {"date of 7 bytes", 32 * 3 + 16, "\x07"},
      {"date of 9 bytes", 32 * 3 + 16, "\x09"},
      {"logical of 2 bytes", 32 * 4 + 16, "\x02"},
      {"memo of 4 bytes", 32 * 5 + 16, "\x04"},
      {"character of 0 bytes", 32 * 1 + 16, std::string(2, '\0')},
      {"character high byte lost", 32 * 1 + 17, std::string(1, '\0')},
      {"numeric of 0 bytes", 32 * 2 + 16, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    // Each case overwrites only its own bytes, leaving the rest of the good file as it was.
    bad.replace(c.at, c.bytes.size(), c.bytes);
    for (ErrorAction answer : {ErrorAction::kDefault, ErrorAction::kAbort}) {
      ErrorRecorder errors(answer);
      EXPECT_FALSE(OpenAndWalk(bad));
      ASSERT_EQ(errors.errors.size(), 1u);
      EXPECT_EQ(errors.last().gen_code, runtime::kEgCorruption);
      EXPECT_EQ(errors.last().sub_code, 1012);
    }
  }
}

TEST_F(DamagedTest, RecordCountBeyondTheFileGivesReadErrors) {
  std::string bad = good;
  // Bytes 4 and 5 are the low half of the little-endian record count, read at offset 4 elsewhere;
  // 0x2710 is 10000.
  bad[4] = '\x10';
  bad[5] = '\x27';  // 10000 records
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    WriteBytes(path, bad);
    ErrorRecorder errors;
    auto t = Table::Open(path, Mode(shared));
    ASSERT_TRUE(t);
    // Record 3 still lies inside the file, so it reads without errors.
    t->GoTo(3);
    EXPECT_EQ(t->GetValue(0).AsString().substr(0, 6), "name 3");
    EXPECT_TRUE(errors.empty());
    // Record 4 lies past the data. Under the default answer, the name reads blank and the amount
    // zero, with one retryable, defaultable read error.
    t->GoTo(4);
    EXPECT_EQ(t->GetValue(0).AsString(), std::string(300, ' '));
    EXPECT_EQ(t->GetValue(1).AsNumber(), 0);
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.last().gen_code, runtime::kEgRead);
    EXPECT_EQ(errors.last().sub_code, 1010);
    EXPECT_TRUE(errors.last().can_retry());
    EXPECT_TRUE(errors.last().can_default());
    // A record far past the end adds one more read error, here raised by reading the deletion
    // flag.
    t->GoTo(9999);
    t->Deleted();
    EXPECT_EQ(errors.errors.size(), 2u);

    // Under the abort answer the same kind of read throws FatalError, and the table is then ended
    // with Abandon rather than Close.
    errors.set_answer(ErrorAction::kAbort);
    t->GoTo(5);
    EXPECT_THROW(t->GetValue(0), FatalError);
    t->Abandon();
  }
  // Reads past the end, in both share modes, must leave the file byte for byte unchanged.
  EXPECT_EQ(ReadBytes(path), bad);
}

TEST_F(DamagedTest, MissingMemoFileIsAnOpenError) {
  std::remove(memo.c_str());
  ErrorRecorder errors;
  EXPECT_FALSE(Table::Open(path, Mode(true)));
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.last().gen_code, runtime::kEgOpen);
  EXPECT_EQ(errors.last().os_code, runtime::kOsFileNotFound);
  EXPECT_EQ(errors.last().file_name, memo);
  // The table itself is not left locked.
  WriteBytes(memo, good_memo);
  // The exclusive open is the check; it would be refused if the failed open had kept its hold on
  // the table.
  EXPECT_TRUE(Table::Open(path, Mode(false)));
}

TEST_F(DamagedTest, DamagedFieldContentsReadWithoutErrors) {
  // Field bytes no writer produces: the values come out as something, quietly.
  std::string bad = good;
  // In the first record, byte 0 is the flag, NAME starts at +1, AMOUNT at +301, DUE at +308, PAID
  // at +316 and NOTES at +317.
  size_t rec = kHeaderLen;
  bad.replace(rec + 301, 7, "1x-.5-9");
  bad.replace(rec + 308, 8, "2018AB31");
  bad[rec + 316] = '\0';
  bad.replace(rec + 317, 10, "-12 34abc ");
  bad[rec] = 'Z';
  ErrorRecorder errors;
  WriteBytes(path, bad);
  auto t = Table::Open(path, Mode(false));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->Deleted());
  // "1x-.5-9" reads as 1, its leading digit; "2018AB31" and the NUL flag read as an empty date and
  // false.
  EXPECT_EQ(t->GetValue(1).AsNumber(), 1);
  EXPECT_EQ(t->GetValue(2).AsDate(), runtime::kEmptyDate);
  EXPECT_FALSE(t->GetValue(3).AsLogical());
  t->GetValue(4);  // block 1234: beyond the memo file
  // The memo read is the only error; every other damaged field reads without one.
  EXPECT_TRUE(errors.Saw(runtime::kEgRead, 1010));
  EXPECT_EQ(errors.errors.size(), 1u);
}

// Every byte of a small table and its memo file set to values that break
// lengths, counts and block numbers: open, walk, close must stay clean.
TEST_F(DamagedTest, EveryByteCorruptedStaysClean) {
  // Each byte of the table is set to each of these values in turn, one change per open.
  const char kValues[] = {'\x00', '\xFF', '\x0D', '9', ' '};
  ErrorRecorder errors;
  for (size_t at = 0; at < good.size(); ++at) {
    for (char v : kValues) {
      SCOPED_TRACE(testing::Message() << "byte " << at << " = " << static_cast<int>(v & 0xFF));
      std::string bad = good;
      bad[at] = v;
      // The answer and the share mode vary with the offset, so both answers and both modes meet
      // damage throughout the file.
      errors.set_answer(at % 2 ? ErrorAction::kDefault : ErrorAction::kAbort);
      OpenAndWalk(bad, /*shared=*/at % 3 == 0);
      ExpectOnlyDamageErrors(errors);
      errors.clear();
    }
  }
  std::string table = good;
  // Every seventh memo byte is set to 0x1A, and the memo file is also cut short by at % 5 bytes,
  // so 0 to 4.
  for (size_t at = 0; at < good_memo.size(); at += 7) {
    SCOPED_TRACE(testing::Message() << "memo byte " << at);
    std::string bad_memo = good_memo;
    bad_memo[at] = '\x1A';
    WriteBytes(path, table);
    WriteBytes(memo, bad_memo.substr(0, bad_memo.size() - at % 5));
    auto t = Table::Open(path, Mode(false));
    ASSERT_TRUE(t);
    // Each record's memo is read, so the damaged memo file is reached through every record.
    for (t->GoTop(); !t->Eof(); t->Skip(1)) t->GetValue(4);
    ExpectOnlyDamageErrors(errors);
    errors.clear();
  }
}

}  // namespace
}  // namespace tornel::storage
