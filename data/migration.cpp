// DBCHANGE: bringing one table to the wanted field list.
//
// Sequence (rules 2 and 4 of database.h), each step naming what it leaves
// behind when the program dies right after it:
//
//   open old exclusively ........ nothing changed (held until the end, so no
//                                  other copy opens the table meanwhile)
//   build Data/T.dbf.<pid>.new .. a stray temporary file; old table intact
//   verify counts ............... same
//   back up old to Data/Undo .... backup present; old table intact
//   remove the table's indexes .. they are rebuilt on the next open
//   rename new over Data/T.dbf .. the table has the wanted structure; the
//                                  next start finds nothing to do for it
//
// The stored version is written by the caller only after every table is
// done, so any interruption makes the next start run the check again.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "data/database.h"
#include "data/db_internal.h"
#include "data/files.h"
#include "runtime/date.h"
#include "runtime/error.h"
#include "runtime/value.h"
#include "storage/file.h"
#include "storage/path.h"

namespace tornel::data {

namespace rt = tornel::runtime;
using storage::FieldInfo;
using storage::FieldSpec;
using storage::Table;

namespace {

std::string TrimUpper(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t b = s.find_first_not_of(' ');
  s = b == std::string::npos ? "" : s.substr(b);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

void Report(MigrationPoint p, const std::string& table, uint32_t n) {
  if (Hooks().on_migration) Hooks().on_migration(p, table, n);
}

// How one field of the new record is filled from the old record.
struct FieldCopy {
  int from = -1;     // field in the old table
  int to = -1;       // field in the new table
  bool raw = false;  // same type, width and decimals: the bytes as they are
};

std::vector<FieldCopy> MapFields(const Table& old_t, const Table& new_t) {
  std::vector<FieldCopy> map;
  for (int to = 0; to < new_t.FieldCount(); ++to) {
    const FieldInfo& nf = new_t.fields()[to];
    int from = old_t.FieldIndex(nf.name);
    if (from < 0) continue;
    const FieldInfo& of = old_t.fields()[from];
    if (of.type != nf.type) continue;  // a value of another type cannot be carried
    map.push_back({from, to, of.len == nf.len && of.dec == nf.dec});
  }
  return map;
}

bool Blank(const char* p, size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == ' '; });
}

// Writes the value of old field `c.from` of the current old record into the
// new record bytes `rec`. A number too wide for the new field is left
// blank rather than written as asterisks.
void CopyField(Table& old_t, const std::string& old_rec, const Table& new_t, const FieldCopy& c,
               std::string* rec) {
  const FieldInfo& of = old_t.fields()[c.from];
  const FieldInfo& nf = new_t.fields()[c.to];
  const char* src = old_rec.data() + of.offset;
  char* dst = rec->data() + nf.offset;
  if (c.raw) {
    std::memcpy(dst, src, nf.len);
    return;
  }
  switch (nf.type) {
    case 'C': {
      size_t n = std::min(of.len, nf.len);
      std::memcpy(dst, src, n);
      std::memset(dst + n, ' ', nf.len - n);
      return;
    }
    case 'N': {
      if (Blank(src, of.len)) return;
      rt::Value v = old_t.GetValue(c.from);
      std::string text(nf.len, ' ');
      if (rt::FormatNumber(v.AsNumber(), static_cast<int>(nf.len), static_cast<int>(nf.dec), text.data()))
        std::memcpy(dst, text.data(), nf.len);
      return;
    }
    case 'D': {
      rt::Value v = old_t.GetValue(c.from);
      if (nf.len == 8) rt::DtosInto(v.AsDate(), dst);
      return;
    }
    case 'L':
      *dst = *src;
      return;
    default:
      std::memcpy(dst, src, std::min(of.len, nf.len));
      return;
  }
}

struct Counts {
  uint32_t live = 0;
  uint32_t deleted = 0;
  bool operator==(const Counts& o) const { return live == o.live && deleted == o.deleted; }
};

// Appends every record of `old_t` to the new table `path`, deleted marks
// included; returns the counts of the old table.
bool CopyRecords(Table& old_t, const std::string& path, const std::string& table, Counts* counts) {
  bool busy = false;
  std::unique_ptr<Table> new_t = internal::OpenExclusive(path, &busy);
  if (!new_t) return false;
  std::vector<FieldCopy> map = MapFields(old_t, *new_t);
  std::string blank(new_t->record_length(), ' ');
  uint32_t count = old_t.RecCount();
  for (uint32_t n = 1; n <= count; ++n) {
    old_t.GoTo(n);
    const std::string& old_rec = old_t.RecordBytes();
    if (old_rec.empty()) return false;
    std::string rec = blank;
    bool deleted = old_rec[0] == '*';
    if (deleted) {
      rec[0] = '*';
      ++counts->deleted;
    } else {
      ++counts->live;
    }
    for (const FieldCopy& c : map) CopyField(old_t, old_rec, *new_t, c, &rec);
    if (!new_t->Append()) return false;
    new_t->PutRecordBytes(rec);
    Report(MigrationPoint::kRecordCopied, table, n);
  }
  new_t->Flush();
  new_t->Close();
  return true;
}

// The live and deleted records of the table file at `path`, as stored.
bool CountRecords(const std::string& path, Counts* counts) {
  bool busy = false;
  std::unique_ptr<Table> t = internal::OpenExclusive(path, &busy);
  if (!t) return false;
  uint32_t count = t->RecCount();
  for (uint32_t n = 1; n <= count; ++n) {
    t->GoTo(n);
    const std::string& rec = t->RecordBytes();
    if (rec.empty()) return false;
    if (rec[0] == '*') ++counts->deleted; else ++counts->live;
  }
  t->Abandon();
  return true;
}

// Raises the write error of a failed step of the migration, so that the
// program's handler logs it; the migration then stops.
void RaiseStepError(int os, const std::string& file) {
  rt::Error e;
  e.gen_code = rt::kEgWrite;
  e.sub_code = 1011;
  e.os_code = os;
  e.subsystem = storage::kDbfSubsystem;
  e.operation = "DBCHANGE";
  e.file_name = file;
  e.flags = rt::kCanDefault;
  rt::RaiseError(e);
}

// Removes what interrupted runs left of new tables for `path`: only the
// holder of the exclusive open builds them, and that is us now.
void RemoveStrayTemporaries(const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  std::string name = path.substr(folder.empty() ? 0 : folder.size() + 1);
  if (folder.empty()) folder = ".";
  for (const std::string& stray : ListFiles(folder, name + ".", ".new")) RemoveUnusedFile(folder + "/" + stray);
}

// Steps after the exclusive open; the old table is held open throughout.
bool Migrate(Table& old_t, const std::string& file, const std::vector<FieldSpec>& fields) {
  const std::string table = storage::BaseName(file);
  const std::string version = Hooks().stored_version ? Hooks().stored_version() : "0.00";
  const std::string tmp = internal::TempNameFor(file);

  if (!Table::Create(tmp, fields)) return false;
  Counts source, copied;
  if (!CopyRecords(old_t, tmp, table, &source)) {
    storage::RemoveFile(tmp);
    return false;
  }
  Report(MigrationPoint::kBuilt, table, source.live + source.deleted);
  if (!CountRecords(tmp, &copied) || !(copied == source)) {
    storage::RemoveFile(tmp);
    return false;
  }
  Report(MigrationPoint::kVerified, table, copied.live + copied.deleted);

  int os = 0;
  std::string backup = BackupName(file, version);
  if (!MakeFolder(kUndoDir) || !BackUpFile(old_t.path(), backup, &os)) {
    RaiseStepError(os, backup);
    storage::RemoveFile(tmp);
    return false;
  }
  if (old_t.has_memo()) {
    std::string memo = storage::ReplaceExtension(old_t.path(), ".dbt");
    std::string memo_backup = backup.substr(0, backup.size() - 3) + "dbt";  // ..._backup_dbf -> _dbt
    if (!BackUpFile(memo, memo_backup, &os)) {
      RaiseStepError(os, memo_backup);
      storage::RemoveFile(tmp);
      return false;
    }
  }
  Report(MigrationPoint::kBackedUp, table, 0);

  // The indexes describe the old records; nobody else can open them while
  // the table is held exclusively, so they go before the new table appears.
  if (const TableDef* def = FindTable(table))
    for (const IndexDef& idx : def->indexes) RemoveUnusedFile(idx.file);

  if (!ReplaceFile(tmp, old_t.path(), &os)) {
    RaiseStepError(os, file);
    storage::RemoveFile(tmp);
    return false;
  }
  Report(MigrationPoint::kSwapped, table, 0);
  return true;
}

}  // namespace

