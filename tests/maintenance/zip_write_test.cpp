// Writing archives: the bytes of every header field, names, methods,
// attributes and times, the checker programs' view of what we write, and
// what a failure leaves behind.
#include <sys/stat.h>
#include <zlib.h>

#include "tests/maintenance/zip_test_util.h"

namespace tornel::maintenance::test {
namespace {

// Builds a Unix time from calendar fields read as UTC, since timegm ignores the local zone.
// tm_year counts from 1900 and tm_mon from 0, so Utc(2021, 3, 4, 5, 6, 8) fills in 121 and 2.
int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
  tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  return timegm(&tm);
}

// Packs an MS-DOS time, which has two-second resolution. DosTime(5, 6, 8) is 5<<11 | 6<<5 | 4 =
// 10436. Nine seconds also halves to 4, which is why check.txt at when + 1 expects the same time
// as when.
uint32_t DosTime(int h, int mi, int s) { return static_cast<uint32_t>(h << 11 | mi << 5 | s / 2); }
// Packs an MS-DOS date with years counted from 1980: DosDate(2021, 3, 4) is 41<<9 | 3<<5 | 4 =
// 21092.
uint32_t DosDate(int y, int mo, int d) { return static_cast<uint32_t>((y - 1980) << 9 | mo << 5 | d); }

// Expands a raw deflate stream into a buffer of at most size bytes; the negative window bits mean
// no zlib header or trailer. It expects the stream to end inside the buffer, then trims the buffer
// to what was produced. Callers pass one byte more than expected, so output that runs long shows
// up as a mismatch, and an empty entry still has room to finish.
std::string Inflate(const std::string& data, size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  // avail_out is the part left unused, so size minus it is the count inflate wrote.
  out.resize(size - z.avail_out);
  return out;
}

// Returns a file's creation time as the kernel reports it through statx. When the file system
// gives no birth time, stx_mask lacks STATX_BTIME and the modification time is returned instead.
int64_t BirthTime(const std::string& path) {
  struct statx sx {};
  statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx);
  return (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
}

// An executable header: "MZ", the position `at` at offset 36, `sig` there.
std::string ExeBytes(uint32_t at, const char* sig, size_t size) {
  // The filler is 'x', so only the bytes written below can match a mark.
  std::string b(size, 'x');
  b[0] = 'M', b[1] = 'Z';
  // The mark's position goes in as four little-endian bytes at offset 36.
  PutLe(b, 36, at, 4);
  // A position whose two bytes don't fit leaves no mark, and the "position past the end" case
  // depends on that. With at 0, the mark is written over the first two bytes.
  if (at + 2 <= size) b[at] = sig[0], b[at + 1] = sig[1];
  return b;
}

// One file of the layout archive and what its entry must hold.
struct LayoutCase {
  const char* name;         // entry name (and path below the source folder)
  std::string bytes;        // contents; folders: unused
  // True makes a directory instead of a file; bytes then stays empty, so the size and CRC checks
  // expect zero.
  bool folder;
  // Set on the source with chmod; it does not reach the archive unchanged, as unix_mode shows.
  mode_t mode;
  // Source modification time; every case shares the test's single access time.
  int64_t mtime;
  // Expected compression method: 8 for deflate, 0 for stored. Stored is used for packed suffixes
  // such as .GZ and for folders.
  uint16_t method;
  // 0x20 is set on every file, 0x01 is added for the read-only file and 0x02 for the name starting
  // with a dot; a folder gets 0x10 alone.
  uint32_t dos_attr;        // low byte of the external attributes
  // This is not the source mode. 0644 becomes 0x8180, a regular file with owner read and write
  // only; 0444 drops write to give 0x8100. 0755 with an executable header gives 0x81C0, and a
  // folder gets 0x4180.
  uint32_t unix_mode;       // high 16 bits
  // The clamps, as the cases show them: a 1965 time becomes 1970-01-01 and a 2050 time becomes
  // 2037-12-31, each keeping its time of day. Times in range pass unchanged.
  int64_t ut_mtime;         // extended timestamp after the clamps
  // The DOS fields clamp differently. 1965 becomes 1980-01-01 with its time of day kept, but 2050
  // stays 2050 because the DOS year field reaches past it.
  uint32_t dos_time, dos_date;
};

// Checks every header field byte for byte against the cases, in the order the files were added.
// UTC is fixed so the expected DOS fields can be written as UTC times.
TEST(ZipWrite, EveryFieldOfLocalCentralAndEndRecords) {
  ScopedTimeZone utc("UTC");
  TempDir t;
  const int64_t when = Utc(2021, 3, 4, 5, 6, 8);
  // One access time for every source; the local extended timestamp must carry it unchanged.
  const int64_t atime = Utc(2022, 1, 2, 3, 4, 6);
  const std::vector<LayoutCase> cases = {
      {"Data/Firma.dbf", TableBytes(70000, 1), false, 0644, when, 8, 0x20, 0x8180, when, DosTime(5, 6, 8), DosDate(2021, 3, 4)},
      {"Data/check.txt", "123456789", false, 0644, when + 1, 8, 0x20, 0x8180, when + 1, DosTime(5, 6, 8), DosDate(2021, 3, 4)},
      {"arhiva.GZ", RandomBytes(5000, 2), false, 0644, Utc(1965, 5, 3, 14, 30, 10), 0, 0x20, 0x8180,
       Utc(1970, 1, 1, 14, 30, 10), DosTime(14, 30, 10), DosDate(1980, 1, 1)},
      {"far.dbf", "far", false, 0644, Utc(2050, 6, 7, 8, 9, 10), 8, 0x20, 0x8180,
       Utc(2037, 12, 31, 8, 9, 10), DosTime(8, 9, 10), DosDate(2050, 6, 7)},
      {"ro.txt", "read only", false, 0444, when, 8, 0x21, 0x8100, when, DosTime(5, 6, 8), DosDate(2021, 3, 4)},
      {"prog.exe", ExeBytes(64, "PE", 200), false, 0755, when, 8, 0x20, 0x81C0, when, DosTime(5, 6, 8), DosDate(2021, 3, 4)},
      {"empty.dbf", "", false, 0644, when, 8, 0x20, 0x8180, when, DosTime(5, 6, 8), DosDate(2021, 3, 4)},
      {".hidden", "h", false, 0644, when, 8, 0x22, 0x8180, when, DosTime(5, 6, 8), DosDate(2021, 3, 4)},
      {"Data/NTX/", "", true, 0755, when, 0, 0x10, 0x4180, when, DosTime(5, 6, 8), DosDate(2021, 3, 4)},
  };
  std::vector<ZipSource> sources;
  for (const LayoutCase& c : cases) {
    std::string path = t.File("src/" + std::string(c.name));
    if (c.folder) fs::create_directories(path);
    else WriteBytes(path, c.bytes);
    // chmod comes after the write, so the read-only file can still be filled first.
    chmod(path.c_str(), c.mode);
    SetTimes(path, atime, c.mtime);
    // Each source pairs the path on disk with the name to store.
    sources.push_back({path, c.name});
  }
  ASSERT_TRUE(MakeArchive(t.File("out.zip"), sources));

  const std::string b = ReadBytes(t.File("out.zip"));
  RawArchive a = ParseRaw(b);
  ASSERT_EQ(a.entries.size(), cases.size());
  EXPECT_EQ(a.end_disk, 0u);
  EXPECT_EQ(a.end_dir_disk, 0u);
  EXPECT_EQ(a.end_count_disk, cases.size());
  EXPECT_EQ(a.comment_len, 0u);
  // end_at is where the end record starts; the directory must end exactly there, with no gap.
  EXPECT_EQ(a.dir_offset + a.dir_size, a.end_at) << "end record follows the directory";
  // Where the next local header must start: 0 for the first entry, then the end of the previous
  // entry's data.
  size_t next_local = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const LayoutCase& c = cases[i];
    const RawEntry& e = a.entries[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.local_at, next_local) << "entries follow each other in order of addition";
    // The made-by and needed values are the same for files and folders.
    EXPECT_EQ(e.made_by, 2839u);
    EXPECT_EQ(e.needed, 20u);
    // Bit 11 stays clear because these names are ASCII. The UTF-8 case is checked in
    // NamesAreStoredAsTheFileSystemGivesThem.
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.method, c.method);
    EXPECT_EQ(e.dos_time, c.dos_time);
    EXPECT_EQ(e.dos_date, c.dos_date);
    // The external attributes split as shown: DOS bits in the low byte, the Unix mode in the high
    // 16 bits, and a zero byte between them.
    EXPECT_EQ(e.external & 0xFF, c.dos_attr);
    EXPECT_EQ(e.external >> 16, c.unix_mode);
    EXPECT_EQ(e.external & 0xFF00, 0u);
    EXPECT_EQ(e.size, c.bytes.size());
    // zlib's crc32 over the source bytes. For the folder, both size and CRC are those of the empty
    // string, so 0.
    EXPECT_EQ(e.crc, crc32(0, reinterpret_cast<const Bytef*>(c.bytes.data()), static_cast<uInt>(c.bytes.size())));
    // The local header carries the same values, rewritten after the data.
    EXPECT_EQ(e.l_needed, 20u);
    EXPECT_EQ(e.l_flags, 0u);
    EXPECT_EQ(e.l_method, e.method);
    EXPECT_EQ(e.l_dos_time, e.dos_time);
    EXPECT_EQ(e.l_dos_date, e.dos_date);
    EXPECT_EQ(e.l_crc, e.crc);
    EXPECT_EQ(e.l_compressed, e.compressed);
    EXPECT_EQ(e.l_size, e.size);
    EXPECT_EQ(e.l_name, e.name);
    // Extended timestamps: local with all three times, central with one.
    std::string local = e.local_extra, central = e.central_extra;
    // Local layout is ID 0x5455, length 13, flags 7, then the modification, access and creation
    // times as four-byte little-endian values: 2 + 2 + 1 + 3 × 4 = 17 bytes.
    ASSERT_EQ(local.size(), 17u);
    EXPECT_EQ(Le(local, 0, 2), 0x5455u);
    EXPECT_EQ(Le(local, 2, 2), 13u);
    EXPECT_EQ(static_cast<uint8_t>(local[4]), 7);
    // Compared with ut_mtime, the clamped time, not with the source's mtime.
    EXPECT_EQ(static_cast<int64_t>(Le(local, 5, 4)), c.ut_mtime);
    EXPECT_EQ(static_cast<int64_t>(Le(local, 9, 4)), atime);
    // The expected value comes from the source file rather than the case, since creation time is
    // whatever the file system reports, or mtime when it reports none.
    EXPECT_EQ(static_cast<int64_t>(Le(local, 13, 4)), BirthTime(sources[i].path));
    // Central layout is 2 + 2 + 1 + 4 = 9 bytes with length 5. The flags byte stays 7 although
    // only the modification time follows.
    ASSERT_EQ(central.size(), 9u);
    EXPECT_EQ(Le(central, 0, 2), 0x5455u);
    EXPECT_EQ(Le(central, 2, 2), 5u);
    EXPECT_EQ(static_cast<uint8_t>(central[4]), 7);
    EXPECT_EQ(static_cast<int64_t>(Le(central, 5, 4)), c.ut_mtime);
    // The data.
    std::string data = b.substr(e.data_at, e.compressed);
    // Stored bytes must equal the source. Deflated bytes are inflated with one spare byte so that
    // extra output fails the check.
    EXPECT_EQ(c.method == 0 ? data : Inflate(data, e.size + 1), c.bytes);
    // No data descriptor follows the data, so the next header starts right after it.
    next_local = e.data_at + e.compressed;
  }
  EXPECT_EQ(a.dir_offset, next_local) << "the directory follows the last entry";
  // These indices are positions in cases: 1 is check.txt and 6 is empty.dbf, so reordering the
  // table breaks both checks.
  EXPECT_EQ(a.entries[1].crc, 0xCBF43926u) << "CRC-32 check value of \"123456789\"";
  EXPECT_EQ(a.entries[6].compressed, 2u) << "an empty file is an empty deflate stream";
}

