// The program update PREUZMIPROGRAM and the error upload ERRORTOFTP, over
// the maker's FTP server named in the settings file (app/ini.h):
//
//   [FTP]
//   Server=ftp.example.com   host name or address; empty (the default):
//                            no server, both operations fail to connect
//   Port=21
//   Korisnik=anonymous       login name
//   Lozinka=                 password (empty: an anonymous password)
//   JavniKljuc=              PEM file of the update key (a name without "/"
//                            is in the program's folder); empty: the key
//                            compiled into the program (update_key.cpp)
//   Sertifikat=              PEM file of the certificate authorities to
//                            trust when the server speaks TLS (same
//                            placement); empty: the system's
//
// Files, for the program file P = app::ProgramFile() named `base`, in the
// program's folder: the download "update_<base>" (remote name
// "update_<base in lower case>", its signature that name + ".sig"), the
// backups "Undo/<base>.<ver>" and "Undo/<base>_<YYYYMMDD>_<HHMMSS>.<ver>"
// (ver: INI Program/Verzija without ".", " ", "(" and ")"), the error log
// "Error.txt" and the collected "Error.zip".
//
// Update, in this order; any failure stops it with P byte-identical,
// `Undo` as it was, no download left, and a message saying why:
//  1. Downloads left by an earlier attempt ("update_<base>",
//     "update_<base>.*") are deleted.
//  2. Connect (wait limit 30 s); download the update (at most 256 MiB)
//     into a new temporary file "update_<base>.XXXXXX" and its signature
//     (64 bytes).
//  3. The signature must verify over the downloaded bytes with the update
//     key, and the file must be an ELF executable of this machine's class,
//     byte order and architecture.
//  4. An earlier "Undo/<base>.<ver>" is renamed to its dated name; P is
//     linked (or copied) to "Undo/<base>.<ver>"; the download, with P's
//     permissions and flushed to disk, is renamed over P. The rename is
//     atomic: there is no moment without a program file.
//
// Error upload, at start: when Error.txt, Error.zip or a dated log
// ("Error-Tornel-18_07-YYYYMMDD_HHMMSS.txt") exists and INI
// Opste/"Posalji error fajl" is true, connect (wait limit 5 s); if connected
// and allowed (Opste/"Bez upita posalji error fajl", else the user's Yes),
// Error.txt is renamed to its dated name under the lock the error handler
// writes it with (so a report another copy is writing is never cut off),
// and the dated logs (with the company's name added) and Error.zip (under a
// dated name) go to the remote folder "incoming"; each is deleted only
// after the server confirmed it. Logs that were not sent are folded into
// Error.zip: the old archive is extracted into a private temporary folder
// (never the program's folder), and the new archive replaces it only when
// it was written whole; only then are the logs deleted. Error.zip is
// locked while it is sent or rebuilt, so two copies starting at once lose
// nothing.
//
// Waits pump the windows' events (ui::ProcessMessages). Messages are
// Windows-1250 texts shown through the dialog service.
#pragma once

#include <cstdint>
#include <string>

#include "maintenance/ftp.h"

namespace tornel::maintenance {

struct FtpSettings {
  std::string server;
  int port = 21;
  std::string user = "anonymous";
  std::string password;
  std::string public_key_file;  // as written in the INI file
  std::string ca_file;          // as written in the INI file
};
// The [FTP] section of the settings file.
FtpSettings ReadFtpSettings();

enum class UpdateOutcome {
  kInstalled,       // the program must now end
  kBusy,            // an update is already running
  kNoConnection,    // no server configured, not reachable, or login refused
  kNotOnServer,     // the update file could not be downloaded
  kTooLarge,        // the update file is longer than UpdateOptions::max_bytes
  kNoSignature,     // the signature file is missing or not 64 bytes
  kBadKey,          // the key named in the INI file cannot be used
  kBadSignature,    // the signature does not verify: damaged or foreign file
  kNotExecutable,   // not a program for this machine
  kLocalFailure,    // the program folder could not be written
};

struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::kNoConnection;
  std::string detail;  // for logs (English)
  bool installed() const { return outcome == UpdateOutcome::kInstalled; }
};

struct UpdateOptions {
  int wait_ms = 30000;  // connection wait, and the longest stall of a transfer
  // A longer download is given up: the program folder (often the data's
  // disk too) must not fill up with whatever a server sends.
  uint64_t max_bytes = 256ULL << 20;
};

// The first option of the maintenance window. Shows its messages; on
// kInstalled the caller ends the program.
UpdateResult PREUZMIPROGRAM(const UpdateOptions& options = {});

enum class UploadOutcome {
  kNothing,   // no error files, or sending is switched off
  kSent,      // every error file was sent and deleted
  kKept,      // not (all) sent: what is left waits in Error.zip
  kFailed,    // not sent and Error.zip could not be written: the logs stay beside the program
};

struct UploadOptions {
  int wait_ms = 5000;
};

UploadOutcome ERRORTOFTP(const UploadOptions& options = {});

// Does `bytes` start with the ELF header of an executable (or shared
// object) for this machine: same class, byte order and architecture as the
// running program?
bool IsExecutableForThisMachine(const std::string& bytes);

// The dated name of an error file: "Error-Tornel-18_07-YYYYMMDD_HHMMSS" +
// `ext`, from the local time `t`.
std::string DatedErrorName(time_t t, const std::string& ext);

}  // namespace tornel::maintenance
