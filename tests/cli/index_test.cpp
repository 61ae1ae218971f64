// tornel-db index, keys, seek, dump --order and reindex, and the orders that
// append, pack and zap keep up to date.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "storage/dbf.h"
#include "tests/cli/cli_test_util.h"

namespace tornel::cli::test {
namespace {

// IME C 12, BROJ N 5, AKTIVAN L. Ceca (record 3) is not active, so the
// order below leaves her out.
const char kPeopleCsv[] =
    "ime,broj,aktivan\n"
    "Čedomir,3,T\n"  // 1
    "Ana,10,T\n"     // 2
    "Ceca,2,F\n"     // 3
    "Đorđe,4,T\n"    // 4
    "Zoran,5,T\n"    // 5
    "cvijeta,6,T\n"  // 6
    "Car,7,T\n"      // 7
    "Šaban,8,T\n"    // 8
    "Caca,9,T\n"     // 9
    "Ána,1,T\n"      // 10
    "Eva,11,T\n"     // 11
    "Dragan,12,T\n"  // 12
    "Ćira,13,T\n";   // 13
const char kHeaderRow[] = "_recno,_deleted,IME,BROJ,AKTIVAN\r\n";
const char kKey[] = "upper(IME)+strzero(BROJ,5)";

// The keys in collation order. Each byte weighs as the collation says:
// Á (193) as A, so "ÁNA 00001" and "ANA 00010" are told apart by the
// number; Č (200) as E; Š (138), Ć (198) and Đ (208) more than Z.
const char kKeys[] =
    "ÁNA         00001\t10\n"
    "ANA         00010\t2\n"
    "CACA        00009\t9\n"
    "CAR         00007\t7\n"
    "CVIJETA     00006\t6\n"
    "DRAGAN      00012\t12\n"
    "ČEDOMIR     00003\t1\n"
    "EVA         00011\t11\n"
    "ZORAN       00005\t5\n"
    "ŠABAN       00008\t8\n"
    "ĆIRA        00013\t13\n"
    "ĐORĐE       00004\t4\n";

// Runs the tool and expects it to succeed.
RunResult Ok(const std::vector<std::string>& args, std::string_view input = {}) {
  RunResult r = RunTool(args, input);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ok({"create", dbf_, "IME:C:12", "BROJ:N:5", "AKTIVAN:L"});
    Ok({"append", dbf_}, kPeopleCsv);
    RunResult r = Ok({"index", dbf_, ntx_, kKey, "--for", "AKTIVAN"});
    EXPECT_EQ(r.out, ntx_ + ": created, 12 keys\n");
  }

  std::string Keys(const std::string& ntx) { return Ok({"keys", dbf_, ntx}).out; }

  void ExpectSound(const std::string& ntx, int keys) {
    RunResult r = RunTool({"check", dbf_, ntx});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, ntx + ": sound, " + std::to_string(keys) + (keys == 1 ? " key\n" : " keys\n"));
  }

  TempDir dir_;
  std::string dbf_ = dir_.File("osobe.dbf");
  std::string ntx_ = dir_.File("osobe.ntx");
};

TEST_F(IndexTest, KeysInCollationOrderWithoutRecordsOutsideTheForCondition) {
  EXPECT_EQ(Keys(ntx_), kKeys);
  ExpectSound(ntx_, 12);
  // The order file is named without its extension just as well.
  EXPECT_EQ(Keys(dir_.File("osobe")), kKeys);
}

