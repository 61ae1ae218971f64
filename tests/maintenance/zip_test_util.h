// Helpers of the ZIP tests: temporary folders, whole files, file times, the
// checker programs (unzip, zipinfo, zip, python3) run as separate
// processes, a child process with a small file-size limit standing in for
// a full disk, and an independent reader of the archive layout.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "maintenance/zip.h"

namespace tornel::maintenance::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  explicit TempDir(const fs::path& parent = fs::temp_directory_path()) {
    std::string tmpl = (parent / "tornel-zip-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A memory file system where there is one (flushes to disk cost nothing
// there), else the temporary folder.
inline fs::path FastTempParent() {
  return access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                                        : fs::temp_directory_path();
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to `path` as a new file, creating the folders on the way.
// (An existing file is removed first rather than emptied: ext4 flushes a
// file emptied and rewritten when it is closed, which makes loops slow.)
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::error_code ec;
  fs::remove(path, ec);
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Rows of a table file: compressible, like the program's own data.
inline std::string TableBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    char row[96];
    std::snprintf(row, sizeof row, " %06u Stan %-3u Ulaz %-2u %12.2f 2021%02u%02u Uplata po racunu   ",
                  static_cast<unsigned>(rng() % 1000000), static_cast<unsigned>(rng() % 200),
                  static_cast<unsigned>(rng() % 12), (rng() % 10000000) / 100.0,
                  static_cast<unsigned>(rng() % 12 + 1), static_cast<unsigned>(rng() % 28 + 1));
    s += row;
  }
  s.resize(n);
  return s;
}

inline void SetTimes(const std::string& path, int64_t atime, int64_t mtime) {
  struct timespec ts[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline struct stat Stat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Every path below `dir` (relative, folders with a trailing "/", links not
// followed).
inline std::set<std::string> Tree(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.insert(rel);
  }
  return out;
}

// Sets the time zone for the life of the object (DOS times are local).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// --- Programs ---

struct RunResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string output;  // stdout and stderr
};

inline RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline bool HaveProgram(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null").status == 0;
}

inline std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs a Python program (zipfile, os, sys, time imported) with the given
// arguments; the arguments are sys.argv[1:].
inline RunResult RunPython(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = Python() + " -c " +
                    Quote("import zipfile, os, sys, time, stat\n" + program);
  for (const std::string& a : args) cmd += " " + Quote(a);
  return RunCommand(cmd);
}

#define REQUIRE_PROGRAM(name) \
  if (!HaveProgram(name)) GTEST_SKIP() << name << " is not installed (tools/install-deps installs it)"

// --- Full disk ---

// Runs `body` in a child process whose files may not grow past `limit`
// bytes (writes beyond fail with EFBIG, as on a full disk); returns the
// child's exit status, or -1.
inline int RunWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
    _exit(body());
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// --- Archive layout, read independently of the code under test ---

inline uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}
inline void PutLe(std::string& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<char>(v >> (8 * i));
}

struct RawEntry {
  // central record
  size_t central_at = 0;
  uint32_t made_by = 0, needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
  uint32_t crc = 0, compressed = 0, size = 0, external = 0, local_at = 0;
  std::string name, central_extra;
  // local header
  uint32_t l_needed = 0, l_flags = 0, l_method = 0, l_dos_time = 0, l_dos_date = 0;
  uint32_t l_crc = 0, l_compressed = 0, l_size = 0;
  std::string l_name, local_extra;
  size_t data_at = 0;
};

struct RawArchive {
  std::vector<RawEntry> entries;
  uint32_t end_disk = 0, end_dir_disk = 0, end_count_disk = 0, end_count = 0;
  uint32_t dir_size = 0, dir_offset = 0, comment_len = 0;
  size_t end_at = 0;
};

// Reads an archive without comment: end record in the last 22 bytes.
inline RawArchive ParseRaw(const std::string& b) {
  RawArchive a;
  a.end_at = b.size() - 22;
  EXPECT_EQ(Le(b, a.end_at, 4), 0x06054b50u);
  a.end_disk = Le(b, a.end_at + 4, 2);
  a.end_dir_disk = Le(b, a.end_at + 6, 2);
  a.end_count_disk = Le(b, a.end_at + 8, 2);
  a.end_count = Le(b, a.end_at + 10, 2);
  a.dir_size = Le(b, a.end_at + 12, 4);
  a.dir_offset = Le(b, a.end_at + 16, 4);
  a.comment_len = Le(b, a.end_at + 20, 2);
  size_t at = a.dir_offset;
  for (uint32_t i = 0; i < a.end_count; ++i) {
    RawEntry e;
    e.central_at = at;
    EXPECT_EQ(Le(b, at, 4), 0x02014b50u);
    e.made_by = Le(b, at + 4, 2);
    e.needed = Le(b, at + 6, 2);
    e.flags = Le(b, at + 8, 2);
    e.method = Le(b, at + 10, 2);
    e.dos_time = Le(b, at + 12, 2);
    e.dos_date = Le(b, at + 14, 2);
    e.crc = Le(b, at + 16, 4);
    e.compressed = Le(b, at + 20, 4);
    e.size = Le(b, at + 24, 4);
    uint32_t n = Le(b, at + 28, 2), x = Le(b, at + 30, 2), c = Le(b, at + 32, 2);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(Le(b, at + 34, 2), 0u);
    EXPECT_EQ(Le(b, at + 36, 2), 0u);
    e.external = Le(b, at + 38, 4);
    e.local_at = Le(b, at + 42, 4);
    e.name = b.substr(at + 46, n);
    e.central_extra = b.substr(at + 46 + n, x);
    at += 46 + n + x + c;

    size_t l = e.local_at;
    EXPECT_EQ(Le(b, l, 4), 0x04034b50u);
    e.l_needed = Le(b, l + 4, 2);
    e.l_flags = Le(b, l + 6, 2);
    e.l_method = Le(b, l + 8, 2);
    e.l_dos_time = Le(b, l + 10, 2);
    e.l_dos_date = Le(b, l + 12, 2);
    e.l_crc = Le(b, l + 14, 4);
    e.l_compressed = Le(b, l + 18, 4);
    e.l_size = Le(b, l + 22, 4);
    uint32_t ln = Le(b, l + 26, 2), lx = Le(b, l + 28, 2);
    e.l_name = b.substr(l + 30, ln);
    e.local_extra = b.substr(l + 30 + ln, lx);
    e.data_at = l + 30 + ln + lx;
    a.entries.push_back(std::move(e));
  }
  EXPECT_EQ(at, static_cast<size_t>(a.dir_offset) + a.dir_size);
  return a;
}

// The archive with the access times of its local headers set to 0: they
// change whenever a source file is read.
inline std::string WithoutAccessTimes(std::string b) {
  for (const RawEntry& e : ParseRaw(b).entries)
    if (e.local_extra.size() == 17) PutLe(b, e.data_at - 17 + 9, 0, 4);
  return b;
}

// Archive helpers over the code under test.
inline bool MakeArchive(const std::string& zip, const std::vector<ZipSource>& sources,
                        const ZipWriteOptions& o = {}) {
  ZipHandle h = ZIPCREATE(zip, o);
  if (!h) return false;
  bool ok = ZipAddFiles(h, sources).ok();
  return ZIPCLOSE(h) && ok;
}

inline ExtractResult Extract(const std::string& zip, const std::string& base, UnzipOptions o = {}) {
  o.base_dir = base;
  ZipHandle h = UNZIPOPEN(zip, o);
  if (!h) {
    ExtractResult r;
    r.fault = h.fault();
    r.fault_name = "(open)";
    return r;
  }
  ExtractResult r = UNZIPEXTRACTALL(h);
  EXPECT_TRUE(UNZIPCLOSE(h));
  return r;
}

// Names of temporary files of an extraction left anywhere below `dir`.
inline std::vector<std::string> LeftoverTemps(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& p : Tree(dir))
    if (fs::path(p).filename().string().rfind(".tornel-", 0) == 0 || p.find(".part") != std::string::npos)
      out.push_back(p);
  return out;
}

}  // namespace tornel::maintenance::test
