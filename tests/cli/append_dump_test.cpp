// tornel-db append and dump: CSV in and out, the bytes values are stored
// as, deleted records, and every refusal with its one-line message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"

namespace tornel::cli::test {
namespace {

// Folder of the CSV fixtures and expected dumps, given by the build.
const std::string kData = TORNEL_TEST_DATA;

// SIFRA N 6 at 1, IME C 30 at 7, IZNOS N 10 2 at 37, DATUM D at 47,
// AKTIVAN L at 55, NAPOMENA M at 56; record 66, header 226.
const std::vector<std::string> kPeople{"SIFRA:N:6", "IME:C:30",   "IZNOS:N:10:2",
                                       "DATUM:D",   "AKTIVAN:L", "NAPOMENA:M"};
// 226 = 32 (main header) + 6 × 32 (descriptors) + 2; 66 = 1 deletion-flag byte + 6 + 30 + 10 + 8 +
// 1 + 10 (memo block number).
constexpr size_t kPeopleHeader = 226;
constexpr size_t kPeopleRecord = 66;

// Specs are NAME:TYPE:LEN[:DEC]. A failed ASSERT inside this void helper returns only from the
// helper, not from the calling test.
void Create(const std::string& dbf, const std::vector<std::string>& fields) {
  std::vector<std::string> args{"create", dbf};
  args.insert(args.end(), fields.begin(), fields.end());
  RunResult r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Without --deleted, records flagged deleted are left out of the dump.
RunResult Dump(const std::string& dbf, bool deleted = false) {
  std::vector<std::string> args{"dump", dbf};
  if (deleted) args.push_back("--deleted");
  return RunTool(args);
}

// CSV appended from a file must dump byte for byte as the stored fixture. The same rows read from
// standard input, or a dump fed back in, must dump identically.
TEST(AppendDumpTest, SerbianTextAndQuotedCsvRoundTrip) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  Create(dbf, kPeople);
  RunResult a = RunTool({"append", dbf, "--csv", kData + "/serbian.csv"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, dbf + ": 5 records appended\n");

  RunResult d = Dump(dbf);
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, ReadBytes(kData + "/serbian_dump.csv"));

  // The text is stored in Windows-1250, not passed through as UTF-8.
  std::string bytes = ReadBytes(dbf);
  // The first record starts right after the header, and IME lies at record offset 7. The name
  // takes 13 single bytes, padded with 17 blanks to the field's 30.
  EXPECT_EQ(bytes.substr(kPeopleHeader + 7, 30),
            "\xC8" "edomir " "\xC6" "iri" "\xE6" + std::string(17, ' '));
  // Bytes 4–7 of the header hold the record count, little-endian.
  EXPECT_EQ(Le32(bytes, 4), 5u);

  // Standard input reads the same; and a dump, its _recno and _deleted
  // columns included, appends back as it was.
  TempDir dir2;
  // Two fresh tables, so each second path is compared with the same dump `d.out`.
  std::string from_stdin = dir2.File("stdin.dbf"), from_dump = dir2.File("again.dbf");
  Create(from_stdin, kPeople);
  Create(from_dump, kPeople);
  // With no --csv, the CSV is read from standard input.
  ASSERT_EQ(RunTool({"append", from_stdin}, ReadBytes(kData + "/serbian.csv")).status, 0);
  EXPECT_EQ(Dump(from_stdin).out, d.out);
  // The _recno and _deleted columns of a dump are accepted as input columns.
  RunResult again = RunTool({"append", from_dump}, d.out);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Dump(from_dump).out, d.out);
}

// Each CSV text goes to a fresh table of IME C 10 and a memo. Columns are matched by name,
// whatever their case or order: "napomena,ime" with "x," fills NAPOMENA with x.
TEST(AppendDumpTest, ReadsEveryShapeOfCsv) {
  struct Case {
    const char* name;
    const char* csv;
    const char* rows;  // the dump after the header row
  } cases[] = {
      {"no line break at the end", "ime,napomena\nAna,x", "1,F,Ana,x\r\n"},
      {"empty lines", "ime,napomena\r\n\r\nAna,\r\n\r\n\nBora,y\n\n", "1,F,Ana,\r\n2,F,Bora,y\r\n"},
      {"lone CR row ends", "ime,napomena\rAna,x\r\rBora,y", "1,F,Ana,x\r\n2,F,Bora,y\r\n"},
      {"empty last field", "napomena,ime\nx,\n", "1,F,,x\r\n"},
      {"quoted empty, comma, CR LF and quotes",
       "ime,napomena\n\"\",\"\"\n\"A,na\",\"a\r\nb\"\"c\"\"\"\n",
       "1,F,,\r\n2,F,\"A,na\",\"a\r\nb\"\"c\"\"\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string dbf = dir.File("t.dbf");
    Create(dbf, {"IME:C:10", "NAPOMENA:M"});
    RunResult r = RunTool({"append", dbf}, c.csv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Dump(dbf).out, std::string("_recno,_deleted,IME,NAPOMENA\r\n") + c.rows);
  }
}

TEST(AppendDumpTest, StoresEachValueAsTheFieldHoldsIt) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  // C5 at 1, N83 (N 8 3) at 6, N30 at 14, D at 17, L at 25; record 26.
  Create(dbf, {"C5:C:5", "N83:N:8:3", "N30:N:3", "D:D", "L:L"});
  // The one column given a value in its row, the input text, the field's offset in the record, and
  // the bytes expected there.
  struct Case {
    const char* column;
    const char* input;
    size_t offset;
    std::string stored;
  } cases[] = {
      {"c5", "abc", 1, "abc  "},
      {"c5", "abcde   ", 1, "abcde"},  // blanks past the width are padding
      {"c5", "đŽ", 1, "\xF0\x8E   "},
      {"n83", "12.5", 6, "  12.500"},
      {"n83", "1234.567", 6, "1234.567"},
      {"n83", "-0", 6, "   0.000"},
      {"n83", "+7", 6, "   7.000"},
      {"n83", ".5", 6, "   0.500"},
      {"n83", "007.10", 6, "   7.100"},
      {"n83", "12.3400", 6, "  12.340"},  // zeros past the decimals are no loss
      {"n83", " -3 ", 6, "  -3.000"},
      {"n30", "-99", 14, "-99"},
      {"n30", "5.", 14, "  5"},
      {"n30", "12.000", 14, " 12"},
      {"d", "1.7.2018", 17, "20180701"},
      {"d", "29.02.2000", 17, "20000229"},
      {"l", "true", 25, "T"},
      {"l", "n", 25, "F"},
      {"l", "Y", 25, "T"},
      {"l", "FALSE", 25, "F"},
  };
  // One CSV row per case with only that case's column filled; for the first n83 case the row is
  // ",12.5,,,".
  std::string csv = "c5,n83,n30,d,l\n";
  for (const Case& c : cases) {
    for (const char* col : {"c5", "n83", "n30", "d", "l"})
      csv += std::string(col == std::string("c5") ? "" : ",") + (col == std::string(c.column) ? c.input : "");
    csv += "\n";
  }
  RunResult r = RunTool({"append", dbf}, csv);
  ASSERT_EQ(r.status, 0) << r.err;

  std::string bytes = ReadBytes(dbf);
  // 194 = 32 + 5 × 32 + 2, and 26 = 1 + 5 + 8 + 3 + 8 + 1. The file also ends with one end-of-file
  // byte.
  constexpr size_t kHeader = 32 * 5 + 34, kRecord = 26;
  ASSERT_EQ(bytes.size(), kHeader + std::size(cases) * kRecord + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.column) + " <- '" + c.input + "'");
    // Every field the row left empty stays blank.
    std::string expected(kRecord, ' ');
    // Offset 0 of a record is the deletion flag, blank for a live record, so every byte outside
    // the case's field is expected blank.
    expected.replace(c.offset, c.stored.size(), c.stored);
    EXPECT_EQ(bytes.substr(kHeader + i * kRecord, kRecord), expected);
  }
}

