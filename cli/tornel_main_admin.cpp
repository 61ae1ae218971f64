/*
 * Implements the three administrators' commands, each of which first checks its argument count and
 * returns the usage status 2 on a mismatch. Archive and reindex then call BeginCommand, which
 * routes dialogs to a console, installs the error handler and run-time settings, and clears the
 * wait-window hooks so the database code opens no windows; both refuse to run when the working
 * folder has no Data folder. Unzip works on the archive handle directly and skips BeginCommand.
 * Program messages arrive in Windows-1250 and are turned into UTF-8 lines by Utf8Lines. Every
 * failure ends with exit status 1.
 */
#include "cli/tornel_main_admin.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/program.h"
#include "app/startup.h"
#include "data/database.h"
#include "data/files.h"
#include "data/schema.h"
#include "maintenance/archive.h"
#include "maintenance/reindex.h"
#include "maintenance/zip.h"
#include "runtime/text.h"
#include "ui/dialogs.h"

namespace tornel::cli {

namespace fs = std::filesystem;
namespace mt = maintenance;

namespace {

// A message of the program (Windows-1250, "\r\n" line breaks) as UTF-8 lines.
std::string Utf8Lines(const std::string& cp1250) {
  std::string text = runtime::Cp1250ToUtf8(cp1250);
  // Removes every '\r', so "a\r\nb" becomes "a\nb"; the search restarts at `at` because the erase
  // moved the next character into that position.
  for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) text.erase(at, 1);
  return text;
}

// A name read from an archive, printable: control bytes as \xNN.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Only bytes below 0x20 and 0x7F are escaped; bytes from 0x80 up pass through, so UTF-8 names
    // keep their letters. The byte 0x0A becomes the four characters "\x0A".
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      // "\xNN" plus its terminator needs 5 bytes, which fits in the 8-byte buffer.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Why an archive could not be read or extracted, for the administrator.
const char* FaultText(mt::ZipFault f) {
  switch (f) {
    case mt::ZipFault::kNone: return "bez greške";
    case mt::ZipFault::kArgument: return "neispravan naziv";
    case mt::ZipFault::kNotFound: return "fajl ili folder ne postoji";
    case mt::ZipFault::kRead: return "greška pri čitanju";
    case mt::ZipFault::kWrite: return "fajl ne može da se upiše";
    case mt::ZipFault::kFormat: return "nije ZIP arhiva ili je oštećena";
    case mt::ZipFault::kChecksum: return "podaci ne odgovaraju kontrolnom zbiru (CRC-32)";
    case mt::ZipFault::kUnsupported: return "arhiva je šifrovana, ZIP64 ili sa nepodržanom kompresijom";
    case mt::ZipFault::kLimit: return "arhiva je prevelika";
    case mt::ZipFault::kDuplicate: return "isto ime se u arhivi javlja više puta";
  }
  // Reached only for a value outside the enumerators above, since the switch has no default.
  return "nepoznata greška";
}

std::string CurrentFolder() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  // When the current path cannot be read, "." is used so the messages still name a folder.
  return ec ? "." : p.string();
}

int Usage(const char* text) {
  std::fprintf(stderr, "usage: tornel %s\n", text);
  // Status 2 is the same one main returns for a bad command line.
  return 2;
}

// The start of every command: the error handler and the run-time settings,
// messages on the console, no wait windows.
void BeginCommand(ui::ConsoleDialogs* console) {
  ui::SetDialogs(console);
  app::InstallErrorHandler();
  app::BeginRun();
  data::DatabaseHooks hooks = data::Hooks();
  // With show_wait empty, a WaitWindow shows nothing and records nothing to close; the other hooks
  // are kept as they were.
  hooks.show_wait = nullptr;
  hooks.close_wait = nullptr;
  data::SetDatabaseHooks(std::move(hooks));
}

}  // namespace

int ArchiveCommand(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "--to") return Usage("archive --to DIR");
  const std::string& to = args[1];
  ui::ConsoleDialogs console;
  BeginCommand(&console);
  // Read once and used as the archive's source, in the Data check message and in the destination
  // check.
  const std::string folder = CurrentFolder();
  // Started in the wrong folder (a home folder, say) it would archive
  // everything below it and record that the data were archived.
  if (!data::IsFolder(data::kDataDir)) {
    std::fprintf(stderr, "U radnom folderu %s nema foldera Data.\n", folder.c_str());
    return 1;
  }
  // The destination may lie neither inside the working folder nor inside the program's folder.
  if (mt::IsInside(to, folder) || mt::IsInside(to, app::ProgramDir())) {
    std::fprintf(stderr, "Nije moguće snimanje arhive u radnom folderu programa.\nOdaberite drugu lokaciju.\n");
    return 1;
  }
  std::printf("Arhiviranje u toku: %s\n", folder.c_str());
  // Flushing after each line keeps progress lines ordered with the error output even when stdout
  // is a pipe.
  std::fflush(stdout);
  mt::ArchiveResult r = mt::MakeDataArchive(folder, to, {}, [](size_t done, size_t total) {
    std::printf("Arhivirano fajlova: %zu od %zu\n", done, total);
    std::fflush(stdout);
  });
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", Utf8Lines(r.message).c_str());
    return 1;
  }
  std::printf("Arhiva: %s (fajlova: %zu)\n", r.path.c_str(), r.files);
  // The date is recorded only after a sound archive; if recording fails, the status is 1 even
  // though the archive was written.
  if (!mt::RecordArchiveDate()) {
    std::fprintf(stderr, "Datum arhive nije upisan u fajl %s.\n", app::IniFile().c_str());
    return 1;
  }
  return 0;
}

