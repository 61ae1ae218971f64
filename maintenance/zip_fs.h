// The file-system calls the ZIP container needs, kept behind one small
// interface (implemented in zip_fs_posix.cpp). Every call that can fail
// returns false and leaves errno set by the failing system call.
//
// Extraction never names a path: it walks from the base folder's descriptor
// one component at a time (openat with O_NOFOLLOW), so a symbolic link met
// on the way is seen before anything is written through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tornel::maintenance::zipfs {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1);
  // Gives up ownership without closing.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// What the archive records of a file or folder. Times are seconds since
// 1970-01-01 UTC; `birth` is the creation time where the file system keeps
// one, else the modification time.
struct SourceInfo {
  bool is_dir = false;
  bool read_only = false;  // the owner may not write it
  uint64_t size = 0;
  int64_t mtime = 0;
  int64_t atime = 0;
  int64_t birth = 0;
};

// Opens a file (following links) for reading and describes it.
bool OpenSource(const std::string& path, Fd* fd, SourceInfo* info);

// Reads until `n` bytes or the end of the file; *got is what was read.
bool ReadFull(int fd, void* buf, size_t n, size_t* got);
bool ReadAt(int fd, uint64_t offset, void* buf, size_t n, size_t* got);
bool WriteAll(int fd, const void* buf, size_t n);
bool WriteAt(int fd, uint64_t offset, const void* buf, size_t n);
bool Truncate(int fd, uint64_t size);
bool Sync(int fd);
// Asks the system to start writing [offset, offset + len) to disk without
// waiting, so that a later Sync has less left to do. A hint: no result.
void StartWriteback(int fd, uint64_t offset, uint64_t len);
// Size of an open file.
bool FileSize(int fd, uint64_t* size);

bool IsDirectory(const std::string& path);
// Creates a new, empty file beside `final_path` under a name of its own
// (O_EXCL, permissions 0666 less the umask), for writing.
bool CreateTempBeside(const std::string& final_path, Fd* fd, std::string* temp_path);
bool Rename(const std::string& from, const std::string& to);
void Remove(const std::string& path);
bool OpenForReading(const std::string& path, Fd* fd);

// --- Extraction below a base folder -------------------------------------

// The base folder, open, with its resolved path (for the link check).
struct BaseDir {
  Fd fd;
  std::string real_path;
};
bool OpenBase(const std::string& path, BaseDir* base);

enum class WalkResult {
  kOk,
  kLinkOutside,  // a component is a symbolic link leading out of the base
  kFailed,       // a system call failed (errno set): not a folder, no space, ...
};

// Opens the folder base/parts[0]/.../parts[n-1], creating missing folders
// (permissions 0777 less the umask). A component that is a symbolic link is
// followed only when it leads to a folder inside the base.
WalkResult OpenFolder(const BaseDir& base, const std::vector<std::string>& parts, Fd* dir);

// Creates a new file with a name of its own in `dir` (O_EXCL, O_NOFOLLOW),
// with permissions `mode` less the umask.
bool CreateTempIn(int dir, unsigned mode, Fd* fd, std::string* name);
// True when `name` in `dir` exists (a link counts; it is not followed).
bool ExistsIn(int dir, const std::string& name);
// Renames within one folder; an existing `to` (file or link) is replaced.
bool RenameIn(int dir, const std::string& from, const std::string& to);
void RemoveIn(int dir, const std::string& name);
bool SetTimes(int fd, int64_t atime, int64_t mtime);

}  // namespace tornel::maintenance::zipfs
