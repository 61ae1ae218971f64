// A file held under a whole-file write lock while a short read-modify-write
// runs, so that several running copies of the program (on one machine or on
// a shared folder) never mix their writes to the settings file or the error
// log.
//
// The lock is a Linux open-file-description lock (F_OFD_SETLK) on the whole
// file; it belongs to this open file and is released when it closes. A file
// replaced by rename while we waited is a different file: Open() notices
// that and locks the new one.
#pragma once

#include <string>

namespace tornel::app {

class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens `path` for reading and writing, creating it (empty) when missing,
  // and takes the write lock, trying for up to `wait_ms` milliseconds. False
  // when the file cannot be opened; a lock still held by another after the
  // wait is not a failure (locked() is then false and the caller goes on
  // unprotected rather than losing its write).
  bool Open(const std::string& path, int wait_ms);
  void Close();

  bool is_open() const { return fd_ >= 0; }
  bool locked() const { return locked_; }
  int fd() const { return fd_; }
  // Operating-system code (runtime/error.h) of the last failure.
  int os_error() const { return os_error_; }

  // Whole content. False on a read error.
  bool ReadAll(std::string* out);
  // Empties the file.
  bool Truncate();
  // Appends all of `bytes` at the end of the file and flushes them to disk.
  bool Append(const std::string& bytes);

 private:
  int fd_ = -1;
  bool locked_ = false;
  int os_error_ = 0;
};

// Replaces the file at `path` by `bytes` atomically: writes a temporary file
// beside it, flushes it and renames it over `path`, so that a crash leaves
// either the old or the new file, never a half-written one. The new file
// keeps the old one's permissions. On failure the temporary file is removed,
// `path` is unchanged and false is returned.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace tornel::app
