/*
 * Implements the file operations of files.h on POSIX with direct system calls: folder tests,
 * publishing a finished file under a free name, replacing renames, backups, listing and guarded
 * removal. PublishNoReplace first tries a hard link, then a rename that refuses to replace, then
 * an exclusive create plus a byte copy, and it unlinks the source on every path it takes.
 * BackUpFile links or copies to a per-process temporary name and moves it over the target through
 * ReplaceFile. After a successful link or rename, the containing folder is flushed so the new name
 * reaches the disk. Errors are converted to the runtime numbering by SetOs.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "data/files.h"
#include "runtime/error.h"
#include "storage/file.h"

namespace tornel::data {

namespace {

// A null os_error means the caller does not want the code, so it is left alone.
void SetOs(int* os_error, int err) {
  if (os_error) *os_error = runtime::OsCodeFromErrno(err);
}

// Gives the folder for SyncFolder: "Data/T.dbf" gives "Data", "T.dbf" gives ".", and "/T.dbf"
// gives "/" rather than an empty path.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A rename or link is durable only once its folder is flushed.
void SyncFolder(const std::string& folder) {
  // A folder that cannot be opened is skipped silently, because the rename has already taken
  // effect and only its durability is at stake.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// renameat2 without replacing; glibc 2.28 has the wrapper, the system call
// is used directly so older headers do not matter.
int RenameNoReplace(const std::string& from, const std::string& to) {
  // Fails with EEXIST when `to` exists; the caller treats EINVAL (flag unsupported by the file
  // system) and ENOSYS (no such call) as the signal to fall back.
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                    RENAME_NOREPLACE));
}

bool CopyBytes(const std::string& from, const std::string& to, int* os_error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetOs(os_error, errno);
    return false;
  }
  // O_TRUNC makes the copy start from an empty file even if something is already under `to`.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    SetOs(os_error, errno);
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // An interrupted read is retried; n == 0 is end of file and ends the loop without error.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) {
        SetOs(os_error, errno);
        ok = false;
      }
      break;
    }
    for (ssize_t done = 0; done < n;) {
      // Writes may be partial, so the loop resumes at `done` until all n bytes are out; a
      // zero-byte write sets no errno and is reported as ENOSPC.
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        SetOs(os_error, w < 0 ? errno : ENOSPC);
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The copy is flushed before the caller renames or publishes it, so its name never refers to
  // unwritten bytes.
  if (ok && ::fsync(out) != 0) {
    SetOs(os_error, errno);
    ok = false;
  }
  ::close(out);
  ::close(in);
  // A failed copy leaves nothing under `to`.
  if (!ok) ::unlink(to.c_str());
  return ok;
}

bool EndsWithIgnoringCase(const std::string& s, const std::string& end) {
  if (s.size() < end.size()) return false;
  // Compares the last end.size() characters; an empty prefix or suffix matches every name.
  return std::equal(end.begin(), end.end(), s.end() - static_cast<long>(end.size()), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool StartsWithIgnoringCase(const std::string& s, const std::string& start) {
  if (s.size() < start.size()) return false;
  return std::equal(start.begin(), start.end(), s.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  return IsFolder(path);
}

bool PublishNoReplace(const std::string& from, const std::string& to, bool* existed, int* os_error) {
  *existed = false;
  // A hard link takes the name only when it is free, in one step. File
  // systems without links (EPERM and the like) get a rename that refuses to
  // replace; where that is missing too, an exclusive create and a copy.
  int err = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  // These errors mean links are unavailable here; EEXIST and any other error skip the fallbacks
  // and are judged below.
  if (err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS) {
    err = RenameNoReplace(from, to) == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOSYS) {
      storage::File f;
      if (f.Create(to, /*must_not_exist=*/true)) {
        f.Close();
        err = CopyBytes(from, to, os_error) ? 0 : EIO;
        if (err != 0) {
          ::unlink(from.c_str());
          return false;
        }
      } else {
        // An exclusive create refused because the file exists is the same outcome as EEXIST from
        // link: the name is taken and nothing is replaced.
        err = f.os_error() == runtime::kOsFileExists ? EEXIST : EIO;
        if (err == EIO && os_error) *os_error = f.os_error();
        if (err == EIO) {
          ::unlink(from.c_str());
          return false;
        }
      }
    }
  }
  ::unlink(from.c_str());  // no-op after a successful rename
  if (err == EEXIST) {
    *existed = true;
    return true;
  }
  if (err != 0) {
    SetOs(os_error, err);
    return false;
  }
  // The folder is flushed only when a new name was actually made.
  SyncFolder(FolderOf(to));
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to, int* os_error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    SetOs(os_error, errno);
    return false;
  }
  SyncFolder(FolderOf(to));
  return true;
}

bool BackUpFile(const std::string& from, const std::string& to, int* os_error) {
  // With to "Data/Undo/X_backup_dbf" and pid 4321 this gives "Data/Undo/X_backup_dbf.4321.tmp"; a
  // leftover of that name is removed first because link refuses an existing name.
  std::string tmp = to + "." + std::to_string(ProcessId()) + ".tmp";
  ::unlink(tmp.c_str());
  // A second name costs no copy; if linking fails for any reason, the bytes are copied instead.
  if (::link(from.c_str(), tmp.c_str()) != 0 && !CopyBytes(from, tmp, os_error)) return false;
  if (!ReplaceFile(tmp, to, os_error)) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!StartsWithIgnoringCase(name, prefix) || !EndsWithIgnoringCase(name, suffix)) continue;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is listed; folders and entries that
    // cannot be examined are skipped.
    if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(name);
  }
  ::closedir(d);
  // Sorting compares bytes, so case affects the order even though the match ignores it.
  std::sort(out.begin(), out.end());
  return out;
}

RemoveResult RemoveUnusedFile(const std::string& path) {
  storage::File f;
  // The exclusive open is the in-use test: storage::File reports a sharing violation while another
  // open holds the file.
  if (!f.Open(path, storage::FileMode{/*shared=*/false, /*read_only=*/false})) {
    // A file that is already gone counts as removed, so a repeated removal is not a failure.
    if (f.os_error() == runtime::kOsFileNotFound) return RemoveResult::kRemoved;
    return f.os_error() == runtime::kOsSharingViolation ? RemoveResult::kInUse : RemoveResult::kFailed;
  }
  // Removed while held, so nobody opens it between the test and the removal.
  bool ok = ::unlink(path.c_str()) == 0 || errno == ENOENT;
  f.Close();
  return ok ? RemoveResult::kRemoved : RemoveResult::kFailed;
}

int ProcessId() { return static_cast<int>(::getpid()); }

}  // namespace tornel::data
