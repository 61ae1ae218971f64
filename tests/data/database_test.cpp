/*
 * Checks the database setup layer against real files in a folder of its own: the rule that decides
 * when a table's structure must be rebuilt, the names of version backups, three file operations,
 * DBINIT in mode 0 (create what is missing) and mode 9 (also migrate older tables), and opening
 * tables with their index files. The DatabaseTest fixture installs hooks that record every wait
 * window and keeps open_waits as opened minus closed. MigrationTest builds older tables on top of
 * that fixture and snapshots them. Child processes either hold a file open until sent 'q', or stop
 * inside DBINIT at a hook point and are killed there.
 */
#include "data/database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "data/db_test_util.h"
#include "data/files.h"
#include "data/schema.h"
#include "data/templates.h"
#include "runtime/date.h"
#include "storage/lock_wait.h"
#include "storage/rdd.h"

namespace tornel::data {
namespace {

using runtime::Value;
using storage::FieldInfo;
using storage::FieldSpec;
using test::Describe;
using test::ReadBytes;
using test::ReadTable;
using test::Rec;

// ---------------------------------------------------------------- structure comparison

FieldInfo Have(const char* name, char type, uint32_t len, uint32_t dec = 0) {
  // Builds a field description as it would be read from an existing table, the "have" side of the
  // comparison; dec defaults to 0 for types that carry no decimals.
  FieldInfo f;
  f.name = name;
  f.type = type;
  f.len = len;
  f.dec = dec;
  return f;
}

// Fields are compared position by position. Names ignore case and trailing blanks, extra trailing
// fields are kept, and the decimals of a logical or the width of a date do not count. A missing,
// renamed, wider, retyped or moved field, or other decimals, asks for a rebuild.
TEST(NeedsRebuildTest, ComparesFieldsByPositionAsTheRequirementsSay) {
  const std::vector<FieldSpec> want = {{"Sifra", "C", 3, 0}, {"Cena", "N", 15, 3}, {"PoKv", "L", 1, 0},
                                       {"Datum", "D", 8, 0}};
  // One scenario: its label, the fields found in the file, and whether NeedsRebuild must answer
  // true.
  struct Case {
    const char* what;
    std::vector<FieldInfo> have;
    bool rebuild;
  } cases[] = {
      {"equal", {Have("SIFRA", 'C', 3), Have("CENA", 'N', 15, 3), Have("POKV", 'L', 1), Have("DATUM", 'D', 8)}, false},
      {"extra trailing field is kept",
       {Have("SIFRA", 'C', 3), Have("CENA", 'N', 15, 3), Have("POKV", 'L', 1), Have("DATUM", 'D', 8),
        Have("NAPOMENA", 'C', 10)},
       false},
      {"logical with decimals",
       {Have("SIFRA", 'C', 3), Have("CENA", 'N', 15, 3), Have("POKV", 'L', 1, 2), Have("DATUM", 'D', 8)}, false},
      {"date of another width",
       {Have("SIFRA", 'C', 3), Have("CENA", 'N', 15, 3), Have("POKV", 'L', 1), Have("DATUM", 'D', 10)}, false},
      {"names without regard to case and blanks",
       {Have("sifra ", 'C', 3), Have("Cena", 'N', 15, 3), Have("pokv", 'L', 1), Have("DATUM", 'D', 8)}, false},
      {"field missing at the end", {Have("SIFRA", 'C', 3), Have("CENA", 'N', 15, 3), Have("POKV", 'L', 1)}, true},
      {"renamed", {Have("SIFRA", 'C', 3), Have("CIJENA", 'N', 15, 3), Have("POKV", 'L', 1), Have("DATUM", 'D', 8)}, true},
      {"wider text", {Have("SIFRA", 'C', 4), Have("CENA", 'N', 15, 3), Have("POKV", 'L', 1), Have("DATUM", 'D', 8)}, true},
      {"other decimals",
       {Have("SIFRA", 'C', 3), Have("CENA", 'N', 15, 2), Have("POKV", 'L', 1), Have("DATUM", 'D', 8)}, true},
      {"other type", {Have("SIFRA", 'N', 3), Have("CENA", 'N', 15, 3), Have("POKV", 'L', 1), Have("DATUM", 'D', 8)}, true},
      {"moved", {Have("CENA", 'N', 15, 3), Have("SIFRA", 'C', 3), Have("POKV", 'L', 1), Have("DATUM", 'D', 8)}, true},
  };
  // SCOPED_TRACE puts the case label on any failure, since all cases share one EXPECT.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NeedsRebuild(c.have, want), c.rebuild);
  }
}

// VersionDigits keeps only the digits and letters of the version, e.g. "17.1 (beta)" gives
// "171beta". The backup goes into an Undo folder beside the table, named stem + "_v" + digits +
// "_backup_dbf", and a leading "./" in the path is kept.
TEST(BackupNameTest, VersionDigitsAndBackupNames) {
  struct Case {
    const char* file;
    const char* version;
    const char* digits;
    const char* backup;
  } cases[] = {
      {"Data/Usluge.dbf", "18.07", "1807", "Data/Undo/Usluge_v1807_backup_dbf"},
      {"Data/Stanovi.dbf", "0.00", "000", "Data/Undo/Stanovi_v000_backup_dbf"},
      {"Data/Firma.dbf", "17.1 (beta)", "171beta", "Data/Undo/Firma_v171beta_backup_dbf"},
      {"./Data/Firma.dbf", "1.2", "12", "./Data/Undo/Firma_v12_backup_dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(VersionDigits(c.version), c.digits);
    EXPECT_EQ(BackupName(c.file, c.version), c.backup);
  }
}

// ---------------------------------------------------------------- platform file operations

TEST(FilesTest, PublishNoReplaceKeepsAnExistingFile) {
  test::WorkingFolder wf;
  test::WriteBytes("new", "new bytes");
  test::WriteBytes("final", "old bytes");
  // PublishNoReplace moves "new" to "final" only when "final" does not exist. Here it does, so
  // existed comes back true, the old bytes stay, and "new" is still removed.
  bool existed = false;
  ASSERT_TRUE(PublishNoReplace("new", "final", &existed));
  EXPECT_TRUE(existed);
  EXPECT_EQ(ReadBytes("final"), "old bytes");
  EXPECT_FALSE(storage::FileExists("new"));

  // The same call toward a free name publishes the file and reports existed as false.
  test::WriteBytes("new", "new bytes");
  ASSERT_TRUE(PublishNoReplace("new", "free", &existed));
  EXPECT_FALSE(existed);
  EXPECT_EQ(ReadBytes("free"), "new bytes");
  EXPECT_FALSE(storage::FileExists("new"));
}

TEST(FilesTest, BackUpReplacesAnOlderBackupAndKeepsTheOriginal) {
  test::WorkingFolder wf;
  test::WriteBytes("table", "current");
  test::WriteBytes("backup", "older");
  // The backup is a copy, not a move: the table keeps its bytes, an older backup is overwritten,
  // and no other file is left in the folder.
  ASSERT_TRUE(BackUpFile("table", "backup"));
  EXPECT_EQ(ReadBytes("backup"), "current");
  EXPECT_EQ(ReadBytes("table"), "current");
  EXPECT_EQ(test::Names("."), (std::vector<std::string>{"backup", "table"}));
}

TEST(FilesTest, RemoveUnusedFileLeavesFilesOthersHold) {
  test::WorkingFolder wf;
  test::WriteBytes("held.ntx", "x");
  test::WriteBytes("mine.ntx", "x");
  test::WriteBytes("free.ntx", "x");
  // A child process keeps held.ntx open until it is sent 'q'; mine.ntx is opened by this process
  // itself.
  auto child = test::HoldFile("held.ntx");
  storage::File mine;
  ASSERT_TRUE(mine.Open("mine.ntx", storage::FileMode{true, false}));

  EXPECT_EQ(RemoveUnusedFile("held.ntx"), RemoveResult::kInUse);
  EXPECT_EQ(RemoveUnusedFile("mine.ntx"), RemoveResult::kInUse) << "an open of this process counts too";
  EXPECT_EQ(RemoveUnusedFile("free.ntx"), RemoveResult::kRemoved);
  // A file that does not exist counts as removed, so callers need not check first.
  EXPECT_EQ(RemoveUnusedFile("gone.ntx"), RemoveResult::kRemoved);
  EXPECT_EQ(test::Names("."), (std::vector<std::string>{"held.ntx", "mine.ntx"}));

  // Once the child has quit and this process has closed its own handle, the file is free and can
  // be removed.
  child->Send('q');
  EXPECT_EQ(child->Wait(), 0);
  mine.Close();
  EXPECT_EQ(RemoveUnusedFile("held.ntx"), RemoveResult::kRemoved);
}

// ---------------------------------------------------------------- fixture

// A working folder of its own, a handler that records errors, and hooks
// that record the wait windows.
class DatabaseTest : public ::testing::Test {
 protected:
  // Closing every work area first keeps areas left by an earlier test from holding files. DELETED
  // is turned on, and version "17.06" is what names backups _v1706 in the migration tests.
  void SetUp() override {
    storage::DBCLOSEALL();
    storage::SET(storage::kSetDeleted, Value::Logical(true));
    InstallHooks("17.06");
  }
  // DELETED and the hooks are process-wide, so they are put back for whatever test runs next.
  void TearDown() override {
    storage::DBCLOSEALL();
    storage::SET(storage::kSetDeleted, Value::Logical(false));
    SetDatabaseHooks({});
  }

  // show_wait records the window's text and returns the count of windows shown so far as its
  // handle; close_wait lowers open_waits, so open_waits back at 0 shows each window was closed.
  void InstallHooks(const std::string& version) {
    DatabaseHooks h;
    h.stored_version = [version] { return version; };
    h.show_wait = [this](const std::string& text) {
      waits.push_back(text);
      ++open_waits;
      return static_cast<int>(waits.size());
    };
    h.close_wait = [this](int) { --open_waits; };
    SetDatabaseHooks(std::move(h));
  }

  // The files under Data whose names end in ".new" (left temporary tables).
  std::vector<std::string> Temporaries() {
    // Lists the ".new" files under Data; a test that expects none shows a migration or refill
    // removed what it left behind.
    std::vector<std::string> out;
    for (const std::string& n : test::Names("Data"))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".new") out.push_back(n);
    return out;
  }

  test::WorkingFolder wf;
  test::DefaultingHandler errors;
  std::vector<std::string> waits;
  int open_waits = 0;
};

// Checks the stored template table against INITPRINTREPORT row by row, taking each row's values in
// field order. Strings are padded with blanks to the field width as a character field stores them,
// e.g. "ab" in a 5-wide field is compared as "ab   ". Logicals are compared exactly and every
// other value as a number.
void ExpectTemplates(const std::string& path) {
  test::TableContents t = ReadTable(path);
  const std::vector<TemplateRow>& rows = INITPRINTREPORT();
  ASSERT_EQ(t.recs.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<Value> want = rows[i].Values();
    for (size_t f = 0; f < t.fields.size(); ++f) {
      const Value& got = t.Get(i, t.fields[f].name);
      if (want[f].IsString()) {
        std::string w = want[f].AsString();
        w.resize(t.fields[f].len, ' ');
        EXPECT_EQ(got.AsString(), w) << "row " << i << " field " << t.fields[f].name;
      } else if (want[f].IsLogical()) {
        EXPECT_EQ(got.AsLogical(), want[f].AsLogical()) << "row " << i;
      } else {
        EXPECT_DOUBLE_EQ(got.AsNumber(), want[f].AsNumber()) << "row " << i << " field " << t.fields[f].name;
      }
    }
  }
}

// ---------------------------------------------------------------- DBINIT mode 0

TEST_F(DatabaseTest, EmptyFolderGetsFoldersTablesAndTemplates) {
  // On an empty folder mode 0 creates Data, Data/NTX and PDF; Undo appears only when a migration
  // makes a backup.
  ASSERT_EQ(DBINIT(0, "123"), DbInitStatus::kReady);
  EXPECT_TRUE(IsFolder("Data"));
  EXPECT_TRUE(IsFolder("Data/NTX"));
  EXPECT_TRUE(IsFolder("PDF"));
  EXPECT_FALSE(IsFolder("Data/Undo"));
  std::vector<std::string> want_names = {"Data", "Data/NTX", "PDF"};
  // Every defined table is created with its defined fields; only PrintReport is filled, with the
  // templates.
  for (const TableDef& def : Tables()) {
    SCOPED_TRACE(def.name);
    want_names.push_back(def.file());
    test::TableContents t = ReadTable(def.file());
    EXPECT_EQ(Describe(t.fields), Describe(def.fields));
    if (def.name != "PrintReport") {
      EXPECT_TRUE(t.recs.empty());
    }
  }
  // The listing is compared to a sorted list, so any leftover access test file or temporary file
  // shows up as a difference.
  std::sort(want_names.begin(), want_names.end());
  EXPECT_EQ(test::Names("."), want_names) << "no access test file, no temporary file";
  ExpectTemplates("Data/PrintReport.dbf");
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(errors.errors.empty());
}

TEST_F(DatabaseTest, SecondStartChangesNothing) {
  ASSERT_EQ(DBINIT(0, "1"), DbInitStatus::kReady);
  auto before = test::Snapshot(".");
  // A second mode 0 start over finished tables must leave every byte alone, even under another run
  // id.
  ASSERT_EQ(DBINIT(0, "2"), DbInitStatus::kReady);
  EXPECT_EQ(test::Snapshot("."), before);
}

TEST_F(DatabaseTest, ExistingTablesAreNeverReplaced) {
  ASSERT_TRUE(MakeFolder("Data"));
  // An older Usluge, a PrintReport with one row, and a Firma that another
  // copy holds exclusively: none of them may change in mode 0.
  test::MakeTable("Data/Usluge.dbf", {{"Sifra", "C", 3, 0}}, {{{{"SIFRA", Value::Character("001")}}}});
  test::MakeTable("Data/PrintReport.dbf", {{"RId", "C", 20, 0}}, {{{{"RID", Value::Character("x")}}}});
  test::MakeTable("Data/Firma.dbf", {{"Naziv", "C", 50, 0}}, {});
  auto before = test::Snapshot("Data");
  // The child opens Firma exclusively and answers 'o' on success or 'x' on failure. It then blocks
  // on Receive, so the table stays held until the parent sends 'q'.
  test::Child holder([](test::Child& self) {
    storage::TableOpenOptions o;
    o.shared = false;
    auto t = storage::Table::Open("Data/Firma.dbf", o);
    self.Send(t ? 'o' : 'x');
    self.Receive();
    return 0;
  });
  // DBINIT must meet a Firma that is already held, so it waits for the child's answer first.
  ASSERT_EQ(holder.Receive(), 'o');

  ASSERT_EQ(DBINIT(0, "1"), DbInitStatus::kReady);
  auto after = test::Snapshot("Data");
  // Only the files present before are compared; DBINIT may add the tables that were missing.
  for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
  EXPECT_EQ(ReadTable("Data/PrintReport.dbf").recs.size(), 1u) << "an existing template table is not refilled";
  EXPECT_TRUE(Temporaries().empty());
  holder.Send('q');
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(DatabaseTest, FolderProblemsStopBeforeAnyTable) {
  {
    SCOPED_TRACE("Data is a file");
    // A file named Data stops DBINIT with kNoDataFolder; removing it lets the next block start
    // clean.
    test::WriteBytes("Data", "not a folder");
    EXPECT_EQ(DBINIT(0, "1"), DbInitStatus::kNoDataFolder);
    std::remove("Data");
  }
  {
    SCOPED_TRACE("the access test file cannot be written");
    // The run id is part of the access test file's name, so a folder named access_77.tmp keeps run
    // "77" from writing it. Data and NTX already exist at that point, but no table does.
    ASSERT_TRUE(MakeFolder("access_77.tmp"));
    EXPECT_EQ(DBINIT(0, "77"), DbInitStatus::kNoWriteAccess);
    EXPECT_EQ(test::Names("Data"), std::vector<std::string>{"NTX"}) << "no table without write access";
    // Run "78" uses another name, succeeds, and removes its access file afterwards.
    EXPECT_EQ(DBINIT(0, "78"), DbInitStatus::kReady) << "another run id writes another file";
    EXPECT_FALSE(storage::FileExists("access_78.tmp"));
  }
}

TEST_F(DatabaseTest, WorkingFolderRemovedUnderTheProgram) {
  std::string gone = wf.path() + "/gone";
  ASSERT_TRUE(MakeFolder(gone));
  // The working folder is deleted while it is current. DBINIT cannot create Data there, and the
  // old folder is made current again so the fixture can clean up.
  test::fs::current_path(gone);
  test::fs::remove(gone);
  EXPECT_EQ(DBINIT(0, "1"), DbInitStatus::kNoDataFolder);
  test::fs::current_path(wf.path());
}

// ---------------------------------------------------------------- DBINIT mode 9: migration

// Older tables: Usluge without StopaPDV; Stanovi with the owner field under
// an older name; ZaduzIzn with a narrower amount; SkupStan whose logical
// field has decimals; Firma with an extra trailing field. Every table has
// a deleted record.
class MigrationTest : public DatabaseTest {
 protected:
  // Builds older versions of five tables under Data, each differing from its definition in one
  // way, plus two index files, and then snapshots the folder into old_.
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(MakeFolder("Data"));
    ASSERT_TRUE(MakeFolder("Data/NTX"));
    std::vector<FieldSpec> usluge = FindTable("Usluge")->fields;
    usluge.erase(usluge.begin() + 4);  // StopaPDV
    test::MakeTable("Data/Usluge.dbf", usluge,
                    {{{{"SIFRA", Value::Character("001")}, {"NAZIV", Value::Character("Odr\x9e" "avanje")},
                       {"CENA", Value::Numeric(12.5, 15, 3)}, {"POKVADRATU", Value::Logical(true)},
                       {"DATKRE", Value::Date(runtime::DateFromYmd(2017, 6, 1))}}},
                     {{{"SIFRA", Value::Character("002")}, {"NAZIV", Value::Character("Stara")}}, true},
                     {{{"SIFRA", Value::Character("003")}, {"CENA", Value::Numeric(7, 15, 3)}}}});

    std::vector<FieldSpec> stanovi = FindTable("Stanovi")->fields;
    // Renaming the owner field makes NeedsRebuild answer true, and the new VLASNIK field gets no
    // value from it.
    stanovi[4].name = "Vlasnk";
    std::vector<Rec> apartments;
    for (int i = 1; i <= 5; ++i)
      apartments.push_back({{{"SKUPSTAN", Value::Character("001")}, {"BROJ", Value::Numeric(i, 3, 0)},
                             {"VLASNK", Value::Character("Owner " + std::to_string(i))},
                             {"KVADRATURA", Value::Numeric(40.25 + i, 6, 2)}},
                            i == 3});
    test::MakeTable("Data/Stanovi.dbf", stanovi, apartments);

    std::vector<FieldSpec> izn = FindTable("ZaduzIzn")->fields;
    // The amount field is narrower than defined (12.2), which forces a rebuild.
    izn[9] = {"Iznos", "N", 12, 2};
    test::MakeTable("Data/ZaduzIzn.dbf", izn,
                    {{{{"GODINA", Value::Character("2018")}, {"IZNOS", Value::Numeric(123.45, 12, 2)},
                       {"PNB", Value::Character("97-001")}}},
                     {{{"GODINA", Value::Character("2017")}, {"IZNOS", Value::Numeric(-5, 12, 2)}}, true}});

    test::MakeTable("Data/SkupStan.dbf", FindTable("SkupStan")->fields,
                    {{{{"SIFRA", Value::Character("001")}, {"IZDAJERN", Value::Logical(true)}}}});
    // SetDecimals writes the decimals straight into the header because the table is made from its
    // own definition; the rule ignores them for a logical field, so no rebuild follows.
    SetDecimals("Data/SkupStan.dbf", 5, 2);  // IzdajeRn L 1 with 2 decimals

    std::vector<FieldSpec> firma = FindTable("Firma")->fields;
    firma.push_back({"Napomena", "C", 10, 0});
    test::MakeTable("Data/Firma.dbf", firma, {{{{"NAZIV", Value::Character("Firma")},
                                               {"NAPOMENA", Value::Character("extra")}}}});

    // Index files of a table that will be migrated and of one that will not.
    test::WriteBytes("Data/NTX/Stanovi1.ntx", "old index");
    test::WriteBytes("Data/NTX/SkupStan.ntx", "kept index");
    old_ = test::Snapshot("Data");
  }

  // Sets the decimals byte of field `field` (0-based) in a table file.
  static void SetDecimals(const std::string& path, int field, int dec) {
    std::string b = ReadBytes(path);
    b[32 + 32 * field + 17] = static_cast<char>(dec);
    test::WriteBytes(path, b);
  }

  // Every record of the older tables, with its values, is in the new ones.
  void ExpectNothingLost() {
    test::TableContents us = ReadTable("Data/Usluge.dbf");
    EXPECT_EQ(Describe(us.fields), Describe(FindTable("Usluge")->fields));
    ASSERT_EQ(us.recs.size(), 3u);
    EXPECT_EQ(us.Get(0, "NAZIV").AsString().substr(0, 10), "Odr\x9e" "avanje");
    EXPECT_DOUBLE_EQ(us.Get(0, "CENA").AsNumber(), 12.5);
    EXPECT_TRUE(us.Get(0, "POKVADRATU").AsLogical());
    EXPECT_EQ(us.Get(0, "DATKRE").AsDate(), runtime::DateFromYmd(2017, 6, 1));
    EXPECT_DOUBLE_EQ(us.Get(0, "STOPAPDV").AsNumber(), 0) << "the new field is empty";
    EXPECT_EQ(us.recs[0].deleted, false);
    EXPECT_EQ(us.recs[1].deleted, true) << "the deleted mark is carried";
    EXPECT_EQ(us.Get(1, "NAZIV").AsString().substr(0, 5), "Stara");
    EXPECT_DOUBLE_EQ(us.Get(2, "CENA").AsNumber(), 7);

    test::TableContents st = ReadTable("Data/Stanovi.dbf");
    EXPECT_EQ(Describe(st.fields), Describe(FindTable("Stanovi")->fields));
    ASSERT_EQ(st.recs.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_DOUBLE_EQ(st.Get(i, "BROJ").AsNumber(), static_cast<double>(i + 1));
      // Apartment i (1-based) was written with 40.25 + i, so 0-based index i holds 41.25 + i.
      EXPECT_DOUBLE_EQ(st.Get(i, "KVADRATURA").AsNumber(), 41.25 + static_cast<double>(i));
      EXPECT_EQ(st.Get(i, "VLASNIK").AsString(), std::string(50, ' ')) << "a renamed field comes out empty";
      // The third apartment (i == 3 when built) was the deleted one, which is index 2 here.
      EXPECT_EQ(st.recs[i].deleted, i == 2);
    }

    test::TableContents iz = ReadTable("Data/ZaduzIzn.dbf");
    EXPECT_EQ(Describe(iz.fields), Describe(FindTable("ZaduzIzn")->fields));
    ASSERT_EQ(iz.recs.size(), 2u);
    EXPECT_DOUBLE_EQ(iz.Get(0, "IZNOS").AsNumber(), 123.45);
    EXPECT_EQ(iz.Get(0, "PNB").AsString().substr(0, 6), "97-001");
    EXPECT_DOUBLE_EQ(iz.Get(1, "IZNOS").AsNumber(), -5);
    EXPECT_TRUE(iz.recs[1].deleted);
  }

  std::map<std::string, std::string> old_;
};

TEST_F(MigrationTest, OlderTablesAreMigratedWithBackups) {
  // Usluge, Stanovi and ZaduzIzn need a rebuild; SkupStan and Firma do not.
  ASSERT_EQ(DBINIT(9, "1"), DbInitStatus::kReady);
  ExpectNothingLost();
  auto now = test::Snapshot("Data");
  // Not migrated: the logical with decimals, the extra trailing field.
  EXPECT_EQ(now["SkupStan.dbf"], old_["SkupStan.dbf"]);
  EXPECT_EQ(now["Firma.dbf"], old_["Firma.dbf"]);
  EXPECT_EQ(ReadTable("Data/Firma.dbf").fields.back().name, "NAPOMENA");
  // One backup per migrated table, the old file as it was.
  std::vector<std::string> undo = test::Names("Data/Undo");
  EXPECT_EQ(undo, (std::vector<std::string>{"Stanovi_v1706_backup_dbf", "Usluge_v1706_backup_dbf",
                                             "ZaduzIzn_v1706_backup_dbf"}));
  EXPECT_EQ(now["Undo/Usluge_v1706_backup_dbf"], old_["Usluge.dbf"]);
  EXPECT_EQ(now["Undo/Stanovi_v1706_backup_dbf"], old_["Stanovi.dbf"]);
  EXPECT_EQ(now["Undo/ZaduzIzn_v1706_backup_dbf"], old_["ZaduzIzn.dbf"]);
  // The migrated table's index is gone, the other one stays.
  EXPECT_FALSE(storage::FileExists("Data/NTX/Stanovi1.ntx"));
  EXPECT_TRUE(storage::FileExists("Data/NTX/SkupStan.ntx"));
  EXPECT_TRUE(Temporaries().empty());
  ExpectTemplates("Data/PrintReport.dbf");
  // The whole check shows one wait window, not one per table, and closes it.
  EXPECT_EQ(waits, std::vector<std::string>{"Provera strukture baza podataka. Molim sa\xe8" "ekajte..."});
  EXPECT_EQ(open_waits, 0);
  EXPECT_TRUE(errors.errors.empty());

  auto first = test::Snapshot(".");
  // The migrated tables now match their definitions, so a second mode 9 run writes nothing.
  ASSERT_EQ(DBINIT(9, "2"), DbInitStatus::kReady);
  EXPECT_EQ(test::Snapshot("."), first) << "a second check finds nothing to do";
}

TEST_F(MigrationTest, LostVersionNamesBackupsWithZeros) {
  // Version "0.00" becomes the digits "000" in the backup names.
  InstallHooks("0.00");
  ASSERT_EQ(DBINIT(9, "1"), DbInitStatus::kReady);
  EXPECT_TRUE(storage::FileExists("Data/Undo/Usluge_v000_backup_dbf"));
  ExpectNothingLost();
}

TEST_F(MigrationTest, TableHeldByAnotherCopyStopsTheMigration) {
  // Another process keeps Stanovi open shared. The migration needs it alone, so it stops there
  // with kNotReady. Usluge, which is handled earlier, is already migrated; Stanovi and the tables
  // after it are untouched.
  auto holder = test::HoldShared("Data/Stanovi.dbf");
  EXPECT_EQ(DBINIT(9, "1"), DbInitStatus::kNotReady);
  auto now = test::Snapshot("Data");
  // Usluge comes before Stanovi and is migrated; Stanovi and every table
  // after it keep their old structure and bytes.
  EXPECT_EQ(Describe(ReadTable("Data/Usluge.dbf").fields), Describe(FindTable("Usluge")->fields));
  EXPECT_EQ(now["Stanovi.dbf"], old_["Stanovi.dbf"]);
  EXPECT_EQ(now["ZaduzIzn.dbf"], old_["ZaduzIzn.dbf"]);
  EXPECT_FALSE(storage::FileExists("Data/Undo/Stanovi_v1706_backup_dbf"));
  EXPECT_TRUE(storage::FileExists("Data/NTX/Stanovi1.ntx"));
  EXPECT_TRUE(Temporaries().empty());
  EXPECT_EQ(open_waits, 0);
  EXPECT_TRUE(errors.errors.empty()) << "a refused exclusive open is an outcome, not an error";

  holder->Send('q');
  EXPECT_EQ(holder->Wait(), 0);
  // Once the holder quits, a new run finishes the rest and loses nothing.
  ASSERT_EQ(DBINIT(9, "2"), DbInitStatus::kReady);
  ExpectNothingLost();
}

// A copy that dies at a point of the migration of Stanovi.
struct KillPoint {
  const char* name;
  MigrationPoint point;
  uint32_t n;  // for kRecordCopied: after this many records
};

class KilledMigrationTest : public MigrationTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledMigrationTest, NextStartCompletesItWithNothingLost) {
  const KillPoint kp = GetParam();
  // The child runs a mode 9 DBINIT whose migration hook, on reaching the chosen point for Stanovi,
  // reports 'k' and then blocks. The kill thus lands exactly at that point and not after it.
  test::Child child([kp](test::Child& self) {
    DatabaseHooks h;
    h.stored_version = [] { return std::string("17.06"); };
    h.on_migration = [&self, kp](MigrationPoint p, const std::string& table, uint32_t n) {
      if (table == "Stanovi" && p == kp.point && (p != MigrationPoint::kRecordCopied || n == kp.n)) {
        self.Send('k');
        for (;;) ::pause();
      }
    };
    SetDatabaseHooks(std::move(h));
    return DBINIT(9, "1") == DbInitStatus::kReady ? 0 : 1;
  });
  ASSERT_EQ(child.Receive(), 'k') << "the child reached the point";
  child.Kill();
  // The parent expects 128 + SIGKILL, the status for a child ended by the kill rather than by its
  // own return.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);

