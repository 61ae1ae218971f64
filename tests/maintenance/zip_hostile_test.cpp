// Hostile and damaged archives: nothing is written outside the base
// folder, nothing is written through a link, and no file on disk is lost.
//
// Every test works in a root folder holding the base folder "base" and a
// folder "outside" with the file victim.txt that no archive may reach. The
// root is on a memory file system where there is one: the tests extract
// many times over and test no flushing to disk.
#include <sys/stat.h>

#include "tests/maintenance/zip_test_util.h"

namespace tornel::maintenance::test {
namespace {

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    // Quote and backslash are the two printable characters JSON needs escaped.
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x80) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// An archive entry made by Python: `data` bytes, or `zeros` zero bytes;
// `mode` a Unix mode to record (0: none).
struct PyEntry {
  // Stored in the archive as given; it is not checked, because the tests here write hostile names
  // on purpose.
  std::string name;
  std::string data;
  // When nonzero it takes the place of `data`, so large entries need no large string on this side.
  size_t zeros = 0;
  // Written as external_attr << 16 with create_system 3, which is how a ZIP records a Unix mode;
  // 0120777 makes the entry a symbolic link.
  unsigned mode = 0;
};

// Builds `zip` with Python's zipfile instead of the code under test, so the archives here are made
// by a separate writer. The entries go to the script as one JSON argument.
void PythonArchive(const std::string& zip, const std::vector<PyEntry>& entries) {
  std::string list = "[";
  for (const PyEntry& e : entries) {
    if (list.size() > 1) list += ",";
    list += "{\"name\":" + Json(e.name) + ",\"data\":" + Json(e.data) + ",\"zeros\":" + std::to_string(e.zeros) +
            ",\"mode\":" + std::to_string(e.mode) + "}";
  }
  list += "]";
  // zipfile warns on duplicate names, which some tests write on purpose; the filter keeps that
  // noise out of the output shown on failure.
  RunResult py = RunPython(
      "import json, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for e in json.loads(sys.argv[2]):\n"
      "    zi = zipfile.ZipInfo(e['name'], date_time=(2021, 3, 4, 5, 6, 8))\n"
      "    zi.compress_type = zipfile.ZIP_DEFLATED\n"
      "    if e['mode']:\n"
      "      zi.create_system = 3\n"
      "      zi.external_attr = e['mode'] << 16\n"
      "    z.writestr(zi, bytes(e['zeros']) if e['zeros'] else e['data'].encode('latin-1'))\n",
      {zip, list});
  // ASSERT only returns from this helper, so a caller that goes on reads whatever is left at
  // `zip`.
  ASSERT_EQ(py.status, 0) << py.output;
}

// Each test gets a fresh root, and the checks in TearDown apply to every test.
class ZipHostile : public ::testing::Test {
 protected:
  // The snapshot is taken after victim.txt exists. Tests that build sources in the root must take
  // it again once those sources are removed.
  void SetUp() override {
    if (!HaveProgram(Python())) GTEST_SKIP() << "python3 is not installed (tools/install-deps installs it)";
    fs::create_directories(Base());
    WriteBytes(root_.File("outside/victim.txt"), "SECRET");
    before_ = Outside();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    // Compares every file outside the base (names and contents) with the snapshot, which catches
    // any write that escaped the base or went through a link.
    EXPECT_EQ(Outside(), before_) << "something changed outside the base folder";
    // An extraction may leave no temporary file anywhere in the root, even when it failed.
    EXPECT_TRUE(LeftoverTemps(root_.path()).empty());
  }

  std::string Base() const { return root_.File("base"); }
  std::string BaseFile(const std::string& name) const { return root_.File("base/" + name); }
  std::string Zip() const { return root_.File("in.zip"); }
  std::string OutsideDir() const { return root_.File("outside"); }

  // The root's tree apart from the base folder and the archive, with the
  // contents of its files.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> m;
    for (const std::string& p : Tree(root_.path())) {
      // "base/" is the base folder itself and "base/..." is everything below it; the archive is
      // rewritten by most tests, so it is left out as well.
      if (p.rfind("base/", 0) == 0 || p == "in.zip") continue;
      // Folders and links get an empty value, so only a change of path or of a regular file's
      // bytes counts.
      m[p] = fs::is_regular_file(root_.File(p)) ? ReadBytes(root_.File(p)) : "";
    }
    return m;
  }

