#include "data/database.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "data/db_internal.h"
#include "data/files.h"
#include "data/templates.h"
#include "runtime/error.h"
#include "storage/file.h"
#include "storage/path.h"
#include "storage/rdd.h"

namespace tornel::data {

namespace rt = tornel::runtime;
using storage::FieldSpec;
using storage::Table;

namespace {

DatabaseHooks& HookSlot() {
  static DatabaseHooks hooks;
  return hooks;
}

const char kCheckWait[] = "Provera strukture baza podataka. Molim sa\xe8" "ekajte...";
const char kIndexWait[] = "Kreiranje indeksnih fajlova. Molim sa\xe8" "ekajte...";

void RaiseCreateError(int os, const std::string& file) {
  rt::Error e;
  e.gen_code = rt::kEgCreate;
  e.sub_code = 1004;
  e.os_code = os;
  e.subsystem = storage::kDbfSubsystem;
  e.operation = "DBCREATE";
  e.file_name = file;
  e.flags = rt::kCanDefault;
  rt::RaiseError(e);
}

// Writes every template row into the empty table at `path`.
bool WriteTemplates(const std::string& path) {
  bool busy = false;
  std::unique_ptr<Table> t = internal::OpenExclusive(path, &busy);
  if (!t) return false;
  uint32_t n = 0;
  for (const TemplateRow& row : INITPRINTREPORT()) {
    if (!t->Append()) return false;
    std::vector<rt::Value> values = row.Values();
    for (int i = 0; i < t->FieldCount() && i < static_cast<int>(values.size()); ++i) t->PutValue(i, values[i]);
    if (Hooks().on_templates) Hooks().on_templates(MigrationPoint::kRecordCopied, ++n);
  }
  t->Flush();
  t->Close();
  if (Hooks().on_templates) Hooks().on_templates(MigrationPoint::kBuilt, n);
  return true;
}

// Creates the table `file` when no file has its name (rule 1): built whole
// under a temporary name, filled by `fill` when given, then given the name
// only if it is still free. *created tells whether this call made it.
bool CreateIfMissing(const std::string& file, const std::vector<FieldSpec>& fields,
                     bool (*fill)(const std::string& path), bool* created) {
  *created = false;
  if (storage::FileExists(file)) return true;
  std::string tmp = internal::TempNameFor(file);
  if (!Table::Create(tmp, fields)) return false;
  if (fill && !fill(tmp)) {
    storage::RemoveFile(tmp);
    return false;
  }
  bool existed = false;
  int os = 0;
  if (!PublishNoReplace(tmp, file, &existed, &os)) {
    RaiseCreateError(os, file);
    return false;
  }
  *created = !existed;
  return true;
}

bool WriteAccessTest(const std::string& cuniqid) {
  std::string name = "access_" + cuniqid + ".tmp";
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  static const char kText[] = "Access test file";
  bool ok = ::write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
  ok = ::close(fd) == 0 && ok;
  ::unlink(name.c_str());
  return ok;
}

std::string AliasOf(const std::string& prefix, const std::string& table, const std::string& alias) {
  return alias.empty() ? prefix + table : alias;
}

// Selects `alias` for its lifetime and then the area that was current.
class SelectAlias {
 public:
  explicit SelectAlias(const std::string& alias) : old_(storage::WS().current_number()) {
    ok_ = storage::WS().FindAlias(alias) != nullptr;
    if (ok_) storage::DBSELECTAREA(alias);
  }
  ~SelectAlias() { storage::DBSELECTAREA(old_); }
  bool ok() const { return ok_; }