TEST_F(IndexTest, Seek) {
  struct Case {
    const char* key;
    std::vector<std::string> options;
    const char* first_line;
    const char* row;  // the record reached; nullptr at the end of the table
  } cases[] = {
      // An exact seek of a prefix finds the first key starting with it...
      {"CA", {}, "found 9", "9,F,Caca,9,T"},
      // ...and with --last the last one.
      {"CA", {"--last"}, "found 7", "7,F,Car,7,T"},
      {"CA", {"--soft", "--last"}, "found 7", "7,F,Car,7,T"},
      // Á and A weigh the same: either finds both keys.
      {"AN", {}, "found 10", "10,F,Ána,1,T"},
      {"ÁN", {"--last"}, "found 2", "2,F,Ana,10,T"},
      {"EVA         00011", {}, "found 11", "11,F,Eva,11,T"},
      {"ĐORĐE       00004", {}, "found 4", "4,F,Đorđe,4,T"},
      // Ceca is outside the FOR condition and Č weighs as E: nothing starts
      // with CE. Without --soft the search ends on the phantom record.
      {"CE", {}, "not found 14", nullptr},
      {"CE", {"--last"}, "not found 14", nullptr},
      {"CE", {"--soft"}, "not found 6", "6,F,cvijeta,6,T"},
      // The key is taken as given, not upper-cased.
      {"ca", {}, "not found 14", nullptr},
      {"ZZ", {"--soft"}, "not found 8", "8,F,Šaban,8,T"},
      // Past the last key a soft seek ends on the phantom record too.
      {"ĐZ", {"--soft"}, "not found 14", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"seek", dbf_, ntx_, c.key};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(std::string(c.key) + (c.options.empty() ? "" : " " + c.options[0]));
    RunResult r = Ok(args);
    EXPECT_EQ(r.out, std::string(c.first_line) + "\n" + kHeaderRow + (c.row ? std::string(c.row) + "\r\n" : ""));
  }
}

TEST_F(IndexTest, DumpInIndexOrderPassesOverDeletedRecordsUnlessAsked) {
  Ok({"append", dbf_, "--order", ntx_}, "ime,broj,aktivan,_deleted\nBora,14,T,T\n");
  const std::string in_order =
      "10,F,Ána,1,T\r\n2,F,Ana,10,T\r\n9,F,Caca,9,T\r\n7,F,Car,7,T\r\n6,F,cvijeta,6,T\r\n12,F,Dragan,12,T\r\n"
      "1,F,Čedomir,3,T\r\n11,F,Eva,11,T\r\n5,F,Zoran,5,T\r\n8,F,Šaban,8,T\r\n13,F,Ćira,13,T\r\n4,F,Đorđe,4,T\r\n";
  EXPECT_EQ(Ok({"dump", dbf_, "--order", ntx_}).out, kHeaderRow + in_order);
  std::string with_deleted = Ok({"dump", dbf_, "--order", ntx_, "--deleted"}).out;
  EXPECT_EQ(with_deleted, kHeaderRow + in_order.substr(0, in_order.find("9,F,Caca")) + "14,T,Bora,14,T\r\n" +
                              in_order.substr(in_order.find("9,F,Caca")));

  RunResult twice = RunTool({"dump", dbf_, "--order", ntx_, "--order", ntx_});
  EXPECT_EQ(twice.status, 2);
}