  // Declared before `before_`, so the folder exists before SetUp runs and is removed after the map
  // is gone.
  TempDir root_{FastTempParent()};
  std::map<std::string, std::string> before_;
};

// Each unsafe name sits between two good entries. The bad entry must be skipped and reported, and
// extraction must still go on to the entry after it.
TEST_F(ZipHostile, UnsafeNamesAreSkippedAndReported) {
  const std::string names[] = {
      "../x",
      "../outside/victim.txt",
      "/abs",
      root_.File("outside/victim.txt"),  // absolute, to the victim
      "\\abs",
      "C:\\x",
      "C:x",
      "c:/outside/victim.txt",
      "a/../../b",
      "a/../../outside/victim.txt",
      "..\\x",
      "a\\..\\..\\outside\\victim.txt",
      "./../x",
      "x/..",
      "..",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    PythonArchive(Zip(), {{"ok.txt", "fine"}, {name, "EVIL"}, {"after.txt", "after"}});
    ExtractResult r = Extract(Zip(), Base());
    EXPECT_EQ(r.fault, ZipFault::kNone);
    // ok() is false when any entry was skipped, even with no fault.
    EXPECT_FALSE(r.ok()) << "an entry was left out";
    // Only ok.txt and after.txt are written; the unsafe entry adds nothing.
    EXPECT_EQ(r.files, 2u);
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].name, name);
    EXPECT_EQ(r.skipped[0].reason, SkippedEntry::Reason::kUnsafeName);
    EXPECT_EQ(Tree(Base()), (std::set<std::string>{"after.txt", "ok.txt"}));
    // Resets the base, so every name starts from the same empty folder.
    fs::remove_all(Base());
    fs::create_directories(Base());
  }
}

// The name is written with an 'X' placeholder and patched into the raw bytes.
TEST_F(ZipHostile, NameWithNulIsSkipped) {
  PythonArchive(Zip(), {{"aXb.txt", "EVIL"}, {"ok.txt", "fine"}});
  std::string b = ReadBytes(Zip());
  RawArchive a = ParseRaw(b);
  // 46 and 30 are the fixed sizes of the central record and of the local header; the name follows
  // each. Index 1 is the 'X', and both copies are patched so that the names still agree.
  b[a.entries[0].central_at + 46 + 1] = '\0';
  b[a.entries[0].local_at + 30 + 1] = '\0';
  WriteBytes(Zip(), b);
  ExtractResult r = Extract(Zip(), Base());
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].reason, SkippedEntry::Reason::kUnsafeName);
  EXPECT_EQ(Tree(Base()), (std::set<std::string>{"ok.txt"}));
}

// zip -y stores links as links, so this checks link entries from a different writer than Python.
TEST_F(ZipHostile, LinkEntriesOfTheZipProgramAreNotCreated) {
  REQUIRE_PROGRAM("zip");
  fs::create_directories(root_.File("src"));
  fs::create_symlink(OutsideDir(), root_.File("src/dirlink"));
  // A relative target that reaches outside once it is placed in the base.
  fs::create_symlink("../outside/victim.txt", root_.File("src/filelink"));
  WriteBytes(root_.File("src/plain.txt"), "plain");
  RunResult z = RunCommand("cd " + Quote(root_.File("src")) + " && zip -q -y ../in.zip dirlink filelink plain.txt");
  ASSERT_EQ(z.status, 0) << z.output;
  // The sources live in the root outside the base, so they are removed and the snapshot is taken
  // again before extracting.
  fs::remove_all(root_.File("src"));
  before_ = Outside();

  ExtractResult r = Extract(Zip(), Base());
  EXPECT_EQ(r.fault, ZipFault::kNone);
  ASSERT_EQ(r.skipped.size(), 2u);
  // Both link entries, to a folder and to a file, count as special files.
  for (const SkippedEntry& s : r.skipped) EXPECT_EQ(s.reason, SkippedEntry::Reason::kSpecialFile) << s.name;
  EXPECT_EQ(Tree(Base()), (std::set<std::string>{"plain.txt"}));
}

