// The real window program, started offscreen in a temporary folder: it
// prepares the database, shows the main window filling the screen, and
// ends through the main window's close label.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

TEST(TornelGui, ShowsTheMainWindowOffscreen) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The settings file lives beside the program file: run a copy.
  std::string exe = dir.path() + "/tornel";
  fs::copy_file(TORNEL_EXE, exe);
  std::string screen = dir.path() + "/screen.json";
  std::ofstream(screen) << R"({"synthesizedWindowManager":true,"screens":[{"name":"s0","x":0,"y":0,)"
                        << R"("width":1366,"height":768,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
  // One run with the services window opened by its label, one without.
  auto run = [&](const std::string& shot, const char* click) {
    std::string cmd = "cd '" + dir.path() + "' && QT_QPA_PLATFORM='offscreen:configfile=" + screen +
                      "' TORNEL_GRAB='" + shot + "'" + (click ? std::string(" TORNEL_GRAB_CLICK=") + click : "") +
                      " timeout 60 '" + exe + "' > out.txt 2>&1";
    return std::system(cmd.c_str());
  };
  std::string shot = dir.path() + "/shot.png", plain = dir.path() + "/plain.png";
  int status = run(shot, "lblUsluge");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

}  // namespace
