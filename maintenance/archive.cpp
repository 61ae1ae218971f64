/*
 * Builds the data archive. MakeDataArchive lists the working folder's files first, writes them
 * into a new ZIP in pieces so that progress can be shown, closes it, then reopens it and
 * test-reads every entry before it reports success. Each failure becomes a user message from
 * AddFailedMessage or TestFailedMessage, and a failed result carries no path. ArchiveFileName and
 * ArchiveFileNameNow name the file, IsInside compares paths component by component, MoveArchive
 * moves the finished file, and RecordArchiveDate stores the date in the settings.
 */
#include "maintenance/archive.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/ini.h"
#include "app/program.h"
#include "app/shared.h"
#include "data/files.h"
#include "maintenance/texts.h"
#include "runtime/date.h"
#include "runtime/value.h"

namespace tornel::maintenance {

namespace fs = std::filesystem;
using runtime::Value;

namespace {

// The last line of every failure message built below.
constexpr std::string_view kDeleted = "Arhiva podataka je obrisana.";

std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string AddFailedMessage(const std::string& path, ZipFault fault) {
  // Freeing disk space does not help here: the folder holds more than the
  // format can take.
  if (fault == ZipFault::kLimit) {
    return Lines({"Arhiviranje nije uspelo: podaci su preveliki za ZIP arhivu.",
                  "ZIP arhiva može da ima najviše 65535 fajlova i najviše 4 GB.", kDeleted});
  }
  if (fault == ZipFault::kWrite) {
    return Lines({"Arhiviranje nije uspelo: program ne može da upiše arhivu podataka.",
                  "Moguć uzrok: Disk je zaštićen ili nema dovoljno mesta na disku.", kDeleted});
  }
  // Any other fault is taken to mean that the source file could not be read, so the message names
  // it.
  return Lines({"Arhiviranje nije uspelo: program ne može da pročita fajl", path, kDeleted});
}

std::string TestFailedMessage(const std::string& entry) {
  return Lines({"Arhiviranje nije uspelo: provera arhive je našla grešku",
                entry.empty() ? std::string("u arhivi.") : "u fajlu " + entry + ".", kDeleted});
}

// The absolute, normalised form of `p`, links resolved where it exists.
fs::path Resolved(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = fs::path(p);
  fs::path r = fs::weakly_canonical(abs, ec);
  // When canonicalising fails, only "." and ".." are folded, and links are left as they are.
  if (ec) r = abs.lexically_normal();
  // Drops the empty last element that a trailing slash leaves ("/a/b/" -> "/a/b"), so IsInside
  // compares only real names; the root has no relative path and stays.
  if (r.has_relative_path() && r.filename().empty()) r = r.parent_path();
  return r;
}

}  // namespace

std::string ArchiveFileName(const std::string& base, const std::string& version, const std::tm& when) {
  std::string ver;
  // For example, "2.1 (beta)" -> "21beta".
  for (char c : version)
    if (c != '.' && c != ' ' && c != '(' && c != ')') ver += c;
  char stamp[32];
  // tm counts years from 1900 and months from 0, hence the offsets.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", when.tm_year + 1900, when.tm_mon + 1,
                when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  return "Arhiva-" + base + "-" + ver + "-" + stamp + ".zip";
}

std::string ArchiveFileNameNow() {
  std::string base = fs::path(app::ProgramFile()).stem().string();
  std::string version = app::READINI("Program", "Verzija", Value::Character("0.00")).AsString();
  time_t now = time(nullptr);
  std::tm tm{};
  // localtime_r fills tm without using shared static storage.
  localtime_r(&now, &tm);
  return ArchiveFileName(base, version, tm);
}

std::string CannotCreateMessage() { return "Program nije u mogucnosti da kreira fajl sa arhivom podataka."; }

ArchiveResult MakeDataArchive(const std::string& folder, const std::string& out_dir, const ZipWriteOptions& options,
                              const ArchiveProgress& progress) {
  ArchiveResult r;
  const std::string dir = WithoutTrailingSlash(folder);
  std::vector<ZipSource> sources;
  // The root is passed as "/" alone; any other folder gets one slash appended.
  for (std::string& path : app::GETFILES(dir == "/" ? dir : dir + "/")) {
    std::string name = ArchiveName(dir, path);
    sources.push_back({std::move(path), std::move(name)});
  }

  const std::string out = out_dir.empty() ? "." : WithoutTrailingSlash(out_dir);
  // For out "/" the prefix is empty, so the path is "/Arhiva-..." rather than "//Arhiva-...".
  const std::string path = (out == "/" ? "" : out) + "/" + ArchiveFileNameNow();
  ZipHandle h = ZIPCREATE(path, options);
  if (!h) {
    r.message = CannotCreateMessage();
    return r;
  }
  // The files go in in pieces of about kArchiveStep bytes, so that the
  // caller can show how far it got; the archive's bytes are the same. A
  // failed add abandons the archive: the handle removes its file.
  for (size_t begin = 0; begin < sources.size();) {
    size_t end = begin;
    uint64_t bytes = 0;
    // Each piece takes at least one file, then more until its sizes reach kArchiveStep; a size
    // that cannot be read counts as 0. Sizes of 20, 20 and 5 MiB make the pieces [0,2) and [2,3),
    // since 40 MiB passes the 32 MiB step after the second file.
    while (end < sources.size() && (end == begin || bytes < kArchiveStep)) {
      std::error_code ec;
      uintmax_t size = fs::file_size(sources[end].path, ec);
      bytes += ec ? 0 : size;
      ++end;
    }
    ZipAddResult added = ZipAddFiles(h, std::vector<ZipSource>(sources.begin() + begin, sources.begin() + end));
    if (!added.ok()) {
      // The failed index counts from the start of the piece, hence begin plus that offset.
      r.message = AddFailedMessage(sources[begin + added.failed.front().first].path, added.failed.front().second);
      return r;
    }
    begin = end;
    // There is no call after the last piece: the result reports completion.
    if (progress && begin < sources.size()) progress(begin, sources.size());
  }
  if (!ZIPCLOSE(h)) {
    r.message = AddFailedMessage(path, ZipFault::kWrite);
    return r;
  }

  UnzipOptions read_options;
  read_options.base_dir = out;
  ZipHandle check = UNZIPOPEN(path, read_options);
  ExtractResult tested;
  if (check) {
    tested = UnzipTestAll(check);
    // An archive that reads clean but holds a different number of entries than the files listed
    // still fails, as kFormat.
    if (tested.ok() && check.entries().size() != sources.size()) tested.fault = ZipFault::kFormat;
    UNZIPCLOSE(check);
  } else {
    tested.fault = check.fault();
  }
  if (!tested.ok()) {
    std::error_code ec;
    // The archive is removed before returning, so an archive that failed its test does not stay.
    fs::remove(path, ec);
    r.message = TestFailedMessage(tested.fault_name);
    return r;
  }
  r.ok = true;
  r.path = path;
  r.files = sources.size();
  return r;
}

bool IsInside(const std::string& path, const std::string& folder) {
  const fs::path p = Resolved(path), f = Resolved(folder);
  auto pi = p.begin();
  // Every component of the folder must equal the path's component at the same place; extra path
  // components mean the path lies below it. Comparing components rather than text keeps "/a/bc"
  // from counting as inside "/a/b".
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

bool MoveArchive(const std::string& from, const std::string& to) {
  // ReplaceFile is tried first; when it fails, a copy is made instead.
  if (data::ReplaceFile(from, to)) return true;
  // Another file system: a whole copy first, then the original goes.
  if (!data::BackUpFile(from, to)) return false;
  std::error_code ec;
  // Once the copy is in place, the move counts as done.
  fs::remove(from, ec);
  return true;
}

bool RecordArchiveDate() { return app::WRITEINI("Arhiva", "Datum", Value::Date(runtime::Today())); }

}  // namespace tornel::maintenance