TEST(ZipWrite, CheckersAcceptTheArchive) {
  REQUIRE_PROGRAM("unzip");
  REQUIRE_PROGRAM("zipinfo");
  ScopedTimeZone utc("UTC");
  TempDir t;
  const int64_t when = Utc(2021, 3, 4, 5, 6, 8);
  struct File {
    const char* name;
    std::string bytes;
    mode_t mode;
    int64_t mtime;
  };
  // Data/Firma.dbf spans several chunks, and Data/Stari.gz is stored because of its suffix.
  const std::vector<File> files = {
      {"Data/Firma.dbf", TableBytes(3 * 1024 * 1024 + 777, 3), 0644, when},  // several chunks
      {"Data/Stari.gz", RandomBytes(40000, 4), 0644, Utc(1965, 5, 3, 14, 30, 10)},
      {"ro.txt", "read only", 0444, when},
      {"prog.exe", ExeBytes(64, "PE", 200), 0755, when},
      {"empty.txt", "", 0644, when},
  };
  std::vector<ZipSource> sources;
  for (const File& f : files) {
    std::string path = t.File("src/" + std::string(f.name));
    WriteBytes(path, f.bytes);
    chmod(path.c_str(), f.mode);
    // Here the access time equals the modification time, so the 1965 source carries a 1965 access
    // time too.
    SetTimes(path, f.mtime, f.mtime);
    sources.push_back({path, f.name});
  }
  // The folder is given without a trailing slash; the table below expects it stored, as
  // "Data/NTX/".
  fs::create_directories(t.File("src/Data/NTX"));
  SetTimes(t.File("src/Data/NTX"), when, when);
  sources.push_back({t.File("src/Data/NTX"), "Data/NTX"});
  const std::string zip = t.File("out.zip");
  ASSERT_TRUE(MakeArchive(zip, sources));

  // unzip -t checks every entry's data against its CRC.
  RunResult test = RunCommand("unzip -t " + Quote(zip));
  EXPECT_EQ(test.status, 0) << test.output;
  EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;

  // zipinfo -v: one block per entry; pick the lines that show what we set.
  RunResult info = RunCommand("TZ=UTC zipinfo -v " + Quote(zip));
  // TZ=UTC makes zipinfo print times in UTC, matching the ut column.
  ASSERT_EQ(info.status, 0) << info.output;
  struct Expect {
    const char* name;
    const char* method;
    const char* ut;        // modification time of the extended timestamp
    // zipinfo prints the external attributes shifted right by 8: 0x81800020 becomes "818000".
    const char* ext;       // non-MSDOS external attributes (high bytes)
    const char* dos;       // MS-DOS attributes
  };
  const Expect expect[] = {
      {"Data/Firma.dbf", "deflated", "2021 Mar 4 05:06:08", "818000", "(20 hex):                arc"},
      {"Data/Stari.gz", "none (stored)", "1970 Jan 1 14:30:10", "818000", "(20 hex):                arc"},
      {"ro.txt", "deflated", "2021 Mar 4 05:06:08", "810000", "(21 hex):                rdo arc"},
      {"prog.exe", "deflated", "2021 Mar 4 05:06:08", "81C000", "(20 hex):                arc"},
      {"empty.txt", "deflated", "2021 Mar 4 05:06:08", "818000", "(20 hex):                arc"},
      {"Data/NTX/", "none (stored)", "2021 Mar 4 05:06:08", "418000", "(10 hex):                dir"},
  };
  // Each search starts just past the previous match, so the entries must appear in this order.
  size_t from = 0;
  for (const Expect& x : expect) {
    SCOPED_TRACE(x.name);
    // An entry's block starts with its name alone on a line, indented by two spaces.
    size_t at = info.output.find("\n  " + std::string(x.name) + "\n", from);
    ASSERT_NE(at, std::string::npos) << info.output;
    // The block ends at the next "Central directory entry" heading, or runs to the end for the
    // last entry.
    size_t end = info.output.find("Central directory entry", at);
    std::string block = info.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    auto has = [&](const std::string& s) { return block.find(s) != std::string::npos; };
    EXPECT_TRUE(has("file system or operating system of origin:      NTFS")) << block;
    EXPECT_TRUE(has("version of encoding software:                   2.3")) << block;
    EXPECT_TRUE(has("minimum software version required to extract:   2.0")) << block;
    EXPECT_TRUE(has("compression method:                             " + std::string(x.method))) << block;
    EXPECT_TRUE(has("extended local header:                          no")) << block;
    EXPECT_TRUE(has("file last modified on (UT extra field modtime): " + std::string(x.ut) + " UTC")) << block;
    EXPECT_TRUE(has("non-MSDOS external file attributes:             " + std::string(x.ext) + " hex")) << block;
    EXPECT_TRUE(has("MS-DOS file attributes " + std::string(x.dos))) << block;
    EXPECT_TRUE(has("subfield with ID 0x5455 (universal time) and 5 data bytes")) << block;
    EXPECT_TRUE(has("The local extra field has UTC/GMT modification/access/creation times")) << block;
    from = at + 1;
  }

  // Python's zipfile reads every entry back byte for byte (it checks the
  // CRC-32 as it reads).
  REQUIRE_PROGRAM(Python());
  // testzip returns None only when every entry reads back with a matching CRC; extractall then
  // writes the entries under py.
  RunResult py = RunPython(
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "z.extractall(sys.argv[2])\n"
      "print(len(z.infolist()))\n",
      {zip, t.File("py")});
  ASSERT_EQ(py.status, 0) << py.output;
  // Six entries: the five files plus the folder.
  EXPECT_EQ(py.output, "6\n");
  for (const File& f : files) EXPECT_EQ(ReadBytes(t.File("py/" + std::string(f.name))), f.bytes) << f.name;
  EXPECT_TRUE(fs::is_directory(t.File("py/Data/NTX")));
}

