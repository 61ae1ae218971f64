/*
 * Tests the settings file named after the program file plus ".ini" beside it. READINI converts the
 * stored text by the kind of the default, IniText gives the stored forms, and READINIINT keeps
 * whole numbers within bounds. WRITEINI changes only the line it touches and keeps every other
 * byte. Further cases cover garbage, files named by argument, failed writes, a folder at the
 * file's path and two processes writing at once. The fixture points the program file into a
 * temporary folder.
 */
#include "app/ini.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/program.h"
#include "app_test_util.h"
#include "runtime/date.h"

namespace tornel::app {
namespace {

using runtime::Value;
using test::ReadBytes;
using test::WriteBytes;

class IniTest : public ::testing::Test {
 protected:
  // Program file dir/tornel, so the settings file is dir/tornel.ini.
  IniTest() : program_(dir_.File("tornel")) {}
  std::string Ini() const { return dir_.File("tornel.ini"); }

  test::TempDir dir_;
  test::ScopedProgramFile program_;
};

TEST_F(IniTest, SettingsFileIsProgramFileNamePlusIniBesideIt) {
  EXPECT_EQ(IniFile(), dir_.File("tornel.ini"));
  EXPECT_EQ(ProgramDir(), dir_.path());
}

// A missing file, section or key and an empty value each give the default, and reading never
// creates the file.
TEST_F(IniTest, MissingFileSectionOrKeyGivesTheDefault) {
  EXPECT_EQ(READINI("Arhiva", "Podsetnik-dana", Value::Numeric(30)).AsNumber(), 30);
  EXPECT_FALSE(std::filesystem::exists(Ini())) << "reading must not create the file";
  WriteBytes(Ini(), "[Arhiva]\r\nDatum=01.02.2024\r\nBrojUpozorenja=\r\n");
  EXPECT_EQ(READINI("Program", "Verzija", Value::Character("0.00")).AsString(), "0.00");
  EXPECT_EQ(READINI("Arhiva", "Podsetnik-dana", Value::Numeric(30)).AsNumber(), 30);
  EXPECT_EQ(READINI("Arhiva", "BrojUpozorenja", Value::Numeric(7)).AsNumber(), 7) << "empty value";
}

// Each stored text read back with a default of each kind.
TEST_F(IniTest, ConvertsByTheKindOfTheDefault) {
  // A number uses its leading numeric part ("7x" gives 7) and keeps the decimals of the text. A
  // text with no number gives 0, not the default. Only the exact ".T." is true. An impossible date
  // gives the empty date 0, and a character default returns the text as stored.
  struct Case {
    const char* stored;
    Value def;
    Value expected;
  } cases[] = {
      {"30", Value::Numeric(0), Value::Numeric(30)},
      {"abc", Value::Numeric(5), Value::Numeric(0)},
      {"-12.50", Value::Numeric(0), Value::Numeric(-12.5, -1, 2)},
      {"7x", Value::Numeric(0), Value::Numeric(7)},
      {".T.", Value::Logical(false), Value::Logical(true)},
      {".F.", Value::Logical(true), Value::Logical(false)},
      {"abc", Value::Logical(true), Value::Logical(false)},
      {".t.", Value::Logical(true), Value::Logical(false)},
      {"T", Value::Logical(true), Value::Logical(false)},
      {"29.02.2024", Value::Date(0), Value::Date(runtime::DateFromYmd(2024, 2, 29))},
      {"31.02.2024", Value::Date(runtime::DateFromYmd(2020, 1, 1)), Value::Date(0)},
      {"Opsti", Value::Character("x"), Value::Character("Opsti")},
      {".T.", Value::Character("x"), Value::Character(".T.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " as " + runtime::TypeLetter(c.def.type()));
    WriteBytes(Ini(), std::string("[S]\r\nK=") + c.stored + "\r\n");
    Value got = READINI("S", "K", c.def);
    ASSERT_EQ(got.type(), c.expected.type());
    // Numerics are checked for value and decimal count separately.
    if (got.IsNumeric()) {
      EXPECT_EQ(got.AsNumber(), c.expected.AsNumber());
      EXPECT_EQ(got.decimals(), c.expected.decimals());
    } else {
      EXPECT_TRUE(got == c.expected);
    }
  }
}

TEST_F(IniTest, RoundTripsEveryValueForm) {
  const Value values[] = {
      Value::Numeric(30),
      Value::Numeric(-4.25, 10, 2),
      Value::Numeric(0),
      Value::Logical(true),
      Value::Logical(false),
      Value::Date(runtime::DateFromYmd(2018, 7, 1)),
      Value::Character("Opsti"),
      Value::Character("ra\xe8un \x9aifra"),  // Windows-1250 bytes
  };
  for (const Value& v : values) {
    SCOPED_TRACE(IniText(v));
    ASSERT_TRUE(WRITEINI("Stampa", "K", v));
    // The default differs from the written value, so a read that fell back to the default would
    // show.
    Value def = v.IsNumeric()   ? Value::Numeric(99)
                : v.IsLogical() ? Value::Logical(!v.AsLogical())
                : v.IsDate()    ? Value::Date(0)
                                : Value::Character("");
    Value got = READINI("Stampa", "K", def);
    EXPECT_EQ(IniText(got), IniText(v));
  }
  // Each write replaced the same key, so only the last value remains, its bytes unchanged and
  // ended by "\r\n" in a new file.
  EXPECT_EQ(ReadBytes(Ini()), "[Stampa]\r\nK=ra\xe8un \x9aifra\r\n");
}

TEST_F(IniTest, ValueForms) {
  EXPECT_EQ(IniText(Value::Numeric(30)), "30");
  EXPECT_EQ(IniText(Value::Numeric(20, 10, 0)), "20");
  EXPECT_EQ(IniText(Value::Numeric(1.5, 10, 2)), "1.50");
  EXPECT_EQ(IniText(Value::Date(runtime::DateFromYmd(2024, 3, 5))), "05.03.2024");
  EXPECT_EQ(IniText(Value::Date(0)), "");
  EXPECT_EQ(IniText(Value::Logical(true)), ".T.");
  EXPECT_EQ(IniText(Value::Logical(false)), ".F.");
}

// Section and key match ignoring case. An existing key keeps its spelling and the text before '=',
// and the new value follows '=' directly. New keys go at the end of their section, and a new
// section at the end of the file, with "\n" ends here.
TEST_F(IniTest, LookupIgnoresCaseButNewNamesAreWrittenAsGiven) {
  WriteBytes(Ini(), "[arhiva]\nDATUM = 01.02.2024\n");
  EXPECT_EQ(IniText(READINI("Arhiva", "Datum", Value::Date(0))), "01.02.2024");
  ASSERT_TRUE(WRITEINI("Arhiva", "Datum", Value::Date(runtime::DateFromYmd(2024, 3, 1))));
  ASSERT_TRUE(WRITEINI("Arhiva", "BrojUpozorenja", Value::Numeric(2)));
  ASSERT_TRUE(WRITEINI("Posebni zahtevi", "Podigni odrzavanje", Value::Numeric(16)));
  EXPECT_EQ(ReadBytes(Ini()),
            "[arhiva]\nDATUM =01.03.2024\nBrojUpozorenja=2\n"
            "[Posebni zahtevi]\nPodigni odrzavanje=16\n");
}

// A new key goes after the last key line of its section, before the blank line. A last line
// without an end gets "\r\n" before a new section is added; every other line is kept byte for
// byte.
TEST_F(IniTest, WriteKeepsEveryOtherLineByteForByte) {
  const std::string before =
      "; settings\r\n"
      "[Program]\r\n"
      "Verzija=18.06\r\n"
      "\r\n"
      "[Arhiva]\r\n"
      "Podsetnik-dana=30\r\n"
      "  odd line without equals\r\n"
      "Datum=01.01.2024\r\n"
      "\r\n"
      "[Stampa]\n"  // a line with another line end
      "Format naloga=Opsti\r\n"
      "last line without end";
  WriteBytes(Ini(), before);
  ASSERT_TRUE(WRITEINI("Program", "Verzija", Value::Character("18.07")));
  ASSERT_TRUE(WRITEINI("Arhiva", "BrojUpozorenja", Value::Numeric(1)));
  ASSERT_TRUE(WRITEINI("Opste", "Posalji error fajl", Value::Logical(false)));
  EXPECT_EQ(ReadBytes(Ini()),
            "; settings\r\n"
            "[Program]\r\n"
            "Verzija=18.07\r\n"
            "\r\n"
            "[Arhiva]\r\n"
            "Podsetnik-dana=30\r\n"
            "  odd line without equals\r\n"
            "Datum=01.01.2024\r\n"
            "BrojUpozorenja=1\r\n"
            "\r\n"
            "[Stampa]\n"
            "Format naloga=Opsti\r\n"
            "last line without end\r\n"
            "[Opste]\r\n"
            "Posalji error fajl=.F.\r\n");
}

TEST_F(IniTest, GarbageNeverFailsAndStillFindsWhatMakesSense) {
  static const char kHead[] = "\x00\xff\xfe[\x01\x02\r\n=no key\r\n[Stampa\r\nBrojDanaValute=25\r\n";
  // The length is passed explicitly so the leading NUL byte stays in the string.
  std::string garbage(kHead, sizeof kHead - 1);
  garbage += std::string(5000, '\xAB') + "\n[]\n==\n[Arhiva]]]\nDatum=xx.yy.zzzz\n";
  WriteBytes(Ini(), garbage);
  // A header missing its ']' still opens the section.
  EXPECT_EQ(READINI("Stampa", "BrojDanaValute", Value::Numeric(20)).AsNumber(), 25)
      << "a section without its ']' still holds its keys";
  EXPECT_EQ(READINI("Arhiva", "Datum", Value::Date(0)).AsDate(), 0);
  EXPECT_EQ(READINI("Opste", "x", Value::Logical(true)).AsLogical(), true);
  ASSERT_TRUE(WRITEINI("Arhiva", "Datum", Value::Date(runtime::DateFromYmd(2024, 1, 2))));
  EXPECT_EQ(IniText(READINI("Arhiva", "Datum", Value::Date(0))), "02.01.2024");
  // The write replaced only the ten bytes of the old value; every other byte, NUL and 0xFF
  // included, is unchanged.
  std::string expected = garbage;
  expected.replace(expected.find("xx.yy.zzzz"), 10, "02.01.2024");
  EXPECT_EQ(ReadBytes(Ini()), expected);
}

// Whole-number settings from a hand-edited file reach the program only as
// numbers within their bounds (a cast of a huge number to int is undefined).
TEST_F(IniTest, WholeNumberSettingsStayWithinTheirBounds) {
  // Fractions are cut toward zero and out-of-range numbers are clamped to the bounds. An empty
  // value gives the default 7 and a non-number gives 0.
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"12", 12}, {"12.9", 12}, {"-3.7", -3}, {"99999999999", 100}, {"-99999999999", -100}, {"", 7}, {"abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteBytes(Ini(), std::string("[Stampa]\r\nBroj=") + c.text + "\r\n");
    EXPECT_EQ(READINIINT("Stampa", "Broj", 7, -100, 100), c.want);
  }
  EXPECT_EQ(READINIINT("Stampa", "Nema", 7, -100, 100), 7);
}

// Line breaks in a value are stored as spaces ("\r\n" becomes two), so the value cannot start a
// new section or key line.
TEST_F(IniTest, ALineBreakInAValueCannotPlantAnotherKey) {
  ASSERT_TRUE(WRITEINI("Stampa", "Format naloga", Value::Character("Opsti\r\n[Program]\r\nVerzija=9.99")));
  EXPECT_EQ(READINI("Program", "Verzija", Value::Character("0.00")).AsString(), "0.00");
  EXPECT_EQ(READINI("Stampa", "Format naloga", Value::Character("")).AsString(),
            "Opsti  [Program]  Verzija=9.99");
}

TEST_F(IniTest, NamedFileLivesInTheProgramFolder) {
  // The fourth argument names another file in the program folder; the default file is left
  // untouched.
  ASSERT_TRUE(WRITEINI("S", "K", Value::Numeric(3), "other"));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("other.ini")));
  EXPECT_EQ(READINI("S", "K", Value::Numeric(0), "other").AsNumber(), 3);
  EXPECT_EQ(READINI("S", "K", Value::Numeric(0)).AsNumber(), 0);
}

TEST_F(IniTest, WriteLeavesNoTemporaryFilesAndKeepsPermissions) {
  WriteBytes(Ini(), "[S]\nK=1\n");
  std::filesystem::permissions(Ini(), std::filesystem::perms(0640));
  ASSERT_TRUE(WRITEINI("S", "K", Value::Numeric(2)));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++files;
  }
  // After the write the folder holds only the settings file, so no temporary file is left, and
  // mode 0640 is kept.
  EXPECT_EQ(files, 1);
  EXPECT_EQ(std::filesystem::status(Ini()).permissions(), std::filesystem::perms(0640));
}