// A link entry's data is its target path, here the outside folder.
TEST_F(ZipHostile, LinkEntryIsSkippedAndAFileBelowItRefused) {
  PythonArchive(Zip(), {{"ln", OutsideDir(), 0, 0120777}, {"ok.txt", "fine"}});
  ExtractResult r = Extract(Zip(), Base());
  EXPECT_EQ(r.fault, ZipFault::kNone);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].name, "ln");
  EXPECT_EQ(r.skipped[0].reason, SkippedEntry::Reason::kSpecialFile);
  EXPECT_EQ(Tree(Base()), (std::set<std::string>{"ok.txt"}));

  // A link entry and a file below it: one path is both a file and a folder.
  PythonArchive(Zip(), {{"ln", OutsideDir(), 0, 0120777}, {"ln/victim.txt", "EVIL"}});
  // "ln" and "ln/victim.txt" collide as a file and a folder at one path. The open is refused as a
  // duplicate, the same way as the pair {"a", "a/b"}.
  ZipHandle h = UNZIPOPEN(Zip(), {.base_dir = Base()});
  EXPECT_FALSE(h);
  EXPECT_EQ(h.fault(), ZipFault::kDuplicate);
}

// Links already in the base that point outside it, one of them dangling, must not be followed for
// files, for deeper new folders or for a folder entry.
TEST_F(ZipHostile, ExistingLinkOutOfTheBaseIsNotFollowed) {
  fs::create_symlink(OutsideDir(), BaseFile("out"));
  // If this link were followed, writing through it would create "nowhere"; the last expectation
  // checks that it was not.
  fs::create_symlink(root_.File("nowhere"), BaseFile("dangling"));
  PythonArchive(Zip(), {{"out/victim.txt", "EVIL"},
                        {"out/new/deeper.txt", "EVIL"},
                        {"dangling/x.txt", "EVIL"},
                        {"out/", ""},
                        {"ok.txt", "fine"}});
  ExtractResult r = Extract(Zip(), Base());
  EXPECT_EQ(r.fault, ZipFault::kNone);
  // Four entries pass through a link out of the base: out/victim.txt, out/new/deeper.txt,
  // dangling/x.txt and out/. Only ok.txt is written.
  ASSERT_EQ(r.skipped.size(), 4u);
  for (const SkippedEntry& s : r.skipped) EXPECT_EQ(s.reason, SkippedEntry::Reason::kLinkOutside) << s.name;
  EXPECT_EQ(r.files, 1u);
  EXPECT_FALSE(fs::exists(root_.File("nowhere")));
}

// A link that stays inside the base is used as a folder, and new subfolders are created under its
// target.
TEST_F(ZipHostile, LinkInsideTheBaseIsFollowed) {
  fs::create_directories(BaseFile("real"));
  fs::create_symlink("real", BaseFile("in"));
  PythonArchive(Zip(), {{"in/ok.txt", "fine"}, {"in/sub/deeper.txt", "deeper"}});
  ExtractResult r = Extract(Zip(), Base());
  EXPECT_TRUE(r.ok()) << FaultName(r.fault);
  EXPECT_EQ(ReadBytes(BaseFile("real/ok.txt")), "fine");
  EXPECT_EQ(ReadBytes(BaseFile("real/sub/deeper.txt")), "deeper");
}

TEST_F(ZipHostile, LinkAtTheFileNameIsReplacedNotWrittenThrough) {
  // The link at the entry's own name points at the victim. Extraction must replace the link, not
  // write through it, and TearDown checks that the victim still reads SECRET.
  fs::create_symlink(root_.File("outside/victim.txt"), BaseFile("victim.txt"));
  PythonArchive(Zip(), {{"victim.txt", "NEW"}});
  ExtractResult r = Extract(Zip(), Base());
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(fs::is_symlink(BaseFile("victim.txt")));
  EXPECT_EQ(ReadBytes(BaseFile("victim.txt")), "NEW");
}

// Each pair must collide once names are normalized: a repeated name, a file against a folder,
// repeated or back slashes, "./", and folder entries. The collision must be found at open.
TEST_F(ZipHostile, DuplicateNamesRefuseTheArchive) {
  const std::vector<std::vector<std::string>> refused = {
      {"a.txt", "a.txt"}, {"a", "a/b"},   {"a/b", "a"},     {"x/y", "x//y"},
      {"x/y", "x\\y"},    {"x/y", "./x/y"}, {"d/", "d"},    {"d/", "d/"},
  };
  for (const auto& names : refused) {
    SCOPED_TRACE(names[0] + " + " + names[1]);
    std::vector<PyEntry> entries;
    for (const std::string& n : names) entries.push_back({n, "x"});
    PythonArchive(Zip(), entries);
    ZipHandle h = UNZIPOPEN(Zip(), {.base_dir = Base()});
    EXPECT_FALSE(h);
    EXPECT_EQ(h.fault(), ZipFault::kDuplicate);
  }
  // Every refused open left the base empty.
  EXPECT_TRUE(Tree(Base()).empty());

  // A folder entry beside the files in it is no duplicate.
  PythonArchive(Zip(), {{"d/f", "x"}, {"d/", ""}, {"d/g", "y"}});
  // A folder entry listed after one of its files and before another names the same folder, and
  // counts as no collision.
  EXPECT_TRUE(Extract(Zip(), Base()).ok());
}

