// The real window program, started offscreen in a temporary folder: it
// prepares the database, shows the main window filling the screen, and
// ends through the main window's close label. Input is played as Qt
// events on the real widgets (TORNEL_SCRIPT); what it stored is read back
// with tornel-db.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/maintenance/ftp_test_util.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tornel-gui-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string path() const { return path_; }

 private:
  std::string path_;
};

// A copy of the program in a fresh folder (the settings file lives beside
// the program file) and an offscreen screen of 1366 x 768.
class TornelGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    exe = dir.path() + "/tornel";
    fs::copy_file(TORNEL_EXE, exe);
    screen = dir.path() + "/screen.json";
    std::ofstream(screen) << R"({"synthesizedWindowManager":true,"screens":[{"name":"s0","x":0,"y":0,)"
                          << R"("width":1366,"height":768,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
  }
  // Runs the program with `env` (NAME='value' pairs); its output goes to
  // out.txt. Returns the exit status.
  int Run(const std::string& env) {
    std::string cmd = "cd '" + dir.path() + "' && QT_QPA_PLATFORM='offscreen:configfile=" + screen + "' " + env +
                      " timeout 60 '" + exe + "' > out.txt 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  std::string Log() {
    std::ifstream in(dir.path() + "/out.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir;
  std::string exe, screen;
};

TEST_F(TornelGuiTest, ShowsTheMainWindowOffscreen) {
  // One run with the services window opened by its label, one without.
  auto run = [&](const std::string& shot, const char* click) {
    return Run("TORNEL_GRAB='" + shot + "'" + (click ? std::string(" TORNEL_GRAB_CLICK=") + click : ""));
  };
  std::string shot = dir.path() + "/shot.png", plain = dir.path() + "/plain.png";
  EXPECT_EQ(run(shot, "lblUsluge"), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() + "/Data"));
  ASSERT_EQ(run(plain, nullptr), 0);

  QImage img(QString::fromStdString(shot));
  QImage base(QString::fromStdString(plain));
  ASSERT_FALSE(img.isNull()) << "no screenshot written";
  ASSERT_FALSE(base.isNull()) << "no screenshot written";
  EXPECT_EQ(img.size(), QSize(1366, 768));
  // The label column in the window's colour, the white line right of it.
  EXPECT_EQ(QColor(img.pixel(100, 500)), QColor(70, 130, 180));
  EXPECT_EQ(QColor(img.pixel(256, 500)), QColor(255, 255, 255));
  // The services window draws over the area right of the column.
  QRect right(260, 60, 1100, 340);
  EXPECT_NE(img.copy(right), base.copy(right)) << "the services window did not open";
  EXPECT_FALSE(fs::exists(dir.path() + "/Error.txt"));
}

// Start-up offers the error log of the last crash: with a server set in
// the settings file and sending allowed (the default), the log goes to
// "incoming" before the main window shows and is then deleted.
TEST(TornelGui, SendsTheLastCrashsLogAtStart) {
  using tornel::maintenance::test::FtpServer;
  if (!tornel::maintenance::test::HavePyftpdlib()) GTEST_SKIP() << "/usr/bin/python3 lacks pyftpdlib";
  TempDir dir, served;
  fs::create_directory(served.path() + "/incoming");
  FtpServer server(served.path());
  ASSERT_NE(server.port(), 0);
  std::string exe = dir.path() + "/tornel";
  fs::copy_file(TORNEL_EXE, exe);
  std::ofstream(exe + ".ini") << "[FTP]\r\nServer=127.0.0.1\r\nPort=" << server.port() << "\r\n";
  std::ofstream(dir.path() + "/Error.txt") << "pad\r\n";
  std::string cmd = "cd '" + dir.path() + "' && QT_QPA_PLATFORM=offscreen TORNEL_GRAB='" + dir.path() +
                    "/shot.png' timeout 60 '" + exe + "' > out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(fs::exists(dir.path() + "/Error.txt"));
  std::vector<fs::path> sent;
  for (const auto& e : fs::directory_iterator(served.path() + "/incoming")) sent.push_back(e.path());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].filename().string().rfind("Error-Tornel-18_07-", 0), 0u) << sent[0];
  std::ifstream in(sent[0], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("pad\r\n", 0), 0u) << text;
}