// Seek reads its key by the type the order's key expression gives.
TEST(IndexKeyTypesTest, SeekTakesTheKeyAsTheOrdersType) {
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  Ok({"create", dbf, "BROJ:N:7:2", "DATUM:D", "AKTIVAN:L"});
  Ok({"append", dbf},
     "broj,datum,aktivan\n"
     "-12.5,01.07.2018,T\n"  // 1
     "3,15.01.2017,F\n"      // 2
     "100.25,,T\n"           // 3
     "3,28.02.2019,F\n");    // 4
  std::map<std::string, std::string> files;
  for (const char* key : {"BROJ", "DATUM", "AKTIVAN", "dtos(DATUM)"}) {
    files[key] = dir.File("i" + std::to_string(files.size()) + ".ntx");
    Ok({"index", dbf, files[key], key});
  }
  struct Case {
    const char* order;
    const char* key;
    const char* option;  // or nullptr
    const char* first_line;
  } cases[] = {
      {"BROJ", "3", nullptr, "found 2"},
      {"BROJ", "3.00", "--last", "found 4"},
      {"BROJ", "-12.5", nullptr, "found 1"},
      {"BROJ", "4", "--soft", "not found 3"},
      {"BROJ", "-13", "--soft", "not found 1"},  // negative keys sort first, in order
      {"BROJ", "4", nullptr, "not found 5"},
      {"DATUM", "01.07.2018", nullptr, "found 1"},
      {"DATUM", "", nullptr, "found 3"},  // the empty date sorts first
      {"DATUM", "1.1.2018", "--soft", "not found 1"},
      {"AKTIVAN", "T", nullptr, "found 1"},
      {"AKTIVAN", "F", "--last", "found 4"},
      {"dtos(DATUM)", "2017", nullptr, "found 2"},  // a text key: a prefix finds it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " " + c.key);
    std::vector<std::string> args{"seek", dbf, files[c.order], c.key};
    if (c.option) args.push_back(c.option);
    RunResult r = Ok(args);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line);
  }

  struct Refusal {
    const char* order;
    const char* key;
    const char* message;
  } refusals[] = {
      {"BROJ", "12x", "the key is a number (the key expression 'BROJ' gives one): '12x' is not a number"},
      {"BROJ", "", "the key is a number (the key expression 'BROJ' gives one): an empty key is no number"},
      {"DATUM", "31.02.2018", "the key is a date (the key expression 'DATUM' gives one): '31.02.2018' is not a date"},
      {"AKTIVAN", "X", "the key is a logical value (the key expression 'AKTIVAN' gives one): 'X' is not T or F"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(std::string(c.order) + " " + c.key);
    RunResult r = RunTool({"seek", dbf, files[c.order], c.key});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tornel-db: " + files[c.order] + ": " + c.message, 0), 0u) << r.err;
  }
}

TEST_F(IndexTest, AppendKeepsEveryNamedOrderUpToDate) {
  std::string by_number = dir_.File("broj.ntx");
  Ok({"index", dbf_, by_number, "BROJ", "--descending"});
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    std::vector<std::string> args{"append", dbf_, "--order", ntx_, "--order", by_number};
    if (shared) args.push_back("--shared");
    Ok(args, shared ? "ime,broj,aktivan\nžana,15,T\nBora,16,F\n" : "ime,broj,aktivan\nAca,14,T\n");
  }
  ExpectSound(ntx_, 14);
  ExpectSound(by_number, 16);
  std::string keys = Keys(ntx_);
  EXPECT_NE(keys.find("ACA         00014\t14\n"), std::string::npos) << keys;
  EXPECT_NE(keys.find("ZORAN       00005\t5\nŠABAN       00008\t8\nŽANA        00015\t15\n"), std::string::npos) << keys;
  EXPECT_EQ(keys.find("BORA"), std::string::npos) << "Bora is outside the FOR condition";
  EXPECT_EQ(Keys(by_number).substr(0, 18), "00016\t16\n00015\t15\n");

  // An append that does not name the order leaves it behind the table,
  // which check reports.
  Ok({"append", dbf_}, "ime,broj,aktivan\nZorka,17,T\n");
  RunResult r = RunTool({"check", dbf_, ntx_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, ntx_ + ": record 17 is missing from the order\n");
}

TEST_F(IndexTest, PackAndZapRebuildTheOrders) {
  Ok({"append", dbf_, "--order", ntx_}, "ime,broj,aktivan,_deleted\nBora,14,T,T\nAca,15,T,F\n");
  RunResult p = Ok({"pack", dbf_, "--order", ntx_});
  EXPECT_EQ(p.out, dbf_ + ": packed, 14 records kept, 1 deleted record removed\n" + ntx_ + ": rebuilt, 13 keys\n");
  ExpectSound(ntx_, 13);
  EXPECT_EQ(Keys(ntx_), "ACA         00015\t14\n" + std::string(kKeys));

  RunResult z = Ok({"zap", dbf_, "--order", ntx_});
  EXPECT_EQ(z.out, dbf_ + ": zapped, 14 records removed\n" + ntx_ + ": rebuilt, 0 keys\n");
  EXPECT_EQ(Keys(ntx_), "");
  ExpectSound(ntx_, 0);
  Ok({"append", dbf_, "--order", ntx_}, "ime,broj,aktivan\nAna,1,T\n");
  EXPECT_EQ(Keys(ntx_), "ANA         00001\t1\n");
  ExpectSound(ntx_, 1);
}