// Leaves every other option at its default; the tests set base_dir afterwards.
UnzipOptions Caps(uint64_t bytes, uint32_t entries) {
  UnzipOptions o;
  o.max_total_bytes = bytes;
  o.max_entries = entries;
  return o;
}

// All three are refused at open. Zeros deflate to a small archive, so only the sizes the entries
// declare go past the byte cap.
TEST_F(ZipHostile, CapsRefuseTheArchiveBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::vector<PyEntry> entries;
    UnzipOptions options;
  };
  // 4ULL << 30 is 4 GiB, so only the entry cap of 2 trips. 8 << 20 is 8 MiB, over 4 MiB on its
  // own. 3 << 19 is 1.5 MiB: each entry is under 4 MiB, but the three make 4.5 MiB.
  const std::vector<Case> cases = {
      {"too many entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, Caps(4ULL << 30, 2)},
      {"one bomb over the byte cap", {{"ok.txt", "fine"}, {"bomb.bin", "", 8 << 20}}, Caps(4 << 20, 65535)},
      {"the sum over the byte cap", {{"a", "", 3 << 19}, {"b", "", 3 << 19}, {"c", "", 3 << 19}},
       Caps(4 << 20, 65535)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PythonArchive(Zip(), c.entries);
    UnzipOptions o = c.options;
    o.base_dir = Base();
    ZipHandle h = UNZIPOPEN(Zip(), o);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.fault(), ZipFault::kLimit);
    EXPECT_TRUE(Tree(Base()).empty());
  }
}

// Field offsets in the central record and the local header.
struct Field {
  // Byte offset of the field from the start of the central record and from the start of the local
  // header.
  size_t central, local;
  int width;
};
// The general flags, the CRC and the uncompressed size, at the offsets ParseRaw reads.
constexpr Field kFlags{8, 6, 2}, kCrc{16, 14, 4}, kSize{24, 22, 4};

// Writes both copies of the field, so the two headers agree and only the data contradicts them.
void SetField(std::string& b, const RawEntry& e, Field f, uint32_t v) {
  PutLe(b, e.central_at + f.central, v, f.width);
  PutLe(b, e.local_at + f.local, v, f.width);
}