  // Until the rename the old table is untouched; after it, the new one is
  // complete.
  test::TableContents st = ReadTable("Data/Stanovi.dbf");
  EXPECT_EQ(st.recs.size(), 5u);
  // Before kSwapped the old Stanovi file is still in place byte for byte; after the swap the new
  // one is readable with all five records.
  if (kp.point != MigrationPoint::kSwapped) {
    EXPECT_EQ(ReadBytes("Data/Stanovi.dbf"), old_["Stanovi.dbf"]);
  }

  // The next start completes the migration, the backup equals the old table, and the killed copy's
  // ".new" file is removed.
  ASSERT_EQ(DBINIT(9, "2"), DbInitStatus::kReady);
  ExpectNothingLost();
  EXPECT_EQ(ReadBytes("Data/Undo/Stanovi_v1706_backup_dbf"), old_["Stanovi.dbf"]);
  EXPECT_TRUE(Temporaries().empty()) << "what the killed copy left is removed";
}

// Each instance is named after its KillPoint, so a failure shows the point.
INSTANTIATE_TEST_SUITE_P(
    Points, KilledMigrationTest,
    ::testing::Values(KillPoint{"AfterTwoRecords", MigrationPoint::kRecordCopied, 2},
                      KillPoint{"Built", MigrationPoint::kBuilt, 0},
                      KillPoint{"Verified", MigrationPoint::kVerified, 0},
                      KillPoint{"BackedUp", MigrationPoint::kBackedUp, 0},
                      KillPoint{"Swapped", MigrationPoint::kSwapped, 0}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the template table

// Runs DBINIT(mode) in a child that dies after writing 100 template rows.
void KillDuringTemplates(int mode) {
  // The child calls DBINIT(mode) and its template hook blocks after the 100th row is copied, so
  // the kill leaves the table half-filled.
  test::Child child([mode](test::Child& self) {
    DatabaseHooks h;
    h.stored_version = [] { return std::string("17.06"); };
    h.on_templates = [&self](MigrationPoint p, uint32_t n) {
      if (p == MigrationPoint::kRecordCopied && n == 100) {
        self.Send('k');
        for (;;) ::pause();
      }
    };
    SetDatabaseHooks(std::move(h));
    return DBINIT(mode, "1") == DbInitStatus::kReady ? 0 : 1;
  });
  ASSERT_EQ(child.Receive(), 'k');
  child.Kill();
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
}

// A first fill that dies midway publishes nothing; the next start builds the template table whole.
TEST_F(DatabaseTest, InterruptedFirstFillLeavesNoTemplateTable) {
  KillDuringTemplates(0);
  EXPECT_FALSE(storage::FileExists("Data/PrintReport.dbf")) << "never published half-filled";
  ASSERT_EQ(DBINIT(0, "2"), DbInitStatus::kReady);
  ExpectTemplates("Data/PrintReport.dbf");
}

// In mode 9 the template table is refilled, and a refill cut short leaves the old two-row table
// byte for byte.
TEST_F(DatabaseTest, InterruptedRefillKeepsTheOldTemplates) {
  ASSERT_TRUE(MakeFolder("Data"));
  test::MakeTable("Data/PrintReport.dbf", FindTable("PrintReport")->fields,
                  {{{{"RID", Value::Character("old")}}}, {{{"RID", Value::Character("old2")}}}});
  std::string old = ReadBytes("Data/PrintReport.dbf");
  KillDuringTemplates(9);
  EXPECT_EQ(ReadBytes("Data/PrintReport.dbf"), old);
  ASSERT_EQ(DBINIT(9, "2"), DbInitStatus::kReady);
  ExpectTemplates("Data/PrintReport.dbf");
  EXPECT_TRUE(Temporaries().empty());
}

// ---------------------------------------------------------------- opening for a window

// Header fields of an index file.
struct NtxHeader {
  // The 16-bit flags word, the key expression and the stored for condition of an index file.
  int flags;
  std::string key;
  std::string for_text;
};

// Files shorter than 1024 bytes give flags -1 with empty texts. Otherwise the flags are read
// little-endian from bytes 0 and 1, and each text runs up to its first NUL from offset 22 and 282.
NtxHeader ReadNtxHeader(const std::string& path) {
  std::string b = ReadBytes(path);
  NtxHeader h{-1, "", ""};
  if (b.size() < 1024) return h;
  h.flags = static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8;
  h.key = std::string(b.c_str() + 22);
  h.for_text = std::string(b.c_str() + 282);
  return h;
}

class OpenTest : public DatabaseTest {
 protected:
  // Replaces the empty Stanovi made by DBINIT with four apartments numbered 10, 2, 7 and 1. Number
  // 7 is deleted, and the second owner is lower-case "ana" to test the upper() key.
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_EQ(DBINIT(0, "1"), DbInitStatus::kReady);
    std::vector<Rec> recs;
    int numbers[] = {10, 2, 7, 1};
    for (int i = 0; i < 4; ++i)
      recs.push_back({{{"SKUPSTAN", Value::Character("001")}, {"BROJ", Value::Numeric(numbers[i], 3, 0)},
                       {"VLASNIK", Value::Character(i == 1 ? "ana" : "Zoran")}},
                      numbers[i] == 7});
    std::remove("Data/Stanovi.dbf");
    test::MakeTable("Data/Stanovi.dbf", FindTable("Stanovi")->fields, recs);
  }
};

TEST_F(OpenTest, OpenBuildsMissingIndexesWithoutDeletedRecordsAndNoStoredCondition) {
  // The prefix "ss" plus the table name gives the alias. Both of the table's missing index files
  // are built, one wait window each.
  DBOPEN("ss", "Stanovi");
  ASSERT_EQ(storage::ALIAS(), "ssStanovi");
  EXPECT_EQ(waits.size(), 2u) << "one wait window per index file built";
  EXPECT_EQ(open_waits, 0);
  for (const IndexDef& idx : FindTable("Stanovi")->indexes) {
    SCOPED_TRACE(idx.file);
    NtxHeader h = ReadNtxHeader(idx.file);
    EXPECT_EQ(h.flags, 0x0007);
    EXPECT_EQ(h.key, idx.key);
    // Deleted records are left out of the build, yet no for condition is stored in the file.
    EXPECT_EQ(h.for_text, "");
  }
  // Both orders attached, the first controlling; the deleted record is left
  // out; strzero sorts 2 before 10.
  EXPECT_EQ(storage::ORDNUMBER(), 1);
  EXPECT_EQ(storage::ORDKEY(), "SkupStan+strzero(Broj,3)+upper(Slovo)+PVID");
  EXPECT_EQ(storage::ORDKEY(Value::Numeric(2)), "upper(Vlasnik)");
  EXPECT_EQ(storage::ORDKEYCOUNT(), 3u);
  std::vector<double> order;
  // With DELETED off the walk still skips apartment 7, so the order itself lacks it. FIELDGET(2)
  // is Broj, and strzero makes the keys "001", "002" and "010", which sort numerically.
  storage::SET(storage::kSetDeleted, Value::Logical(false));
  for (storage::DBGOTOP(); !storage::EOF_(); storage::DBSKIP()) order.push_back(storage::FIELDGET(2).AsNumber());
  EXPECT_EQ(order, (std::vector<double>{1, 2, 10}));

  // Open already: nothing happens. Another window's alias: no rebuild.
  int area = storage::WS().current_number();
  waits.clear();
  DBOPEN("ss", "Stanovi");
  EXPECT_EQ(storage::WS().current_number(), area);
  DBOPEN("st", "Stanovi");
  EXPECT_EQ(storage::ALIAS(), "stStanovi");
  EXPECT_NE(storage::WS().current_number(), area);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(storage::ORDKEYCOUNT(), 3u);
  EXPECT_TRUE(errors.errors.empty());
}

TEST_F(OpenTest, ForcedRebuildAndOrderLists) {
  // With an empty prefix and an alias given, the alias is used as it stands.
  DBOPEN("", "Stanovi", "MyAlias");
  ASSERT_EQ(storage::ALIAS(), "MyAlias");
  // A record deleted after the build stays in the open index until the
  // file is built again.
  storage::DBGOTOP();
  ASSERT_TRUE(storage::DBRLOCK());
  storage::DBDELETE();
  storage::DBUNLOCK();
  EXPECT_EQ(storage::ORDKEYCOUNT(), 3u);
  waits.clear();
  DBORDCREATE("", "Stanovi", /*force=*/true, "MyAlias");
  EXPECT_EQ(waits.size(), 2u);
  EXPECT_EQ(DBORDADD("", "Stanovi", "MyAlias"), 2);
  EXPECT_EQ(storage::ORDKEYCOUNT(), 2u);
  EXPECT_EQ(ReadNtxHeader("Data/NTX/Stanovi2.ntx").flags, 0x0007);

  // Firma has no index definitions, so nothing is attached and no order controls the area.
  DBOPEN("", "Firma");
  EXPECT_EQ(storage::ALIAS(), "Firma");
  EXPECT_EQ(DBORDADD("", "Firma"), 0);
  EXPECT_EQ(storage::ORDNUMBER(), 0);
  DBOPEN("up", "Uplate");
  EXPECT_EQ(DBORDADD("up", "Uplate"), 2);
  // Only the tables opened here with index definitions, Stanovi and Uplate, leave files in
  // Data/NTX.
  EXPECT_EQ(test::Names("Data/NTX"), (std::vector<std::string>{"Stanovi1.ntx", "Stanovi2.ntx", "Uplate1.ntx",
                                                                "Uplate2.ntx"}));
}

TEST_F(OpenTest, AnotherStationBuildingTheSameIndexMeanwhileIsWaitedFor) {
  // Two stations open a table whose index file is missing at the same
  // moment. The other one (a second work area) holds the file lock; while
  // this one waits for it, the other builds the file and keeps it open.
  // This one then finds the file made and attaches it: no create error,
  // one build.
  ASSERT_TRUE(storage::DBUSEAREA(true, "DbfNtx", "Data/Usluge", "other", /*shared=*/true, false));
  ASSERT_TRUE(storage::FLOCK());
  bool built = false;
  storage::SetIdleCallback([&] {
    if (built) return;
    built = true;
    int area = storage::WS().current_number();
    storage::DBSELECTAREA("other");
    DBORDCREATE("", "Usluge", false, "other");
    DBORDADD("", "Usluge", "other");
    storage::DBUNLOCK();
    storage::DBSELECTAREA(area);
  });
  waits.clear();
  DBOPEN("us", "Usluge");
  storage::SetIdleCallback(nullptr);
  EXPECT_TRUE(built);
  EXPECT_TRUE(errors.errors.empty()) << errors.errors.front().description;
  EXPECT_EQ(storage::ALIAS(), "usUsluge");
  EXPECT_EQ(storage::ORDKEY(), "Sifra");
  // The one wait window is the build done by "other"; DBOPEN finds the file made and attaches it
  // without building.
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(test::Names("Data/NTX"), (std::vector<std::string>{"Usluge.ntx"}));
}

TEST_F(OpenTest, AnIndexBuildCutShortByAnErrorGivesTheFileLockBack) {
  // The index folder cannot take files; the user ends the failed create.
  test::fs::remove_all("Data/NTX");
  std::ofstream("Data/NTX") << "not a folder";
  {
    runtime::ScopedErrorHandler abort([](runtime::Error&) { return runtime::ErrorAction::kAbort; });
    EXPECT_THROW(DBOPEN("us", "Usluge"), runtime::FatalError);
  }
  // The work area still exists after the abort; its table must have given the file lock back.
  storage::WorkArea* wa = storage::WS().FindAlias("usUsluge");
  ASSERT_NE(wa, nullptr);
  EXPECT_FALSE(wa->table().file_locked()) << "another station could never lock the table again";
}

// ---------------------------------------------------------------- removing index files

TEST_F(DatabaseTest, RemovesTemporaryOrAllIndexFilesExceptHeldOnes) {
  ASSERT_TRUE(MakeFolder("Data"));
  ASSERT_TRUE(MakeFolder("Data/NTX"));
  for (const char* n : {"Stanovi1.ntx", "Uplate1.NTX", "_tmp_1_stStanovi.ntx", "_tmp_2_x.ntx", "_TMP_3_y.ntx",
                        "notes.txt"})
    test::WriteBytes(std::string("Data/NTX/") + n, "x");
  auto held_tmp = test::HoldFile("Data/NTX/_tmp_2_x.ntx");
  auto held = test::HoldFile("Data/NTX/Uplate1.NTX");

  // all=false removes only names beginning with "_tmp_" in any case: two removed, and the held
  // _tmp_2_x.ntx is counted in use. The other index files and notes.txt stay.
  RemovedFiles r = RemoveIndexFiles(/*all=*/false);
  EXPECT_EQ(r.removed, 2);
  EXPECT_EQ(r.in_use, 1);
  EXPECT_EQ(test::Names("Data/NTX"),
            (std::vector<std::string>{"Stanovi1.ntx", "Uplate1.NTX", "_tmp_2_x.ntx", "notes.txt"}));

  // all=true removes every file whose extension is ".ntx" in any case, but not notes.txt.
  // Stanovi1.ntx goes, while the two held files count as in use.
  r = RemoveIndexFiles(/*all=*/true);
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(r.in_use, 2);
  EXPECT_EQ(test::Names("Data/NTX"), (std::vector<std::string>{"Uplate1.NTX", "_tmp_2_x.ntx", "notes.txt"}));
}

}  // namespace
}  // namespace tornel::data
