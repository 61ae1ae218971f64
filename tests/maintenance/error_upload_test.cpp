// The error upload at start against a real FTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "app/errorsys.h"
#include "app/locked_file.h"
#include "app/mainwindow.h"
#include "maintenance/update.h"
#include "runtime/error.h"
#include "storage/rdd.h"
#include "tests/maintenance/update_test_util.h"
#include "ui/headless/headless.h"

namespace tornel::maintenance::test {
namespace {

class ErrorUploadTest : public ProgramFolderTest {
 protected:
  // A generous limit: the servers here answer or refuse at once.
  UploadOutcome Run() { return ERRORTOFTP(UploadOptions{/*wait_ms=*/10000}); }

  // The entries of an archive: name -> bytes, extracted into a folder of
  // their own.
  std::map<std::string, std::string> Entries(const std::string& zip) {
    TempDir out;
    UnzipOptions o;
    o.base_dir = out.path();
    ZipHandle h = UNZIPOPEN(zip, o);
    EXPECT_TRUE(h) << zip;
    std::map<std::string, std::string> entries;
    if (!h) return entries;
    EXPECT_TRUE(UNZIPEXTRACTALL(h).ok());
    UNZIPCLOSE(h);
    for (const std::string& name : Tree(out.path())) entries[name] = ReadBytes(out.File(name));
    return entries;
  }
  std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> v;
    for (const std::string& n : Tree(dir)) v.push_back(n);
    return v;
  }
};

const std::regex kDatedLog(R"(Error-Tornel-18_07-\d{8}_\d{6}(-\d+)?\.txt)");
const std::regex kDatedZip(R"(Error-Tornel-18_07-\d{8}_\d{6}\.zip)");

TEST_F(ErrorUploadTest, CrashesWhileOfflineWaitInOneArchiveThatTheNextStartSends) {
  // Offline three ways: nothing listens, a server that never answers
  // (given up on after the wait limit), no server set.
  SilentServer silent;
  const struct {
    const char* crash;
    std::string host;
    int port;
    int wait_ms;
  } offline[] = {
      {"prvi pad\r\n", "127.0.0.1", ClosedPort(), 10000},
      {"drugi pad\r\n", "127.0.0.1", silent.port(), 300},
      {"treci pad\r\n", "", 21, 10000},
  };
  for (const auto& o : offline) {
    SCOPED_TRACE(o.crash);
    PointAt(o.host, o.port);
    WriteBytes(prog_.File("Error.txt"), o.crash);
    EXPECT_EQ(ERRORTOFTP(UploadOptions{o.wait_ms}), UploadOutcome::kKept);
  }
  EXPECT_FALSE(fs::exists(prog_.File("Error.txt")));
  std::map<std::string, std::string> entries = Entries(prog_.File("Error.zip"));
  ASSERT_EQ(entries.size(), 3u);
  std::multiset<std::string> logs;
  for (const auto& [name, bytes] : entries) {
    EXPECT_TRUE(std::regex_match(name, kDatedLog)) << name;
    logs.insert(bytes);
  }
  EXPECT_EQ(logs, (std::multiset<std::string>{"prvi pad\r\n", "drugi pad\r\n", "treci pad\r\n"}));
  EXPECT_EQ(Shown("Wait"), std::vector<std::string>(3, Cp("Formiranje Error.zip fajla. Molim sačekajte...")));
  EXPECT_EQ(dialogs_.open_waits(), 0);
  // Nothing was unpacked beside the program.
  EXPECT_EQ(Files(prog_.path()), (std::vector<std::string>{"Error.zip", "tornel", "tornel.ini"}));

  // The next start finds the server, sends the archive and a new log.
  fs::create_directory(served_.File("incoming"));
  FtpServer server(served_.path());
  REQUIRE_FTP_SERVER(server);
  PointAt("127.0.0.1", server.port());
  std::string archive = ReadBytes(prog_.File("Error.zip"));
  WriteBytes(prog_.File("Error.txt"), "cetvrti pad\r\n");
  // A dated log an earlier start could neither send nor archive goes too.
  const std::string left = "Error-Tornel-18_07-20260101_000000.txt";
  WriteBytes(prog_.File(left), "ostao\r\n");
  EXPECT_EQ(Run(), UploadOutcome::kSent);
  EXPECT_EQ(Files(prog_.path()), (std::vector<std::string>{"tornel", "tornel.ini"}));
  std::vector<std::string> sent = Files(served_.File("incoming"));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], left);
  EXPECT_EQ(ReadBytes(served_.File("incoming/" + left)), "ostao\r\n");
  EXPECT_TRUE(std::regex_match(sent[1], kDatedLog)) << sent[1];
  EXPECT_TRUE(std::regex_match(sent[2], kDatedZip)) << sent[2];
  EXPECT_EQ(ReadBytes(served_.File("incoming/" + sent[1])), "cetvrti pad\r\n");
  EXPECT_EQ(ReadBytes(served_.File("incoming/" + sent[2])), archive);
}