TEST_F(TornelGuiTest, NavigatesAndSavesAServiceThroughTheRealWidgets) {
  // Every navigation label opens its window: a click on the window itself
  // (a control looked up among the visible windows) finds it open. Then a
  // service is entered as a user does: the code (a letter and a fourth
  // digit refused by the picture), Enter, the name, the price, Enter to
  // save; the notice closes itself. A second one under the next free code
  // (the "+" label) is saved and deleted, answering the question with its
  // "Da" button. The window and the program are closed by their labels.
  const char* nav[][2] = {
      {"lblFirma", "FFIRMA"},       {"lblSkupStan", "FSKUPSTAN"}, {"lblStan", "FSTANOVI"},
      {"lblUgovor", "FUGOVORI"},    {"lblZaduz", "FZADUZENJA"},   {"lblUplate", "FUPLATE"},
      {"lblIzvestaj", "FIZVESTAJI"}, {"lblOdrzavanje", "FODRZAVANJE"}, {"lblUsluge", "FUSLUGE"},
  };
  std::string script;
  for (auto& [label, window] : nav) script += std::string("click FTORNEL.") + label + "; click " + window + "; ";
  script +=
      "click FUSLUGE.eSifra; type x0071; key Enter; type \xC4\x8Ci\xC5\xA1\xC4\x87" "enje stepeni\xC5\xA1ta; "
      "click FUSLUGE.eCena; type 1234,5; key Enter; await FUSLUGE.eSifra; grab " + dir.path() + "/saved.png; "
      "click FUSLUGE.lblNovi; click FUSLUGE.eNaziv; type Odvoz sme\xC4\x87" "a; click FUSLUGE.eCena; type 300; "
      "key Enter; click FUSLUGE.lblBrisi; click MSGDLG.btnDa; "
      "click FTORNEL.lblUsluge; click FTORNEL.lblClose";
  ASSERT_EQ(Run("TORNEL_SCRIPT='" + script + "'"), 0) << Log();
  std::string log = Log();
  EXPECT_EQ(log.find("input script:"), std::string::npos) << log;

  std::string dump = Output(std::string("'") + TORNEL_DB_EXE + "' dump '" + dir.path() + "/Data/Usluge.dbf' --deleted");
  EXPECT_NE(dump.find("1,F,007,\xC4\x8Ci\xC5\xA1\xC4\x87" "enje stepeni\xC5\xA1ta,1234.500,F,20.00,"),
            std::string::npos)
      << dump;
  size_t second = dump.find("\n2,T,008,Odvoz sme\xC4\x87" "a,300.000,F,20.00,");
  ASSERT_NE(second, std::string::npos) << dump;
  EXPECT_EQ(dump.find(",,", second), std::string::npos) << "the deletion is stamped:\n" << dump;
  EXPECT_EQ(dump.find("\n3,"), std::string::npos) << dump;
  EXPECT_FALSE(fs::exists(dir.path() + "/Error.txt"));
  // A record was deleted: every index file goes at exit, to be rebuilt.
  EXPECT_TRUE(fs::is_empty(dir.path() + "/Data/NTX"));

  // After the first save the grid shows the new service as its current row:
  // a band of the selection colour across the grid, right under its header
  // (the grid stands at 258 + 424, 58 + 16).
  QImage saved(QString::fromStdString(dir.path() + "/saved.png"));
  ASSERT_FALSE(saved.isNull());
  int band = 0;
  for (int y = 80; y < 140; ++y) {
    int n = 0;
    for (int x = 690; x < 1320; ++x) n += QColor(saved.pixel(x, y)) == QColor(178, 194, 211);
    band += n > 500;
  }
  EXPECT_GT(band, 12) << "no current row in the grid";
  for (const auto& f : fs::directory_iterator(dir.path() + "/Data"))
    EXPECT_FALSE(f.is_regular_file() && f.path().extension() != ".dbf") << "left behind: " << f.path();
}

TEST_F(TornelGuiTest, TwoStationsAddServicesAtOnceOnOneDataFolder) {
  // Two copies of the program start at the same moment on one working
  // folder (the database is new, so both build the services index as they
  // open the window) and each adds a service under the next free code of
  // the "+" label, the second a little later. Both services are stored
  // under codes of their own and the index holds both.
  auto station = [&](const std::string& name, const std::string& price, const std::string& out) {
    std::string script = "click FTORNEL.lblUsluge; wait " + std::string(name == "Alfa" ? "0" : "500") +
                         "; click FUSLUGE.lblNovi; click FUSLUGE.eNaziv; type " + name +
                         "; click FUSLUGE.eCena; type " + price +
                         "; key Enter; await FUSLUGE.eSifra; wait 1200; click FTORNEL.lblClose";
    return "QT_QPA_PLATFORM='offscreen:configfile=" + screen + "' TORNEL_SCRIPT='" + script + "' timeout 60 '" +
           exe + "' > " + out + " 2>&1";
  };
  std::string cmd = "cd '" + dir.path() + "' && { " + station("Alfa", "100", "a.txt") + " & a=$!; " +
                    station("Beta", "200", "b.txt") + " & b=$!; wait $a; sa=$?; wait $b; exit $((sa + $?)); }";
  int status = std::system(cmd.c_str());
  std::ifstream a(dir.path() + "/a.txt"), b(dir.path() + "/b.txt");
  std::string logs = std::string(std::istreambuf_iterator<char>(a), {}) + std::string(std::istreambuf_iterator<char>(b), {});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs;
  EXPECT_EQ(logs.find("input script:"), std::string::npos) << logs;
  EXPECT_FALSE(fs::exists(dir.path() + "/Error.txt"));

  std::string db = std::string("'") + TORNEL_DB_EXE + "' ";
  std::string dump = Output(db + "dump '" + dir.path() + "/Data/Usluge.dbf' --deleted");
  bool alfa_first = dump.find("\n1,F,001,Alfa,100.000,") != std::string::npos;
  EXPECT_NE(dump.find(alfa_first ? "\n2,F,002,Beta,200.000," : "\n2,F,002,Alfa,100.000,"), std::string::npos) << dump;
  EXPECT_NE(dump.find(alfa_first ? "\n1,F,001,Alfa," : "\n1,F,001,Beta,"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("\n3,"), std::string::npos) << dump;
  EXPECT_EQ(Output(db + "check '" + dir.path() + "/Data/Usluge.dbf' '" + dir.path() + "/Data/NTX/Usluge.ntx'"),
            dir.path() + "/Data/NTX/Usluge.ntx: sound, 2 keys\n");
  for (const char* sub : {"/Data", "/Data/NTX"})
    for (const auto& f : fs::directory_iterator(dir.path() + sub))
      EXPECT_TRUE(f.is_directory() || f.path().extension() == ".dbf" || f.path().extension() == ".ntx")
          << "left behind: " << f.path();
}

}  // namespace