// A table from HandBuiltTable: a plain dump skips record 2, and --deleted shows it with T. Logical
// t and y dump as T, a good date as dd.mm.yyyy, a damaged date and an overflowed number as stored.
TEST(AppendDumpTest, DumpsAForeignTableAsStored) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  WriteBytes(dbf, HandBuiltTable());
  // "t" and "y" are true; a damaged date and an overflowed number show as
  // stored; leading blanks of text stay.
  const std::string live =
      "_recno,_deleted,NAME,IZNOS,DATUM,PLACENO\r\n"
      "1,F,Đorđe,12.50,01.07.2018,T\r\n";
  const std::string last = "3,F,  lead,********,2018O701,T\r\n";
  RunResult r = Dump(dbf);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, live + last);
  r = Dump(dbf, /*deleted=*/true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, live + "2,T,Obrisan,-1.00,,\r\n" + last);
  // Dumping must leave every byte of the table as it was.
  EXPECT_EQ(ReadBytes(dbf), HandBuiltTable()) << "dump changed the table";
}

// An _deleted column sets the deletion flag, and an empty value counts as F. Pack drops flagged
// records and renumbers the rest; zap drops them all and cuts the memo file back to 512 bytes.
TEST(AppendDumpTest, DeletedRecordsPackAndZap) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  Create(dbf, {"IME:C:5", "NAPOMENA:M"});
  ASSERT_EQ(RunTool({"append", dbf}, "ime,_deleted,napomena\nAna,F,prva\nBora,T,druga\nCeca,,treća\n").status, 0);
  EXPECT_EQ(Dump(dbf).out, "_recno,_deleted,IME,NAPOMENA\r\n1,F,Ana,prva\r\n3,F,Ceca,treća\r\n");
  EXPECT_EQ(Dump(dbf, true).out,
            "_recno,_deleted,IME,NAPOMENA\r\n1,F,Ana,prva\r\n2,T,Bora,druga\r\n3,F,Ceca,treća\r\n");

  RunResult p = RunTool({"pack", dbf});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, dbf + ": packed, 2 records kept, 1 deleted record removed\n");
  EXPECT_EQ(Dump(dbf, true).out, "_recno,_deleted,IME,NAPOMENA\r\n1,F,Ana,prva\r\n2,F,Ceca,treća\r\n");
  // 98 = 32 + 2 × 32 + 2, and 16 = 1 flag byte + 5 + 10 (memo block number).
  constexpr size_t kHeader = 32 * 2 + 34, kRecord = 16;
  EXPECT_EQ(ReadBytes(dbf).size(), kHeader + 2 * kRecord + 1);

  RunResult z = RunTool({"zap", dbf});
  ASSERT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(z.out, dbf + ": zapped, 2 records removed\n");
  EXPECT_EQ(Dump(dbf, true).out, "_recno,_deleted,IME,NAPOMENA\r\n");
  std::string bytes = ReadBytes(dbf);
  EXPECT_EQ(bytes.size(), kHeader + 1);
  EXPECT_EQ(Le32(bytes, 4), 0u);
  EXPECT_EQ(ReadBytes(dir.File("t.dbt")).size(), 512u);
}