TEST(ZipWrite, StoredForPackedSuffixesAndFoldersDeflatedOtherwise) {
  TempDir t;
  struct Case {
    const char* name;
    uint16_t method;
  };
  // The packed suffixes are stored whatever their case. A name that merely ends in such letters
  // without a dot (agz), longer suffixes (gzip, zipx) and tar are deflated.
  const Case cases[] = {
      {"a.Z", 0},     {"a.z", 0},       {"a.zip", 0}, {"a.ZIP", 0},  {"a.zoo", 0},   {"a.arc", 0},
      {"a.lzh", 0},   {"a.arj", 0},     {"data.gz", 0}, {"a.TGZ", 0}, {"data.dbf", 8}, {"agz", 8},
      {"a.gzip", 8},  {"a.zipx", 8},    {"a.tar", 8},
  };
  std::vector<ZipSource> sources;
  for (const Case& c : cases) {
    // Every name gets the same compressible payload, so only the name decides the method.
    WriteBytes(t.File("src/" + std::string(c.name)), "payload payload payload");
    sources.push_back({t.File("src/" + std::string(c.name)), c.name});
  }
  ASSERT_TRUE(MakeArchive(t.File("m.zip"), sources));
  RawArchive a = ParseRaw(ReadBytes(t.File("m.zip")));
  ASSERT_EQ(a.entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(a.entries[i].method, cases[i].method) << cases[i].name;
}

TEST(ZipWrite, ExecutableHeaderSetsTheExecuteBit) {
  TempDir t;
  struct Case {
    const char* what;
    std::string bytes;
    bool exec;
  };
  // The mark's position is 1,200,000 in a 1,300,000-byte file, leaving 100,000 bytes after it.
  std::string big = ExeBytes(1200000, "PE", 1300000);  // the mark lies in a later chunk
  // From the table, a known mark needs at least 52 bytes from its position to the end. PE at 64
  // passes with 116 bytes and fails with 115; a mark at 0 passes with 60 bytes and fails with 41.
  // No MZ, an unknown mark, a position past the end, and plain text all get no bit.
  const Case cases[] = {
      {"PE", ExeBytes(64, "PE", 116), true},
      {"NE", ExeBytes(64, "NE", 200), true},
      {"LE", ExeBytes(64, "LE", 200), true},
      {"MZ", ExeBytes(64, "MZ", 200), true},
      {"51 bytes to spare", ExeBytes(64, "PE", 115), false},
      {"unknown mark", ExeBytes(64, "XX", 200), false},
      {"no MZ", "ZM" + ExeBytes(64, "PE", 200).substr(2), false},
      {"41 bytes", ExeBytes(0, "MZ", 41).substr(0, 41), false},  // the mark at 0, but 52 bytes past it are missing
      {"mark at 0", ExeBytes(0, "MZ", 60), true},
      {"40 bytes", ExeBytes(0, "MZ", 40), false},
      {"position past the end", ExeBytes(5000, "PE", 200), false},
      {"mark in a later chunk", big, true},
      {"text", "plain text, long enough to be past forty bytes of header", false},
  };
  std::vector<ZipSource> sources;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The names carry no suffix, so the bytes alone decide.
    std::string path = t.File("src/f" + std::to_string(i));
    WriteBytes(path, cases[i].bytes);
    sources.push_back({path, "f" + std::to_string(i)});
  }
  ASSERT_TRUE(MakeArchive(t.File("x.zip"), sources));
  RawArchive a = ParseRaw(ReadBytes(t.File("x.zip")));
  ASSERT_EQ(a.entries.size(), std::size(cases));
  // 0x40 in the Unix mode is the owner's execute bit, octal 0100.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ((a.entries[i].external >> 16 & 0x40) != 0, cases[i].exec) << cases[i].what;
}

