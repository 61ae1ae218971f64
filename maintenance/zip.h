// The ZIP archive container: the program writes archives of its data
// folder and of its error files, and extracts the previous error archive.
//
//   ZIPCREATE -> ZIPADDFILE ... (or ZipAddFiles) -> ZIPCLOSE      writing
//   UNZIPOPEN -> UNZIPEXTRACTALL -> UNZIPCLOSE                     reading
//
// A handle is an object (ZipHandle) that knows whether it writes or reads;
// a call with a handle of the other kind fails and leaves it as it was.
// Functions report failure by their result and never raise an error to the
// program's error handler; the cause stays in the handle (fault()).
//
// Writing. Entries are deflated at level 8 (zlib, raw deflate) except
// folders and names ending in .Z .zip .zoo .arc .lzh .arj .gz .tgz, which
// are stored. Each entry has the extended-timestamp extra field, version
// made by 2839 and external attributes with the DOS attributes in the low
// byte and a Unix mode in the high 16 bits (execute for a file whose
// header marks a DOS or Windows program). The extended timestamp holds
// dates from 1970 to 2037 and DOS dates from 1980 to 2107: a date outside
// moves to the nearest end, keeping its time of day. The archive is written
// under a temporary name beside the target and renamed over it, after a
// flush to disk, only by a successful ZIPCLOSE; a failed or abandoned
// archive is removed and an existing file of that name is left alone.
//
// Entry names. "\" becomes "/"; leading "/" and "./" are dropped, so an
// archive always restores below the folder it is extracted into; a name
// with a ".." component is refused. Names are stored as the file system
// gives them (bytes); general-purpose flag bit 11 (UTF-8) is set when the
// name has non-ASCII bytes that form valid UTF-8, and no flag otherwise.
// Give names relative to the archived folder (ArchiveName below).
//
// Reading. UNZIPOPEN reads the central directory and refuses an archive
// that is damaged, uses what this reader cannot extract (encryption, other
// methods, ZIP64, several disks), names one path twice, or exceeds the caps
// of UnzipOptions. UNZIPEXTRACTALL then extracts below the base folder:
//  1. An entry named absolute ("/x", "\x"), with a drive letter ("C:x") or
//     with a ".." component is not written; neither is a symbolic link or
//     other special entry, nor an entry whose existing folder on disk is a
//     link leading out of the base. Each is reported in the result.
//  2. A file is written under a temporary name in its folder and renamed
//     over the target only after its size and CRC-32 check out, so a bad
//     entry, a full disk or an unwritable target never destroys a file. A
//     link at the target's name is replaced, never written through.
//  3. Permissions come from the entry's Unix mode (or its read-only bit);
//     set-user-ID, set-group-ID and sticky bits are never restored.
//  4. Modification and access times come from the extended timestamp, else
//     from the DOS time (local time). Folder entries create the folder.
//  5. The first failure ends the extraction; files already renamed into
//     place stay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tornel::maintenance {

enum class ZipFault : uint8_t {
  kNone,
  kArgument,     // empty name, wrong or closed handle, unusable entry name
  kNotFound,     // the archive, a source file or the base folder is missing
  kRead,         // reading a source file or the archive failed
  kWrite,        // writing the archive or an extracted file failed
  kFormat,       // not a ZIP archive, damaged or cut short
  kChecksum,     // an entry's data do not match its CRC-32 or its sizes
  kUnsupported,  // encryption, a method other than stored or deflate, ZIP64
  kLimit,        // over a cap, or past what the 32-bit format can hold
  kDuplicate,    // two entries for one path (or a file where a folder is)
};

// Short English name of a fault for logs ("checksum").
const char* FaultName(ZipFault f);

struct ZipWriteOptions {
  // Threads compressing pieces of the entries; 0: one per processor.
  // The archive's bytes do not depend on it.
  int threads = 0;
  // Flush the archive to disk before it replaces the target.
  bool sync = true;
  // The archive never grows past this (the format's limit; tests lower it).
  uint64_t max_archive_bytes = 0xFFFFFFFFULL;
};

struct UnzipOptions {
  // Folder the entries are extracted below; empty: the current folder at
  // the time of UNZIPOPEN.
  std::string base_dir;
  // Caps on the sum of the entries' sizes and on their number.
  uint64_t max_total_bytes = 4ULL << 30;
  uint32_t max_entries = 65535;
};

// One entry of an archive's central directory, as stored.
struct ZipEntry {
  std::string name;         // stored bytes
  uint16_t version_made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint32_t external_attributes = 0;
  uint64_t local_header_offset = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  bool has_unix_mtime = false;  // central extended timestamp present
  int64_t unix_mtime = 0;