// Each bad input stops the append with one line naming the source, the
// row and the field; the rows before it stay and nothing of the bad one is
// written.
TEST(AppendDumpTest, RefusesBadRowsWithOneLine) {
  // The CSV given on standard input, a part of the expected message, and how many records the rows
  // before the bad one leave.
  struct Case {
    const char* csv;
    const char* message;
    uint32_t kept;
  } cases[] = {
      {"sifra,iznos\n1,1.5\n2,123456789.5\n",
       "standard input: row 2 (line 3), field IZNOS: '123456789.5' does not fit the field's N(10,2)", 1},
      {"iznos\n1.555\n", "field IZNOS: '1.555' has more decimals than the field's N(10,2) holds", 0},
      {"iznos\n\"1,5\"\n", "field IZNOS: '1,5' is not a number", 0},
      {"sifra\n1e3\n", "field SIFRA: '1e3' is not a number", 0},
      {"ime\nAna\nфедор\n",
       "row 2 (line 3), field IME: character 'ф' (U+0444) cannot be stored in Windows-1250", 1},
      {"ime\n\xFF\xFE\n", "row 1 (line 2), field IME: byte 0xFF is not UTF-8 text", 0},
      {"ime\nVeoma dugačko ime i prezime sa titulom\n",
       "field IME: text of 38 characters does not fit the field's 30", 0},
      {"datum\n31.02.2018\n", "field DATUM: '31.02.2018' is not a date (dd.mm.yyyy)", 0},
      {"datum\n2018-07-01\n", "field DATUM: '2018-07-01' is not a date", 0},
      {"aktivan\nmožda\n", "field AKTIVAN: 'možda' is not a logical value", 0},
      {"napomena\n\"a\x1A b\"\n", "field NAPOMENA: a memo cannot hold the character U+001A", 0},
      {"napomena\nћирилица\n", "field NAPOMENA: character 'ћ' (U+045B)", 0},
      // The row is checked whole: its good first field is not written either.
      {"ime,iznos\nAna,1\nBora,abc\n", "row 2 (line 3), field IZNOS: 'abc' is not a number", 1},
      // Rows count records, lines count lines of the file.
      {"ime,napomena\nAna,\"x\ny\"\nBora,\"z\"\nфф,\n", "row 3 (line 5), field IME", 2},
      {"ime,prezime\nAna,Anić\n", "standard input: line 1: unknown column 'prezime' (", 0},
      {"ime,IME\n", "line 1: column 'IME' is named twice", 0},
      {"ime,iznos\nAna\n", "row 1 (line 2): 1 field, the header row has 2", 0},
      {"ime\n\"Ana\n", "line 2: a quoted field is not closed before the end of the input", 0},
      {"ime\n\"Ana\"x\n", "line 2: text after the closing quote", 0},
      {"ime\nA\"na\n", "line 2: a quote inside a field that does not start with a quote", 0},
      {"ime,_deleted\nAna,X\n", "column _deleted: 'X' is not T or F", 0},
      {"", "standard input: empty input; the first row must name the fields", 0},
  };
  // Each case starts from a fresh, empty people table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    std::string dbf = dir.File("t.dbf");
    Create(dbf, kPeople);
    RunResult r = RunTool({"append", dbf}, c.csv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tornel-db: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    // The note names the records kept; with kept 2 it reads "2 records appended to <table> before
    // it".
    std::string note = c.kept == 0 ? "nothing appended to " + dbf
                                   : std::to_string(c.kept) + (c.kept == 1 ? " record" : " records") +
                                         " appended to " + dbf + " before it";
    EXPECT_NE(r.err.find(note), std::string::npos) << r.err;

    std::string bytes = ReadBytes(dbf);
    EXPECT_EQ(Le32(bytes, 4), c.kept);
    // Example: kept 1 gives 226 + 66 + 1 = 293 bytes, so nothing of the bad row was written.
    EXPECT_EQ(bytes.size(), kPeopleHeader + c.kept * kPeopleRecord + 1);
    // The dump holds its header row plus one row for each kept record.
    EXPECT_EQ(ParseCsv(Dump(dbf).out).size(), 1 + c.kept);
  }
}