// The whole way through the window program's start: each run that crashes
// writes its report to Error.txt (the program's own error handler); each
// start that finds no server folds the waiting report into Error.zip
// before anything else happens; the first start that reaches the server
// sends the archive to "incoming".
TEST_F(ErrorUploadTest, CrashedRunsWhileOfflineAreSentByTheFirstStartThatReachesTheServer) {
  ui::HeadlessBinding ui;
  runtime::ScopedErrorHandler restore_handler([](runtime::Error&) { return runtime::ErrorAction::kAbort; });
  struct Hooks {
    // The error handler ends the program through the exit function;
    // returning lets the failed operation throw, and the run ends as the
    // process would.
    Hooks() : old_exit(app::SetExitFunction([](int) {})) {
      app::RegisterErrorUpload([] { ERRORTOFTP(UploadOptions{/*wait_ms=*/10000}); });
    }
    ~Hooks() {
      app::SetExitFunction(std::move(old_exit));
      app::RegisterErrorUpload(nullptr);
    }
    app::ExitFunction old_exit;
  } hooks;
  int crashes = 0;
  auto start = [&](bool crash) {
    return app::RunMainWindow(app::ScreenArea{}, [&](ui::Form&) {
      if (!crash) return;
      try {
        storage::DBUSEAREA(/*new_area=*/true, "", "Data/Nema.dbf", "NEMA", /*shared=*/true);
      } catch (const runtime::FatalError&) {
        ++crashes;
      }
    });
  };

  PointAt("127.0.0.1", ClosedPort());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(start(/*crash=*/true), 0);
    EXPECT_TRUE(fs::exists(prog_.File("Error.txt")));
  }
  EXPECT_EQ(crashes, 3);
  EXPECT_EQ(start(/*crash=*/false), 0);  // still offline: the last report joins the others
  EXPECT_FALSE(fs::exists(prog_.File("Error.txt")));
  std::map<std::string, std::string> entries = Entries(prog_.File("Error.zip"));
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& [name, bytes] : entries) {
    EXPECT_TRUE(std::regex_match(name, kDatedLog)) << name;
    EXPECT_NE(bytes.find("Nema.dbf"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Tornel 18.07 (01.07.2018)"), std::string::npos) << bytes;
  }

  fs::create_directory(served_.File("incoming"));
  FtpServer server(served_.path());
  REQUIRE_FTP_SERVER(server);
  PointAt("127.0.0.1", server.port());
  const std::string archive = ReadBytes(prog_.File("Error.zip"));
  EXPECT_EQ(start(/*crash=*/false), 0);
  std::vector<std::string> sent = Files(served_.File("incoming"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::regex_match(sent[0], kDatedZip)) << sent[0];
  EXPECT_EQ(ReadBytes(served_.File("incoming/" + sent[0])), archive);
  EXPECT_FALSE(fs::exists(prog_.File("Error.zip")));
}

// Another running copy on the shared folder is writing its crash report
// (under the log's lock, as the error handler does) while this one starts:
// the report is sent whole or kept, never cut off or deleted unsent.
TEST_F(ErrorUploadTest, AReportAnotherCopyIsWritingIsNeverLost) {
  auto other_copy_writes = [this](std::promise<void>& holding) {
    app::LockedFile f;
    EXPECT_TRUE(f.Open(prog_.File("Error.txt"), 1000) && f.locked());
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(f.Append("drugi pad\r\n"));
  };
  for (bool online : {true, false}) {
    SCOPED_TRACE(online ? "sent" : "kept");
    TempDir served;
    fs::create_directory(served.File("incoming"));
    FtpServer server(served.path());
    REQUIRE_FTP_SERVER(server);
    PointAt("127.0.0.1", online ? server.port() : ClosedPort());
    WriteBytes(prog_.File("Error.txt"), "prvi pad\r\n");
    std::promise<void> holding;
    std::thread other(other_copy_writes, std::ref(holding));
    holding.get_future().wait();
    const UploadOutcome outcome = Run();
    other.join();
    EXPECT_EQ(outcome, online ? UploadOutcome::kSent : UploadOutcome::kKept);
    std::string logs;
    for (const std::string& name : Files(served.File("incoming"))) logs += ReadBytes(served.File("incoming/" + name));
    if (fs::exists(prog_.File("Error.zip"))) {
      for (const auto& [name, bytes] : Entries(prog_.File("Error.zip"))) logs += bytes;
      fs::remove(prog_.File("Error.zip"));
    }
    if (fs::exists(prog_.File("Error.txt"))) logs += ReadBytes(prog_.File("Error.txt"));
    EXPECT_EQ(logs, "prvi pad\r\ndrugi pad\r\n");
    fs::remove(prog_.File("Error.txt"));
  }
}

TEST_F(ErrorUploadTest, NothingIsSentWhenSendingIsOffOrThereIsNothing) {
  fs::create_directory(served_.File("incoming"));
  FtpServer server(served_.path());
  REQUIRE_FTP_SERVER(server);
  PointAt("127.0.0.1", server.port());
  EXPECT_EQ(Run(), UploadOutcome::kNothing);

  app::WRITEINI("Opste", "Posalji error fajl", runtime::Value::Logical(false));
  WriteBytes(prog_.File("Error.txt"), "pad\r\n");
  WriteBytes(prog_.File("Error.zip"), "not even an archive");
  EXPECT_EQ(Run(), UploadOutcome::kNothing);
  EXPECT_EQ(ReadBytes(prog_.File("Error.txt")), "pad\r\n");
  EXPECT_EQ(ReadBytes(prog_.File("Error.zip")), "not even an archive");
  EXPECT_TRUE(Files(served_.File("incoming")).empty());
  EXPECT_TRUE(dialogs_.shown().empty());
}

TEST_F(ErrorUploadTest, TheUserIsAskedWhenTheSettingsSaySo) {
  fs::create_directory(served_.File("incoming"));
  FtpServer server(served_.path());
  REQUIRE_FTP_SERVER(server);
  PointAt("127.0.0.1", server.port());
  app::WRITEINI("Opste", "Bez upita posalji error fajl", runtime::Value::Logical(false));
  const std::string question =
      Cp("Program je evidentirao da je došlo do nepredvidjenog prekida rada programa Tornel 18.07\r\n"
         "Želite li da informacije o tome (Error.txt/Error.zip) program automatski pošalje firmi Korvex?");

  WriteBytes(prog_.File("Error.txt"), "pad\r\n");
  dialogs_.QueueResult(ui::kResultNo);
  EXPECT_EQ(Run(), UploadOutcome::kKept);
  EXPECT_TRUE(Files(served_.File("incoming")).empty());
  EXPECT_EQ(Files(prog_.path()), (std::vector<std::string>{"Error.zip", "tornel", "tornel.ini"}));

  dialogs_.QueueResult(ui::kResultYes);
  EXPECT_EQ(Run(), UploadOutcome::kSent);
  EXPECT_EQ(Files(served_.File("incoming")).size(), 1u);
  EXPECT_EQ(Shown("MessageDlg"), (std::vector<std::string>{question, question}));
}

TEST_F(ErrorUploadTest, ALogTheServerDidNotTakeIsKeptAndCarriesTheCompanyName) {
  FtpServer server(served_.path());  // no "incoming" folder
  REQUIRE_FTP_SERVER(server);
  PointAt("127.0.0.1", server.port());
  // The company table, as the company window leaves it.
  fs::create_directory(prog_.File("Data"));
  ASSERT_TRUE(storage::DBCREATE("Data/Firma.dbf", {{"NAZIV", "C", 40, 0}}));
  ASSERT_TRUE(storage::DBUSEAREA(true, "", "Data/Firma.dbf", "F", false));
  ASSERT_TRUE(storage::DBAPPEND());
  storage::FIELDPUT(1, runtime::Value::Character(Cp("Održavanje Čukarica")));
  storage::DBCLOSEAREA();

  WriteBytes(prog_.File("Error.txt"), "pad\r\n");
  EXPECT_EQ(Run(), UploadOutcome::kKept);
  EXPECT_TRUE(Files(served_.path()).empty());
  std::map<std::string, std::string> entries = Entries(prog_.File("Error.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->second, Cp("pad\r\n\r\n\r\nFrmDb - Održavanje Čukarica\r\n"));
  EXPECT_FALSE(storage::USED()) << "FrmDb was closed";
}

TEST_F(ErrorUploadTest, AnUnreadableArchiveIsKeptWholeInTheNewOne) {
  PointAt("127.0.0.1", ClosedPort());
  WriteBytes(prog_.File("Error.zip"), "PK damaged");
  WriteBytes(prog_.File("Error.txt"), "pad\r\n");
  EXPECT_EQ(Run(), UploadOutcome::kKept);
  std::map<std::string, std::string> entries = Entries(prog_.File("Error.zip"));
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& [name, bytes] : entries) {
    EXPECT_EQ(bytes, name.ends_with("-prethodni.zip") ? "PK damaged" : "pad\r\n") << name;
  }
}

}  // namespace
}  // namespace tornel::maintenance::test