  bool IsDirectory() const;
  bool IsSymlink() const;  // or another special file: never extracted
};

class ZipHandle {
 public:
  enum class Kind { kNone, kWrite, kRead };

  ZipHandle();
  ~ZipHandle();  // a write handle not closed is abandoned: its file removed
  ZipHandle(ZipHandle&&) noexcept;
  ZipHandle& operator=(ZipHandle&&) noexcept;

  Kind kind() const;
  bool is_open() const { return kind() != Kind::kNone; }
  explicit operator bool() const { return is_open(); }

  // Cause of the last failed call (kNone when the last call succeeded), the
  // file or entry it concerns, and the operating-system code where one is
  // known (runtime/error.h numbering).
  ZipFault fault() const;
  const std::string& fault_name() const;
  int os_error() const;

  // REQUIRES: kind() == kRead. The central directory in stored order.
  const std::vector<ZipEntry>& entries() const;

  struct Impl;

 private:
  friend struct ZipAccess;  // the functions below, in zip.cpp
  std::unique_ptr<Impl> impl_;
};

// --- Writing ---

// Starts an archive `name` (".zip" added when it has no extension). An
// invalid handle (the program's -1) when the name is empty, names a folder,
// or its folder cannot take a new file.
ZipHandle ZIPCREATE(const std::string& name, const ZipWriteOptions& options = {});

// Adds the file or folder at `path` as entry `name` (without `name`: the
// path as given). False when the handle is not a write handle or has
// failed, the path is empty, the name is refused, the file cannot be read,
// the archive cannot be written or would pass its limits. A source that
// cannot be read leaves the archive as it was, ready for further files; a
// write failure fails the archive (every later call fails, ZIPCLOSE
// removes it).
bool ZIPADDFILE(ZipHandle& h, const std::string& path);
bool ZIPADDFILE(ZipHandle& h, const std::string& path, const std::string& name);

struct ZipSource {
  std::string path;
  std::string name;  // empty: the path as given
};
struct ZipAddResult {
  size_t added = 0;
  // Sources not added (index into the list, cause).
  std::vector<std::pair<size_t, ZipFault>> failed;
  bool ok() const { return failed.empty(); }
};
// ZIPADDFILE for each source in list order, with the compression of later
// sources overlapping the writing of earlier ones. The archive's bytes are
// those the single calls would write; prefer it for a whole folder, where
// a call per file compresses only the pieces of one file at a time.
ZipAddResult ZipAddFiles(ZipHandle& h, const std::vector<ZipSource>& sources);

// Writes the central directory and the end record and puts the archive in
// place. False (and the archive removed) when anything failed. The handle
// is closed either way when it was a write handle.
bool ZIPCLOSE(ZipHandle& h);

// The entry name of `path` in an archive of `folder`: the part of `path`
// below `folder` ("/opt/tornel/" + "Data/Firma.dbf"), or `path` itself when
// it is not below `folder`.
std::string ArchiveName(const std::string& folder, const std::string& path);

// --- Reading ---

struct SkippedEntry {
  enum class Reason {
    kUnsafeName,   // absolute, drive letter, "..", empty or NUL in the name
    kSpecialFile,  // a symbolic link (or device, pipe, socket) entry
    kLinkOutside,  // its folder on disk is a link leading out of the base
  };
  std::string name;
  Reason reason;
};

struct ExtractResult {
  ZipFault fault = ZipFault::kNone;  // what ended the extraction early
  std::string fault_name;            // the entry it concerns
  size_t files = 0;                  // files written
  size_t folders = 0;                // folder entries made
  std::vector<SkippedEntry> skipped;
  // True when every entry was extracted.
  bool ok() const { return fault == ZipFault::kNone && skipped.empty(); }
  explicit operator bool() const { return ok(); }
};

// Opens archive `name` (".zip" added when it has no extension) and reads
// its directory. An invalid handle when it cannot be read or is refused.
ZipHandle UNZIPOPEN(const std::string& name, const UnzipOptions& options = {});
// Extracts every entry (see the rules at the top). A handle of the other
// kind gives fault kArgument and nothing is done.
ExtractResult UNZIPEXTRACTALL(ZipHandle& h);
// Reads the data of every file entry and checks its sizes and CRC-32,
// writing nothing (the test of a finished archive); `files` counts the
// entries that checked out. Folder and special entries are passed over.
ExtractResult UnzipTestAll(ZipHandle& h);
bool UNZIPCLOSE(ZipHandle& h);

}  // namespace tornel::maintenance