// A table broken in one way, the command run on it, and the words of the
// message. Every command names the file and the cause in one line.
TEST(AppendDumpTest, ExplainsUnusableFiles) {
  // Returns a damage that overwrites `bytes` at offset `at`. The cases below use these offsets:
  // field n's descriptor starts at 32 × n, its type is at +11 and its length at +16, and header
  // byte 10 is the low byte of the record length.
  auto patch = [](size_t at, std::string bytes) {
    return [=](std::string* t) { t->replace(at, bytes.size(), bytes); };
  };
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;  // applied to the people table; null: none
    std::vector<std::string> args;              // "T" stands for the table, "D" for the folder
    const char* message;
  } cases[] = {
      {"missing table", nullptr, {"info", "D/missing.dbf"}, "D/missing.dbf: no such file"},
      {"missing csv", nullptr, {"append", "T", "--csv", "D/none.csv"}, "D/none.csv: no such file"},
      {"text file", [](std::string* t) { *t = "hello, world\n"; }, {"dump", "T"},
       "T: not a table (it starts with byte 0x68"},
      {"empty file", [](std::string* t) { t->clear(); }, {"info", "T"}, "T: empty file, not a table"},
      {"cut in the first 32 bytes", [](std::string* t) { t->resize(20); }, {"dump", "T"},
       "T: truncated header: the file ends after 20 bytes"},
      {"cut in the descriptors", [](std::string* t) { t->resize(100); }, {"append", "T"},
       "T: truncated header: the file ends at byte 100, inside the field descriptors"},
      {"unknown type", patch(32 + 32 + 11, "X"), {"info", "T"}, "T: unknown field type 'X' of field 2 (IME)"},
      {"date of 9 bytes", patch(32 + 96 + 16, "\x09"), {"dump", "T"},
       "field 4 (DATUM) of type D has length 9, not 8"},
      {"record length", patch(10, "\x50"), {"pack", "T"},
       "the fields take 66 bytes per record (deletion flag included) but the header gives a record "
       "length of 80"},
      {"version", patch(0, "\x30"), {"zap", "T"}, "not a table (it starts with byte 0x30"},
      {"folder", nullptr, {"info", "D/sub.dbf"}, "D/sub.dbf: is a folder, not a table"},
      {"no folder to create in", nullptr, {"create", "D/none/t.dbf", "A:C:1"},
       "D/none/t.dbf: cannot create the file: its folder does not exist"},
  };
  // Every case starts from a fresh people table, with damage applied when given, and a folder
  // named sub.dbf beside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string dbf = dir.File("t.dbf");
    Create(dbf, kPeople);
    if (c.damage) {
      std::string bytes = ReadBytes(dbf);
      c.damage(&bytes);
      WriteBytes(dbf, bytes);
    }
    // File("") ends in a slash; removing it leaves the folder's own path, which replaces "D".
    std::string folder = dir.File("");
    folder.pop_back();
    std::filesystem::create_directory(dir.File("sub.dbf"));
    // A leading T or D in an argument or message becomes the table's path or the folder's path.
    auto expand = [&](std::string s) {
      if (s.rfind("T", 0) == 0) s.replace(0, 1, dbf);
      if (s.rfind("D", 0) == 0) s.replace(0, 1, folder);
      return s;
    };
    std::vector<std::string> args;
    // Options starting with "--" are passed unchanged, and the command word is kept as written.
    for (const std::string& a : c.args) args.push_back(a.rfind("--", 0) == 0 ? a : expand(a));
    args[0] = c.args[0];
    // Every command gets the same small CSV on standard input; only the append cases read it.
    RunResult r = RunTool(args, "ime\nAna\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(expand(c.message)), std::string::npos) << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    // A refused command writes nothing to standard output.
    EXPECT_EQ(r.out, "");
  }
}

