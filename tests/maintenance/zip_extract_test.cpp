// Extracting archives written by us, by the zip program and by Python:
// contents, folders, times, permissions and names.
#include <sys/stat.h>

#include "tests/maintenance/zip_test_util.h"

namespace tornel::maintenance::test {
namespace {

// Builds archives with the zip program, with Python's zipfile and with MakeArchive, then unpacks
// them with Extract or with UNZIPOPEN and UNZIPEXTRACTALL. The tests check contents, the counts in
// ExtractResult, modification and access times, permission bits and names with non-ASCII bytes.
// Utc turns a calendar time into seconds with timegm, so the result does not depend on the local
// zone. SampleFiles gives several tests the same nested, empty and large files, and tests that
// depend on DOS times run under ScopedTimeZone("UTC").
int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
  tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  return timegm(&tm);
}

struct SourceFile {
  std::string name;
  std::string bytes;
};

// A 150000-byte table, binary data in a nested folder, an empty file, and a three-level path whose
// folders must be created.
std::vector<SourceFile> SampleFiles() {
  return {{"Data/Firma.dbf", TableBytes(150000, 1)},
          {"Data/Slike/scan.pdf", RandomBytes(30000, 2)},
          {"empty.txt", ""},
          {"Data/deep/deeper/f.txt", "deep"}};
}

TEST(ZipExtract, ArchivesOfTheZipProgram) {
  REQUIRE_PROGRAM("zip");
  ScopedTimeZone utc("UTC");
  // An odd second, which a two-second DOS time cannot hold exactly.
  const int64_t odd_second = Utc(2021, 3, 4, 5, 6, 9);
  struct Case {
    const char* options;
    int64_t mtime;  // what the extracted files get
  };
  const Case cases[] = {
      {"-r -q", odd_second},           // extended timestamp: to the second
      {"-r -q -X", odd_second + 1},    // DOS time only: zip rounds up to even seconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TempDir t;
    for (const SourceFile& f : SampleFiles()) {
      WriteBytes(t.File("src/" + f.name), f.bytes);
      SetTimes(t.File("src/" + f.name), odd_second, odd_second);
    }
    fs::create_directories(t.File("src/EmptyDir"));
    // TZ=UTC makes zip write its local DOS time in the same zone the extraction reads it back in.
    RunResult z = RunCommand("cd " + Quote(t.File("src")) + " && TZ=UTC zip " + c.options + " ../a.zip Data empty.txt EmptyDir");
    ASSERT_EQ(z.status, 0) << z.output;
    fs::create_directories(t.File("out"));
    ExtractResult r = Extract(t.File("a.zip"), t.File("out"));
    EXPECT_TRUE(r.ok()) << FaultName(r.fault) << " " << r.fault_name;
    EXPECT_EQ(r.files, SampleFiles().size());
    for (const SourceFile& f : SampleFiles()) {
      SCOPED_TRACE(f.name);
      EXPECT_TRUE(ReadBytes(t.File("out/" + f.name)) == f.bytes);
      EXPECT_EQ(Stat(t.File("out/" + f.name)).st_mtime, c.mtime);
    }
    EXPECT_TRUE(fs::is_directory(t.File("out/EmptyDir")));
  }
}

TEST(ZipExtract, ArchivesOfPython) {
  REQUIRE_PROGRAM(Python());
  ScopedTimeZone utc("UTC");
  TempDir t;
  RunResult py = RunPython(
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for name, data in [('Data/Firma.dbf', b'abc' * 5000), ('empty.txt', b''), ('Empty/', b''),\n"
      "                     ('stored.bin', bytes(range(256)) * 10)]:\n"
      "    zi = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))\n"
      "    zi.compress_type = zipfile.ZIP_STORED if name == 'stored.bin' else zipfile.ZIP_DEFLATED\n"
      "    z.writestr(zi, data)\n",
      {t.File("p.zip")});
  ASSERT_EQ(py.status, 0) << py.output;
  fs::create_directories(t.File("out"));
  ExtractResult r = Extract(t.File("p.zip"), t.File("out"));
  EXPECT_TRUE(r.ok()) << FaultName(r.fault) << " " << r.fault_name;
  // Three files and the Empty/ entry, counted as a folder; date_time uses an even second, 8, so
  // the DOS time is exact.
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(r.folders, 1u);
  std::string pattern;
  for (int i = 0; i < 10; ++i)
    for (int c = 0; c < 256; ++c) pattern += static_cast<char>(c);
  EXPECT_EQ(ReadBytes(t.File("out/Data/Firma.dbf")), [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "abc";
    return s;
  }());
  // stored.bin is written uncompressed, so the stored path is checked beside deflate: 256 byte
  // values repeated 10 times, 2560 bytes.
  EXPECT_EQ(ReadBytes(t.File("out/stored.bin")), pattern);
  EXPECT_EQ(ReadBytes(t.File("out/empty.txt")), "");
  EXPECT_TRUE(fs::is_directory(t.File("out/Empty")));
  for (const char* f : {"Data/Firma.dbf", "empty.txt", "stored.bin"})
    EXPECT_EQ(Stat(t.File("out/" + std::string(f))).st_mtime, Utc(2021, 3, 4, 5, 6, 8)) << f;
}

TEST(ZipExtract, OwnArchiveRestoresContentsTimesAndPermissions) {
  TempDir t;
  std::vector<ZipSource> sources;
  // Times step by 17 s from an odd second, so each file differs and they alternate odd and even;
  // the odd ones could not survive a two-second DOS time.
  int64_t when = 1600000001;
  for (const SourceFile& f : SampleFiles()) {
    WriteBytes(t.File("src/" + f.name), f.bytes);
    // Access time 1000 s after modification, so the two are told apart after extraction.
    SetTimes(t.File("src/" + f.name), when + 1000, when);
    sources.push_back({t.File("src/" + f.name), f.name});
    when += 17;
  }
  WriteBytes(t.File("src/ro.txt"), "read only");
  chmod(t.File("src/ro.txt").c_str(), 0444);
  sources.push_back({t.File("src/ro.txt"), "ro.txt"});
  fs::create_directories(t.File("src/Data/NTX"));
  sources.push_back({t.File("src/Data/NTX"), "Data/NTX"});
  ASSERT_TRUE(MakeArchive(t.File("own.zip"), sources));

  fs::create_directories(t.File("out"));
  // A file already at an archive path is overwritten.
  WriteBytes(t.File("out/Data/Firma.dbf"), "OLD");  // replaced
  // The umask can only be read by setting it, so the old value is put straight back.
  const mode_t mask = umask(0);
  umask(mask);
  ExtractResult r = Extract(t.File("own.zip"), t.File("out"));
  ASSERT_TRUE(r.ok()) << FaultName(r.fault) << " " << r.fault_name;
  EXPECT_EQ(r.files, SampleFiles().size() + 1);
  EXPECT_EQ(r.folders, 1u);
  when = 1600000001;
  for (const SourceFile& f : SampleFiles()) {
    SCOPED_TRACE(f.name);
    struct stat st = Stat(t.File("out/" + f.name));  // before reading moves the access time
    EXPECT_TRUE(ReadBytes(t.File("out/" + f.name)) == f.bytes);
    EXPECT_EQ(st.st_mtime, when);
    EXPECT_EQ(st.st_atime, when + 1000);
    // The umask still applies to the recorded mode: with a umask of 077 the expected mode is 0600
    // & ~077 = 0600, with 0177 it is 0600 & ~0177 = 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask) << "the mode the archive records: read and write";
    when += 17;
  }
  EXPECT_EQ(Stat(t.File("out/ro.txt")).st_mode & 0222, 0u) << "read-only stays read-only";
  EXPECT_TRUE(fs::is_directory(t.File("out/Data/NTX")));
  // Intermediate folders appear with a trailing slash, and nothing but the archive's entries is
  // created.
  EXPECT_EQ(Tree(t.File("out")), (std::set<std::string>{"Data/", "Data/Firma.dbf", "Data/Slike/", "Data/Slike/scan.pdf",
                                                       "Data/deep/", "Data/deep/deeper/", "Data/deep/deeper/f.txt",
                                                       "Data/NTX/", "empty.txt", "ro.txt"}));
}

TEST(ZipExtract, EmptyArchives) {
  TempDir t;
  fs::create_directories(t.File("out"));
  WriteBytes(t.File("zero.zip"), "");
  ZipHandle h = UNZIPOPEN(t.File("zero.zip"), {.base_dir = t.File("out")});
  EXPECT_FALSE(h);
  EXPECT_EQ(h.fault(), ZipFault::kFormat);

  ZipHandle w = ZIPCREATE(t.File("none.zip"));
  ASSERT_TRUE(ZIPCLOSE(w));
  // An archive with no entries extracts successfully and writes nothing.
  EXPECT_EQ(fs::file_size(t.File("none.zip")), 22u) << "just the end record";
  ExtractResult r = Extract(t.File("none.zip"), t.File("out"));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.files, 0u);
  EXPECT_TRUE(Tree(t.File("out")).empty());
}

TEST(ZipExtract, NamesInWindows1250LettersKeepTheirBytes) {
  TempDir t;
  const std::string utf8 = "Ra\xC4\x8Dun-\xC4\x8D\xC4\x87\xC5\xA1\xC5\xBE\xC4\x91.dbf";
  const std::string cp1250 = "Fakture/Ra\xE8un.dbf";
  WriteBytes(t.File("src/a"), "utf8");
  WriteBytes(t.File("src/b"), "cp1250");
  // One name is UTF-8 text, the other holds a byte outside ASCII in Windows-1250; both must come
  // back as file names byte for byte.
  ASSERT_TRUE(MakeArchive(t.File("n.zip"), {{t.File("src/a"), utf8}, {t.File("src/b"), cp1250}}));
  fs::create_directories(t.File("out"));
  ASSERT_TRUE(Extract(t.File("n.zip"), t.File("out")).ok());
  EXPECT_EQ(ReadBytes(t.File("out/" + utf8)), "utf8");
  EXPECT_EQ(ReadBytes(t.File("out/" + cp1250)), "cp1250");

  REQUIRE_PROGRAM("unzip");
  // unzip -t only tests the archive, showing another tool reads the names and data written here.
  RunResult u = RunCommand("unzip -t " + Quote(t.File("n.zip")));
  EXPECT_EQ(u.status, 0) << u.output;

  // A name Python stores in UTF-8 arrives with the same letters.
  REQUIRE_PROGRAM(Python());
  RunResult py = RunPython(
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "  z.writestr('\\u0160ifarnik/\\u017dad\\u017eenje.txt', b'py')\n",
      {t.File("p.zip")});
  ASSERT_EQ(py.status, 0) << py.output;
  fs::create_directories(t.File("py"));
  ASSERT_TRUE(Extract(t.File("p.zip"), t.File("py")).ok());
  // Python stores this name as UTF-8, so the extracted path carries the same UTF-8 bytes.
  EXPECT_EQ(ReadBytes(t.File("py/\xC5\xA0ifarnik/\xC5\xBD" "ad\xC5\xBE" "enje.txt")), "py");
}

TEST(ZipExtract, BaseIsTheCurrentFolderAtOpen) {
  TempDir t;
  WriteBytes(t.File("src/Data/Firma.dbf"), "firma");
  ASSERT_TRUE(MakeArchive(t.File("a.zip"), {{t.File("src/Data/Firma.dbf"), "Data/Firma.dbf"}}));
  fs::create_directories(t.File("here"));
  fs::create_directories(t.File("elsewhere"));
  const fs::path old = fs::current_path();
  // The base folder is taken when the archive is opened: changing folders before extracting must
  // not move the output.
  fs::current_path(t.File("here"));
  ZipHandle h = UNZIPOPEN(t.File("a"));  // ".zip" added
  fs::current_path(t.File("elsewhere"));
  ASSERT_TRUE(h);
  ExtractResult r = UNZIPEXTRACTALL(h);
  fs::current_path(old);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(ReadBytes(t.File("here/Data/Firma.dbf")), "firma") << "the folder Data is created";
  EXPECT_TRUE(Tree(t.File("elsewhere")).empty());
  ASSERT_EQ(h.entries().size(), 1u);
  EXPECT_EQ(h.entries()[0].name, "Data/Firma.dbf");
}

TEST(ZipExtract, SetIdBitsAreNeverRestored) {
  REQUIRE_PROGRAM(Python());
  TempDir t;
  // create_system 3 marks Unix attributes, whose mode sits in the top 16 bits of external_attr;
  // three modes carry setuid, setgid or sticky bits.
  RunResult py = RunPython(
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "  for name, mode in [('suid', 0o104755), ('sgid', 0o102755), ('sticky', 0o101777), ('plain', 0o100640)]:\n"
      "    zi = zipfile.ZipInfo(name)\n"
      "    zi.create_system = 3\n"
      "    zi.external_attr = mode << 16\n"
      "    z.writestr(zi, b'#!/bin/sh\\n')\n",
      {t.File("s.zip")});
  ASSERT_EQ(py.status, 0) << py.output;
  fs::create_directories(t.File("out"));
  ASSERT_TRUE(Extract(t.File("s.zip"), t.File("out")).ok());
  const mode_t mask = umask(0);
  umask(mask);
  struct Case {
    const char* name;
    mode_t mode;
  };
  // Only the permission bits survive, less the umask: 0104755 comes out as 0755 and 0101777 as
  // 0777.
  for (Case c : {Case{"suid", 0755}, Case{"sgid", 0755}, Case{"sticky", 0777}, Case{"plain", 0640}})
    EXPECT_EQ(Stat(t.File("out/" + std::string(c.name))).st_mode & 07777, c.mode & ~mask) << c.name;
}

}  // namespace
}  // namespace tornel::maintenance::test
