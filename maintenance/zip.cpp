// The ZIP container (see zip.h). Layout of what is written and read, all
// integers little-endian:
//
// Local file header, followed by the entry's data
//   OFFSET SIZE DESCRIPTION
//    0      4   signature "PK" 3 4
//    4      2   version needed to extract: 20
//    6      2   general-purpose flags: bit 0 encrypted (refused), bit 3 sizes
//               follow the data (set while an entry is written, cleared when
//               its header is rewritten), bit 11 name in UTF-8
//    8      2   method: 0 stored, 8 deflate
//   10      2   DOS time: hour << 11 | minute << 5 | second / 2 (local time)
//   12      2   DOS date: (year - 1980) << 9 | month << 5 | day
//   14      4   CRC-32 of the uncompressed data
//   18      4   compressed size
//   22      4   uncompressed size
//   26      2   name length n
//   28      2   extra field length x
//   30      n   name
//   30+n    x   extra field: extended timestamp, 17 bytes (below)
//
// Central directory record, one per entry in order of addition
//    0      4   signature "PK" 1 2
//    4      2   version made by: 2839 (0x0B17)
//    6     24   as the local header from offset 4 (needed .. extra length)
//   30      2   extra field length (9)
//   32      2   comment length (0)
//   34      2   disk number (0)
//   36      2   internal attributes (0)
//   38      4   external attributes: low byte DOS attributes (read-only 0x01,
//               hidden 0x02, system 0x04, folder 0x10, archive 0x20); high
//               16 bits Unix mode (0x8000 file or 0x4000 folder, 0x0100
//               read, 0x0080 write unless read-only, 0x0040 executable)
//   42      4   offset of the local header
//   46          name, extra field (extended timestamp, 9 bytes)
//
// End of central directory
//    0      4   signature "PK" 5 6
//    4      2   number of this disk (0)
//    6      2   disk of the central directory (0)
//    8      2   entries on this disk
//   10      2   entries in all
//   12      4   size of the central directory
//   16      4   offset of the central directory
//   20      2   comment length (0)
//
// Extended timestamp extra field
//    0      2   tag "UT" (0x5455)
//    2      2   data length: 13 in the local header, 5 in the central record
//    4      1   flags 7: modification, access, creation time present
//    5      4   modification time, Unix seconds (1970 .. 2037)
//    9      4   access time      } local header only
//   13      4   creation time    }
#include "maintenance/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "maintenance/zip_fs.h"
#include "runtime/error.h"
#include "storage/path.h"

namespace tornel::maintenance {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kLocalFixed = 30;
constexpr size_t kCentralFixed = 46;
constexpr size_t kEndFixed = 22;
constexpr uint16_t kTimestampTag = 0x5455;
constexpr size_t kLocalExtra = 17;
constexpr size_t kCentralExtra = 9;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeBy = 2839;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint32_t kMaxEntries = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFFULL;
// Largest central directory read into memory.
constexpr uint64_t kMaxDirectoryBytes = 256ULL << 20;

// Data go through zlib in pieces of this size. The writer splits a file
// into chunks that are compressed independently (each seeded with the 32
// KiB before it and ended with a sync flush), so that several can be
// compressed at once; the chunk size, not the thread count, fixes the
// bytes written.
constexpr size_t kPiece = 16384;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kDeflateWindow = 32768;
constexpr int kLevel = 8;

// DOS attributes.
constexpr uint8_t kDosReadOnly = 0x01;
constexpr uint8_t kDosHidden = 0x02;
constexpr uint8_t kDosFolder = 0x10;
constexpr uint8_t kDosArchive = 0x20;
// Unix mode bits as the archive records them.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixFile = 0100000;
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint32_t kUnixRead = 0400;
constexpr uint32_t kUnixWrite = 0200;
constexpr uint32_t kUnixExec = 0100;

// --- Little-endian fields ---

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// --- Times ---

// A Unix time within what the extended timestamp holds: a date before 1970
// becomes 1970-01-01 and one after 2037 becomes 2037-12-31, each keeping
// its time of day (calendar in UTC, so the result is never negative).
uint32_t ClampedUnixTime(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (!gmtime_r(&tt, &tm)) return 0;
  if (tm.tm_year < 70) {
    tm.tm_year = 70, tm.tm_mon = 0, tm.tm_mday = 1;
  } else if (tm.tm_year > 137) {
    tm.tm_year = 137, tm.tm_mon = 11, tm.tm_mday = 31;
  }
  return static_cast<uint32_t>(timegm(&tm));
}

// DOS time and date of a Unix time in local time. Dates outside what DOS
// dates hold (1980 .. 2107) are moved to the nearest end, keeping the time
// of day.
void DosDateTime(int64_t t, uint16_t* dos_time, uint16_t* dos_date) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) {
    *dos_time = 0;
    *dos_date = (1 << 5) | 1;
    return;
  }
  if (tm.tm_year < 80) {
    tm.tm_year = 80, tm.tm_mon = 0, tm.tm_mday = 1;
  } else if (tm.tm_year > 207) {
    tm.tm_year = 207, tm.tm_mon = 11, tm.tm_mday = 31;
  }
  *dos_time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *dos_date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