int ReindexCommand(const std::vector<std::string>& args) {
  if (!args.empty()) return Usage("reindex");
  ui::ConsoleDialogs console;
  BeginCommand(&console);
  if (!data::IsFolder(data::kDataDir)) {
    std::fprintf(stderr, "U radnom folderu %s nema foldera Data.\n", CurrentFolder().c_str());
    return 1;
  }
  std::printf("Brisanje indeksnih fajlova...\n");
  std::fflush(stdout);
  // `left` counts the index files that could not be deleted; building continues regardless.
  const int left = mt::DeleteIndexFiles();
  int not_built = 0;
  // Called once per table with its position `i` of `n`. A table with one order "Data/NTX/a.ntx"
  // holding 5 prints "[1/2] Usluge: a.ntx (5)".
  mt::BuildIndexFiles([&not_built](const mt::BuiltTable& t, size_t i, size_t n) {
    std::string line = "[" + std::to_string(i) + "/" + std::to_string(n) + "] " + t.table + ":";
    if (t.missing) line += " nema tabele";
    if (t.not_opened) {
      line += " tabelu koristi druga kopija programa, indeksni fajlovi nisu napravljeni";
      ++not_built;
    }
    for (const auto& [file, keys] : t.orders)
      line += " " + fs::path(file).filename().string() + " (" + std::to_string(keys) + ")";
    // A table that exists and was opened but yielded no index files is marked "bez indeksa".
    if (!t.missing && !t.not_opened && t.orders.empty()) line += " bez indeksa";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  app::EndRun();
  // Both counts are reported before the single exit 1.
  if (left > 0 || not_built > 0) {
    if (left > 0)
      std::fprintf(stderr, "Nije uspelo brisanje indeksnih fajlova.\nBroj fajlova koji nisu obrisani: %d\n", left);
    if (not_built > 0)
      std::fprintf(stderr, "Broj tabela čiji indeksni fajlovi nisu napravljeni: %d\n", not_built);
    std::fprintf(stderr, "Ponovite proceduru kada se svi korisnici odjave iz programa.\n");
    return 1;
  }
  std::printf("Indeksni fajlovi su obnovljeni.\n");
  return 0;
}

int UnzipCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("unzip ARCHIVE.zip");
  mt::ZipHandle h = mt::UNZIPOPEN(args[0]);
  if (!h) {
    std::fprintf(stderr, "tornel: %s: arhiva ne može da se pročita: %s\n", args[0].c_str(), FaultText(h.fault()));
    return 1;
  }
  mt::ExtractResult r = mt::UNZIPEXTRACTALL(h);
  // The handle is closed before reporting, since `r` holds everything the report needs.
  mt::UNZIPCLOSE(h);
  for (const mt::SkippedEntry& s : r.skipped) {
    // Any reason other than the first two gets the third text.
    const char* why = s.reason == mt::SkippedEntry::Reason::kUnsafeName    ? "nebezbedno ime"
                      : s.reason == mt::SkippedEntry::Reason::kSpecialFile ? "link ili poseban fajl"
                                                                           : "folder je link van radnog foldera";
    std::printf("Preskočeno (%s): %s\n", why, Printable(s.name).c_str());
  }
  std::printf("Raspakovano fajlova: %zu\n", r.files);
  // A fault is checked before skipped entries and returns 1 even though some files were already
  // extracted; skipped entries alone also give 1.
  if (r.fault != mt::ZipFault::kNone) {
    std::fprintf(stderr, "tornel: %s: %s: raspakivanje je prekinuto: %s\n", args[0].c_str(),
                 Printable(r.fault_name).c_str(), FaultText(r.fault));
    return 1;
  }
  if (!r.skipped.empty()) {
    std::fprintf(stderr, "tornel: %s: preskočeno je stavki: %zu\n", args[0].c_str(), r.skipped.size());
    return 1;
  }
  return 0;
}

}  // namespace tornel::cli