TEST_F(IniTest, FailedWriteIsReportedAndLeavesTheFileAlone) {
  test::ScopedProgramFile nowhere(dir_.File("not-a-folder/tornel"));
  // The write fails when the program folder is missing, and WRITEINI does not create it.
  EXPECT_FALSE(WRITEINI("S", "K", Value::Numeric(2)));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("not-a-folder")));
}

TEST_F(IniTest, SettingsPathThatIsAFolderReadsAsMissingAndRefusesWrites) {
  // A folder at the settings path reads as a missing file, refuses writes and is left in place.
  std::filesystem::create_directory(Ini());
  EXPECT_EQ(READINI("Arhiva", "Podsetnik-dana", Value::Numeric(30)).AsNumber(), 30);
  EXPECT_FALSE(WRITEINI("Arhiva", "Datum", Value::Character("x")));
  EXPECT_TRUE(std::filesystem::is_directory(Ini()));
}

// Two processes each add their own keys many times; neither loses the other's.
TEST_F(IniTest, ConcurrentWritersLoseNoChange) {
  // After the fork both processes run the same loop with their own key prefix. All 80 keys must
  // end up in the file, so neither process's write may overwrite the other's.
  constexpr int kRounds = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  const char* who = child == 0 ? "child" : "parent";
  bool ok = true;
  for (int i = 0; i < kRounds; ++i)
    ok = WRITEINI("S", std::string(who) + std::to_string(i), Value::Numeric(i)) && ok;
  // The child reports through its exit status whether all its writes succeeded; the parent waits
  // for it before reading.
  if (child == 0) _exit(ok ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(READINI("S", "child" + std::to_string(i), Value::Numeric(-1)).AsNumber(), i);
    EXPECT_EQ(READINI("S", "parent" + std::to_string(i), Value::Numeric(-1)).AsNumber(), i);
  }
}

}  // namespace
}  // namespace tornel::app