// Damage past the header: dump gives what it can read and then fails.
TEST(AppendDumpTest, ExplainsDamagedMemosATruncatedTableAndAMissingMemoFile) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  Create(dbf, kPeople);
  ASSERT_EQ(RunTool({"append", dbf}, "sifra,napomena\n1,a\n2,b\n3,c\n").status, 0);
  std::string whole = ReadBytes(dbf);

  std::string bad_memo = whole;
  // Offset 56 of the second record holds its memo block number; 9999 points past the end of t.dbt.
  bad_memo.replace(kPeopleHeader + kPeopleRecord + 56, 10, "      9999");  // record 2
  WriteBytes(dbf, bad_memo);
  RunResult r = Dump(dbf);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("t.dbt: 1 memo field damaged (the first at record 2): the text runs past the end "
                       "of the memo file; dumped empty"),
            std::string::npos)
      << r.err;
  // The damaged memo dumps empty while the other records come out whole, and the status is still
  // 1.
  EXPECT_EQ(r.out,
            "_recno,_deleted,SIFRA,IME,IZNOS,DATUM,AKTIVAN,NAPOMENA\r\n"
            "1,F,1,,,,,a\r\n2,F,2,,,,,\r\n3,F,3,,,,,c\r\n");

  // Only the header and the first record remain, while the header still counts 3 records.
  WriteBytes(dbf, whole.substr(0, kPeopleHeader + kPeopleRecord));  // records 2 and 3 lost
  r = Dump(dbf);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dbf + ": truncated table: the header counts 3 records but the file holds only 1"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "_recno,_deleted,SIFRA,IME,IZNOS,DATUM,AKTIVAN,NAPOMENA\r\n1,F,1,,,,,a\r\n");
  // Writing would leave holes where the lost records were.
  const std::string cut = ReadBytes(dbf);
  // append, with and without --shared, and pack must each refuse the cut table with one exact line
  // and leave its bytes unchanged; pack is not run with --shared.
  for (const char* command : {"append", "pack"}) {
    for (bool shared : {false, true}) {
      if (shared && command == std::string("pack")) continue;
      std::vector<std::string> args{command, dbf};
      if (shared) args.push_back("--shared");
      r = RunTool(args, "sifra\n4\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tornel-db: " + dbf +
                           ": truncated table: the header counts 3 records but the file holds only 1; " +
                           command + " refused (dump gives what is left)\n");
      EXPECT_EQ(ReadBytes(dbf), cut);
    }
  }

  // The table is whole again, but its memo file is gone.
  WriteBytes(dbf, whole);
  std::filesystem::remove(dir.File("t.dbt"));
  r = RunTool({"info", dbf});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("t.dbt: the memo file of " + dbf + " is missing"), std::string::npos) << r.err;
}

