// Creating, checking, migrating and opening the tables of data/schema.h.
//
// Everything works in the current working folder ("Data/...") and on the
// program's workspace (storage::Workspace::Current()). What the set-up needs
// from the application above it - the stored program version, the wait
// window - comes through DatabaseHooks, which the application installs.
//
// Rules that hold whatever happens (a crash, a kill, another running copy):
//  1. An existing table file is never replaced by an empty one: a missing
//     table is built under a temporary name and given its final name only if
//     that name is still free (PublishNoReplace).
//  2. A migration loses no record: the new table is built under a temporary
//     name from every record of the old one, deleted ones included with their
//     mark; its live and deleted counts must equal the old one's before the
//     old file is kept as the backup in Data/Undo and the new file is renamed
//     over it. Until that rename the old table is untouched; after it the
//     table has the wanted structure, so an interrupted migration is repeated
//     or found complete at the next start.
//  3. The template table is written whole under a temporary name and renamed
//     into place.
//  4. An index file is removed only while no other open (in any running
//     copy) holds it; files in use are left and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/schema.h"
#include "storage/dbf.h"

namespace tornel::data {

// Points of a table migration, in this order, reported to
// DatabaseHooks::on_migration (tests stop a migration there).
enum class MigrationPoint {
  kRecordCopied,  // `n` records copied into the new table
  kBuilt,         // the new table is complete and closed
  kVerified,      // its record counts equal the old table's
  kBackedUp,      // the old table is in Data/Undo
  kSwapped,       // the new table has the table's name
};

// Points of writing the template table: kRecordCopied per row written, then
// kBuilt once the temporary file is complete.
struct DatabaseHooks {
  // The version whose structure is in place (INI "Program"/"Verzija").
  std::function<std::string()> stored_version;
  // The wait window: shown with a text, closed by its handle.
  std::function<int(const std::string& text)> show_wait;
  std::function<void(int handle)> close_wait;
  // Progress of migrations and of the template table (for tests).
  std::function<void(MigrationPoint point, const std::string& table, uint32_t n)> on_migration;
  std::function<void(MigrationPoint point, uint32_t n)> on_templates;
};

// Installs the hooks (unset ones do nothing; the version is then "0.00").
void SetDatabaseHooks(DatabaseHooks hooks);
const DatabaseHooks& Hooks();

enum class DbInitStatus {
  kReady,          // every table exists (and, in mode 9, has the wanted structure)
  kNoDataFolder,   // the Data folder could not be created
  kNoWriteAccess,  // the write-access test file could not be written
  kNotReady,       // a table could not be created, or migrated (mode 9)
};

// DBINIT: closes every table, creates the folders Data, Data/NTX and PDF,
// tests write access with "access_" + cuniqid + ".tmp" in the working
// folder, then passes every table of Tables() in order to CREATEDBF; the
// template table is filled when it is created, and refilled in mode 9.
// Mode 0: normal start; 9: structure check and migration, under the wait
// window "Provera strukture baza podataka. Molim sačekajte...".
DbInitStatus DBINIT(int mode, const std::string& cuniqid);

// Creates the table when no file of that name exists (rule 1); in mode 9
// returns CHANGEDBF instead. False when it could not be created (the error
// went to the handler first) or could not be migrated.
bool CREATEDBF(const std::string& file, const std::vector<storage::FieldSpec>& fields,
               const std::string& driver = kDriver, int mode = 0);
// Creates the table when missing, else DBCHANGE.
bool CHANGEDBF(const std::string& file, const std::vector<storage::FieldSpec>& fields,
               const std::string& driver = kDriver);

// DBCHANGE: migrates one table to `fields` when its structure differs (see
// NeedsRebuild). False when another open holds the table (the exclusive
// open is refused) or when the migration failed; the old table then stays
// as it was. REQUIRES: `fields` holds no memo field.
bool DBCHANGE(const std::string& file, const std::vector<storage::FieldSpec>& fields,
              const std::string& driver = kDriver);

// True when a table with the fields `have` must be rebuilt to get `want`:
// `want` has more fields, or the first field that differs by position
// differs in name or type (without regard to case and blanks) or, for types
// other than D, M and L, in width or decimals. Fields past `want` count not.
bool NeedsRebuild(const std::vector<storage::FieldInfo>& have, const std::vector<storage::FieldSpec>& want);

// The stored version as used in backup names: "18.07" -> "1807", "0.00" -> "000".
std::string VersionDigits(const std::string& version);
// The backup of `file` made by a migration from `version`:
// "Data/Usluge.dbf", "18.07" -> "Data/Undo/Usluge_v1807_backup_dbf".
std::string BackupName(const std::string& file, const std::string& version);

// Writes every row of INITPRINTREPORT() into Data/PrintReport.dbf, replacing
// its content whole (rule 3). False when the file could not be written.
bool FillPrintReport();

// DBOPEN: opens Data/<table> shared under `alias` (default prefix + table)
// in a new work area, creates its missing index files and attaches them.
// Nothing when the alias is open already. The opened area is current.
void DBOPEN(const std::string& prefix, const std::string& table, const std::string& alias = "");
// DBORDCREATE: builds the index files of `table` that do not exist (all of
// them when `force`) on the table open under `alias` (default prefix +
// table), under the wait window "Kreiranje indeksnih fajlova. Molim
// sačekajte...". The files keep no condition; records marked deleted are
// left out while building.
void DBORDCREATE(const std::string& prefix, const std::string& table, bool force = false,
                 const std::string& alias = "");
// DBORDADD: replaces the order list of `alias` by the table's index files
// in schema order; returns how many were attached.
int DBORDADD(const std::string& prefix, const std::string& table, const std::string& alias = "");

// Removes the index files in Data/NTX: every "*.ntx" when `all`, else only
// the temporary "_tmp_*.ntx" (rule 4). Tables are not closed here.
struct RemovedFiles {
  int removed = 0;
  int in_use = 0;  // held open by another open; left in place
  int failed = 0;  // could not be removed for another reason
};
RemovedFiles RemoveIndexFiles(bool all);

}  // namespace tornel::data
