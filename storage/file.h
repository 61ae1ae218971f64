// The platform file: positioned reads and writes, size, truncation, flush,
// and byte-range locks, with the sharing modes tables are opened in.
//
// Byte-range locks are Linux open-file-description locks (F_OFD_SETLK): they
// belong to one open file, so two opens of the same file in one process
// exclude each other, and closing one file keeps the other's locks.
//
// Sharing modes: every open also locks one sentinel byte far above every
// lock range the program uses (kShareSentinel). A shared open takes a read
// lock on it, an exclusive open a write lock, neither waiting. Any other
// open's lock then conflicts with an exclusive one, which is reported as a
// sharing violation (kOsSharingViolation), as a refused share mode would be.
//
// Every failure returns false and leaves the operating-system code (see
// runtime/error.h) in os_error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tornel::storage {

constexpr uint64_t kShareSentinel = 4000000000ULL;

// Files that are later changed a record or a page at a time are written in
// pieces no larger than this. The kernel gives a file's cached contents
// memory in pieces as large as the write that first filled them, and every
// later small write into such a piece walks all of its blocks: a record
// write into a table appended in 64 KiB pieces took 1.3 us instead of 0.6,
// and a key change into an order built that way 0.7 us more.
constexpr size_t kSmallWritePiece = 4096;

struct FileMode {
  bool shared = true;
  bool read_only = false;
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file.
  bool Open(const std::string& path, FileMode mode);
  // Creates the file (replacing an existing one unless `must_not_exist`) and
  // opens it exclusively for reading and writing.
  bool Create(const std::string& path, bool must_not_exist = false);
  void Close();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int os_error() const { return os_error_; }

  // Reads up to n bytes at `offset`; *got is what was read (short at the end
  // of the file). False only on an operating-system error.
  bool ReadAt(uint64_t offset, void* buf, size_t n, size_t* got);
  // Writes all n bytes at `offset`; false when fewer were written.
  bool WriteAt(uint64_t offset, const void* buf, size_t n);
  // File size, or -1 on error.
  int64_t Size();
  bool Truncate(uint64_t size);
  bool Sync();

  // Tries once to lock [offset, offset + len) for writing; false when it is
  // held elsewhere (os_error() = kOsLockViolation) or on an error.
  bool Lock(uint64_t offset, uint64_t len);
  bool Unlock(uint64_t offset, uint64_t len);

 private:
  bool TakeShareLock(bool exclusive);

  int fd_ = -1;
  bool writable_ = false;
  int os_error_ = 0;
  std::string path_;
};

// Opens the first of `candidates` that exists. A file that exists but cannot
// be opened (held elsewhere, no permission) ends the search. On failure
// returns false with *os_error the code of the first failure.
bool OpenFirst(File* f, const std::vector<std::string>& candidates, FileMode mode, std::string* opened,
               int* os_error);

bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);

}  // namespace tornel::storage