// Whatever the damage, the tool ends with success or one line, never a
// crash: the table cut at every length, and every header byte changed.
TEST(AppendDumpTest, DamagedTablesNeverCrashTheTool) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  const std::string good = HandBuiltTable();
  // `must_say`: the failure that must be reported, or null when success is
  // fine too.
  auto check = [&](const std::string& bytes, const std::string& what, const char* must_say) {
    WriteBytes(dbf, bytes);
    for (const char* command : {"info", "dump"}) {
      RunResult r = RunTool({command, dbf});
      // Any status other than 0 or 1, such as 128 plus a signal number, fails the check.
      ASSERT_TRUE(r.status == 0 || r.status == 1) << command << " " << what << " status " << r.status;
      if (r.status == 1) {
        ASSERT_EQ(LineCount(r.err), 1) << command << " " << what << ": " << r.err;
      }
      if (must_say) {
        ASSERT_EQ(r.status, 1) << command << " " << what;
        ASSERT_NE(r.err.find(must_say), std::string::npos) << command << " " << what << ": " << r.err;
      }
    }
  };
  // 162 = 32 + 4 × 32 + 2, the header size of HandBuiltTable.
  constexpr size_t kHeader = 162;
  for (size_t len = 0; len < good.size(); ++len) {
    // A cut at 0 bytes must report an empty file, and a cut at 1 to 161 bytes a truncated header.
    // A cut past the header may succeed or fail with one line.
    const char* must_say = len == 0 ? "empty file" : len < kHeader ? "truncated header" : nullptr;
    check(good.substr(0, len), "cut at " + std::to_string(len), must_say);
  }
  for (size_t at = 0; at < kHeader; ++at) {
    std::string bytes = good;
    // Every bit of one header byte is inverted; success and a one-line failure are both accepted.
    bytes[at] = static_cast<char>(~bytes[at]);
    check(bytes, "byte " + std::to_string(at) + " flipped", nullptr);
  }
}

}  // namespace
}  // namespace tornel::cli::test