TEST(ZipWrite, EntryNames) {
  TempDir t;
  WriteBytes(t.File("src/sub/f.txt"), "x");
  fs::create_directories(t.File("src/Data/NTX"));
  const std::string file = t.File("src/sub/f.txt");
  struct Case {
    std::string path;
    std::string name;  // empty: two-argument form
    bool added;
    std::string stored;
  };
  // Backslashes become slashes, and a leading "/", "." parts and doubled slashes are dropped.
  // Folders gain a trailing slash. Any ".." part is refused, even where it would stay inside, as
  // in a\..\b.txt. A drive letter, a bare "/", an empty path and a missing file are refused too.
  const Case cases[] = {
      {file, "Data\\Firma.dbf", true, "Data/Firma.dbf"},
      {file, "/abs/x.txt", true, "abs/x.txt"},
      {file, "./x.txt", true, "x.txt"},
      {file, "a//b/./c.txt", true, "a/b/c.txt"},
      {file, "", true, file.substr(1)},  // the path as given, without its leading "/"
      {t.File("src/Data/NTX"), "Data/NTX", true, "Data/NTX/"},
      {t.File("src/Data/NTX"), "Data\\NTX2\\", true, "Data/NTX2/"},
      {file, "../x.txt", false, ""},
      {file, "a/../../b.txt", false, ""},
      {file, "a\\..\\b.txt", false, ""},
      {file, "C:\\x.txt", false, ""},
      {file, "/", false, ""},
      {"", "x.txt", false, ""},
      {t.File("src/missing.txt"), "missing.txt", false, ""},
  };
  ZipHandle h = ZIPCREATE(t.File("n.zip"));
  ASSERT_TRUE(h);
  std::vector<std::string> stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " as " + c.name);
    // An empty name in the table selects the two-argument form, which stores the path itself.
    bool added = c.name.empty() ? ZIPADDFILE(h, c.path) : ZIPADDFILE(h, c.path, c.name);
    EXPECT_EQ(added, c.added);
    // fault() reflects the latest call: kNone after each accepted add, set after each refused one.
    EXPECT_EQ(h.fault() == ZipFault::kNone, c.added);
    if (c.added) stored.push_back(c.stored);
  }
  EXPECT_FALSE(ZIPADDFILE(h, file, "")) << "an empty name given is refused";
  EXPECT_EQ(h.fault(), ZipFault::kArgument);
  ASSERT_TRUE(ZIPCLOSE(h)) << "refused names leave the archive usable";
  RawArchive a = ParseRaw(ReadBytes(t.File("n.zip")));
  std::vector<std::string> names;
  for (const RawEntry& e : a.entries) names.push_back(e.name);
  // Only accepted names, in the order they were added.
  EXPECT_EQ(names, stored);
}