TEST_F(IndexTest, ReindexRebuildsADamagedTree) {
  std::string bytes = ReadBytes(ntx_);
  uint32_t root = Le32(bytes, 4);
  uint32_t item = root + Le16(bytes, root + 2);  // the item of the first key
  bytes[item + 8] = 'Z';
  WriteBytes(ntx_, bytes);
  RunResult bad = RunTool({"check", dbf_, ntx_});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find(ntx_ + ": record 10 has a stale key\n"), std::string::npos) << bad.out;

  RunResult r = Ok({"reindex", dbf_, ntx_});
  EXPECT_EQ(r.out, ntx_ + ": rebuilt, 12 keys\n");
  ExpectSound(ntx_, 12);
  EXPECT_EQ(Keys(ntx_), kKeys);
}

// The header keeps the expressions in Windows-1250, the name, and the flags.
TEST_F(IndexTest, HeaderHoldsExpressionsNameAndFlags) {
  std::string ntx = dir_.File("bez.ntx");
  RunResult r = Ok({"index", dbf_, ntx, "upper(IME)", "--for", "IME != \"Čedomir\"", "--descending", "--name", "bezčede"});
  EXPECT_EQ(r.out, ntx + ": created, 12 keys\n");
  std::string h = ReadBytes(ntx);
  ASSERT_GE(h.size(), 1024u);
  EXPECT_EQ(Le16(h, 0), 0x0007u) << "flags: FOR condition or descending";
  EXPECT_EQ(Le16(h, 14), 12u) << "key length";
  EXPECT_EQ(h.substr(22, 11), std::string("upper(IME)\0", 11));
  EXPECT_EQ(h[280], '\x01') << "descending";
  EXPECT_EQ(h.substr(282, 18), std::string("IME != \"\xC8" "edomir\"\0", 18));
  EXPECT_EQ(h.substr(538, 10), std::string("BEZ\xC8" "EDE\0\0\0", 10));
  std::string keys = Keys(ntx);
  EXPECT_EQ(keys.substr(0, keys.find('\n')), "ĐORĐE       \t4");
  EXPECT_EQ(keys.find("ČEDOMIR"), std::string::npos);

  // Without --name the order is named after its file.
  EXPECT_EQ(ReadBytes(ntx_).substr(538, 10), std::string("OSOBE\0\0\0\0\0", 10));
}

TEST_F(IndexTest, KeysShowControlBytesAndBackslashesAsEscapes) {
  std::string ntx = dir_.File("ime.ntx");
  Ok({"append", dbf_}, "ime,broj\n\"a\tb\\c\",14\n");
  Ok({"index", dbf_, ntx, "IME"});
  std::string keys = Keys(ntx);
  EXPECT_NE(keys.find("\na\\x09b\\\\c       \t14\n"), std::string::npos) << keys;
  // What keys shows is what seek takes: the byte itself.
  EXPECT_EQ(Ok({"seek", dbf_, ntx, "a\tb\\c"}).out.substr(0, 8), "found 14");
}