bool NeedsRebuild(const std::vector<FieldInfo>& have, const std::vector<FieldSpec>& want) {
  if (want.size() > have.size()) return true;
  for (size_t i = 0; i < want.size(); ++i) {
    const FieldInfo& h = have[i];
    const FieldSpec& w = want[i];
    std::string type = TrimUpper(w.type);
    if (TrimUpper(h.name) != TrimUpper(w.name) || std::string(1, h.type) != type) return true;
    if (type == "D" || type == "M" || type == "L") continue;
    if (h.len != static_cast<uint32_t>(w.len) || h.dec != static_cast<uint32_t>(w.dec)) return true;
  }
  return false;
}

std::string VersionDigits(const std::string& version) {
  std::string out;
  for (char c : version)
    if (c != '.' && c != ' ' && c != '(' && c != ')') out += c;
  return out;
}

std::string BackupName(const std::string& file, const std::string& version) {
  std::string base = ReplaceAll(ReplaceAll(file, ".dbf", ""), ".kvx", "");
  size_t slash = base.rfind('/');
  std::string folder = slash == std::string::npos ? "" : base.substr(0, slash + 1);
  std::string name = base.substr(folder.size()) + "_v" + VersionDigits(version) + ".dbf";
  return folder + "Undo/" + ReplaceAll(name, ".", "_backup_");
}

bool DBCHANGE(const std::string& file, const std::vector<FieldSpec>& fields, const std::string& /*driver*/) {
  bool busy = false;
  std::unique_ptr<Table> old_t = internal::OpenExclusive(file, &busy);
  if (!old_t) return false;
  RemoveStrayTemporaries(old_t->path());
  bool ok = true;
  if (NeedsRebuild(old_t->fields(), fields)) {
    if (std::any_of(fields.begin(), fields.end(), [](const FieldSpec& f) { return TrimUpper(f.type) == "M"; })) {
      ok = false;  // a memo file would be written beside the old one's
    } else {
      try {
        ok = Migrate(*old_t, storage::AddExtension(file, ".dbf"), fields);
      } catch (...) {
        old_t->Abandon();
        throw;
      }
    }
  }
  // Only read: nothing of it is written back (after a migration the old
  // file is the backup).
  old_t->Abandon();
  return ok;
}

}  // namespace tornel::data
