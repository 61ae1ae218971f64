// The tornel executable, run as a user would: copied into a temporary
// folder (its settings file lives beside it) and started there.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/db_test_util.h"
#include "data/schema.h"
#include "data/templates.h"
#include "runtime/date.h"

namespace tornel::app {
namespace {

namespace dt = tornel::data::test;
namespace fs = std::filesystem;
using runtime::Value;

// The exit status of the child, or 128 plus the signal number when a signal ended it; out and err
// hold all it wrote to standard output and error.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs `exe` with `args` in `dir`; standard output and error are kept.
RunResult RunIn(const std::string& dir, const std::string& exe, const std::vector<std::string>& args) {
  RunResult r;
  // Both capture files go in the parent of `dir`, the working folder's root. They therefore never
  // appear among the names listed from, or snapshotted in, the run folder.
  std::string out_file = dir + "/../stdout.txt", err_file = dir + "/../stderr.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Exit codes 97 (cannot change folder) and 96 (exec failed) keep a broken launch apart from
    // the statuses the program itself returns.
    if (::chdir(dir.c_str()) != 0) ::_exit(97);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // argv[0] is the executable's own path; the pointed-to strings belong to `exe` and `args`,
    // which live until execv replaces the process.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(96);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Example: a child killed by SIGSEGV (11) is reported as 139.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = dt::ReadBytes(out_file);
  r.err = dt::ReadBytes(err_file);
  return r;
}

// <temp>/run is the program's folder and the working folder; the
// executable is copied there as "tornel".
class TornelInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings file lives beside the executable, so running the copy in its own folder makes
    // the program folder and the working folder the same.
    dir_ = wf_.path() + "/run";
    fs::create_directory(dir_);
    exe_ = dir_ + "/tornel";
    fs::copy_file(TORNEL_EXE, exe_);
  }
  RunResult Tornel(const std::vector<std::string>& args) { return RunIn(dir_, exe_, args); }
  std::string In(const std::string& name) const { return dir_ + "/" + name; }

  dt::WorkingFolder wf_;
  std::string dir_, exe_;
};