TEST(ZipWrite, NamesAreStoredAsTheFileSystemGivesThem) {
  TempDir t;
  const std::string utf8 = "Ra\xC4\x8Dun-\xC4\x8D\xC4\x87\xC5\xA1\xC5\xBE\xC4\x91.dbf";  // Račun-čćšžđ.dbf
  const std::string cp1250 = "Ra\xE8un.dbf";  // the same letter as a Windows-1250 byte
  WriteBytes(t.File("src/" + utf8), "u");
  WriteBytes(t.File("src/" + cp1250), "w");
  ASSERT_TRUE(MakeArchive(t.File("w.zip"), {{t.File("src/" + utf8), utf8}, {t.File("src/" + cp1250), cp1250}}));
  RawArchive a = ParseRaw(ReadBytes(t.File("w.zip")));
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].name, utf8);
  EXPECT_EQ(a.entries[0].flags, 0x800u) << "UTF-8 names carry bit 11";
  EXPECT_EQ(a.entries[0].l_flags, 0x800u);
  EXPECT_EQ(a.entries[1].name, cp1250);
  EXPECT_EQ(a.entries[1].flags, 0u) << "bytes that are not UTF-8 are stored as they are, without the flag";

  REQUIRE_PROGRAM(Python());
  RunResult py = RunPython(
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "i = z.infolist()[0]\n"
      "print(i.filename == sys.argv[2], i.flag_bits & 0x800, z.read(i))\n",
      {t.File("w.zip"), utf8});
  // Python sees the name equal to the UTF-8 string, the flag as 2048, and the contents.
  EXPECT_EQ(py.output, "True 2048 b'u'\n");
}

