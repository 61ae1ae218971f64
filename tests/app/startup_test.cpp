/*
 * Tests the start and end of a run: BeginRun's settings and hooks, the archive reminder
 * PROVERAARHIVE, the folder checks of DBINIT, the version check PROVERAVERZIJE with its table
 * migration and backups in Data/Undo, and EndRun and QUIT, which close tables and delete index
 * files. The settings file and Data are read relative to one temporary folder. SetUp closes all
 * tables and runs BeginRun. TearDown undoes the global settings, hooks and dialog service that the
 * tests change. Other processes (dt::HoldFile, dt::HoldShared, dt::Child) keep files open or die
 * part way through, so sharing and crash recovery are tested for real.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/errorsys.h"
#include "app/ini.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "app_test_util.h"
#include "data/database.h"
#include "data/db_test_util.h"
#include "data/files.h"
#include "data/schema.h"
#include "runtime/date.h"
#include "storage/rdd.h"
#include "ui/dialogs.h"
#include "ui/headless/headless.h"

namespace tornel::app {
namespace {

namespace dt = tornel::data::test;
using runtime::Value;
using ui::MsgKind;
using ui::ShownDialog;

// The program file and the working folder are one temporary folder; the
// scripted dialogs answer and record.
class StartupTest : public ::testing::Test {
 protected:
  // program_ is built from wf_.path(). Members are initialised in declaration order, so wf_ must
  // stay declared above program_.
  StartupTest() : program_(wf_.path() + "/tornel") {}
  void SetUp() override {
    old_dialogs_ = ui::SetDialogs(&dialogs_);
    // Tables left open by an earlier test are closed before BeginRun sets up this run.
    storage::DBCLOSEALL();
    BeginRun();
  }
  void TearDown() override {
    storage::DBCLOSEALL();
    // BeginRun turns SET DELETED on, so it is turned off here. The hooks are cleared so none of
    // them keep referring to this fixture's dialogs once it is gone.
    storage::SET(storage::kSetDeleted, Value::Logical(false));
    data::SetDatabaseHooks({});
    ui::SetDialogs(old_dialogs_);
  }

  std::string Ini() { return test::ReadBytes(IniFile()); }
  std::string IniValue(const std::string& section, const std::string& key) {
    return READINI(section, key, Value::Character("<none>")).AsString();
  }
  // Day(0) is today's date text and Day(30) the date 30 days earlier, in the program's date
  // format.
  static std::string Day(int days_ago) { return runtime::FormatDate(runtime::Today() - days_ago); }

  dt::WorkingFolder wf_;
  test::ScopedProgramFile program_;
  dt::DefaultingHandler errors_;
  ui::ScriptedDialogs dialogs_;
  ui::DialogService* old_dialogs_ = nullptr;
};

// Flattens each box to one line, so a mismatch shows as a readable text diff instead of a struct
// comparison.
std::string Texts(const std::vector<ShownDialog>& shown) {
  std::string out;
  for (const ShownDialog& d : shown) out += d.what + "(" + std::to_string(d.kind) + "): " + d.text + "\n";
  return out;
}

// ---------------------------------------------------------------- run-time settings

TEST_F(StartupTest, BeginRunHidesDeletedRecordsAndSetsGlobalsAndHooks) {
  storage::SET(storage::kSetDeleted, Value::Logical(false));
  G().cuniqid.clear();
  BeginRun();
  EXPECT_TRUE(storage::SET(storage::kSetDeleted).AsLogical());
  EXPECT_FALSE(G().cuniqid.empty());
  EXPECT_EQ(G().atipugovora.size(), 5u);
  EXPECT_STREQ(kDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(kEpoch, 2000);
  EXPECT_EQ(runtime::FormatDate(runtime::DateFromYmd(2018, 7, 1)), "01.07.2018");
  bool ok = false;
  // A two-digit year is read against kEpoch, so "18" becomes 2018.
  EXPECT_EQ(runtime::ParseDate("01.07.18", &ok, kEpoch), runtime::DateFromYmd(2018, 7, 1));

  // The hooks read the stored version and show the wait window.
  EXPECT_EQ(data::Hooks().stored_version(), "0.00");
  WRITEINI("Program", "Verzija", Value::Character("17.06"));
  EXPECT_EQ(data::Hooks().stored_version(), "17.06");
  int h = data::Hooks().show_wait("wait");
  EXPECT_EQ(dialogs_.open_waits(), 1);
  data::Hooks().close_wait(h);
  EXPECT_EQ(dialogs_.open_waits(), 0);
}

// ---------------------------------------------------------------- PROVERAARHIVE

TEST_F(StartupTest, ArchiveReminder) {
  const std::string warn30 = "Program nema evidenciju da je uradjena arhiva u periodu kra\xe6" "em od 30 dan(a).";
  const std::string ask_program = "Da li koristite opciju u programu za arhiviranje podataka?";
  const std::string ask_external = "Da li koristite eksterni arhiver za arhiviranje podataka?";
  const std::string external_ok =
      "Program \xe6" "e evidentirati da je uradjena arhiva eksternim arhiverom i\r\n"
      "ponovo Vas upozoriti za slede\xe6" "e arhiviranje podataka za 30 dan(a).";
  const std::string recommend =
      "Preporu\xe8ujemo Vam da redovno radite arhivu (kroz program ili eksternim arhiverom)\r\n"
      "jer se programski podaci nalaze isklju\xe8ivo na va\x9a" "em ra\xe8unaru i bez arhive\r\n"
      "rizikujete gubitak podataka u slu\xe8" "aju kvara na ra\xe8unaru ili na operativnom sistemu.";
  const int kWarn = 1, kInfo = 0, kAsk = 3;
  struct Case {
    const char* what;
    std::string ini;  // section Arhiva, lines "Key=value"
    std::vector<int> answers;  // every waiting box takes one: the first warning's OK too
    std::vector<ShownDialog> shown;
    std::string datum, external, count;  // afterwards; "<none>" when absent
  } cases[] = {
      {"first start: today recorded without a message", "", {}, {}, Day(0), "<none>", "<none>"},
      {"archive within the period", "Datum=" + Day(10), {}, {}, Day(10), "<none>", "<none>"},
      {"exactly the period is not overdue", "Datum=" + Day(30), {}, {}, Day(30), "<none>", "<none>"},
      {"a later external archive counts", "Datum=" + Day(100) + "\r\nDatumExterneArhive=" + Day(5), {}, {},
       Day(100), Day(5), "<none>"},
      {"overdue, the program's archive is used",
       "Datum=" + Day(31),
       {ui::kResultOk, ui::kResultYes, ui::kResultOk},
       {{"MessageDlg", warn30, kWarn}, {"MessageDlg", ask_program, kAsk}, {"MessageDlg", recommend, kWarn}},
       Day(31), "<none>", "1"},
      {"overdue, an external archiver is used",
       "Datum=" + Day(40) + "\r\nBrojUpozorenja=4",
       {ui::kResultOk, ui::kResultNo, ui::kResultYes, ui::kResultOk},
       {{"MessageDlg", warn30, kWarn},
        {"MessageDlg", ask_program, kAsk},
        {"MessageDlg", ask_external, kAsk},
        {"MessageDlg", external_ok, kInfo}},
       Day(40), Day(0), "0"},
      {"overdue, no archive at all",
       "Datum=" + Day(40) + "\r\nBrojUpozorenja=4",
       {ui::kResultOk, ui::kResultNo, ui::kResultNo, ui::kResultOk},
       {{"MessageDlg", warn30, kWarn},
        {"MessageDlg", ask_program, kAsk},
        {"MessageDlg", ask_external, kAsk},
        {"MessageDlg", recommend, kWarn}},
       Day(40), "<none>", "5"},
      {"own period",
       "Podsetnik-dana=5\r\nDatum=" + Day(6),
       {ui::kResultOk, ui::kResultYes, ui::kResultOk},
       {{"MessageDlg", "Program nema evidenciju da je uradjena arhiva u periodu kra\xe6" "em od 5 dan(a).", kWarn},
        {"MessageDlg", ask_program, kAsk},
        {"MessageDlg", recommend, kWarn}},
       Day(6), "<none>", "1"},
  };
  // The reminder period is 30 days unless Podsetnik-dana sets it. Datum exactly 30 days back is
  // not overdue, but 31 is, and a newer DatumExterneArhive counts as the last archive. When
  // overdue, a "Yes" to the first question keeps Datum and adds 1 to BrojUpozorenja. An external
  // archive records today and resets the count to 0, and two "No" answers raise it from 4 to 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(IniFile().c_str());
    // An empty ini in a case means no settings file at all, which is the first start.
    if (!c.ini.empty()) test::WriteBytes(IniFile(), "[Arhiva]\r\n" + c.ini + "\r\n");
    dialogs_.clear();
    for (int a : c.answers) dialogs_.QueueResult(a);
    PROVERAARHIVE();
    EXPECT_EQ(Texts(dialogs_.shown()), Texts(c.shown));
    // Every queued answer has been taken, so exactly the expected number of boxes waited for a
    // reply.
    EXPECT_EQ(dialogs_.pending_answers(), 0u);
    EXPECT_EQ(IniValue("Arhiva", "Datum"), c.datum);
    EXPECT_EQ(IniValue("Arhiva", "DatumExterneArhive"), c.external);
    EXPECT_EQ(IniValue("Arhiva", "BrojUpozorenja"), c.count);
  }
}

// ---------------------------------------------------------------- DBINIT messages

TEST_F(StartupTest, DatabaseFolderMessagesEndTheProgram) {
  const std::string folder = "(" + wf_.path() + ")";
  const std::string head = "PA\x8eNJA: Program ne mo\x9e" "e da radi u teku\xe6" "em folderu !!!\r\n" + folder +
                           "\r\n\r\nUpis programskih podataka u ovaj folder nije odobren\r\n"
                           "od strane Windows operativnog sistema.\r\n\r\n";
  {
    SCOPED_TRACE("no Data folder");
    // A plain file named Data occupies the folder name, which gives kNoDataFolder.
    test::WriteBytes("Data", "a file");
    StartupResult r = DBINIT(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, data::DbInitStatus::kNoDataFolder);
    EXPECT_EQ(r.message, head + "Uradite novu instalaciju programa u predefinisani folder.");
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].text, r.message);
    EXPECT_EQ(dialogs_.shown()[0].kind, static_cast<int>(MsgKind::kWarning));
    // Removed so the next blocks can create the Data folder.
    std::remove("Data");
  }
  {
    SCOPED_TRACE("no write access");
    dialogs_.clear();
    G().cuniqid = "4242";
    // With cuniqid 4242, a folder already holding the name "access_4242.tmp" makes DBINIT's write
    // check fail.
    ASSERT_TRUE(data::MakeFolder("access_4242.tmp"));
    StartupResult r = DBINIT(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, data::DbInitStatus::kNoWriteAccess);
    EXPECT_EQ(r.message, head +
                             "Premestite program i podatke u drugi folder u kojem imate\r\n"
                             "odobrena sva prava pristupa i pisanja.");
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].text, r.message);
  }
  {
    SCOPED_TRACE("ready");
    dialogs_.clear();
    // A new cuniqid gives a name that is not taken, so the check passes and no box is shown.
    G().cuniqid = "4243";
    StartupResult r = DBINIT(0);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.message.empty());
    EXPECT_TRUE(dialogs_.shown().empty());
  }
}

// ---------------------------------------------------------------- PROVERAVERZIJE

const char kFirstStart[] =
    "PRVI PUT POKRE\xc6" "ETE NOVU VERZIJU PROGRAMA!\r\n"
    "Program mora da izvr\x9ai proveru strukture baza podataka.\r\n"
    "Pre nego \x9ato nastavite OBEZBEDITE da se svi korisnici\r\n"
    "odjave iz programa, u suprotnom \xe6" "e se ova procedura\r\n"
    "automatski prekinuti, a kori\x9a\xe6" "enje programa ne\xe6" "e biti\r\n"
    "mogu\xe6" "e dok se procedura uspe\x9ano ne zavr\x9ai.";

// An older Data folder: Usluge without its last-but-five field, Stanovi
// with five apartments (one deleted), and index files of both.
class VersionCheckTest : public StartupTest {
 protected:
  // Stanovi loses its last field and Usluge loses the field at index 4, so both differ from the
  // current schema. The stored version is set older than the program's, and old_ keeps the
  // original bytes for the backup and rollback checks.
  void SetUp() override {
    StartupTest::SetUp();
    ASSERT_TRUE(data::MakeFolder("Data"));
    ASSERT_TRUE(data::MakeFolder("Data/NTX"));
    std::vector<storage::FieldSpec> usluge = data::FindTable("Usluge")->fields;
    usluge.erase(usluge.begin() + 4);
    dt::MakeTable("Data/Usluge.dbf", usluge, {{{{"SIFRA", Value::Character("001")}}}});
    std::vector<storage::FieldSpec> stanovi = data::FindTable("Stanovi")->fields;
    stanovi.pop_back();  // VreDel added by this version
    std::vector<dt::Rec> recs;
    for (int i = 1; i <= 5; ++i)
      recs.push_back({{{"BROJ", Value::Numeric(i, 3, 0)}, {"VLASNIK", Value::Character("V" + std::to_string(i))}},
                      i == 2});
    dt::MakeTable("Data/Stanovi.dbf", stanovi, recs);
    for (const char* n : {"Usluge.ntx", "Stanovi1.ntx", "Stanovi2.ntx", "_tmp_1_x.ntx"})
      test::WriteBytes(std::string("Data/NTX/") + n, "index");
    WRITEINI("Program", "Verzija", Value::Character("17.06"));
    old_ = dt::Snapshot("Data");
  }

  // The migrated Stanovi must have the current fields and keep all five records with their deleted
  // flags. VLASNIK is compared by its first two bytes because the field may come back padded. The
  // backups are named with the stored version's digits, so "17.06" gives "1706" and "0.00" gives
  // "000".
  void ExpectMigrated(const std::string& digits) {
    dt::TableContents st = dt::ReadTable("Data/Stanovi.dbf");
    EXPECT_EQ(dt::Describe(st.fields), dt::Describe(data::FindTable("Stanovi")->fields));
    ASSERT_EQ(st.recs.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(st.Get(i, "VLASNIK").AsString().substr(0, 2), "V" + std::to_string(i + 1));
      EXPECT_EQ(st.recs[i].deleted, i == 1);
    }
    EXPECT_EQ(dt::ReadBytes("Data/Undo/Stanovi_v" + digits + "_backup_dbf"), old_["Stanovi.dbf"]);
    EXPECT_EQ(dt::ReadBytes("Data/Undo/Usluge_v" + digits + "_backup_dbf"), old_["Usluge.dbf"]);
  }

  std::map<std::string, std::string> old_;
};

// With no settings file and no Data folder, the current version is written, no box is shown and no
// folder is created.
TEST_F(StartupTest, FreshInstallationRecordsTheVersionSilently) {
  StartupResult r = PROVERAVERZIJE();
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(dialogs_.shown().empty());
  EXPECT_EQ(IniValue("Program", "Verzija"), "18.07");
  EXPECT_FALSE(storage::FileExists("Data")) << "the folders come with DBINIT";
}

// When the stored version equals the program's, nothing is shown and every file stays
// byte-identical.
TEST_F(VersionCheckTest, CurrentVersionChecksNothing) {
  WRITEINI("Program", "Verzija", Value::Character("18.07"));
  EXPECT_TRUE(PROVERAVERZIJE().ok);
  EXPECT_TRUE(dialogs_.shown().empty());
  EXPECT_EQ(dt::Snapshot("Data"), old_);
}

TEST_F(VersionCheckTest, NewVersionMigratesDeletesIndexesAndRecordsTheVersion) {
  // Another process keeps this index open, so deleting it fails. The check still succeeds and
  // removes every other index.
  auto holder = dt::HoldFile("Data/NTX/_tmp_1_x.ntx");  // another copy's search index
  StartupResult r = PROVERAVERZIJE();
  ASSERT_TRUE(r.ok);
  const std::vector<ShownDialog>& shown = dialogs_.shown();
  ASSERT_EQ(shown.size(), 4u) << Texts(shown);
  EXPECT_EQ(shown[0].what, "MessageDlg");
  EXPECT_EQ(shown[0].kind, static_cast<int>(MsgKind::kWarning));
  EXPECT_EQ(shown[0].text, kFirstStart);
  EXPECT_EQ(shown[1].what, "Wait");
  EXPECT_EQ(shown[1].text, "Provera strukture baza podataka. Molim sa\xe8" "ekajte...");
  EXPECT_EQ(shown[2].what, "MsgDlg");
  EXPECT_EQ(shown[2].text, "Obnavljanje indeksnih fajlova. Molim sa\xe8" "ekajte...");
  EXPECT_EQ(shown[3].what, "MessageDlg");
  EXPECT_EQ(shown[3].kind, static_cast<int>(MsgKind::kInformation));
  EXPECT_EQ(shown[3].text, "Procedura provere strukture baza podataka je uspe\x9ano zavr\x9a" "ena");
  // Both the wait box and the modeless index message are closed by the end.
  EXPECT_EQ(dialogs_.open_waits(), 0);
  EXPECT_FALSE(dialogs_.modeless_open());

  EXPECT_EQ(IniValue("Program", "Verzija"), "18.07");
  ExpectMigrated("1706");
  EXPECT_EQ(dt::Names("Data/NTX"), std::vector<std::string>{"_tmp_1_x.ntx"}) << "only the held file is left";
  EXPECT_TRUE(errors_.errors.empty());
}

TEST_F(VersionCheckTest, LostSettingsFileRunsTheCheckWithVersionZero) {
  // Without the settings file the stored version is "0.00", so the check runs and the backups get
  // the suffix "000".
  std::remove(IniFile().c_str());
  ASSERT_TRUE(PROVERAVERZIJE().ok);
  EXPECT_EQ(IniValue("Program", "Verzija"), "18.07");
  ExpectMigrated("000");
}

TEST_F(VersionCheckTest, UnwritableSettingsFileIsToldAfterTheCheck) {
  std::remove(IniFile().c_str());
  ASSERT_TRUE(data::MakeFolder(IniFile()));  // reads as missing, refuses writes
  // The check still succeeds. Only after it does the warning about the unwritable settings file
  // come last, naming its path.
  ASSERT_TRUE(PROVERAVERZIJE().ok);
  ExpectMigrated("000");
  const std::vector<ShownDialog>& shown = dialogs_.shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().kind, static_cast<int>(MsgKind::kWarning));
  EXPECT_NE(shown.back().text.find(IniFile()), std::string::npos) << Texts(shown);
  EXPECT_NE(shown.back().text.find("ponovljena"), std::string::npos) << Texts(shown);
}

TEST_F(VersionCheckTest, AnotherCopyOnATableEndsTheProgramAndLosesNothing) {
  // A shared hold by another process on a table stops the check before anything is changed: the
  // version stays old, and the tables and index files keep their bytes.
  auto holder = dt::HoldShared("Data/Stanovi.dbf");
  StartupResult r = PROVERAVERZIJE();
  EXPECT_FALSE(r.ok);
  const std::string message =
      "UPOZORENJE: Korisnici se nisu odjavili iz programa!\r\n"
      "Procedura provere strukture baza podataka je prekinuta.";
  EXPECT_EQ(r.message, message);
  ASSERT_FALSE(dialogs_.shown().empty());
  EXPECT_EQ(dialogs_.shown().back().text, message);
  EXPECT_EQ(dialogs_.shown().back().kind, static_cast<int>(MsgKind::kWarning));
  EXPECT_EQ(IniValue("Program", "Verzija"), "17.06") << "the check runs again at the next start";
  auto now = dt::Snapshot("Data");
  EXPECT_EQ(now["Stanovi.dbf"], old_["Stanovi.dbf"]);
  EXPECT_EQ(now["NTX/Stanovi1.ntx"], "index") << "no index file deleted when the check stops";

  // 'q' makes the holder release the file and exit with status 0, after which a second run must
  // complete the whole migration.
  holder->Send('q');
  EXPECT_EQ(holder->Wait(), 0);
  dialogs_.clear();
  ASSERT_TRUE(PROVERAVERZIJE().ok);
  EXPECT_EQ(IniValue("Program", "Verzija"), "18.07");
  ExpectMigrated("1706");
}

TEST_F(VersionCheckTest, CopyKilledDuringTheMigrationIsCompletedByTheNextStart) {
  // The child process sets up its own run and hooks into the migration. After the third Stanovi
  // record is copied it signals 'k' and then blocks forever, so the parent can kill it in the
  // middle of the copy.
  dt::Child child([](dt::Child& self) {
    ui::ScriptedDialogs quiet;
    ui::SetDialogs(&quiet);
    BeginRun();
    data::DatabaseHooks h = data::Hooks();
    h.on_migration = [&self](data::MigrationPoint p, const std::string& table, uint32_t n) {
      if (table == "Stanovi" && p == data::MigrationPoint::kRecordCopied && n == 3) {
        self.Send('k');
        for (;;) ::pause();
      }
    };
    data::SetDatabaseHooks(std::move(h));
    return PROVERAVERZIJE().ok ? 0 : 1;
  });
  ASSERT_EQ(child.Receive(), 'k');
  child.Kill();
  // The child must have ended by SIGKILL and not by returning.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  EXPECT_EQ(IniValue("Program", "Verzija"), "17.06");
  // The half-done copy left the original table unchanged and the old version recorded.
  EXPECT_EQ(dt::ReadBytes("Data/Stanovi.dbf"), old_["Stanovi.dbf"]);

  ASSERT_TRUE(PROVERAVERZIJE().ok);
  EXPECT_EQ(IniValue("Program", "Verzija"), "18.07");
  ExpectMigrated("1706");
  // After the completing run, no leftover ".new" names remain in Data.
  for (const std::string& n : dt::Names("Data")) EXPECT_EQ(n.find(".new"), std::string::npos) << n;
}

// ---------------------------------------------------------------- exit

TEST_F(StartupTest, ExitDeletesTemporaryOrAllIndexFiles) {
  // With cuniqid "1" this run's temporary index names start with "_tmp_1_". The "_tmp_9_" file is
  // held open by a separate process.
  G().cuniqid = "1";
  ASSERT_TRUE(DBINIT(0).ok);
  test::WriteBytes("Data/NTX/_tmp_9_stStanovi.ntx", "another copy's");
  // Forked before this process opens anything: a child shares the open
  // files it inherits, and with them their share locks.
  auto holder = dt::HoldFile("Data/NTX/_tmp_9_stStanovi.ntx");
  data::DBOPEN("ss", "Stanovi");  // builds Stanovi1.ntx and Stanovi2.ntx
  test::WriteBytes("Data/NTX/_tmp_1_ssStanovi.ntx", "mine");

  // With the flag off, EndRun closes the tables and deletes only this run's temporary index. The
  // held file counts as in use, and the permanent indexes stay.
  G().ldelntxonexit = false;
  data::RemovedFiles r = EndRun();
  EXPECT_FALSE(storage::USED()) << "tables are closed";
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(r.in_use, 1);
  EXPECT_EQ(dt::Names("Data/NTX"), (std::vector<std::string>{"Stanovi1.ntx", "Stanovi2.ntx", "_tmp_9_stStanovi.ntx"}));

  data::DBOPEN("ss", "Stanovi");
  // With the flag on, every index file is deleted: the two Stanovi indexes are removed, and the
  // held file is still reported as in use.
  G().ldelntxonexit = true;
  r = EndRun();
  EXPECT_EQ(r.removed, 2) << "the open table's index files are closed first";
  EXPECT_EQ(r.in_use, 1);
  EXPECT_EQ(dt::Names("Data/NTX"), std::vector<std::string>{"_tmp_9_stStanovi.ntx"});
  // Reset so later tests do not delete all index files on exit.
  G().ldelntxonexit = false;
}

// Ending the program from a window: without a main window the exit steps
// run and the process ends with status 0; under the main window its close
// ends the loop and the exit steps follow.
TEST_F(StartupTest, QuitRunsTheExitStepsAndEndsWithStatusZero) {
  G().cuniqid = "1";
  ASSERT_TRUE(DBINIT(0).ok);
  data::DBOPEN("ss", "Stanovi");
  test::WriteBytes("Data/NTX/_tmp_1_ssStanovi.ntx", "mine");
  int code = -1;
  // The exit function records the status instead of ending the test process, and the old one is
  // restored right after QUIT.
  ExitFunction old = SetExitFunction([&code](int c) { code = c; });
  QUIT();
  SetExitFunction(std::move(old));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(storage::USED());
  // The flag is off here, so QUIT removed only the temporary index and kept the permanent ones.
  EXPECT_EQ(dt::Names("Data/NTX"), (std::vector<std::string>{"Stanovi1.ntx", "Stanovi2.ntx"}));
}

TEST_F(StartupTest, QuitUnderTheMainWindowClosesItAndTheExitStepsRun) {
  ui::HeadlessBinding ui;
  bool looped = false;
  // The callback runs inside the main window's loop. QUIT there hides the window and ends the
  // loop, and the exit steps then run before RunMainWindow returns status 0, which deletes the
  // temporary index written in the callback.
  int status = RunMainWindow(ScreenArea{}, [&looped](ui::Form& main) {
    looped = true;
    test::WriteBytes("Data/NTX/_tmp_1_ssStanovi.ntx", "mine");
    EXPECT_TRUE(main.Visible());
    QUIT();
    EXPECT_FALSE(main.Visible());
  });
  EXPECT_TRUE(looped);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(storage::FileExists("Data/NTX/_tmp_1_ssStanovi.ntx"));
}

}  // namespace
}  // namespace tornel::app
