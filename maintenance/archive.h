// The archive of the program's data: every file of the working folder and
// its sub-folders (app/shared.h GETFILES: names starting with "." left
// out) in one ZIP file, with entry names relative to that folder
// ("Data/Firma.dbf"), so that it restores into any folder. The maintenance
// window and `tornel archive` both make it here.
//
// The working folder is what is archived as the program's folder: it holds Data
// and PDF, while the program file and its settings may live elsewhere.
//
// Nothing half-made survives: the archive is written under a temporary name
// and appears under its own only when every file was added, the ZIP file
// was closed and a test read of every entry matched its CRC-32 and sizes.
// Any failure removes it and says why. Messages are Windows-1250 texts.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "maintenance/zip.h"

namespace tornel::maintenance {

// "Arhiva-" + base + "-" + version without ".", " ", "(" and ")" + "-" +
// YYYYMMDD + "_" + HHMMSS + ".zip":
// ("tornel", "18.07", 13.12.2026 03:15:09) -> "Arhiva-tornel-1807-20261213_031509.zip".
std::string ArchiveFileName(const std::string& base, const std::string& version, const std::tm& when);

// The name for an archive made now: the program file's name without folder
// and extension, and the settings' Program/Verzija (default "0.00").
std::string ArchiveFileNameNow();

struct ArchiveResult {
  bool ok = false;
  std::string path;     // the archive (when ok): out_dir + "/" + file name
  size_t files = 0;     // files in it
  std::string message;  // when not ok: what the user is told
};

// Hears how many of the files are in the archive, between pieces of work
// of about kArchiveStep bytes (not after the last one).
using ArchiveProgress = std::function<void(size_t done, size_t total)>;
constexpr uint64_t kArchiveStep = 32 << 20;

// Archives every file under `folder` into out_dir/ArchiveFileNameNow(). The
// list of files is made before the archive exists, so it never holds
// itself. `options` lets tests lower the archive's size limit.
ArchiveResult MakeDataArchive(const std::string& folder, const std::string& out_dir,
                              const ZipWriteOptions& options = {}, const ArchiveProgress& progress = {});

// True when `path` is `folder` or lies below it, links and "." / ".."
// resolved as far as the path exists.
bool IsInside(const std::string& path, const std::string& folder);

// Moves the archive to `to`, replacing a file of that name in one step:
// renamed on the same file system, else copied beside `to` under a
// temporary name, renamed over it and then removed here. False (and `from`
// kept) when it could not be done.
bool MoveArchive(const std::string& from, const std::string& to);

// Records today as the date of the last archive (settings Arhiva/Datum),
// which quiets the start-up reminder. False when the settings file could
// not be written.
bool RecordArchiveDate();

// The message of an archive that could not be made at all.
std::string CannotCreateMessage();

}  // namespace tornel::maintenance
