// tornel-db create and info: the bytes a created table holds, the header
// as info prints it, refused field lists, and the command line itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/date.h"
#include "tests/cli/cli_test_util.h"

namespace tornel::cli::test {
namespace {

// One field descriptor by hand: the 11 name bytes exactly as they must be
// stored, type, length byte, decimals byte, the rest zero.
std::string Descriptor(std::string_view name11, char type, int len_byte, int dec_byte) {
  // Eleven name bytes, the type, four zero bytes, the length and decimals bytes and fourteen more
  // zeros make 11 + 1 + 4 + 1 + 1 + 14 = 32 bytes, the size of one descriptor in the expected
  // output.
  std::string d(name11);
  d += type;
  d += std::string(4, '\0');
  // Only the low eight bits survive the cast; a length over 255 is passed split, as 300 = 0x012C
  // becomes 0x2C here and 0x01 in the decimals byte.
  d += static_cast<char>(len_byte);
  d += static_cast<char>(dec_byte);
  return d + std::string(14, '\0');
}

// Bytes 1-3 hold the date of the last update; checks it is today (or
// yesterday, should midnight pass meanwhile) and zeroes it.
void NormaliseHeaderDate(std::string* dbf) {
  ASSERT_GE(dbf->size(), 4u);
  // Byte 1 counts years from 1900; each byte is read as unsigned so that a year byte of 128 or
  // more (2028 on) does not turn negative.
  int32_t stored = runtime::DateFromYmd(1900 + static_cast<unsigned char>((*dbf)[1]),
                                        static_cast<unsigned char>((*dbf)[2]),
                                        static_cast<unsigned char>((*dbf)[3]));
  int32_t today = runtime::Today();
  // Accepting yesterday keeps the test from failing when create runs just before midnight and this
  // check just after.
  EXPECT_TRUE(stored == today || stored == today - 1) << "header date is not today";
  (*dbf)[1] = (*dbf)[2] = (*dbf)[3] = '\0';
}

// The tool gets fields in mixed case, in UTF-8 and with lengths left out or given where they do
// not count, so the expected bytes show how each is normalised.
TEST(CreateTest, WritesTheExpectedBytes) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  // A C field over 255 (length in two bytes), a name with a Serbian letter
  // given in UTF-8 and lower case, a length given for L (ignored), a memo.
  RunResult r = RunTool({"create", dbf, "name:C:300", "šifra:N:12:2", "DATUM:D", "OK:L:1", "NAPOMENA:M"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string expected;
  expected += std::string("\x83\0\0\0", 4);  // memo file; date zeroed
  expected += std::string(4, '\0');           // no records
  expected += std::string("\xC2\0", 2);       // header 32 * 5 + 34 = 194
  expected += std::string("\x4C\x01", 2);     // record 1 + 300 + 12 + 8 + 1 + 10 = 332
  expected += std::string(20, '\0');
  // The bytes after a name's terminator keep what the longer names before
  // it left there ("OK\0UM": DATUM's).
  expected += Descriptor(std::string("NAME\0\0\0\0\0\0\0", 11), 'C', 0x2C, 0x01);
  // "šifra" is upper-cased and stored in Windows-1250, where Š is the single byte 0x8A, so the
  // name takes five bytes.
  expected += Descriptor(std::string("\x8A" "IFRA\0\0\0\0\0\0", 11), 'N', 12, 2);
  // A D field is given no length on the command line and gets 8.
  expected += Descriptor(std::string("DATUM\0\0\0\0\0\0", 11), 'D', 8, 0);
  expected += Descriptor(std::string("OK\0UM\0\0\0\0\0\0", 11), 'L', 1, 0);
  // A memo field gets length 10 without one being given.
  expected += Descriptor(std::string("NAPOMENA\0\0\0", 11), 'M', 10, 0);
  // 0x0D ends the descriptors, and with the zero byte after it closes the 194-byte header; 0x1A
  // follows, with no records between.
  expected += std::string("\x0D\0\x1A", 3);

  std::string bytes = ReadBytes(dbf);
  NormaliseHeaderDate(&bytes);
  EXPECT_EQ(bytes, expected);

  std::string memo = ReadBytes(dir.File("t.dbt"));
  // The memo file is one 512-byte block: a little-endian 1 in its first four bytes and zeros
  // after.
  EXPECT_EQ(memo, std::string("\x01\0\0\0", 4) + std::string(508, '\0'));
}

TEST(CreateTest, TableWithoutMemoHasVersion3AndNoMemoFile) {
  TempDir dir;
  ASSERT_EQ(RunTool({"create", dir.File("t.dbf"), "A:N:5"}).status, 0);
  std::string bytes = ReadBytes(dir.File("t.dbf"));
  // A 32-byte file header, one 32-byte descriptor and the three closing bytes 0x0D, 0 and 0x1A;
  // there are no records.
  ASSERT_EQ(bytes.size(), 32u + 32 + 3);
  // 0x03 here against 0x83 when a memo field is present.
  EXPECT_EQ(bytes[0], '\x03');
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.dbt")));
}

TEST(CreateTest, RefusesBadFieldLists) {
  // In the last case the record is 1 + 65000 + 600 = 65601 bytes, past the 65535 that the two
  // header bytes can hold, though each field is valid on its own.
  struct Case {
    std::vector<std::string> fields;
    const char* message;
  } cases[] = {
      {{}, "no fields given"},
      {{"NAME:X:10"}, "unknown type 'X'"},
      {{"NAME:C"}, "a C field needs a length"},
      {{"NAME:C:0"}, "length of a C field is 1 to 65535"},
      {{"NAME:C:65536"}, "length of a C field is 1 to 65535"},
      {{"NAME:C:ten"}, "length of a C field is 1 to 65535"},
      {{"NAME:C:10:2"}, "a C field has no decimals"},
      {{"IZNOS:N:256"}, "length of an N field is 1 to 255"},
      {{"IZNOS:N:5:4"}, "with 4 decimals the length must be at least 6"},
      {{"IZNOS:N:5:x"}, "the decimals are a number"},
      {{"D1:D:8:2"}, "a D field takes no decimals"},
      {{"NAME"}, "write NAME:TYPE:LEN[:DEC]"},
      {{"A:C:1:2:3"}, "write NAME:TYPE:LEN[:DEC]"},
      {{":C:10"}, "the name is empty"},
      {{"ELEVENCHARS:C:1"}, "longer than 10 characters"},
      {{"1ST:C:1"}, "must start with a letter"},
      {{"A-B:C:1"}, "only letters, digits and \"_\""},
      {{"ИМЕ:C:5"}, "character 'И' (U+0418) cannot be stored in Windows-1250"},
      {{"name:C:5", "NAME:N:3"}, "field NAME is named twice"},
      {{"A:C:65000", "B:C:600"}, "the record would be 65601 bytes long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case gets its own directory, so the file check at the end sees only what this case
    // left.
    TempDir dir;
    std::vector<std::string> args{"create", dir.File("t.dbf")};
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("t.dbf"), std::string::npos) << r.err;
    // A refusal is one line of stderr that names both the fault and the table.
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("t.dbf")));
  }
}

TEST(CreateTest, KeepsAnExistingTableUnlessToldToReplaceIt) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  WriteBytes(dbf, HandBuiltTable());
  RunResult r = RunTool({"create", dbf, "A:C:1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  // The refused create leaves the file as it was, byte for byte.
  EXPECT_EQ(ReadBytes(dbf), HandBuiltTable());

  // --replace comes before the table; the new table has one C field, hence the same 67 bytes as a
  // one-field table above.
  ASSERT_EQ(RunTool({"create", "--replace", dbf, "A:C:1"}).status, 0);
  EXPECT_EQ(ReadBytes(dbf).size(), 32u + 32 + 3);
}

TEST(InfoTest, PrintsTheHeaderOfAForeignTable) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  WriteBytes(dbf, HandBuiltTable());
  RunResult r = RunTool({"info", dbf});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "version: 0x03\n"
            "updated: 01.07.2018\n"
            "records: 3\n"
            "header: 162\n"
            "record: 30\n"
            "field: NAME C 12 0\n"
            "field: IZNOS N 8 2\n"
            "field: DATUM D 8 0\n"
            "field: PLACENO L 1 0\n");
  EXPECT_EQ(ReadBytes(dbf), HandBuiltTable()) << "info changed the table";
}

