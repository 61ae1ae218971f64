/*
 * Tests the shared helpers: LASTDAY, which works from month and year text or from a date, UPPERYU
 * letter folding, FWRITELN line writing to a stream or a file descriptor, GETFILES recursive
 * listing, and the MSGDLG and MESSAGEDLG wrappers. Filesystem tests work inside a test::TempDir.
 * The dialog test installs a ScriptedDialogs service that answers from queues and records every
 * box, then puts the previous service back.
 */
#include "app/shared.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app_test_util.h"
#include "runtime/date.h"

namespace tornel::app {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

// A month that is out of range, empty or not a number gives 0 instead of a day count.
TEST(LastDayTest, MonthAndYear) {
  struct Case {
    const char* mm;
    const char* yyyy;
    int last;
  } cases[] = {
      {"02", "2024", 29}, {"02", "2023", 28}, {"01", "2023", 31}, {"04", "2023", 30},
      {"12", "2023", 31}, {"11", "2023", 30}, {"08", "2023", 31}, {"02", "2000", 29},
      {"02", "1900", 29},  // every year divisible by 4 is a leap year here
      {"13", "2023", 0},  {"", "2023", 0},    {"xx", "2023", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mm) + "." + c.yyyy);
    EXPECT_EQ(LASTDAY(c.mm, c.yyyy), c.last);
  }
}

TEST(LastDayTest, Date) {
  EXPECT_EQ(LASTDAY(runtime::DateFromYmd(2024, 2, 10)), 29);
  EXPECT_EQ(LASTDAY(runtime::DateFromYmd(2023, 2, 28)), 28);
  EXPECT_EQ(LASTDAY(runtime::DateFromYmd(2023, 6, 1)), 30);
  // An empty date has no month, so the result is 0.
  EXPECT_EQ(LASTDAY(runtime::kEmptyDate), 0);
}

TEST(UpperYuTest, FoldsSerbianLettersToOneLatinCapital) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xf0" "or\xf0" "e", "DORDE"},      // đorđe
      {"\xd0" "OR\xd0" "E", "DORDE"},      // ĐORĐE
      {"\xe8\xe6\x9a\x9e", "CCSZ"},        // čćšž
      {"\xc8\xc6\x8a\x8e", "CCSZ"},        // ČĆŠŽ
      {"Petrovi\xe6 Milo\x9a", "PETROVIC MILOS"},
      {"\xe1\xe9\xf6", "\xc1\xc9\xd6"},    // other letters get their capitals: áéö -> ÁÉÖ
      {"abc 123-x", "ABC 123-X"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UPPERYU(c.in), c.out);
  }
}