TEST(ZipWrite, CreateNamesAndReplacesOnlyWhenClosed) {
  TempDir t;
  WriteBytes(t.File("f.txt"), "content");
  fs::create_directories(t.File("folder.zip"));
  struct Case {
    std::string given;
    std::string file;  // empty: creation fails
    ZipFault fault;
  };
  // A name without an extension gains ".zip", an existing extension stays, and a trailing dot
  // becomes ".zip". An empty name and a path that is a folder are argument faults; a missing
  // parent folder is kNotFound.
  const Case cases[] = {
      {t.File("Arhiva"), t.File("Arhiva.zip"), ZipFault::kNone},
      {t.File("x.bak"), t.File("x.bak"), ZipFault::kNone},
      {t.File("dot."), t.File("dot.zip"), ZipFault::kNone},
      {"", "", ZipFault::kArgument},
      {t.File("no/such/folder/a.zip"), "", ZipFault::kNotFound},
      {t.File("folder.zip"), "", ZipFault::kArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ZipHandle h = ZIPCREATE(c.given);
    EXPECT_EQ(static_cast<bool>(h), !c.file.empty());
    EXPECT_EQ(h.fault(), c.fault);
    if (!h) continue;
    // The archive appears under its final name only at ZIPCLOSE.
    EXPECT_FALSE(fs::exists(c.file)) << "nothing under the final name before ZIPCLOSE";
    ASSERT_TRUE(ZIPADDFILE(h, t.File("f.txt"), "f.txt"));
    ASSERT_TRUE(ZIPCLOSE(h));
    EXPECT_EQ(ParseRaw(ReadBytes(c.file)).entries.size(), 1u);
  }

  // An existing archive stays until the new one is complete.
  WriteBytes(t.File("old.zip"), "OLD");
  ZipHandle h = ZIPCREATE(t.File("old.zip"));
  ASSERT_TRUE(ZIPADDFILE(h, t.File("f.txt"), "f.txt"));
  // The old contents stay readable while entries are being added.
  EXPECT_EQ(ReadBytes(t.File("old.zip")), "OLD");
  ASSERT_TRUE(ZIPCLOSE(h));
  EXPECT_EQ(ParseRaw(ReadBytes(t.File("old.zip"))).entries.size(), 1u);
  // After ZIPCLOSE the handle is no longer open.
  EXPECT_FALSE(h.is_open());

  // An archive never closed is removed; the old file is untouched.
  WriteBytes(t.File("keep.zip"), "KEEP");
  {
    // Leaving the scope drops this handle without ZIPCLOSE.
    ZipHandle abandoned = ZIPCREATE(t.File("keep.zip"));
    ASSERT_TRUE(ZIPADDFILE(abandoned, t.File("f.txt"), "f.txt"));
  }
  EXPECT_EQ(ReadBytes(t.File("keep.zip")), "KEEP");
  // LeftoverTemps finds nothing left in the test folder.
  EXPECT_TRUE(LeftoverTemps(t.path()).empty());
}

TEST(ZipWrite, HandleOfTheWrongKindIsRefusedAndKept) {
  TempDir t;
  WriteBytes(t.File("f.txt"), "content");
  ASSERT_TRUE(MakeArchive(t.File("r.zip"), {{t.File("f.txt"), "f.txt"}}));
  ZipHandle w = ZIPCREATE(t.File("w.zip"));
  ZipHandle r = UNZIPOPEN(t.File("r.zip"), {.base_dir = t.File("")});
  // A default-constructed handle is refused by both the writing and the reading calls.
  ZipHandle none;
  ASSERT_TRUE(w);
  ASSERT_TRUE(r);

  EXPECT_FALSE(ZIPADDFILE(r, t.File("f.txt"), "f.txt"));
  EXPECT_FALSE(ZIPCLOSE(r));
  EXPECT_EQ(UNZIPEXTRACTALL(w).fault, ZipFault::kArgument);
  EXPECT_FALSE(UNZIPCLOSE(w));
  // The loop holds only the empty handle.
  for (ZipHandle* h : {&none}) {
    EXPECT_FALSE(ZIPADDFILE(*h, t.File("f.txt"), "f.txt"));
    EXPECT_FALSE(ZIPCLOSE(*h));
    EXPECT_EQ(UNZIPEXTRACTALL(*h).fault, ZipFault::kArgument);
    EXPECT_FALSE(UNZIPCLOSE(*h));
  }
  // Refused calls change neither handle's kind.
  EXPECT_EQ(w.kind(), ZipHandle::Kind::kWrite);
  EXPECT_EQ(r.kind(), ZipHandle::Kind::kRead);

  // Both still do their own work.
  EXPECT_TRUE(ZIPADDFILE(w, t.File("f.txt"), "g.txt"));
  EXPECT_TRUE(ZIPCLOSE(w));
  // Once closed, a writing handle refuses further adds and a second close.
  EXPECT_FALSE(ZIPADDFILE(w, t.File("f.txt"), "h.txt")) << "closed";
  EXPECT_FALSE(ZIPCLOSE(w)) << "closed";
  fs::create_directories(t.File("x"));
  EXPECT_TRUE(UNZIPEXTRACTALL(r).ok());
  EXPECT_TRUE(UNZIPCLOSE(r));
  // A second UNZIPCLOSE on the same handle returns false.
  EXPECT_FALSE(UNZIPCLOSE(r));
}

TEST(ZipWrite, SourceThatFailsToReadLeavesTheArchiveUsable) {
  TempDir t;
  WriteBytes(t.File("a.txt"), TableBytes(5000, 5));
  WriteBytes(t.File("b.txt"), "second");
  ZipHandle h = ZIPCREATE(t.File("r.zip"));
  ASSERT_TRUE(ZIPADDFILE(h, t.File("a.txt"), "a.txt"));
  // Reading this process's memory at offset 0 fails with EIO: a source that
  // opens and then cannot be read.
  EXPECT_FALSE(ZIPADDFILE(h, "/proc/self/mem", "mem"));
  // The refused source sets kRead, and the next refusal replaces it with kNotFound.
  EXPECT_EQ(h.fault(), ZipFault::kRead);
  EXPECT_FALSE(ZIPADDFILE(h, t.File("missing.txt"), "missing.txt"));
  EXPECT_EQ(h.fault(), ZipFault::kNotFound);
  // The same handle accepts new adds after two refusals.
  ASSERT_TRUE(ZIPADDFILE(h, t.File("b.txt"), "b.txt"));
  ASSERT_TRUE(ZIPCLOSE(h));
  RawArchive a = ParseRaw(ReadBytes(t.File("r.zip")));
  ASSERT_EQ(a.entries.size(), 2u);
  // Entry 1 is b.txt, so the failed read of memory left no entry behind.
  EXPECT_EQ(a.entries[1].name, "b.txt");
  fs::create_directories(t.File("out"));
  ExtractResult x = Extract(t.File("r.zip"), t.File("out"));
  EXPECT_TRUE(x.ok());
  EXPECT_EQ(ReadBytes(t.File("out/b.txt")), "second");
}

TEST(ZipWrite, BatchReportsEachFailureAndWritesTheSameBytes) {
  TempDir t;
  std::vector<ZipSource> sources;
  for (int i = 0; i < 12; ++i) {
    std::string path = t.File("src/f" + std::to_string(i) + ".dbf");
    // Files where i % 3 is 0 (0, 3, 6, 9) get 3000 random bytes; the rest get table bytes of
    // growing size. Each file gets its own time.
    WriteBytes(path, i % 3 ? TableBytes(20000 + i * 1000, i) : RandomBytes(3000, i));
    SetTimes(path, 1600000000 + i, 1600000000 + i);
    sources.push_back({path, "f" + std::to_string(i) + ".dbf"});
  }
  // This insert puts the missing source at index 4.
  sources.insert(sources.begin() + 4, {t.File("src/missing"), "missing"});
  // Inserted after the first one, so "../bad" lands at index 9. The failed indices refer to the
  // final sources vector.
  sources.insert(sources.begin() + 9, {t.File("src/f1.dbf"), "../bad"});

  ZipHandle batch = ZIPCREATE(t.File("batch.zip"));
  ZipAddResult r = ZipAddFiles(batch, sources);
  EXPECT_EQ(r.added, 12u);
  ASSERT_EQ(r.failed.size(), 2u);
  EXPECT_EQ(r.failed[0], std::make_pair(size_t{4}, ZipFault::kNotFound));
  EXPECT_EQ(r.failed[1], std::make_pair(size_t{9}, ZipFault::kArgument));
  ASSERT_TRUE(ZIPCLOSE(batch));

  // Adds the same sources one at a time on one thread; the two bad sources fail here as well and
  // are ignored.
  ZipHandle single = ZIPCREATE(t.File("single.zip"), {.threads = 1});
  for (const ZipSource& s : sources) ZIPADDFILE(single, s.path, s.name);
  ASSERT_TRUE(ZIPCLOSE(single));
  // Apart from access times, the batch and the single adds must give identical bytes.
  EXPECT_TRUE(WithoutAccessTimes(ReadBytes(t.File("batch.zip"))) ==
              WithoutAccessTimes(ReadBytes(t.File("single.zip"))));
}

TEST(ZipWrite, BytesDoNotDependOnTheThreadCount) {
  TempDir t;
  std::vector<ZipSource> sources;
  // Sizes of 2 MiB + 3, 1 MiB, 1.5 MiB, 100 bytes and empty.
  const std::vector<std::string> contents = {TableBytes(2 * 1024 * 1024 + 3, 7), std::string(1 << 20, 'a'),
                                             RandomBytes(1536 * 1024, 8), TableBytes(100, 9), ""};
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string path = t.File("src/f" + std::to_string(i));
    WriteBytes(path, contents[i]);
    SetTimes(path, 1600000000, 1600000000);
    sources.push_back({path, "f" + std::to_string(i)});
  }
  std::string first;
  for (int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    std::string zip = t.File("t" + std::to_string(threads) + ".zip");
    ASSERT_TRUE(MakeArchive(zip, sources, {.threads = threads}));
    std::string bytes = WithoutAccessTimes(ReadBytes(zip));
    // The first thread count sets the reference bytes; the later ones must match them.
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first);
  }
  fs::create_directories(t.File("out"));
  // The extraction shows the shared bytes also hold the right contents.
  ASSERT_TRUE(Extract(t.File("t2.zip"), t.File("out")).ok());
  for (size_t i = 0; i < contents.size(); ++i)
    EXPECT_TRUE(ReadBytes(t.File("out/f" + std::to_string(i))) == contents[i]) << i;
}

