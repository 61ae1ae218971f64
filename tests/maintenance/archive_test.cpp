// The data archive: its name, the test read of a finished archive, the
// failures that leave no archive behind, and where a destination lies.
#include "maintenance/archive.h"

#include "app/program.h"
#include "runtime/text.h"
#include "tests/app/app_test_util.h"
#include "tests/maintenance/zip_test_util.h"

namespace tornel::maintenance::test {
namespace {

// tm_mon counts from zero, so 11 gives December and the stamp reads 20261203_040509. The version
// loses its spaces, dots and brackets: " 1.2 (beta)" becomes "12beta".
TEST(DataArchive, FileNameCarriesProgramVersionDateAndTime) {
  std::tm when{};
  when.tm_year = 2026 - 1900, when.tm_mon = 11, when.tm_mday = 3;
  when.tm_hour = 4, when.tm_min = 5, when.tm_sec = 9;
  EXPECT_EQ(ArchiveFileName("tornel", "18.07", when), "Arhiva-tornel-1807-20261203_040509.zip");
  EXPECT_EQ(ArchiveFileName("tornel", " 1.2 (beta)", when), "Arhiva-tornel-12beta-20261203_040509.zip");
}

TEST(DataArchive, TestReadFindsDamagedDataAndWritesNothing) {
  TempDir dir;
  WriteBytes(dir.File("a.dbf"), TableBytes(40000, 1));
  WriteBytes(dir.File("b.gz"), RandomBytes(5000, 2));  // stored
  const std::string zip = dir.File("t.zip");
  ASSERT_TRUE(MakeArchive(zip, {{dir.File("a.dbf"), "Data/a.dbf"}, {dir.File("b.gz"), "b.gz"}}));
  const std::string good = ReadBytes(zip);
  const RawArchive raw = ParseRaw(good);
  ASSERT_EQ(raw.entries.size(), 2u);

  struct Case {
    const char* what;
    size_t at;  // byte to flip, npos: none
    const char* entry;
  } cases[] = {
      {"sound", std::string::npos, ""},
      {"deflated data", raw.entries[0].data_at + 100, "Data/a.dbf"},
      {"stored data", raw.entries[1].data_at + 10, "b.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    // XOR with 0x55 changes bits of one byte inside the chosen entry's data.
    if (c.at != std::string::npos) bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x55);
    WriteBytes(zip, bytes);
    const std::set<std::string> before = Tree(dir.path());
    ZipHandle h = UNZIPOPEN(zip, UnzipOptions{dir.path()});
    ASSERT_TRUE(h);
    ExtractResult r = UnzipTestAll(h);
    EXPECT_EQ(r.ok(), !*c.entry);
    EXPECT_EQ(r.fault_name, c.entry);
    // files counts the entries found sound before the fault. Damage in the first entry gives 0,
    // damage in the second gives 1, and the sound archive gives 2.
    EXPECT_EQ(r.files, *c.entry ? (c.entry == std::string("b.gz") ? 1u : 0u) : 2u);
    EXPECT_TRUE(UNZIPCLOSE(h));
    // The tree is unchanged, so a test read writes nothing even though base_dir points at this
    // folder.
    EXPECT_EQ(Tree(dir.path()), before);
  }
  ZipHandle writing = ZIPCREATE(dir.File("w.zip"));
  // A handle made for writing is refused with kArgument rather than read.
  EXPECT_EQ(UnzipTestAll(writing).fault, ZipFault::kArgument) << "a write handle is the wrong kind";
}

// The data folder holds a table, its index and a settings file. program_ sets the program file
// whose name, "tornel", appears in the archive name.
class MakeArchiveTest : public ::testing::Test {
 protected:
  MakeArchiveTest() : program_(program_dir_.File("tornel")) {
    fs::create_directories(folder_.File("Data/NTX"));
    WriteBytes(folder_.File("Data/Firma.dbf"), TableBytes(20000, 3));
    WriteBytes(folder_.File("Data/NTX/Firma.ntx"), TableBytes(4096, 4));
    WriteBytes(folder_.File("tornel.ini"), "[Program]\r\nVerzija=18.07\r\n");
  }
  // The empty file's path is returned so fs::resize_file can grow it in place.
  static std::string WriteFileAndReturn(const std::string& path) {
    WriteBytes(path, "");
    return path;
  }
  // Messages are compared in UTF-8, so each ArchiveResult message goes through this conversion
  // first.
  static std::string Utf8(const std::string& s) { return runtime::Cp1250ToUtf8(s); }