TEST_F(IndexTest, IndexRefusesWhatItCannotBuild) {
  std::string x = dir_.File("x.ntx");
  std::string text = dir_.File("text.ntx");
  WriteBytes(text, "not an index\n");
  struct Case {
    std::vector<std::string> args;  // after "index", the table and x.ntx
    int status;
    std::string message;  // after "tornel-db: "
  } cases[] = {
      {{"upper(PREZIME)"}, 1, x + ": the key expression 'upper(PREZIME)' does not compile: unknown field 'PREZIME' at column 7"},
      {{"left(IME,2)"}, 1, x + ": the key expression 'left(IME,2)' does not compile: unknown function 'left' at column 1"},
      {{"''"}, 1, x + ": the key expression '''' gives an empty text"},
      {{"IME+BROJ"}, 1, x + ": the key expression 'IME+BROJ' cannot be evaluated: BASE/1081 Argument error: +"},
      {{"upper(IME)+\"ф\""}, 1, x + ": the key expression's character 'ф' (U+0444) cannot be stored in Windows-1250"},
      {{"IME", "--for", "BROJ"}, 1, x + ": the FOR condition 'BROJ' gives a number, not a logical value"},
      {{"IME", "--for", "deleted("}, 1, x + ": the FOR condition 'deleted(' does not compile: unexpected end of expression"},
      {{"IME", "--name", "ABCDEFGHIJK"}, 1, x + ": the order name is longer than 10 characters"},
      {{"IME", "--unique"}, 2, "unknown option --unique"},
      {{}, 2, "index takes a table, an index file and a key expression (2 arguments given)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"index", dbf_, x};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tornel-db: " + c.message);
    EXPECT_FALSE(storage::FileExists(x));
  }

  // An existing file is replaced only when it is an index.
  RunResult r = RunTool({"index", dbf_, text, "IME"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tornel-db: " + text + ": exists and is not an index file (remove it first)\n");
  EXPECT_EQ(ReadBytes(text), "not an index\n");
  r = RunTool({"index", dbf_, dbf_, "IME"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tornel-db: " + dbf_ + " is the table itself, not an index file");
  EXPECT_EQ(Ok({"index", dbf_, ntx_, "IME"}).out, ntx_ + ": created, 13 keys\n");
}

// Commands given an order file they cannot use stop before changing
// anything, naming the file and why.
TEST_F(IndexTest, OrdersThatCannotBeOpenedStopTheCommand) {
  std::string other_dbf = dir_.File("drugi.dbf"), other_ntx = dir_.File("drugi.ntx");
  Ok({"create", other_dbf, "PREZIME:C:10"});
  Ok({"index", other_dbf, other_ntx, "PREZIME"});
  std::string missing = dir_.File("nema.ntx");
  const std::string before = ReadBytes(dbf_);
  struct Case {
    std::string order;
    std::string message;
  } cases[] = {
      {missing, missing + ": no such file"},
      {other_ntx, other_ntx + ": the key expression 'PREZIME' does not fit " + dbf_ +
                      ": unknown field 'PREZIME' at column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"keys", dbf_, c.order}, {"seek", dbf_, c.order, "A"},
          {"dump", dbf_, "--order", c.order}, {"append", dbf_, "--order", c.order},
          {"pack", dbf_, "--order", c.order}, {"zap", dbf_, "--order", c.order}, {"reindex", dbf_, c.order}}) {
      SCOPED_TRACE(args[0]);
      RunResult r = RunTool(args, "ime\nNovi\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tornel-db: " + c.message + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(ReadBytes(dbf_), before);
}

// index --shared builds while other programs have the table open; without
// it, index and reindex need the table alone.
TEST_F(IndexTest, SharedIndexBuildsBesideAnotherProgram) {
  runtime::ScopedErrorHandler abort_all(nullptr);
  storage::TableOpenOptions shared;
  std::unique_ptr<storage::Table> held = storage::Table::Open(dbf_, shared);
  ASSERT_TRUE(held);
  std::string ntx = dir_.File("dijeljen.ntx");
  for (std::vector<std::string> args : {std::vector<std::string>{"index", dbf_, ntx, "IME"}, {"reindex", dbf_, ntx_}}) {
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tornel-db: " + dbf_ + ": the table is in use by another program (sharing violation); " + args[0] +
                         (args[0] == "index" ? " without --shared" : "") + " needs it alone\n");
  }
  EXPECT_FALSE(storage::FileExists(ntx));
  RunResult r = Ok({"index", dbf_, ntx, kKey, "--for", "AKTIVAN", "--shared"});
  EXPECT_EQ(r.out, ntx + ": created, 12 keys\n");
  EXPECT_EQ(Keys(ntx), kKeys);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(ntx).parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 3) << "osobe.dbf, osobe.ntx, dijeljen.ntx";
}

}  // namespace
}  // namespace tornel::cli::test