// The same call writes to an ostream or to a raw descriptor, appends CR LF to each line, and
// reports success as a bool.
TEST(FwritelnTest, EndsEveryLineWithCrLf) {
  std::ostringstream out;
  EXPECT_TRUE(FWRITELN(out, "prvi"));
  EXPECT_TRUE(FWRITELN(out, ""));
  EXPECT_EQ(out.str(), "prvi\r\n\r\n");

  test::TempDir dir;
  int fd = open(dir.File("f.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Bytes above 127 are written unchanged.
  EXPECT_TRUE(FWRITELN(fd, "a\xe8"));
  EXPECT_TRUE(FWRITELN(fd, "b"));
  close(fd);
  EXPECT_EQ(ReadBytes(dir.File("f.txt")), "a\xe8\r\nb\r\n");
  // The descriptor was closed above, so the write fails and false comes back.
  EXPECT_FALSE(FWRITELN(fd, "closed"));
}

class GetFilesTest : public ::testing::Test {
 protected:
  // A trailing '/' creates an empty folder. Any other path gets its parent folders created and a
  // one-byte file written.
  void Make(const std::string& rel) {
    std::string p = dir_.path() + "/" + rel;
    if (rel.back() == '/') {
      fs::create_directories(p);
    } else {
      fs::create_directories(fs::path(p).parent_path());
      WriteBytes(p, "x");
    }
  }
  std::string Root() const { return dir_.path() + "/"; }
  // Strips Root(), which ends in '/', so GETFILES must return full paths under the given root.
  std::vector<std::string> Relative(const std::vector<std::string>& files) const {
    std::vector<std::string> r;
    for (const std::string& f : files) r.push_back(f.substr(Root().size()));
    return r;
  }
  test::TempDir dir_;
};

// Folders are visited in byte order of their whole relative path: ' ' (0x20) < '-' (0x2D) < '/'
// (0x2F), so "Data B" and "Data-1" come before "Data/NTX". Names starting with '.' are skipped
// whether they are files or folders, and an empty folder adds nothing.
TEST_F(GetFilesTest, FolderFilesFirstThenEveryFolderInTextOrder) {
  for (const char* p : {"z.txt", "a.dbf", "Data/FIRMA.dbf", "Data/NTX/firma1.ntx", "Data/NTX/deep/x",
                        "Data B/y", "Data-1/w", "empty/", "B/b", ".git/config", ".hidden.txt",
                        "Data/.skip", "Data/.dotdir/inner"})
    Make(p);
  EXPECT_EQ(Relative(GETFILES(Root())),
            (std::vector<std::string>{
                "a.dbf", "z.txt",            // the folder's own files
                "B/b",                       // then folders: "B" < "Data" < "Data B" < ...
                "Data/FIRMA.dbf",
                "Data B/y",                  // ' ' sorts before '-' and '/'
                "Data-1/w",
                "Data/NTX/firma1.ntx",
                "Data/NTX/deep/x",
            }));
}

// The link to a folder is not followed, which would loop forever. The link to a file is listed
// like a file, and the FIFO is left out.
TEST_F(GetFilesTest, LinkLoopsAndSpecialFilesAreNotFollowed) {
  Make("a/file");
  fs::create_directory_symlink(dir_.path() + "/a", dir_.path() + "/a/loop");
  fs::create_symlink(dir_.path() + "/a/file", dir_.path() + "/a/link");
  ASSERT_EQ(mkfifo((dir_.path() + "/a/fifo").c_str(), 0644), 0);
  EXPECT_EQ(Relative(GETFILES(Root())), (std::vector<std::string>{"a/file", "a/link"}));
}

TEST_F(GetFilesTest, MissingFolderGivesNothing) {
  // A missing folder gives an empty list, with no error raised.
  EXPECT_TRUE(GETFILES(dir_.path() + "/none/").empty());
}

// Answers come from the queues filled before the calls. MESSAGEDLG with 0 buttons opens a wait box
// and returns a handle for CloseWait. MSGDLG with text alone answers true and uses one button by
// default.
TEST(MessageTest, WrappersGoThroughTheDialogService) {
  ui::ScriptedDialogs d;
  ui::DialogService* old = ui::SetDialogs(&d);
  d.QueueMsg(false);
  d.QueueResult(ui::kResultNo);
  EXPECT_EQ(MSGDLG("Obrisati?", 2), std::optional<bool>(false));
  EXPECT_EQ(MSGDLG("Podatak je snimljen.", 0, 1), std::nullopt);
  EXPECT_EQ(MESSAGEDLG("Nastaviti?", ui::MsgKind::kConfirmation, ui::kButtonsYesNo), ui::kResultNo);
  int wait = MESSAGEDLG("Sacekajte...", ui::MsgKind::kPlain, 0);
  EXPECT_EQ(d.open_waits(), 1);
  ui::Dialogs().CloseWait(wait);
  EXPECT_EQ(d.open_waits(), 0);
  EXPECT_EQ(MSGDLG("Informacija"), std::optional<bool>(true));
  // All five calls are recorded in order, including the wait box at index 3.
  ASSERT_EQ(d.shown().size(), 5u);
  EXPECT_EQ(d.shown()[0].kind, 2);
  EXPECT_EQ(d.shown()[3].what, "Wait");
  EXPECT_EQ(d.shown()[4].kind, 1) << "one button by default";
  // d is a local, so the old service must be restored before d is destroyed.
  ui::SetDialogs(old);
}

}  // namespace
}  // namespace tornel::app
