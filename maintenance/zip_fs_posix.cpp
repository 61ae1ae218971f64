/*
 * Implements the zipfs interface with Linux system calls: path-based calls for writing archives
 * and reading sources, and descriptor-relative calls for extraction. Every read and write loop
 * retries on EINTR, and a failing call returns false with errno from the system call; the removal
 * helpers and StartWriteback restore errno so cleanup never hides the first failure. Extraction
 * walks from BaseDir's descriptor with O_NOFOLLOW, and it accepts a symbolic link only after the
 * link's resolved path, read back through /proc/self/fd, proves to lie below the base's resolved
 * path. Temporary names come from one process-wide atomic counter, with O_EXCL settling clashes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "maintenance/zip_fs.h"

namespace tornel::maintenance::zipfs {

namespace {

// A name no other file of the folder has yet: O_EXCL settles the rare clash.
std::string UniqueSuffix() {
  // The counter starts at a random value and advances by a fixed step on every call, so concurrent
  // callers in one process get different values; XOR with the process ID separates processes
  // writing into one folder.
  static std::atomic<uint64_t> counter{std::random_device{}()};
  uint64_t n = counter.fetch_add(0x9E3779B97F4A7C15ULL) ^ static_cast<uint64_t>(getpid());
  char buf[24];
  // Keeps the low 48 bits as 12 zero-padded hex digits, e.g. 0xabc gives "000000000abc".
  std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFULL));
  return buf;
}

// Resolved path of an open descriptor. It is empty when the link cannot be read or the path fills
// the 4096-byte buffer (possibly cut short), and IsInside then treats it as outside.
std::string FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string out(4096, '\0');
  ssize_t n = readlink(link, out.data(), out.size());
  if (n <= 0 || static_cast<size_t>(n) >= out.size()) return std::string();
  out.resize(static_cast<size_t>(n));
  return out;
}

// Matches only at a component boundary: with base "/srv/a", "/srv/a" and "/srv/a/b" are inside,
// "/srv/ab" is not. An empty base or path is never inside.
bool IsInside(const std::string& base, const std::string& path) {
  if (base.empty() || path.empty()) return false;
  if (base == "/" || path == base) return true;
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
         path[base.size()] == '/';
}

int OpenDirNoFollow(int at, const std::string& name) {
  for (;;) {
    // With O_NOFOLLOW a link as the last component fails with ELOOP, and a non-folder fails with
    // ENOTDIR; OpenFolder tells the two apart.
    int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    // Reset closes this descriptor before taking the other one. The self check keeps a self-move
    // from closing the descriptor it keeps.
    Reset(o.fd_);
    o.fd_ = -1;
  }
  return *this;
}

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool OpenSource(const std::string& path, Fd* fd, SourceInfo* info) {
  fd->Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd->valid()) return false;
  struct statx sx {};
  // statx on the open descriptor describes the file actually opened, even if the path is replaced
  // afterwards.
  if (statx(fd->get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    int err = errno;
    fd->Reset();
    errno = err;
    return false;
  }
  info->is_dir = S_ISDIR(sx.stx_mode);
  info->read_only = (sx.stx_mode & S_IWUSR) == 0;
  info->size = sx.stx_size;
  info->mtime = sx.stx_mtime.tv_sec;
  info->atime = sx.stx_atime.tv_sec;
  info->birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  return true;
}

bool ReadFull(int fd, void* buf, size_t n, size_t* got) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, static_cast<char*>(buf) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return false;
    }
    // End of file ends the loop with success and *got < n; the caller must compare. After an
    // error, *got still reports the bytes already read.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return true;
}

bool ReadAt(int fd, uint64_t offset, void* buf, size_t n, size_t* got) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done,
                        static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return false;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return true;
}

bool WriteAll(int fd, const void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, static_cast<const char*>(buf) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero-byte write of a nonzero count is reported as ENOSPC so the loop cannot spin forever.
    if (r == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAt(int fd, uint64_t offset, const void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done,
                         static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

bool Truncate(int fd, uint64_t size) { return ftruncate(fd, static_cast<off_t>(size)) == 0; }

// fdatasync flushes the data and the size needed to read them back, not every timestamp.
bool Sync(int fd) { return fdatasync(fd) == 0; }

void StartWriteback(int fd, uint64_t offset, uint64_t len) {
  int err = errno;
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
  errno = err;
}

bool FileSize(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateTempBeside(const std::string& final_path, Fd* fd, std::string* temp_path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The temporary file sits in the target's folder, so the final rename stays within one file
    // system.
    std::string name = final_path + "." + UniqueSuffix() + ".part";
    int f = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f >= 0) {
      fd->Reset(f);
      *temp_path = name;
      return true;
    }
    // Only a name clash is retried; any other error ends the attempt at once.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void Remove(const std::string& path) {
  int err = errno;  // keep the cause of the failure being cleaned up
  ::unlink(path.c_str());
  errno = err;
}

bool OpenForReading(const std::string& path, Fd* fd) {
  fd->Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd->valid()) return false;
  struct stat st;
  // A failed fstat is not treated as an error: the descriptor stays open.
  if (fstat(fd->get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fd->Reset();
    errno = EISDIR;
    return false;
  }
  return true;
}

bool OpenBase(const std::string& path, BaseDir* base) {
  base->fd.Reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base->fd.valid()) return false;
  base->real_path = FdPath(base->fd.get());
  return true;
}

WalkResult OpenFolder(const BaseDir& base, const std::vector<std::string>& parts, Fd* dir) {
  // A duplicate lets the walk replace cur without closing the base's own descriptor; with no
  // parts, *dir receives this duplicate.
  Fd cur(fcntl(base.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!cur.valid()) return WalkResult::kFailed;
  for (const std::string& part : parts) {
    int fd = OpenDirNoFollow(cur.get(), part);
    if (fd < 0 && errno == ENOENT) {
      // mkdirat never follows a link: a dangling link gives EEXIST here and
      // is then refused below like any other link leading nowhere inside.
      if (mkdirat(cur.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return WalkResult::kFailed;
      fd = OpenDirNoFollow(cur.get(), part);
    }
    // Either a link or a component that is not a folder; only a link goes on to the inside check,
    // anything else fails with the original errno.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      int err = errno;
      struct stat st;
      if (fstatat(cur.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        errno = err;
        return WalkResult::kFailed;
      }
      // This open follows the link. A dangling link or one resolving outside the base yields
      // kLinkOutside.
      Fd target(openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!target.valid() || !IsInside(base.real_path, FdPath(target.get())))
        return WalkResult::kLinkOutside;
      cur = std::move(target);
      continue;
    }
    if (fd < 0) return WalkResult::kFailed;
    cur.Reset(fd);
  }
  *dir = std::move(cur);
  return WalkResult::kOk;
}

bool CreateTempIn(int dir, unsigned mode, Fd* fd, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string n = ".tornel-" + UniqueSuffix() + ".part";
    int f = openat(dir, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (f >= 0) {
      fd->Reset(f);
      *name = n;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ExistsIn(int dir, const std::string& name) {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW makes a dangling link count as existing.
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool RenameIn(int dir, const std::string& from, const std::string& to) {
  return renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

void RemoveIn(int dir, const std::string& name) {
  int err = errno;
  // With flags 0, unlinkat removes files and links but not folders.
  unlinkat(dir, name.c_str(), 0);
  errno = err;
}

bool SetTimes(int fd, int64_t atime, int64_t mtime) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(atime);
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = static_cast<time_t>(mtime);
  ts[1].tv_nsec = 0;
  // Nanoseconds are zero, so restored times keep whole seconds only; futimens acts on the file
  // opened, not on a path.
  return futimens(fd, ts) == 0;
}

}  // namespace tornel::maintenance::zipfs
