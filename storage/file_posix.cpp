#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/error.h"
#include "storage/file.h"

namespace tornel::storage {

using runtime::OsCodeFromErrno;

namespace {
// struct flock must be zeroed for OFD locks: l_pid has to be 0.
bool SetLock(int fd, short type, uint64_t offset, uint64_t len, int* err) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(len);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    *err = errno;
    return false;
  }
}
}  // namespace

File::~File() { Close(); }

File::File(File&& o) noexcept
    : fd_(o.fd_), writable_(o.writable_), os_error_(o.os_error_), path_(std::move(o.path_)) {
  o.fd_ = -1;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    writable_ = o.writable_;
    os_error_ = o.os_error_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

bool File::TakeShareLock(bool exclusive) {
  int err = 0;
  if (SetLock(fd_, exclusive ? F_WRLCK : F_RDLCK, kShareSentinel, 1, &err)) return true;
  os_error_ = (err == EAGAIN || err == EACCES) ? runtime::kOsSharingViolation : OsCodeFromErrno(err);
  ::close(fd_);
  fd_ = -1;
  return false;
}

bool File::Open(const std::string& path, FileMode mode) {
  Close();
  path_ = path;
  // Locks for writing need a descriptor open for writing, so a read-only
  // table is opened for writing where the permissions allow and kept
  // read-only by the table driver; only where they do not is the file opened
  // for reading alone (it then cannot hold write locks, which a read-only
  // work area never needs but to exclude others).
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  writable_ = fd_ >= 0;
  if (fd_ < 0 && mode.read_only && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    os_error_ = OsCodeFromErrno(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    os_error_ = runtime::kOsAccessDenied;
    return false;
  }
  return TakeShareLock(!mode.shared && writable_);
}

bool File::Create(const std::string& path, bool must_not_exist) {
  Close();
  path_ = path;
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (must_not_exist ? O_EXCL : 0);
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    os_error_ = OsCodeFromErrno(errno);
    return false;
  }
  writable_ = true;
  // Take the exclusive share lock before cutting the file, so that a file
  // another program has open is refused rather than emptied under it.
  if (!TakeShareLock(true)) return false;
  if (ftruncate(fd_, 0) != 0) {
    os_error_ = OsCodeFromErrno(errno);
    Close();
    return false;
  }
  return true;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);  // releases every lock of this open file
  fd_ = -1;
}

bool File::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done,
                        static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      os_error_ = OsCodeFromErrno(errno);
      *got = done;
      return false;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return true;
}

bool File::WriteAt(uint64_t offset, const void* buf, size_t n) {
  if (!writable_) {
    os_error_ = runtime::kOsAccessDenied;
    return false;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done,
                         static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      os_error_ = OsCodeFromErrno(errno);
      return false;
    }
    if (r == 0) {
      os_error_ = runtime::kOsDiskFull;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

// The size is asked at every index lock. Seeking to the end gives it without
// asking for the file's attributes, which on current kernels makes the next
// write stamp a fresh fine-grained modification time (an inode update per
// lock). Network file systems fetch the size anew on a seek to the end as
// they do for fstat(). Reads and writes are positioned: the file offset
// this moves is never used.
int64_t File::Size() {
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    os_error_ = OsCodeFromErrno(errno);
    return -1;
  }
  return end;
}

bool File::Truncate(uint64_t size) {
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    os_error_ = OsCodeFromErrno(errno);
    return false;
  }
  return true;
}

bool File::Sync() {
  if (fdatasync(fd_) != 0) {
    os_error_ = OsCodeFromErrno(errno);
    return false;
  }
  return true;
}

bool File::Lock(uint64_t offset, uint64_t len) {
  int err = 0;
  if (SetLock(fd_, writable_ ? F_WRLCK : F_RDLCK, offset, len, &err)) return true;
  os_error_ = (err == EAGAIN || err == EACCES) ? runtime::kOsLockViolation : OsCodeFromErrno(err);
  return false;
}

bool File::Unlock(uint64_t offset, uint64_t len) {
  int err = 0;
  if (SetLock(fd_, F_UNLCK, offset, len, &err)) return true;
  os_error_ = OsCodeFromErrno(err);
  return false;
}

bool OpenFirst(File* f, const std::vector<std::string>& candidates, FileMode mode, std::string* opened,
               int* os_error) {
  *os_error = 0;
  for (const std::string& p : candidates) {
    if (f->Open(p, mode)) {
      *opened = p;
      return true;
    }
    if (!*os_error) *os_error = f->os_error();
    if (f->os_error() != runtime::kOsFileNotFound && f->os_error() != runtime::kOsPathNotFound) break;
  }
  return false;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tornel::storage