int64_t UnixFromDos(uint16_t dos_time, uint16_t dos_date) {
  struct tm tm {};
  tm.tm_year = (dos_date >> 9) + 80;
  tm.tm_mon = ((dos_date >> 5) & 15) - 1;
  tm.tm_mday = dos_date & 31;
  tm.tm_hour = dos_time >> 11;
  tm.tm_min = (dos_time >> 5) & 63;
  tm.tm_sec = (dos_time & 31) * 2;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// --- Names ---

bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      auto d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool NeedsUtf8Flag(const std::string& name) {
  bool high = std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
  return high && IsValidUtf8(name);
}

// The components of `name` with "\" and "/" as separators, empty and "."
// components dropped; nullopt when the name is absolute, has a drive
// letter, a ".." component or a NUL, or has no component at all.
std::optional<std::vector<std::string>> SafeParts(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  if (name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    if (i) s += '/';
    s += parts[i];
  }
  return s;
}

// The entry name written for `given`: "/" separators, no leading "/" or
// "./", a folder ending in "/". nullopt when nothing is left or the name
// could not be extracted safely (".." or a drive letter).
std::optional<std::string> EntryNameFor(std::string given, bool folder) {
  std::replace(given.begin(), given.end(), '\\', '/');
  size_t lead = given.find_first_not_of('/');
  if (lead == std::string::npos) return std::nullopt;
  auto parts = SafeParts(given.substr(lead));
  if (!parts) return std::nullopt;
  std::string name = Join(*parts, parts->size());
  if (folder) name += '/';
  return name;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

bool IsStoredSuffix(const std::string& name) {
  static constexpr const char* kSuffixes[] = {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
  return std::any_of(std::begin(kSuffixes), std::end(kSuffixes),
                     [&](const char* s) { return EndsWithNoCase(name, s); });
}

bool IsHiddenName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
  return leaf.size() > 1 && leaf[0] == '.' && leaf != "..";
}

// Watches a file's bytes go by and tells whether its header marks an
// executable: longer than 40 bytes, "MZ" at the start, and the 32-bit
// value at offset 36 giving a position p with p + 52 <= size that holds
// "MZ", "NE", "LE" or "PE".
class ExecutableProbe {
 public:
  void Feed(uint64_t offset, const uint8_t* p, size_t n) {
    for (size_t i = 0; offset + i < sizeof head_ && i < n; ++i) head_[offset + i] = p[i];
    if (offset + n >= sizeof head_ && !target_known_) {
      target_known_ = true;
      target_ = Get32(head_ + 36);
      for (uint64_t k = 0; k < 2; ++k)
        if (target_ + k < sizeof head_) sig_[k] = head_[target_ + k], got_[k] = true;
    }
    if (!target_known_) return;
    for (uint64_t k = 0; k < 2; ++k) {
      uint64_t at = target_ + k;
      if (at >= offset && at < offset + n) sig_[k] = p[at - offset], got_[k] = true;
    }
  }
  bool IsExecutable(uint64_t size) const {
    if (size <= 40 || head_[0] != 'M' || head_[1] != 'Z' || !got_[0] || !got_[1]) return false;
    if (target_ + 52 > size) return false;
    static constexpr char kSigs[][2] = {{'M', 'Z'}, {'N', 'E'}, {'L', 'E'}, {'P', 'E'}};
    return std::any_of(std::begin(kSigs), std::end(kSigs),
                       [&](const char* s) { return sig_[0] == uint8_t(s[0]) && sig_[1] == uint8_t(s[1]); });
  }

 private:
  uint8_t head_[40] = {};
  bool target_known_ = false;
  uint64_t target_ = 0;
  uint8_t sig_[2] = {};
  bool got_[2] = {false, false};
};

ZipFault FaultFromErrno(int err, ZipFault otherwise) {
  return err == ENOENT || err == ENOTDIR ? ZipFault::kNotFound : otherwise;
}

// --- Compression ---

// Byte buffers that resize without zeroing what is about to be overwritten.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<uint8_t, NoInitAllocator<uint8_t>>;

// One piece of one entry's data on its way to the archive.
struct Chunk {
  Bytes in;    // uncompressed bytes
  Bytes dict;  // the bytes before them (deflate only)
  Bytes out;   // what goes into the archive
  uint16_t method = kDeflated;
  bool at_end = false;  // the read that filled `in` met the end of the file
  bool last = false;    // the entry's last chunk
  size_t in_size = 0;
  uint32_t crc = 0;
  bool failed = false;
  bool done = false;  // set under the pool's lock
};

class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses (or for stored, passes on) c.in into c.out, feeding zlib in
  // kPiece pieces; the last chunk of an entry ends the deflate stream,
  // others end with a sync flush so that the next chunk's bytes follow.
  void Run(Chunk& c) {
    c.in_size = c.in.size();
    c.crc = static_cast<uint32_t>(crc32_z(0, c.in.data(), c.in.size()));
    if (c.method == kStored) {
      c.out = std::move(c.in);
      return;
    }
    if (!ok_ || deflateReset(&z_) != Z_OK ||
        (!c.dict.empty() && deflateSetDictionary(&z_, c.dict.data(), static_cast<uInt>(c.dict.size())) != Z_OK)) {
      c.failed = true;
      return;
    }
    c.out.resize(c.in.size() / 2 + 1024);
    size_t produced = 0, pos = 0;
    const int end_flush = c.last ? Z_FINISH : Z_SYNC_FLUSH;
    do {
      size_t n = std::min(kPiece, c.in.size() - pos);
      z_.next_in = c.in.data() + pos;
      z_.avail_in = static_cast<uInt>(n);
      pos += n;
      const int flush = pos == c.in.size() ? end_flush : Z_NO_FLUSH;
      for (;;) {
        if (produced == c.out.size()) c.out.resize(c.out.size() * 2);
        z_.next_out = c.out.data() + produced;
        z_.avail_out = static_cast<uInt>(c.out.size() - produced);
        int rc = deflate(&z_, flush);
        produced = c.out.size() - z_.avail_out;
        if (rc == Z_STREAM_ERROR) {
          c.failed = true;
          return;
        }
        if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) break;
      }
    } while (pos < c.in.size());
    c.out.resize(produced);
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// Worker threads compressing chunks in any order; the writer waits for each
// in the order it writes them. With no threads, Submit compresses at once.
class CompressPool {
 public:
  explicit CompressPool(int threads) {
    if (threads == 0) inline_.emplace();
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~CompressPool() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  CompressPool(const CompressPool&) = delete;
  CompressPool& operator=(const CompressPool&) = delete;

  size_t threads() const { return threads_.size(); }

  void Submit(std::shared_ptr<Chunk> c) {
    if (inline_) {
      inline_->Run(*c);
      c->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      queue_.push_back(std::move(c));
    }
    work_cv_.notify_one();
  }

  void Wait(const Chunk& c) {
    std::unique_lock<std::mutex> l(mu_);
    done_cv_.wait(l, [&] { return c.done; });
  }

 private:
  void Work() {
    Deflater deflater;
    for (;;) {
      std::shared_ptr<Chunk> c;
      {
        std::unique_lock<std::mutex> l(mu_);
        work_cv_.wait(l, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        c = std::move(queue_.front());
        queue_.pop_front();
      }
      deflater.Run(*c);
      {
        std::lock_guard<std::mutex> l(mu_);
        c->done = true;
      }
      done_cv_.notify_all();
    }
  }

  std::optional<Deflater> inline_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::shared_ptr<Chunk>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// --- The archive file ---

// Buffered output at the end of the archive, with rewrites of bytes
// already given (the local headers) and cutting back to an earlier end (an
// entry whose source failed).
class ArchiveOut {
 public:
  // With `early_writeback`, what was written is handed to the disk every
  // few MiB, so that the flush at the end waits only for the last of it.
  ArchiveOut(int fd, bool early_writeback) : fd_(fd), early_writeback_(early_writeback) {}

  uint64_t end() const { return start_ + buf_.size(); }

  bool Append(const uint8_t* p, size_t n) {
    buf_.insert(buf_.end(), p, p + n);
    return buf_.size() < kFlushAt || Flush();
  }
  bool Append(const std::vector<uint8_t>& b) { return Append(b.data(), b.size()); }
  bool Append(const Bytes& b) { return Append(b.data(), b.size()); }

  bool Patch(uint64_t offset, const std::vector<uint8_t>& b) {
    size_t n = b.size(), on_disk = 0;
    if (offset < start_) {
      on_disk = static_cast<size_t>(std::min<uint64_t>(n, start_ - offset));
      if (!zipfs::WriteAt(fd_, offset, b.data(), on_disk)) return false;
    }
    if (on_disk < n) std::memcpy(buf_.data() + (offset + on_disk - start_), b.data() + on_disk, n - on_disk);
    return true;
  }

  bool Rollback(uint64_t offset) {
    if (offset >= start_) {
      buf_.resize(static_cast<size_t>(offset - start_));
      return true;
    }
    buf_.clear();
    start_ = offset;
    handed_ = std::min(handed_, offset);
    return zipfs::Truncate(fd_, offset);
  }

  bool Flush() {
    if (buf_.empty()) return true;
    if (!zipfs::WriteAt(fd_, start_, buf_.data(), buf_.size())) return false;
    start_ += buf_.size();
    buf_.clear();
    if (early_writeback_ && start_ >= handed_ + kWritebackEvery) {
      zipfs::StartWriteback(fd_, handed_, start_ - handed_);
      handed_ = start_;
    }
    return true;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  static constexpr uint64_t kWritebackEvery = 8 << 20;
  int fd_;
  bool early_writeback_;
  uint64_t handed_ = 0;  // written before this offset has gone to the disk
  uint64_t start_ = 0;
  std::vector<uint8_t> buf_;
};

// What the central directory keeps of an entry.
struct CentralRecord {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = kDeflated;
  uint16_t dos_time = 0, dos_date = 0;
  uint32_t crc = 0, compressed = 0, size = 0;
  uint32_t external = 0;
  uint32_t offset = 0;
  uint32_t mtime = 0;
};

std::vector<uint8_t> LocalFixed(const CentralRecord& r, uint16_t flags) {
  std::vector<uint8_t> b;
  b.reserve(kLocalFixed);
  Put32(b, kLocalSig);
  Put16(b, kVersionNeeded);
  Put16(b, flags);
  Put16(b, r.method);
  Put16(b, r.dos_time);
  Put16(b, r.dos_date);
  Put32(b, r.crc);
  Put32(b, r.compressed);
  Put32(b, r.size);
  Put16(b, static_cast<uint16_t>(r.name.size()));
  Put16(b, kLocalExtra);
  return b;
}

std::vector<uint8_t> LocalHeader(const CentralRecord& r, uint16_t flags, uint32_t atime, uint32_t birth) {
  std::vector<uint8_t> b = LocalFixed(r, flags);
  PutBytes(b, r.name);
  Put16(b, kTimestampTag);
  Put16(b, 13);
  b.push_back(7);
  Put32(b, r.mtime);
  Put32(b, atime);
  Put32(b, birth);
  return b;
}

void AppendCentral(std::vector<uint8_t>& b, const CentralRecord& r) {
  Put32(b, kCentralSig);
  Put16(b, kVersionMadeBy);
  Put16(b, kVersionNeeded);
  Put16(b, r.flags);
  Put16(b, r.method);
  Put16(b, r.dos_time);
  Put16(b, r.dos_date);
  Put32(b, r.crc);
  Put32(b, r.compressed);
  Put32(b, r.size);
  Put16(b, static_cast<uint16_t>(r.name.size()));
  Put16(b, kCentralExtra);
  Put16(b, /*comment length=*/0);
  Put16(b, /*disk=*/0);
  Put16(b, /*internal attributes=*/0);
  Put32(b, r.external);
  Put32(b, r.offset);
  PutBytes(b, r.name);
  Put16(b, kTimestampTag);
  Put16(b, 5);
  b.push_back(7);
  Put32(b, r.mtime);
}

size_t CentralSize(const CentralRecord& r) { return kCentralFixed + r.name.size() + kCentralExtra; }

// --- Writing ---

class ZipWriter {
 public:
  ZipWriter(zipfs::Fd fd, std::string final_path, std::string temp_path, const ZipWriteOptions& o)
      : fd_(std::move(fd)), out_(fd_.get(), o.sync), final_path_(std::move(final_path)),
        temp_path_(std::move(temp_path)), options_(o) {}
  ~ZipWriter() { Abandon(); }

  ZipAddResult Add(const std::vector<ZipSource>& sources);
  bool Close();
  void Abandon() {
    if (fd_.valid()) {
      fd_.Reset();
      zipfs::Remove(temp_path_);
    }
  }

  bool failed() const { return failed_; }
  int os_error() const { return os_error_; }
  // The source of the first failure of the last Add, and its system code.
  const std::string& fault_path() const { return fault_path_; }
  int fault_os() const { return failed_ ? os_error_ : fault_os_; }

 private:
  struct Entry {
    size_t index = 0;
    std::string path;
    CentralRecord rec;
    uint32_t atime = 0, birth = 0;
    bool folder = false;
    ExecutableProbe probe;
    uint64_t expected_size = 0;  // at opening; the file may change
    uint64_t read = 0;
    uint64_t header_offset = 0;
    bool header_written = false;
    uint64_t size = 0, compressed = 0;
    uint32_t crc = 0;
    ZipFault fault = ZipFault::kNone;
    int os_error = 0;
  };
  struct Pending {
    Entry* entry;
    std::shared_ptr<Chunk> chunk;  // null: the entry's end
  };

  std::unique_ptr<Entry> Prepare(size_t index, const ZipSource& src, zipfs::Fd* fd);
  void ReadEntry(Entry& e, int fd);
  bool ReadChunk(Entry& e, int fd, Chunk& c);
  void Submit(Entry& e, std::shared_ptr<Chunk> c);
  void WriteFront();
  void WriteChunk(Entry& e, Chunk& c);
  void FinishEntry(Entry& e);
  bool WriteHeader(Entry& e);
  void FailArchive() {
    failed_ = true;
    os_error_ = runtime::OsCodeFromErrno(errno);
  }
  void Report(const Entry& e, ZipFault f) {
    if (f == ZipFault::kNone) {
      ++result_.added;
    } else {
      result_.failed.emplace_back(e.index, f);
      if (fault_path_.empty()) fault_path_ = e.path, fault_os_ = e.os_error;
    }
  }
  size_t Depth() const { return 2 * std::max<size_t>(pool_->threads(), 1) + 2; }

  zipfs::Fd fd_;
  ArchiveOut out_;
  std::string final_path_, temp_path_;
  ZipWriteOptions options_;
  std::unique_ptr<CompressPool> pool_;
  std::vector<CentralRecord> central_;
  uint64_t central_bytes_ = 0;
  size_t entries_started_ = 0;  // in the directory or on their way
  std::deque<Pending> pending_;
  ZipAddResult result_;
  std::string fault_path_;
  int fault_os_ = 0;
  bool failed_ = false;
  int os_error_ = 0;
};

std::unique_ptr<ZipWriter::Entry> ZipWriter::Prepare(size_t index, const ZipSource& src, zipfs::Fd* fd) {
  auto e = std::make_unique<Entry>();
  e->index = index;
  e->path = src.path;
  if (src.path.empty()) {
    e->fault = ZipFault::kArgument;
    return e;
  }
  zipfs::SourceInfo info;
  if (!zipfs::OpenSource(src.path, fd, &info)) {
    e->os_error = runtime::OsCodeFromErrno(errno);
    e->fault = FaultFromErrno(errno, ZipFault::kRead);
    return e;
  }
  auto name = EntryNameFor(src.name.empty() ? src.path : src.name, info.is_dir);
  if (!name || name->size() > 0xFFFF) {
    e->fault = ZipFault::kArgument;
    return e;
  }
  CentralRecord& r = e->rec;
  r.name = std::move(*name);
  e->folder = info.is_dir;
  e->expected_size = info.size;
  r.method = info.is_dir || IsStoredSuffix(r.name) ? kStored : kDeflated;
  r.flags = NeedsUtf8Flag(r.name) ? kFlagUtf8 : 0;
  r.mtime = ClampedUnixTime(info.mtime);
  e->atime = ClampedUnixTime(info.atime);
  e->birth = ClampedUnixTime(info.birth);
  DosDateTime(info.mtime, &r.dos_time, &r.dos_date);
  uint32_t dos = info.is_dir ? kDosFolder : kDosArchive;
  if (info.read_only) dos |= kDosReadOnly;
  if (IsHiddenName(src.path)) dos |= kDosHidden;
  uint32_t unix_mode = (info.is_dir ? kUnixFolder : kUnixFile) | kUnixRead | (info.read_only ? 0 : kUnixWrite);
  r.external = unix_mode << 16 | dos;
  return e;
}

ZipAddResult ZipWriter::Add(const std::vector<ZipSource>& sources) {
  result_ = ZipAddResult();
  fault_path_.clear();
  fault_os_ = 0;
  if (!pool_) {
    int threads = options_.threads > 0 ? options_.threads : static_cast<int>(std::thread::hardware_concurrency());
    pool_ = std::make_unique<CompressPool>(threads > 1 ? threads : 0);
  }
  std::vector<std::unique_ptr<Entry>> entries;
  for (size_t i = 0; i < sources.size(); ++i) {
    zipfs::Fd fd;
    std::unique_ptr<Entry> e;
    if (failed_) {
      e = std::make_unique<Entry>();
      e->index = i, e->path = sources[i].path, e->fault = ZipFault::kWrite;
    } else {
      e = Prepare(i, sources[i], &fd);
      if (e->fault == ZipFault::kNone && entries_started_ >= kMaxEntries) e->fault = ZipFault::kLimit;
    }
    if (e->fault != ZipFault::kNone) {
      Report(*e, e->fault);
      continue;
    }
    ++entries_started_;
    if (!e->folder) ReadEntry(*e, fd.get());
    pending_.push_back({e.get(), nullptr});
    entries.push_back(std::move(e));
    while (pending_.size() > Depth()) WriteFront();
  }
  while (!pending_.empty()) WriteFront();
  std::sort(result_.failed.begin(), result_.failed.end());
  return result_;
}

// Reads up to kChunk bytes; the first read of a file smaller than that
// asks for one byte more than its size, which finds the end at once.
bool ZipWriter::ReadChunk(Entry& e, int fd, Chunk& c) {
  const size_t want = e.read == 0 ? static_cast<size_t>(std::min<uint64_t>(kChunk, e.expected_size + 1)) : kChunk;
  c.in.resize(want);
  size_t got = 0;
  if (!zipfs::ReadFull(fd, c.in.data(), want, &got)) {
    e.os_error = runtime::OsCodeFromErrno(errno);
    e.fault = ZipFault::kRead;
    return false;
  }
  c.in.resize(got);
  c.at_end = got < want;
  e.probe.Feed(e.read, c.in.data(), got);
  e.read += got;
  if (e.read > kMax32) {
    e.fault = ZipFault::kLimit;
    return false;
  }
  return true;
}

// Reads the file sequentially, one chunk ahead, so that each chunk knows
// whether it is the last and gets the 32 KiB before it from the same read.
void ZipWriter::ReadEntry(Entry& e, int fd) {
  auto cur = std::make_shared<Chunk>();
  cur->method = e.rec.method;
  if (!ReadChunk(e, fd, *cur)) return;
  for (;;) {
    bool eof = cur->at_end;
    std::shared_ptr<Chunk> next;
    if (!eof) {
      next = std::make_shared<Chunk>();
      next->method = e.rec.method;
      if (!ReadChunk(e, fd, *next)) return;
      eof = next->in.empty();
      if (!eof && e.rec.method == kDeflated)
        next->dict.assign(cur->in.end() - std::min(kDeflateWindow, cur->in.size()), cur->in.end());
    }
    cur->last = eof;
    Submit(e, std::move(cur));
    if (eof || e.fault != ZipFault::kNone) return;
    cur = std::move(next);
  }
}

void ZipWriter::Submit(Entry& e, std::shared_ptr<Chunk> c) {
  pool_->Submit(c);
  pending_.push_back({&e, std::move(c)});
  while (pending_.size() > Depth()) WriteFront();
}

void ZipWriter::WriteFront() {
  Pending p = std::move(pending_.front());
  pending_.pop_front();
  if (p.chunk) {
    pool_->Wait(*p.chunk);
    WriteChunk(*p.entry, *p.chunk);
  } else {
    FinishEntry(*p.entry);
  }
}

bool ZipWriter::WriteHeader(Entry& e) {
  e.header_offset = out_.end();
  if (e.header_offset > kMax32) {
    e.fault = ZipFault::kLimit;
    return false;
  }
  e.rec.offset = static_cast<uint32_t>(e.header_offset);
  if (!out_.Append(LocalHeader(e.rec, e.rec.flags | kFlagDescriptor, e.atime, e.birth))) {
    FailArchive();
    return false;
  }
  e.header_written = true;
  return true;
}

void ZipWriter::WriteChunk(Entry& e, Chunk& c) {
  if (failed_ || e.fault != ZipFault::kNone) return;
  if (c.failed) {
    e.fault = ZipFault::kWrite;
    return;
  }
  if (!e.header_written && !WriteHeader(e)) return;
  if (out_.end() + c.out.size() > options_.max_archive_bytes) {
    e.fault = ZipFault::kLimit;
    return;
  }
  if (!out_.Append(c.out)) {
    FailArchive();
    return;
  }
  e.crc = static_cast<uint32_t>(crc32_combine(e.crc, c.crc, static_cast<z_off_t>(c.in_size)));
  e.size += c.in_size;
  e.compressed += c.out.size();
}

// Rewrites the entry's local header with its CRC and sizes and the flags
// without bit 3, and files its central record; or, when its source failed,
// cuts the archive back to where the entry began.
void ZipWriter::FinishEntry(Entry& e) {
  if (!failed_ && e.fault == ZipFault::kNone && !e.header_written) WriteHeader(e);
  if (failed_) {
    Report(e, ZipFault::kWrite);
    return;
  }
  CentralRecord& r = e.rec;
  auto fail = [&](ZipFault f) {
    --entries_started_;
    Report(e, f);
  };
  if (e.fault == ZipFault::kNone) {
    uint64_t end_of_archive = out_.end() + central_bytes_ + CentralSize(r) + kEndFixed;
    if (e.size > kMax32 || e.compressed > kMax32 || end_of_archive > options_.max_archive_bytes)
      e.fault = ZipFault::kLimit;
  }
  if (e.fault != ZipFault::kNone) {
    if (e.header_written && !out_.Rollback(e.header_offset)) FailArchive();
    fail(e.fault);
    return;
  }
  r.crc = e.crc;
  r.size = static_cast<uint32_t>(e.size);
  r.compressed = static_cast<uint32_t>(e.compressed);
  if (!e.folder && e.probe.IsExecutable(e.size)) r.external |= kUnixExec << 16;
  if (!out_.Patch(e.header_offset, LocalFixed(r, r.flags))) {
    FailArchive();
    fail(ZipFault::kWrite);
    return;
  }
  central_bytes_ += CentralSize(r);
  central_.push_back(std::move(r));
  Report(e, ZipFault::kNone);
}

bool ZipWriter::Close() {
  if (failed_) {
    Abandon();
    return false;
  }
  std::vector<uint8_t> tail;
  tail.reserve(central_bytes_ + kEndFixed);
  for (const CentralRecord& r : central_) AppendCentral(tail, r);
  const uint64_t dir_offset = out_.end();
  Put32(tail, kEndSig);
  Put16(tail, /*this disk=*/0);
  Put16(tail, /*directory disk=*/0);
  Put16(tail, static_cast<uint16_t>(central_.size()));
  Put16(tail, static_cast<uint16_t>(central_.size()));
  Put32(tail, static_cast<uint32_t>(central_bytes_));
  Put32(tail, static_cast<uint32_t>(dir_offset));
  Put16(tail, /*comment length=*/0);
  bool ok = out_.Append(tail) && out_.Flush() && zipfs::Truncate(fd_.get(), out_.end()) &&
            (!options_.sync || zipfs::Sync(fd_.get()));
  if (ok) ok = ::close(fd_.Release()) == 0;
  if (ok) ok = zipfs::Rename(temp_path_, final_path_);
  if (!ok) {
    FailArchive();
    fd_.Reset();
    zipfs::Remove(temp_path_);
    return false;
  }
  return true;
}

// --- Reading ---

void ParseTimestamp(const uint8_t* extra, size_t len, std::optional<int64_t>* mtime,
                    std::optional<int64_t>* atime) {
  size_t i = 0;
  while (i + 4 <= len) {
    uint16_t tag = Get16(extra + i), n = Get16(extra + i + 2);
    if (i + 4 + n > len) return;
    if (tag == kTimestampTag && n >= 1) {
      const uint8_t* d = extra + i + 4;
      uint8_t flags = d[0];
      size_t at = 1;
      if ((flags & 1) && at + 4 <= n) {
        *mtime = static_cast<int32_t>(Get32(d + at));
        at += 4;
      }
      if ((flags & 2) && at + 4 <= n) *atime = static_cast<int32_t>(Get32(d + at));
      return;
    }
    i += 4 + n;
  }
}

class ZipReader {
 public:
  zipfs::Fd fd;
  zipfs::BaseDir base;
  uint64_t directory_offset = 0;
  std::vector<ZipEntry> entries;

  ExtractResult ExtractAll();
  ExtractResult TestAll();

 private:
  void Fail(ExtractResult& r, ZipFault f, const ZipEntry& e) {
    r.fault = f;
    r.fault_name = e.name;
  }
  ZipFault ExtractFile(const ZipEntry& e, int dir, const std::string& leaf);
  // Checks the entry's local header against the directory; *data_start is
  // where its data begin, *mtime and *atime its times (when it has them).
  ZipFault LocalData(const ZipEntry& e, uint64_t* data_start, std::optional<int64_t>* mtime,
                     std::optional<int64_t>* atime);
  // `out` -1: the data are checked and dropped.
  ZipFault CopyData(const ZipEntry& e, uint64_t data_start, int out);
};

// Reads and checks the central directory. kNone on success.
ZipFault ReadDirectory(ZipReader& z, const UnzipOptions& o) {
  uint64_t size = 0;
  if (!zipfs::FileSize(z.fd.get(), &size)) return ZipFault::kRead;
  if (size < kEndFixed) return ZipFault::kFormat;
  const size_t tail_len = static_cast<size_t>(std::min<uint64_t>(size, kEndFixed + 0xFFFF));
  const uint64_t tail_start = size - tail_len;
  std::vector<uint8_t> tail(tail_len);
  size_t got = 0;
  if (!zipfs::ReadAt(z.fd.get(), tail_start, tail.data(), tail_len, &got)) return ZipFault::kRead;
  if (got != tail_len) return ZipFault::kFormat;
  size_t at = tail_len - kEndFixed + 1;
  const uint8_t* end = nullptr;
  while (at-- > 0) {
    const uint8_t* p = tail.data() + at;
    if (Get32(p) == kEndSig && at + kEndFixed + Get16(p + 20) == tail_len) {
      end = p;
      break;
    }
  }
  if (!end) return ZipFault::kFormat;
  const uint64_t end_offset = tail_start + static_cast<uint64_t>(end - tail.data());
  if (end_offset >= 20) {
    uint8_t loc[4];
    if (zipfs::ReadAt(z.fd.get(), end_offset - 20, loc, 4, &got) && got == 4 && Get32(loc) == kZip64LocatorSig)
      return ZipFault::kUnsupported;
  }
  if (Get16(end + 4) != 0 || Get16(end + 6) != 0) return ZipFault::kUnsupported;
  const uint32_t count = Get16(end + 10);
  const uint64_t dir_size = Get32(end + 12), dir_offset = Get32(end + 16);
  if (Get16(end + 8) != count) return ZipFault::kFormat;
  if (count > o.max_entries) return ZipFault::kLimit;
  if (dir_offset + dir_size > end_offset) return ZipFault::kFormat;
  if (dir_size > kMaxDirectoryBytes) return ZipFault::kLimit;
  std::vector<uint8_t> dir(static_cast<size_t>(dir_size));
  if (!zipfs::ReadAt(z.fd.get(), dir_offset, dir.data(), dir.size(), &got)) return ZipFault::kRead;
  if (got != dir.size()) return ZipFault::kFormat;
  z.directory_offset = dir_offset;

  uint64_t total = 0;
  size_t pos = 0;
  z.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + kCentralFixed > dir.size()) return ZipFault::kFormat;
    const uint8_t* p = dir.data() + pos;
    if (Get32(p) != kCentralSig) return ZipFault::kFormat;
    const size_t name_len = Get16(p + 28), extra_len = Get16(p + 30), comment_len = Get16(p + 32);
    if (pos + kCentralFixed + name_len + extra_len + comment_len > dir.size()) return ZipFault::kFormat;
    ZipEntry e;
    e.version_made_by = Get16(p + 4);
    e.flags = Get16(p + 8);
    e.method = Get16(p + 10);
    e.dos_time = Get16(p + 12);
    e.dos_date = Get16(p + 14);
    e.crc32 = Get32(p + 16);
    e.compressed_size = Get32(p + 20);
    e.size = Get32(p + 24);
    e.external_attributes = Get32(p + 38);
    e.local_header_offset = Get32(p + 42);
    e.name.assign(reinterpret_cast<const char*>(p + kCentralFixed), name_len);
    std::optional<int64_t> mtime, atime;
    ParseTimestamp(p + kCentralFixed + name_len, extra_len, &mtime, &atime);
    if (mtime) e.has_unix_mtime = true, e.unix_mtime = *mtime;
    pos += kCentralFixed + name_len + extra_len + comment_len;

    if (e.compressed_size == kMax32 || e.size == kMax32 || e.local_header_offset == kMax32 ||
        Get16(p + 34) != 0)
      return ZipFault::kUnsupported;
    if (e.flags & (kFlagEncrypted | kFlagStrongEncryption)) return ZipFault::kUnsupported;
    if (e.method != kStored && e.method != kDeflated) return ZipFault::kUnsupported;
    if (e.method == kStored && e.compressed_size != e.size) return ZipFault::kFormat;
    if (e.local_header_offset + kLocalFixed + name_len + e.compressed_size > dir_offset)
      return ZipFault::kFormat;
    total += e.size;
    if (total > o.max_total_bytes) return ZipFault::kLimit;
    z.entries.push_back(std::move(e));
  }

  // One path, one entry: no two entries name one path, and no file lies
  // where another entry needs a folder.
  enum class Use { kFolderOnTheWay, kFolder, kFile };
  std::unordered_map<std::string, Use> paths;
  for (const ZipEntry& e : z.entries) {
    auto parts = SafeParts(e.name);
    if (!parts) continue;
    for (size_t n = 1; n < parts->size(); ++n) {
      auto [it, fresh] = paths.emplace(Join(*parts, n), Use::kFolderOnTheWay);
      if (!fresh && it->second == Use::kFile) return ZipFault::kDuplicate;
    }
    const Use use = e.IsDirectory() ? Use::kFolder : Use::kFile;
    auto [it, fresh] = paths.emplace(Join(*parts, parts->size()), use);
    if (!fresh) {
      if (it->second != Use::kFolderOnTheWay || use == Use::kFile) return ZipFault::kDuplicate;
      it->second = use;
    }
  }
  return ZipFault::kNone;
}

ExtractResult ZipReader::ExtractAll() {
  ExtractResult r;
  for (const ZipEntry& e : entries) {
    auto parts = SafeParts(e.name);
    if (!parts) {
      r.skipped.push_back({e.name, SkippedEntry::Reason::kUnsafeName});
      continue;
    }
    if (e.IsSymlink()) {
      r.skipped.push_back({e.name, SkippedEntry::Reason::kSpecialFile});
      continue;
    }
    const bool folder = e.IsDirectory();
    std::string leaf;
    if (!folder) {
      leaf = parts->back();
      parts->pop_back();
    }
    zipfs::Fd dir;
    switch (zipfs::OpenFolder(base, *parts, &dir)) {
      case zipfs::WalkResult::kOk: break;
      case zipfs::WalkResult::kLinkOutside:
        r.skipped.push_back({e.name, SkippedEntry::Reason::kLinkOutside});
        continue;
      case zipfs::WalkResult::kFailed:
        Fail(r, ZipFault::kWrite, e);
        return r;
    }
    if (folder) {
      ++r.folders;
      continue;
    }
    ZipFault f = ExtractFile(e, dir.get(), leaf);
    if (f != ZipFault::kNone) {
      Fail(r, f, e);
      return r;
    }
    ++r.files;
  }
  return r;
}

ExtractResult ZipReader::TestAll() {
  ExtractResult r;
  for (const ZipEntry& e : entries) {
    if (e.IsDirectory() || e.IsSymlink()) continue;
    uint64_t data_start = 0;
    std::optional<int64_t> mtime, atime;
    ZipFault f = LocalData(e, &data_start, &mtime, &atime);
    if (f == ZipFault::kNone) f = CopyData(e, data_start, /*out=*/-1);
    if (f != ZipFault::kNone) {
      Fail(r, f, e);
      return r;
    }
    ++r.files;
  }
  return r;
}

ZipFault ZipReader::LocalData(const ZipEntry& e, uint64_t* data_start, std::optional<int64_t>* mtime,
                              std::optional<int64_t>* atime) {
  uint8_t h[kLocalFixed];
  size_t got = 0;
  if (!zipfs::ReadAt(fd.get(), e.local_header_offset, h, kLocalFixed, &got)) return ZipFault::kRead;
  if (got != kLocalFixed || Get32(h) != kLocalSig) return ZipFault::kFormat;
  const size_t name_len = Get16(h + 26), extra_len = Get16(h + 28);
  std::vector<uint8_t> var(name_len + extra_len);
  if (!zipfs::ReadAt(fd.get(), e.local_header_offset + kLocalFixed, var.data(), var.size(), &got))
    return ZipFault::kRead;
  if (got != var.size()) return ZipFault::kFormat;
  if (Get16(h + 8) != e.method || std::string(var.begin(), var.begin() + name_len) != e.name)
    return ZipFault::kFormat;
  if (Get16(h + 6) & (kFlagEncrypted | kFlagStrongEncryption)) return ZipFault::kUnsupported;
  *data_start = e.local_header_offset + kLocalFixed + name_len + extra_len;
  if (*data_start + e.compressed_size > directory_offset) return ZipFault::kFormat;
  ParseTimestamp(var.data() + name_len, extra_len, mtime, atime);
  return ZipFault::kNone;
}

ZipFault ZipReader::ExtractFile(const ZipEntry& e, int dir, const std::string& leaf) {
  uint64_t data_start = 0;
  std::optional<int64_t> mtime, atime;
  if (ZipFault f = LocalData(e, &data_start, &mtime, &atime); f != ZipFault::kNone) return f;
  if (!mtime) mtime = e.has_unix_mtime ? e.unix_mtime : UnixFromDos(e.dos_time, e.dos_date);
  if (!atime) atime = mtime;

  // Permissions from the Unix mode when the entry has one, else from the
  // DOS read-only bit; never the set-id and sticky bits. The owner can
  // always read what was extracted.
  const uint32_t unix_mode = e.external_attributes >> 16;
  unsigned mode = (unix_mode & kUnixTypeMask) == kUnixFile ? (unix_mode & 0777)
                  : (e.external_attributes & kDosReadOnly) ? 0444u
                                                          : 0666u;
  mode |= kUnixRead;

  zipfs::Fd out;
  std::string temp;
  if (!zipfs::CreateTempIn(dir, mode, &out, &temp)) return ZipFault::kWrite;
  ZipFault f = CopyData(e, data_start, out.get());
  if (f == ZipFault::kNone && !zipfs::SetTimes(out.get(), *atime, *mtime)) f = ZipFault::kWrite;
  // A file replaced must be on disk before the name moves to it.
  if (f == ZipFault::kNone && zipfs::ExistsIn(dir, leaf) && !zipfs::Sync(out.get())) f = ZipFault::kWrite;
  if (f == ZipFault::kNone) {
    int raw = out.Release();
    if (::close(raw) != 0) f = ZipFault::kWrite;
  }
  if (f == ZipFault::kNone && !zipfs::RenameIn(dir, temp, leaf)) f = ZipFault::kWrite;
  if (f != ZipFault::kNone) {
    out.Reset();
    zipfs::RemoveIn(dir, temp);
  }
  return f;
}

// Copies or inflates the entry's data into `out`, checking its size and
// CRC-32; never writes more than the size the directory gives.
ZipFault ZipReader::CopyData(const ZipEntry& e, uint64_t data_start, int out) {
  std::vector<uint8_t> in(4 * kPiece), buf(kPiece);
  uint64_t remaining = e.compressed_size, pos = data_start, produced = 0;
  uint32_t crc = 0;
  auto read_piece = [&](size_t* n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(in.size(), remaining));
    size_t got = 0;
    if (!zipfs::ReadAt(fd.get(), pos, in.data(), want, &got)) return ZipFault::kRead;
    if (got != want) return ZipFault::kFormat;
    pos += got;
    remaining -= got;
    *n = got;
    return ZipFault::kNone;
  };
  auto emit = [&](const uint8_t* p, size_t n) {
    produced += n;
    if (produced > e.size) return ZipFault::kChecksum;
    crc = static_cast<uint32_t>(crc32_z(crc, p, n));
    return out < 0 || zipfs::WriteAll(out, p, n) ? ZipFault::kNone : ZipFault::kWrite;
  };

  if (e.method == kStored) {
    while (remaining > 0) {
      size_t n = 0;
      ZipFault f = read_piece(&n);
      if (f == ZipFault::kNone) f = emit(in.data(), n);
      if (f != ZipFault::kNone) return f;
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return ZipFault::kWrite;
    ZipFault f = ZipFault::kNone;
    for (;;) {
      if (z.avail_in == 0 && remaining > 0) {
        size_t n = 0;
        if ((f = read_piece(&n)) != ZipFault::kNone) break;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        f = ZipFault::kFormat;
        break;
      }
      if ((f = emit(buf.data(), buf.size() - z.avail_out)) != ZipFault::kNone) break;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && remaining == 0) {
        f = ZipFault::kFormat;  // the data end inside the deflate stream
        break;
      }
    }
    inflateEnd(&z);
    if (f != ZipFault::kNone) return f;
  }
  if (produced != e.size || crc != e.crc32) return ZipFault::kChecksum;
  return ZipFault::kNone;
}

}  // namespace

// --- Handles ---

struct ZipHandle::Impl {
  Kind kind = Kind::kNone;
  ZipFault fault = ZipFault::kNone;
  std::string fault_name;
  int os_error = 0;
  std::unique_ptr<ZipWriter> writer;
  std::unique_ptr<ZipReader> reader;

  void SetFault(ZipFault f, std::string name = {}, int os = 0) {
    fault = f;
    fault_name = std::move(name);
    os_error = os;
  }
};

struct ZipAccess {
  static ZipHandle::Impl& Of(ZipHandle& h) {
    if (!h.impl_) h.impl_ = std::make_unique<ZipHandle::Impl>();
    return *h.impl_;
  }
  static ZipHandle Make(std::unique_ptr<ZipHandle::Impl> impl) {
    ZipHandle h;
    h.impl_ = std::move(impl);
    return h;
  }
};

ZipHandle::ZipHandle() = default;
ZipHandle::~ZipHandle() = default;
ZipHandle::ZipHandle(ZipHandle&&) noexcept = default;
ZipHandle& ZipHandle::operator=(ZipHandle&&) noexcept = default;

ZipHandle::Kind ZipHandle::kind() const { return impl_ ? impl_->kind : Kind::kNone; }
ZipFault ZipHandle::fault() const { return impl_ ? impl_->fault : ZipFault::kNone; }
const std::string& ZipHandle::fault_name() const {
  static const std::string kEmpty;
  return impl_ ? impl_->fault_name : kEmpty;
}
int ZipHandle::os_error() const { return impl_ ? impl_->os_error : 0; }
const std::vector<ZipEntry>& ZipHandle::entries() const {
  static const std::vector<ZipEntry> kNoEntries;
  return impl_ && impl_->reader ? impl_->reader->entries : kNoEntries;
}

bool ZipEntry::IsDirectory() const {
  const uint32_t type = (external_attributes >> 16) & kUnixTypeMask;
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  return type == kUnixFolder || (type == 0 && (external_attributes & kDosFolder));
}

bool ZipEntry::IsSymlink() const {
  const uint32_t type = (external_attributes >> 16) & kUnixTypeMask;
  return type != 0 && type != kUnixFile && type != kUnixFolder;
}

const char* FaultName(ZipFault f) {
  switch (f) {
    case ZipFault::kNone: return "none";
    case ZipFault::kArgument: return "argument";
    case ZipFault::kNotFound: return "not found";
    case ZipFault::kRead: return "read";
    case ZipFault::kWrite: return "write";
    case ZipFault::kFormat: return "format";
    case ZipFault::kChecksum: return "checksum";
    case ZipFault::kUnsupported: return "unsupported";
    case ZipFault::kLimit: return "limit";
    case ZipFault::kDuplicate: return "duplicate";
  }
  return "?";
}

ZipHandle ZIPCREATE(const std::string& name, const ZipWriteOptions& options) {
  auto impl = std::make_unique<ZipHandle::Impl>();
  if (name.empty()) {
    impl->SetFault(ZipFault::kArgument);
    return ZipAccess::Make(std::move(impl));
  }
  std::string path = storage::AddExtension(name, ".zip");
  zipfs::Fd fd;
  std::string temp;
  if (zipfs::IsDirectory(path)) {
    impl->SetFault(ZipFault::kArgument, path);
  } else if (!zipfs::CreateTempBeside(path, &fd, &temp)) {
    impl->SetFault(FaultFromErrno(errno, ZipFault::kWrite), path, runtime::OsCodeFromErrno(errno));
  } else {
    impl->kind = ZipHandle::Kind::kWrite;
    impl->writer = std::make_unique<ZipWriter>(std::move(fd), path, temp, options);
  }
  return ZipAccess::Make(std::move(impl));
}

ZipAddResult ZipAddFiles(ZipHandle& h, const std::vector<ZipSource>& sources) {
  ZipHandle::Impl& impl = ZipAccess::Of(h);
  if (impl.kind != ZipHandle::Kind::kWrite) {
    impl.SetFault(ZipFault::kArgument);
    ZipAddResult r;
    for (size_t i = 0; i < sources.size(); ++i) r.failed.emplace_back(i, ZipFault::kArgument);
    return r;
  }
  ZipAddResult r = impl.writer->Add(sources);
  if (r.ok()) {
    impl.SetFault(ZipFault::kNone);
  } else {
    impl.SetFault(r.failed.front().second, impl.writer->fault_path(), impl.writer->fault_os());
  }
  return r;
}

bool ZIPADDFILE(ZipHandle& h, const std::string& path) { return ZipAddFiles(h, {{path, ""}}).ok(); }

bool ZIPADDFILE(ZipHandle& h, const std::string& path, const std::string& name) {
  if (name.empty()) {
    ZipAccess::Of(h).SetFault(ZipFault::kArgument, path);
    return false;
  }
  return ZipAddFiles(h, {{path, name}}).ok();
}

bool ZIPCLOSE(ZipHandle& h) {
  ZipHandle::Impl& impl = ZipAccess::Of(h);
  if (impl.kind != ZipHandle::Kind::kWrite) {
    impl.SetFault(ZipFault::kArgument);
    return false;
  }
  bool ok = impl.writer->Close();
  if (ok) impl.SetFault(ZipFault::kNone);
  else impl.SetFault(ZipFault::kWrite, {}, impl.writer->os_error());
  impl.writer.reset();
  impl.kind = ZipHandle::Kind::kNone;
  return ok;
}

std::string ArchiveName(const std::string& folder, const std::string& path) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (f.empty() || path.size() <= f.size() || path.compare(0, f.size(), f) != 0) return path;
  if (f != "/" && path[f.size()] != '/') return path;
  size_t start = path.find_first_not_of('/', f.size());
  return start == std::string::npos ? path : path.substr(start);
}

ZipHandle UNZIPOPEN(const std::string& name, const UnzipOptions& options) {
  auto impl = std::make_unique<ZipHandle::Impl>();
  if (name.empty()) {
    impl->SetFault(ZipFault::kArgument);
    return ZipAccess::Make(std::move(impl));
  }
  std::string path = storage::AddExtension(name, ".zip");
  auto reader = std::make_unique<ZipReader>();
  if (!zipfs::OpenForReading(path, &reader->fd)) {
    impl->SetFault(FaultFromErrno(errno, ZipFault::kRead), path, runtime::OsCodeFromErrno(errno));
    return ZipAccess::Make(std::move(impl));
  }
  const std::string base = options.base_dir.empty() ? "." : options.base_dir;
  if (!zipfs::OpenBase(base, &reader->base)) {
    impl->SetFault(ZipFault::kNotFound, base, runtime::OsCodeFromErrno(errno));
    return ZipAccess::Make(std::move(impl));
  }
  ZipFault f = ReadDirectory(*reader, options);
  if (f != ZipFault::kNone) {
    impl->SetFault(f, path);
    return ZipAccess::Make(std::move(impl));
  }
  impl->kind = ZipHandle::Kind::kRead;
  impl->reader = std::move(reader);
  return ZipAccess::Make(std::move(impl));
}

namespace {

// Runs one pass of the reader over every entry of an archive opened for reading.
ExtractResult ReadPass(ZipHandle& h, ExtractResult (ZipReader::*pass)()) {
  ZipHandle::Impl& impl = ZipAccess::Of(h);
  if (impl.kind != ZipHandle::Kind::kRead) {
    impl.SetFault(ZipFault::kArgument);
    ExtractResult r;
    r.fault = ZipFault::kArgument;
    return r;
  }
  ExtractResult r = (impl.reader.get()->*pass)();
  impl.SetFault(r.fault, r.fault_name);
  return r;
}

}  // namespace

ExtractResult UNZIPEXTRACTALL(ZipHandle& h) { return ReadPass(h, &ZipReader::ExtractAll); }

ExtractResult UnzipTestAll(ZipHandle& h) { return ReadPass(h, &ZipReader::TestAll); }

bool UNZIPCLOSE(ZipHandle& h) {
  ZipHandle::Impl& impl = ZipAccess::Of(h);
  if (impl.kind != ZipHandle::Kind::kRead) {
    impl.SetFault(ZipFault::kArgument);
    return false;
  }
  impl.reader.reset();
  impl.kind = ZipHandle::Kind::kNone;
  impl.SetFault(ZipFault::kNone);
  return true;
}

}  // namespace tornel::maintenance