  TempDir folder_, out_, program_dir_;
  app::test::ScopedProgramFile program_;
};

TEST_F(MakeArchiveTest, ArchivesEveryFileUnderRelativeNamesReportingProgress) {
  REQUIRE_PROGRAM("unzip");
  // Sparse: a piece of work of its own at little cost.
  fs::resize_file(WriteFileAndReturn(folder_.File("Data/big.dbf")), kArchiveStep + 1);
  std::vector<std::pair<size_t, size_t>> heard;
  // A trailing slash on the folder still yields relative entry names.
  ArchiveResult r = MakeDataArchive(folder_.path() + "/", out_.path(), {},
                                    [&heard](size_t done, size_t total) { heard.emplace_back(done, total); });
  ASSERT_TRUE(r.ok) << Utf8(r.message);
  EXPECT_EQ(r.files, 4u);
  // The single progress report, (3, 4), is the place of big.dbf in the order zipinfo lists. No
  // other file produces a report.
  EXPECT_EQ(heard, (std::vector<std::pair<size_t, size_t>>{{3, 4}}));
  EXPECT_EQ(fs::path(r.path).parent_path(), fs::path(out_.path()));
  EXPECT_TRUE(fs::path(r.path).filename().string().starts_with("Arhiva-tornel-000-")) << r.path;
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(r.path)).status, 0);
  // Files of a folder come before its subfolders, and the settings file comes first.
  EXPECT_EQ(RunCommand("zipinfo -1 " + Quote(r.path)).output,
            "tornel.ini\nData/Firma.dbf\nData/big.dbf\nData/NTX/Firma.ntx\n");
  EXPECT_TRUE(LeftoverTemps(out_.path()).empty());
}

TEST_F(MakeArchiveTest, FailuresLeaveNoArchiveAndSayWhy) {
  WriteBytes(out_.File("file"), "a file where a folder should be");
  struct Case {
    const char* what;
    std::string out_dir;
    uint64_t limit;       // of the archive's size
    rlim_t file_size;     // largest file the process may write; 0: no limit
    const char* message;  // UTF-8, lines joined by " / "
  } cases[] = {
      {"folder cannot take a file", out_.File("file"), 0xFFFFFFFFULL, 0,
       "Program nije u mogucnosti da kreira fajl sa arhivom podataka."},
      {"no room for the archive", out_.path(), 0xFFFFFFFFULL, 4096,
       "Arhiviranje nije uspelo: program ne može da upiše arhivu podataka. / Moguć uzrok: Disk je zaštićen ili "
       "nema dovoljno mesta na disku. / Arhiva podataka je obrisana."},
      {"more than the format holds", out_.path(), 200, 0,
       "Arhiviranje nije uspelo: podaci su preveliki za ZIP arhivu. / ZIP arhiva može da ima najviše 65535 "
       "fajlova i najviše 4 GB. / Arhiva podataka je obrisana."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipWriteOptions o;
    o.max_archive_bytes = c.limit;
    auto run = [&] {
      ArchiveResult r = MakeDataArchive(folder_.path(), c.out_dir, o);
      std::string message = Utf8(r.message);
      // CRLF line breaks become " / " so each message compares as one line.
      for (size_t at; (at = message.find("\r\n")) != std::string::npos;) message.replace(at, 2, " / ");
      EXPECT_EQ(message, c.message);
      // run returns 0 only on the expected failure, so the result also survives being run under
      // RunWithFileSizeLimit.
      return !r.ok && message == c.message ? 0 : 1;
    };
    EXPECT_EQ(c.file_size ? RunWithFileSizeLimit(c.file_size, run) : run(), 0);
    // After every case the out folder holds only the pre-made "file", so a partial archive is
    // removed.
    EXPECT_EQ(Tree(out_.path()), std::set<std::string>{"file"});
  }
}

TEST(DataArchive, InsideMeansTheFolderOrBelowIt) {
  TempDir dir;
  fs::create_directories(dir.File("prog/Data"));
  fs::create_directories(dir.File("program2"));
  // The link points into prog/Data, so a path through it counts as inside. ".." is resolved:
  // prog/../program2 is outside, and program2 does not count as inside despite sharing the "prog"
  // prefix.
  fs::create_directory_symlink(dir.File("prog/Data"), dir.File("link"));
  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {dir.File("prog/a.zip"), true},
      {dir.File("prog/Data/new/a.zip"), true},
      {dir.File("prog"), true},
      {dir.File("prog/../program2/a.zip"), false},
      {dir.File("program2/a.zip"), false},
      {dir.File("link/a.zip"), true},
      {dir.File("prog/Data/../../a.zip"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInside(c.path, dir.File("prog/")), c.inside) << c.path;
}

}  // namespace
}  // namespace tornel::maintenance::test