TEST(ZipWrite, ArchiveLimitRefusesTheEntryThatWouldPassIt) {
  TempDir t;
  WriteBytes(t.File("small.txt"), "small");
  WriteBytes(t.File("big.bin"), RandomBytes(20000, 10));
  // The limit of 10000 bytes covers the whole archive file.
  ZipHandle h = ZIPCREATE(t.File("l.zip"), {.max_archive_bytes = 10000});
  ASSERT_TRUE(ZIPADDFILE(h, t.File("small.txt"), "a.txt"));
  EXPECT_FALSE(ZIPADDFILE(h, t.File("big.bin"), "big.bin"));
  EXPECT_EQ(h.fault(), ZipFault::kLimit);
  ASSERT_TRUE(ZIPADDFILE(h, t.File("small.txt"), "b.txt"));
  ASSERT_TRUE(ZIPCLOSE(h));
  RawArchive a = ParseRaw(ReadBytes(t.File("l.zip")));
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[1].name, "b.txt");
  // b.txt's header starts right where a.txt's data ends, so no bytes of big.bin remain.
  EXPECT_EQ(a.entries[1].local_at, a.entries[0].data_at + a.entries[0].compressed) << "the refused entry was cut away";
  // The limit holds for the closed file, directory and end record included.
  EXPECT_LE(fs::file_size(t.File("l.zip")), 10000u);
}