TEST(InfoTest, PrintsWhatCreateMade) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  ASSERT_EQ(RunTool({"create", dbf, "name:C:300", "šifra:N:12:2", "DATUM:D", "OK:L", "NAPOMENA:M"}).status, 0);
  std::string bytes = ReadBytes(dbf);
  char updated[16];
  // Built in the same dd.mm.yyyy form as info prints: day from byte 3, month from byte 2, year
  // 1900 plus byte 1.
  std::snprintf(updated, sizeof updated, "%02d.%02d.%04d", static_cast<unsigned char>(bytes[3]),
                static_cast<unsigned char>(bytes[2]), 1900 + static_cast<unsigned char>(bytes[1]));
  RunResult r = RunTool({"info", dbf});
  ASSERT_EQ(r.status, 0) << r.err;
  // The name comes back upper-cased and Š is turned back into UTF-8; OK shows length 1 though it
  // was given here with no length.
  EXPECT_EQ(r.out, std::string("version: 0x83\nupdated: ") + updated +
                       "\nrecords: 0\nheader: 194\nrecord: 332\n"
                       "field: NAME C 300 0\nfield: ŠIFRA N 12 2\nfield: DATUM D 8 0\n"
                       "field: OK L 1 0\nfield: NAPOMENA M 10 0\n");
}

TEST(CommandLineTest, HelpUsageAndUnknownCommands) {
  RunResult help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: tornel-db"), std::string::npos);
  EXPECT_EQ(help.err, "");

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate", "t.dbf"}, "unknown command 'frobnicate'"},
      {{"dump"}, "dump takes one table"},
      {{"pack", "a.dbf", "b.dbf"}, "pack takes one table"},
      {{"dump", "t.dbf", "--all"}, "unknown option --all"},
      {{"append", "t.dbf", "--csv"}, "--csv needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = RunTool(c.args);
    // Command-line mistakes exit with 2, while refused field lists and existing tables exit with
    // 1.
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 returns 0 only when stderr starts with the prefix and message.
    EXPECT_EQ(r.err.rfind(std::string("tornel-db: ") + c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: tornel-db"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tornel::cli::test