 private:
  int old_;
  bool ok_ = false;
};

}  // namespace

namespace internal {

std::unique_ptr<Table> OpenExclusive(const std::string& path, bool* busy) {
  *busy = false;
  rt::ErrorHandler outer = rt::CurrentErrorHandler();
  rt::ScopedErrorHandler scope([&](rt::Error& e) {
    if (e.os_code == rt::kOsSharingViolation && e.can_default()) {
      *busy = true;
      return rt::ErrorAction::kDefault;
    }
    return outer ? outer(e) : rt::ErrorAction::kAbort;
  });
  storage::TableOpenOptions opts;
  opts.shared = false;
  return Table::Open(path, opts);
}

std::string TempNameFor(const std::string& file) {
  return file + "." + std::to_string(ProcessId()) + ".new";
}

WaitWindow::WaitWindow(const std::string& text) {
  if (!Hooks().show_wait) return;
  handle_ = Hooks().show_wait(text);
  shown_ = true;
}

WaitWindow::~WaitWindow() {
  if (shown_ && Hooks().close_wait) Hooks().close_wait(handle_);
}

}  // namespace internal

void SetDatabaseHooks(DatabaseHooks hooks) { HookSlot() = std::move(hooks); }
const DatabaseHooks& Hooks() { return HookSlot(); }

bool CREATEDBF(const std::string& file, const std::vector<FieldSpec>& fields, const std::string& driver,
               int mode) {
  if (mode == 9) return CHANGEDBF(file, fields, driver);
  bool created = false;
  return CreateIfMissing(storage::AddExtension(file, ".dbf"), fields, nullptr, &created);
}

bool CHANGEDBF(const std::string& file, const std::vector<FieldSpec>& fields, const std::string& driver) {
  std::string path = storage::AddExtension(file, ".dbf");
  bool created = false;
  if (!CreateIfMissing(path, fields, nullptr, &created)) return false;
  return created || DBCHANGE(path, fields, driver);
}

DbInitStatus DBINIT(int mode, const std::string& cuniqid) {
  storage::DBCLOSEALL();
  MakeFolder(kDataDir);
  MakeFolder(kNtxDir);
  MakeFolder(kPdfDir);
  if (!IsFolder(kDataDir)) return DbInitStatus::kNoDataFolder;
  if (!WriteAccessTest(cuniqid)) return DbInitStatus::kNoWriteAccess;

  std::unique_ptr<internal::WaitWindow> wait;
  if (mode == 9) wait = std::make_unique<internal::WaitWindow>(kCheckWait);
  for (const TableDef& def : Tables()) {
    bool templates = def.name == "PrintReport";
    bool created = false;
    // The template table is never published empty: a start that dies while
    // filling it leaves no table, and the next start makes it again.
    if (!CreateIfMissing(def.file(), def.fields, templates ? WriteTemplates : nullptr, &created))
      return DbInitStatus::kNotReady;
    if (mode == 9 && !created && !DBCHANGE(def.file(), def.fields, kDriver)) return DbInitStatus::kNotReady;
    if (templates && mode == 9 && !created && !FillPrintReport()) return DbInitStatus::kNotReady;
  }
  return DbInitStatus::kReady;
}

bool FillPrintReport() {
  const TableDef* def = FindTable("PrintReport");
  std::string file = def->file();
  std::string tmp = internal::TempNameFor(file);
  if (!Table::Create(tmp, def->fields)) return false;
  if (!WriteTemplates(tmp)) {
    storage::RemoveFile(tmp);
    return false;
  }
  int os = 0;
  if (!ReplaceFile(tmp, file, &os)) {
    RaiseCreateError(os, file);
    storage::RemoveFile(tmp);
    return false;
  }
  return true;
}

void DBOPEN(const std::string& prefix, const std::string& table, const std::string& alias) {
  std::string a = AliasOf(prefix, table, alias);
  if (storage::WS().FindAlias(a)) return;
  if (!storage::DBUSEAREA(true, kDriver, std::string(kDataDir) + "/" + table, a, /*shared=*/true, false)) return;
  DBORDCREATE(prefix, table, false, a);
  DBORDADD(prefix, table, a);
}

void DBORDCREATE(const std::string& prefix, const std::string& table, bool force, const std::string& alias) {
  const TableDef* def = FindTable(table);
  if (!def || def->indexes.empty()) return;
  SelectAlias sel(AliasOf(prefix, table, alias));
  if (!sel.ok()) return;
  auto missing = [&](const IndexDef& idx) { return force || !storage::FileExists(idx.file); };
  if (std::none_of(def->indexes.begin(), def->indexes.end(), missing)) return;
  Table* t = &storage::WS().current()->table();
  // Another station opening the table at the same moment may be building
  // the same files: the file lock, which a build holds throughout, decides
  // which of the two builds them, and the other finds them made and opens
  // them, instead of failing to replace a file the first one has open.
  storage::BuildFileLock file_lock(*t);
  for (const IndexDef& idx : def->indexes) {
    if (!missing(idx)) continue;
    internal::WaitWindow wait(kIndexWait);
    // The condition leaves deleted records out of the build only: given as
    // a block it is not written into the file, which keeps no condition.
    storage::ORDCONDSET(storage::OrderCondition{"", [t] { return !t->Deleted(); }, false, false});
    storage::ORDCREATE(idx.file, "", idx.key, /*unique=*/false);
  }
  file_lock.Release();
}

int DBORDADD(const std::string& prefix, const std::string& table, const std::string& alias) {
  const TableDef* def = FindTable(table);
  SelectAlias sel(AliasOf(prefix, table, alias));
  if (!sel.ok()) return 0;
  storage::ORDLISTCLEAR();
  if (!def) return 0;
  int n = 0;
  for (const IndexDef& idx : def->indexes)
    if (storage::ORDLISTADD(idx.file)) ++n;
  return n;
}

RemovedFiles RemoveIndexFiles(bool all) {
  RemovedFiles r;
  for (const std::string& name : ListFiles(kNtxDir, all ? "" : "_tmp_", ".ntx")) {
    switch (RemoveUnusedFile(std::string(kNtxDir) + "/" + name)) {
      case RemoveResult::kRemoved: ++r.removed; break;
      case RemoveResult::kInUse: ++r.in_use; break;
      case RemoveResult::kFailed: ++r.failed; break;
    }
  }
  return r;
}

}  // namespace tornel::data