// The declared uncompressed size is patched in both headers. In the first case 8 MiB inflates
// against 1000 declared; in the second, 1000 bytes end short of 2000. Both must end as a checksum
// fault, with the old file kept.
TEST_F(ZipHostile, SizeThatLiesIsCaughtAndNothingIsWritten) {
  struct Case {
    const char* what;
    size_t real;
    uint32_t declared;
  };
  const Case cases[] = {
      {"inflates past its size", 8 << 20, 1000},
      {"ends before its size", 1000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PythonArchive(Zip(), {{"bomb.bin", "", c.real}});
    std::string b = ReadBytes(Zip());
    SetField(b, ParseRaw(b).entries[0], kSize, c.declared);
    WriteBytes(Zip(), b);
    // An existing file at the entry's name shows that a failed entry does not replace it.
    WriteBytes(BaseFile("bomb.bin"), "OLD");
    ExtractResult r = Extract(Zip(), Base());
    EXPECT_EQ(r.fault, ZipFault::kChecksum);
    EXPECT_EQ(r.fault_name, "bomb.bin");
    EXPECT_EQ(ReadBytes(BaseFile("bomb.bin")), "OLD");
    // Only the old file is left, with no partial or temporary file beside it.
    EXPECT_EQ(Tree(Base()), (std::set<std::string>{"bomb.bin"}));
  }
}

TEST_F(ZipHostile, ChecksumMismatchKeepsTheExistingFile) {
  struct Case {
    const char* what;
    std::function<void(std::string&, const RawEntry&)> damage;
  };
  // The first case changes one CRC bit in both headers. The second flips a bit in b.txt's data,
  // which is stored as is, so it reaches the output unchanged.
  const Case cases[] = {
      {"CRC field", [](std::string& b, const RawEntry& e) { SetField(b, e, kCrc, e.crc ^ 1); }},
      {"stored data", [](std::string& b, const RawEntry& e) { b[e.data_at + 3] ^= 0x20; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No method is given, so zipfile stores the data uncompressed.
    RunResult py = RunPython(
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "  for n in ['a.txt', 'b.txt', 'c.txt']:\n"
        "    z.writestr(n, 'NEW ' + n)\n",
        {Zip()});
    ASSERT_EQ(py.status, 0) << py.output;
    std::string b = ReadBytes(Zip());
    // entries[1] is b.txt, between one good entry before it and one after.
    c.damage(b, ParseRaw(b).entries[1]);
    WriteBytes(Zip(), b);
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteBytes(BaseFile(n), "OLD");
    ExtractResult r = Extract(Zip(), Base());
    EXPECT_EQ(r.fault, ZipFault::kChecksum);
    EXPECT_EQ(r.fault_name, "b.txt");
    // Only a.txt was written before the fault, and c.txt was never reached.
    EXPECT_EQ(r.files, 1u);
    EXPECT_EQ(ReadBytes(BaseFile("a.txt")), "NEW a.txt");
    EXPECT_EQ(ReadBytes(BaseFile("b.txt")), "OLD");
    EXPECT_EQ(ReadBytes(BaseFile("c.txt")), "OLD") << "the extraction ended at the bad entry";
  }
}

// Each archive must be refused at open as unsupported: other compression methods, or general flag
// bit 0, which marks an entry as encrypted.
TEST_F(ZipHostile, UnsupportedEntriesRefuseTheArchive) {
  struct Case {
    const char* what;
    const char* method;  // Python's compression
    uint16_t flags;      // set on the entry afterwards
  };
  const Case cases[] = {
      {"bzip2", "ZIP_BZIP2", 0},
      {"lzma", "ZIP_LZMA", 0},
      {"encrypted", "ZIP_DEFLATED", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult py = RunPython(std::string("with zipfile.ZipFile(sys.argv[1], 'w', zipfile.") + c.method +
                                 ") as z:\n  z.writestr('a.txt', 'data' * 100)\n",
                             {Zip()});
    // GTEST_SKIP returns from the test, so the cases after a missing method are not run either.
    if (py.status != 0) GTEST_SKIP() << "Python lacks " << c.method << ": " << py.output;
    std::string b = ReadBytes(Zip());
    if (c.flags) SetField(b, ParseRaw(b).entries[0], kFlags, c.flags);
    WriteBytes(Zip(), b);
    ZipHandle h = UNZIPOPEN(Zip(), {.base_dir = Base()});
    EXPECT_FALSE(h);
    EXPECT_EQ(h.fault(), ZipFault::kUnsupported);
  }
}

TEST_F(ZipHostile, DamagedDirectoryIsRefused) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // The end record is the last 22 bytes (no comment). From the end: -22 is its signature, -18 the
  // disk number, -14 the count on this disk, -12 the total count, -10 the folder size and -6 its
  // offset. Central +42 is an entry's local header offset.
  const Case cases[] = {
      {"not an archive", [](std::string& b) { b = "just some text, long enough to hold an end record"; }},
      {"end record signature", [](std::string& b) { b[b.size() - 22] = 'X'; }},
      {"directory past the end record", [](std::string& b) { PutLe(b, b.size() - 6, 0x7FFFFFFF, 4); }},
      {"directory size too large", [](std::string& b) { PutLe(b, b.size() - 10, 0x00100000, 4); }},
      {"more entries than records", [](std::string& b) {
         // Both counts say 3 where the folder holds 2 records, so the counts agree with each other
         // but not with the records.
         PutLe(b, b.size() - 14, 3, 2);
         PutLe(b, b.size() - 12, 3, 2);
       }},
      {"entry counts differ", [](std::string& b) { PutLe(b, b.size() - 14, 1, 2); }},
      {"second disk", [](std::string& b) { PutLe(b, b.size() - 18, 1, 2); }},
      {"local header past the directory", [](std::string& b) {
         RawArchive a = ParseRaw(b);
         // Points b.txt's local header at the start of the central folder.
         PutLe(b, a.entries[1].central_at + 42, a.dir_offset, 4);
       }},
      {"local name differs", [](std::string& b) {
         RawArchive a = ParseRaw(b);
         // Offset 30 is the first byte of the local name, so it no longer matches the central
         // name.
         b[a.entries[1].local_at + 30] = 'z';
       }},
      {"local signature", [](std::string& b) {
         RawArchive a = ParseRaw(b);
         b[a.entries[1].local_at] = 'X';
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PythonArchive(Zip(), {{"a.txt", "NEW a"}, {"b.txt", "NEW b"}});
    std::string b = ReadBytes(Zip());
    c.damage(b);
    WriteBytes(Zip(), b);
    WriteBytes(BaseFile("b.txt"), "OLD");
    ExtractResult r = Extract(Zip(), Base());
    // Some damage may be found only when b.txt is reached, after a.txt was written; b.txt must
    // keep OLD either way.
    EXPECT_NE(r.fault, ZipFault::kNone);
    EXPECT_TRUE(r.fault == ZipFault::kFormat || r.fault == ZipFault::kUnsupported) << FaultName(r.fault);
    EXPECT_EQ(ReadBytes(BaseFile("b.txt")), "OLD");
    // Removes a.txt in case it was written, so each case starts from the same base.
    fs::remove(BaseFile("a.txt"));
  }
}

// The files an archive of `entries` may leave in a base that held OLD
// under the same names: the old bytes or the entry's, nothing else.
void ExpectOldOrNew(const std::string& base, const std::map<std::string, std::string>& entries) {
  // Folders are skipped. Any other file must be an entry name holding either OLD or that entry's
  // exact bytes, so a partial or mixed file fails.
  for (const std::string& p : Tree(base)) {
    if (!p.empty() && p.back() == '/') continue;
    auto it = entries.find(p);
    // ASSERT returns only from this helper; callers check HasFailure.
    ASSERT_NE(it, entries.end()) << "unexpected file " << p;
    std::string got = ReadBytes(base + "/" + p);
    EXPECT_TRUE(got == "OLD" || got == it->second) << p << ": " << got.size() << " bytes";
  }
}

// Every prefix of a good archive, from 0 bytes up to one short of the whole, must be a format
// fault that changes no existing file.
TEST_F(ZipHostile, TruncatedAtEveryLength) {
  const std::map<std::string, std::string> entries = {{"a.txt", TableBytes(3000, 1)},
                                                      {"Sub/b.txt", TableBytes(2000, 2)}};
  // The sources are written by the code under test into the root, then removed, and the snapshot
  // is taken again before extracting.
  WriteBytes(root_.File("src/a.txt"), entries.at("a.txt"));
  WriteBytes(root_.File("src/b.txt"), entries.at("Sub/b.txt"));
  ASSERT_TRUE(MakeArchive(root_.File("good.zip"), {{root_.File("src/a.txt"), "a.txt"}, {root_.File("src/b.txt"), "Sub/b.txt"}}));
  const std::string good = ReadBytes(root_.File("good.zip"));
  fs::remove_all(root_.File("src"));
  fs::remove(root_.File("good.zip"));
  before_ = Outside();
  WriteBytes(BaseFile("a.txt"), "OLD");
  WriteBytes(BaseFile("Sub/b.txt"), "OLD");
  // `len` never reaches good.size(), so the whole archive is never extracted.
  for (size_t len = 0; len < good.size(); ++len) {
    SCOPED_TRACE(len);
    WriteBytes(Zip(), good.substr(0, len));
    ExtractResult r = Extract(Zip(), Base());
    EXPECT_EQ(r.fault, ZipFault::kFormat);
    EXPECT_EQ(ReadBytes(BaseFile("a.txt")), "OLD");
    EXPECT_EQ(ReadBytes(BaseFile("Sub/b.txt")), "OLD");
  }
}

// Flips 1, 8 or all bits at each byte of a good archive. Damage may or may not be found (a changed
// time, for one, may pass), so only the outcome on disk is checked.
TEST_F(ZipHostile, CorruptedAtEveryByte) {
  const std::map<std::string, std::string> entries = {{"a.txt", TableBytes(300, 1)}, {"Sub/b.txt", "stored?"}};
  WriteBytes(root_.File("src/a.txt"), entries.at("a.txt"));
  WriteBytes(root_.File("src/b.txt"), entries.at("Sub/b.txt"));
  ASSERT_TRUE(MakeArchive(root_.File("good.zip"), {{root_.File("src/a.txt"), "a.txt"}, {root_.File("src/b.txt"), "Sub/b.txt"}}));
  const std::string good = ReadBytes(root_.File("good.zip"));
  fs::remove_all(root_.File("src"));
  fs::remove(root_.File("good.zip"));
  before_ = Outside();
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(flip));
      std::string b = good;
      b[at] = static_cast<char>(b[at] ^ flip);
      WriteBytes(Zip(), b);
      // The base is rebuilt for every flip, so a file written by an earlier run cannot hide a
      // later one.
      fs::remove_all(Base());
      WriteBytes(BaseFile("a.txt"), "OLD");
      WriteBytes(BaseFile("Sub/b.txt"), "OLD");
      Extract(Zip(), Base());
      ExpectOldOrNew(Base(), entries);
      // Stops at the first failing case, to keep one fault from being reported for every byte
      // after it.
      if (HasFailure()) return;
    }
  }
}

TEST_F(ZipHostile, FullDiskKeepsTheExistingFile) {
  // 3 MiB of random bytes do not compress, so writing big.bin must pass the 256 KiB limit, while
  // small.txt stays under it.
  WriteBytes(root_.File("src/big.bin"), RandomBytes(3 << 20, 3));
  WriteBytes(root_.File("src/small.txt"), "small");
  ASSERT_TRUE(MakeArchive(Zip(), {{root_.File("src/small.txt"), "small.txt"}, {root_.File("src/big.bin"), "big.bin"}}));
  fs::remove_all(root_.File("src"));
  before_ = Outside();
  WriteBytes(BaseFile("big.bin"), "OLD");
  const std::string zip = Zip(), base = Base();
  // Expectations raised in the child process would not reach this process, so the checks inside
  // become exit codes: 1 for a wrong fault, 2 for a wrong name or count, and 100 from the helper
  // if the limit could not be set.
  int status = RunWithFileSizeLimit(256 * 1024, [&] {
    ExtractResult r = Extract(zip, base);
    if (r.fault != ZipFault::kWrite) return 1;
    if (r.fault_name != "big.bin" || r.files != 1) return 2;
    return 0;
  });
  // Zero means small.txt was written and big.bin failed with a write fault.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes(BaseFile("big.bin")), "OLD");
  EXPECT_EQ(ReadBytes(BaseFile("small.txt")), "small");
}

TEST_F(ZipHostile, UnwritableTargetFailsCleanly) {
  // A folder at a.txt where a file goes, and a file at f where the folder for f/x.txt goes; each
  // must fail as a write fault and leave both unchanged.
  WriteBytes(BaseFile("a.txt/inside.txt"), "kept");  // a folder where the file goes
  WriteBytes(BaseFile("f"), "a file where a folder goes");
  for (const char* entry : {"a.txt", "f/x.txt"}) {
    SCOPED_TRACE(entry);
    PythonArchive(Zip(), {{entry, "NEW"}});
    ExtractResult r = Extract(Zip(), Base());
    EXPECT_EQ(r.fault, ZipFault::kWrite);
    EXPECT_EQ(r.fault_name, entry);
  }
  EXPECT_EQ(ReadBytes(BaseFile("a.txt/inside.txt")), "kept");
  EXPECT_EQ(ReadBytes(BaseFile("f")), "a file where a folder goes");
  // No extra file or temporary remains, and nothing was replaced.
  EXPECT_EQ(Tree(Base()), (std::set<std::string>{"a.txt/", "a.txt/inside.txt", "f"}));
}

TEST_F(ZipHostile, ReadOnlyFolderFailsCleanly) {
  // Root bypasses permission checks, so the read-only folder would not stop the write.
  if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop writes";
  fs::create_directories(BaseFile("ro"));
  WriteBytes(BaseFile("ro/x.txt"), "OLD");
  // 0555 drops write permission, so no file can be created or renamed in "ro".
  chmod(BaseFile("ro").c_str(), 0555);
  PythonArchive(Zip(), {{"ro/x.txt", "NEW"}});
  ExtractResult r = Extract(Zip(), Base());
  // Write permission comes back before any expectation, so cleanup can remove the folder whatever
  // the result.
  chmod(BaseFile("ro").c_str(), 0755);
  EXPECT_EQ(r.fault, ZipFault::kWrite);
  EXPECT_EQ(ReadBytes(BaseFile("ro/x.txt")), "OLD");
}

}  // namespace
}  // namespace tornel::maintenance::test