// --version prints one exact line with status 0. No command, or an unknown one, ends with status
// 2; with no command the usage on standard error names "tornel init".
TEST_F(TornelInitTest, VersionAndUsage) {
  RunResult r = Tornel({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tornel 18.07 (01.07.2018)\n");
  r = Tornel({});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("tornel init"), std::string::npos) << r.err;
  r = Tornel({"frobnicate"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(storage::FileExists(In("Data"))) << "nothing is created by a wrong command";
}

// A first init in an empty folder silently builds exactly the folders, tables and settings file
// listed below. A second init leaves the snapshot unchanged.
TEST_F(TornelInitTest, EmptyFolderTwice) {
  RunResult r = Tornel({"init"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "") << "a first start shows no message";
  EXPECT_EQ(r.err, "");

  // Names are relative to the run folder; each table's file is added in the loop, and the list is
  // sorted before it is compared with the folder's listing.
  std::vector<std::string> want = {"Data", "Data/NTX", "PDF", "tornel", "tornel.ini"};
  for (const data::TableDef& def : data::Tables()) {
    SCOPED_TRACE(def.name);
    want.push_back(def.file());
    dt::TableContents t = dt::ReadTable(In(def.file()));
    EXPECT_EQ(dt::Describe(t.fields), dt::Describe(def.fields));
    // Only PrintReport starts filled, with the INITPRINTREPORT templates; every other table is
    // created empty.
    EXPECT_EQ(t.recs.size(), def.name == "PrintReport" ? data::INITPRINTREPORT().size() : 0u);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dt::Names(dir_), want);
  dt::TableContents templates = dt::ReadTable(In("Data/PrintReport.dbf"));
  ASSERT_EQ(templates.recs.size(), 200u);
  std::string first_id = data::INITPRINTREPORT()[0].rid;
  // The stored RID is blank-padded to its width of 20, so the expected id is padded the same way.
  first_id.resize(20, ' ');
  EXPECT_EQ(templates.Get(0, "RID").AsString(), first_id);
  EXPECT_EQ(templates.Get(199, "RID").AsString().substr(0, 3), "UPL");
  // Lines end in CR LF, the Arhiva section comes first, and the date is today's as FormatDate
  // writes it.
  EXPECT_EQ(dt::ReadBytes(In("tornel.ini")),
            "[Arhiva]\r\nDatum=" + runtime::FormatDate(runtime::Today()) + "\r\n[Program]\r\nVerzija=18.07\r\n");

  auto first = dt::Snapshot(dir_);
  r = Tornel({"init"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dt::Snapshot(dir_), first) << "the second start changes nothing";
}

// An older table whose sixth field differs from the current definition, with the settings at
// version 17.06. While another process holds the table shared, init stops and changes nothing.
// Once it is released, init converts the table, keeps the values and the deleted flag, and backs
// up the old file under Data/Undo.
TEST_F(TornelInitTest, MigrationStoppedByAnotherCopyThenCompleted) {
  fs::create_directories(In("Data/NTX"));
  std::vector<storage::FieldSpec> stanovi = data::FindTable("Stanovi")->fields;
  // Index 5 is the sixth field; giving it N 8 3 makes the structure differ from the current one,
  // which starts the check.
  stanovi[5] = {"Kvadratura", "N", 8, 3};
  // Record 7 carries Kvadratura 55.5; record 8 is written with its deleted flag set (the trailing
  // true).
  dt::MakeTable(In("Data/Stanovi.dbf"), stanovi,
                {{{{"BROJ", Value::Numeric(7, 3, 0)}, {"KVADRATURA", Value::Numeric(55.5, 8, 3)}}},
                 {{{"BROJ", Value::Numeric(8, 3, 0)}}, true}});
  const std::string today = runtime::FormatDate(runtime::Today());
  // Here the Program section comes before Arhiva, the reverse of what a fresh start writes, and
  // the version is older than 18.07.
  dt::WriteBytes(In("tornel.ini"), "[Program]\r\nVerzija=17.06\r\n[Arhiva]\r\nDatum=" + today + "\r\n");
  const std::string old = dt::ReadBytes(In("Data/Stanovi.dbf"));

  // The holder keeps its shared hold until it is sent 'q'; Wait returns its exit status.
  auto holder = dt::HoldShared(In("Data/Stanovi.dbf"));
  RunResult r = Tornel({"init"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err,
            "UPOZORENJE: Korisnici se nisu odjavili iz programa!\n"
            "Procedura provere strukture baza podataka je prekinuta.\n");
  EXPECT_NE(r.out.find("PRVI PUT POKREĆETE NOVU VERZIJU PROGRAMA!"), std::string::npos) << r.out;
  // The stopped run leaves both the table bytes and the stored version as they were.
  EXPECT_EQ(dt::ReadBytes(In("Data/Stanovi.dbf")), old);
  EXPECT_NE(dt::ReadBytes(In("tornel.ini")).find("Verzija=17.06"), std::string::npos);
  holder->Send('q');
  EXPECT_EQ(holder->Wait(), 0);

  r = Tornel({"init"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Procedura provere strukture baza podataka je uspešno završena"), std::string::npos) << r.out;
  EXPECT_NE(dt::ReadBytes(In("tornel.ini")).find("Verzija=18.07"), std::string::npos);
  dt::TableContents t = dt::ReadTable(In("Data/Stanovi.dbf"));
  EXPECT_EQ(dt::Describe(t.fields), dt::Describe(data::FindTable("Stanovi")->fields));
  ASSERT_EQ(t.recs.size(), 2u);
  EXPECT_DOUBLE_EQ(t.Get(0, "KVADRATURA").AsNumber(), 55.5);
  EXPECT_TRUE(t.recs[1].deleted);
  // The backup takes the old version without its dot (17.06 becomes v1706) and holds the
  // pre-migration bytes.
  EXPECT_EQ(dt::ReadBytes(In("Data/Undo/Stanovi_v1706_backup_dbf")), old);
}

// Data already exists as a regular file, so the Data folder cannot be made. Init exits with 1; its
// error output starts with the warning and names the run folder in parentheses.
TEST_F(TornelInitTest, UnwritableFolderEndsWithTheMessage) {
  // A folder called Data cannot be made where a file of that name is.
  dt::WriteBytes(In("Data"), "file");
  RunResult r = Tornel({"init"});
  EXPECT_EQ(r.status, 1);
  // rfind at position 0 succeeds only when the text starts with the warning line.
  EXPECT_EQ(r.err.rfind("PAŽNJA: Program ne može da radi u tekućem folderu !!!\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("(" + dir_ + ")"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tornel::app