TEST(ZipWrite, NoMoreEntriesThanTheDirectoryCanCount) {
  TempDir t(FastTempParent());
  WriteBytes(t.File("f"), "x");
  std::vector<ZipSource> sources;
  // 65536 sources named 0.gz to 65535.gz; the .gz suffix makes them stored.
  for (int i = 0; i <= 65535; ++i) sources.push_back({t.File("f"), std::to_string(i) + ".gz"});  // stored: quick
  sources.insert(sources.begin() + 10, {t.File("missing"), "missing"});  // refused: does not count
  ZipHandle h = ZIPCREATE(t.File("many.zip"));
  ZipAddResult r = ZipAddFiles(h, sources);
  // 65535 is the largest value a 16-bit entry count can hold.
  EXPECT_EQ(r.added, 65535u);
  ASSERT_EQ(r.failed.size(), 2u);
  // failed[0] is the missing source at index 10. failed[1] is the last source, 65535.gz at index
  // 65536, refused with kLimit.
  EXPECT_EQ(r.failed[1], std::make_pair(sources.size() - 1, ZipFault::kLimit));
  ASSERT_TRUE(ZIPCLOSE(h));
  ZipHandle read = UNZIPOPEN(t.File("many.zip"), {.base_dir = t.path()});
  ASSERT_TRUE(read) << FaultName(read.fault());
  EXPECT_EQ(read.entries().size(), 65535u);
  // 65534.gz is the last name that fitted.
  EXPECT_EQ(read.entries().back().name, "65534.gz");
}

TEST(ZipWrite, FullDiskFailsEveryAddAndLeavesTheOldArchive) {
  TempDir t;
  WriteBytes(t.File("big.bin"), RandomBytes(3 << 20, 11));
  WriteBytes(t.File("small.txt"), "small");
  WriteBytes(t.File("a.zip"), "OLD ARCHIVE");
  const std::string zip = t.File("a.zip"), big = t.File("big.bin"), small = t.File("small.txt");
  // The lambda runs under a file size limit of 256 KiB. Its return value names the first step that
  // went wrong, and 0 means every step behaved as expected.
  int status = RunWithFileSizeLimit(256 * 1024, [&] {
    ZipHandle h = ZIPCREATE(zip);
    if (!h) return 1;
    // 3 MiB of data cannot be written under the 256 KiB limit, so this add must fail.
    if (ZIPADDFILE(h, big, "big.bin")) return 2;
    if (h.fault() != ZipFault::kWrite) return 3;
    if (ZIPADDFILE(h, small, "small.txt")) return 4;  // the archive has failed
    // ZIPCLOSE of a failed archive returns false.
    if (ZIPCLOSE(h)) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The old file keeps its contents.
  EXPECT_EQ(ReadBytes(zip), "OLD ARCHIVE");
  EXPECT_TRUE(LeftoverTemps(t.path()).empty());
}

TEST(ZipWrite, ArchiveNameIsRelativeToTheFolder) {
  struct Case {
    const char* folder;
    const char* path;
    const char* name;
  };
  // The folder prefix is removed only at a path boundary, with or without a trailing slash, so
  // /opt/tornelx is not inside /opt/tornel. Paths outside the folder come back whole, leading
  // slash included. The folder "/" strips only the slash, and an empty folder leaves the path as
  // given.
  const Case cases[] = {
      {"/opt/tornel/", "/opt/tornel/Data/Firma.dbf", "Data/Firma.dbf"},
      {"/opt/tornel", "/opt/tornel/Data/Firma.dbf", "Data/Firma.dbf"},
      {"/opt/tornel", "/opt/tornelx/a.dbf", "/opt/tornelx/a.dbf"},
      {"/opt/tornel", "/srv/a.dbf", "/srv/a.dbf"},
      {"/", "/a/b", "a/b"},
      {"", "a/b", "a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveName(c.folder, c.path), c.name) << c.folder << " " << c.path;
}

}  // namespace
}  // namespace tornel::maintenance::test
