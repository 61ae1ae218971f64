/*
 * Implements LockedFile and ReplaceFileAtomically with POSIX calls. Open() loops: it opens the
 * path, polls every 5 ms for a whole-file OFD write lock, and then checks by device and inode that
 * the path still names the file it locked. ReadAll, Truncate and Append then work on that one
 * descriptor, and each stores the OS code of a failure in os_error_. ReplaceFileAtomically uses no
 * lock: it writes a mkstemp temporary beside the target and renames it over the target.
 */
#include "app/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/error.h"

namespace tornel::app {

namespace {

int OsCode() { return runtime::OsCodeFromErrno(errno); }

// struct flock must be zeroed for OFD locks (l_pid 0).
bool TryWholeFileLock(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file, however far it grows
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// False also when either stat fails, for example when the path was removed; Open then reopens it,
// and O_CREAT makes it again.
bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Loops because write may accept fewer bytes than asked; a call interrupted by a signal is
// retried.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

LockedFile::~LockedFile() { Close(); }

void LockedFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  locked_ = false;
}

bool LockedFile::Open(const std::string& path, int wait_ms) {
  Close();
  // waited_ms is declared outside the loop, so a reopen after a rename spends what is left of the
  // same wait_ms budget rather than starting again.
  struct timespec pause = {0, 5 * 1000 * 1000};
  int waited_ms = 0;
  for (;;) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      os_error_ = OsCode();
      return false;
    }
    while (!TryWholeFileLock(fd_)) {
      // Any other lock error, or the budget used up, returns true with the descriptor open but
      // locked_ false; os_error_ is left untouched in that case.
      if ((errno != EAGAIN && errno != EACCES) || waited_ms >= wait_ms) return true;
      nanosleep(&pause, nullptr);
      waited_ms += 5;
    }
    // Another writer may have renamed a new file over the one we waited for.
    if (SameFile(fd_, path)) {
      locked_ = true;
      return true;
    }
    Close();
  }
}

// Reads with pread from offset 0, so the result does not depend on where the file position was
// left. It stops at the first zero-byte read.
bool LockedFile::ReadAll(std::string* out) {
  out->clear();
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      os_error_ = OsCode();
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    at += n;
  }
}

bool LockedFile::Truncate() {
  if (ftruncate(fd_, 0) == 0) return true;
  os_error_ = OsCode();
  return false;
}

bool LockedFile::Append(const std::string& bytes) {
  // Seeks to the current end under the lock, so the bytes land after whatever another copy of the
  // program appended earlier.
  if (lseek(fd_, 0, SEEK_END) < 0 || !WriteAll(fd_, bytes.data(), bytes.size()) || fsync(fd_) != 0) {
    os_error_ = OsCode();
    return false;
  }
  return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  struct stat st;
  // mkstemp creates the file private to its owner; fchmod then gives it the old file's permission
  // bits, or 0644 when there is no old file.
  mode_t mode = 0644;
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  // close runs even after an earlier failure, because it sits left of &&, so the descriptor is
  // never leaked; a failing close also counts as failure.
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

}  // namespace tornel::app
