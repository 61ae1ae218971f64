/*
 * Reads and writes a dBASE-style table file: a 32-byte header, 32-byte field descriptors,
 * fixed-length records whose first byte is the deletion flag, and a .dbt memo file when the
 * version byte is 0x83. Table keeps one current-record buffer, rec_, which EnsureRecord loads
 * lazily; edits mark it hot, and WritePending writes it back before any move, lock change, flush
 * or close. Exclusive tables read records ahead in chunks and gather consecutive appends into one
 * write. Shared tables recompute the count from the file size and coordinate through byte-range
 * locks: an append lock, one byte per record number past it, and a file-lock range. Failures go
 * through RaiseError, and its retry or default answer drives the retry loops, while observers hear
 * of moves, edits, writes and flushes.
 */
#include "storage/dbf.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "runtime/date.h"
#include "runtime/error.h"
#include "runtime/text.h"
#include "storage/lock_wait.h"
#include "storage/path.h"

namespace tornel::storage {

using runtime::Error;
using runtime::ErrorAction;
using runtime::RaiseError;
using runtime::ValueType;
namespace rt = runtime;

namespace {

// When nonzero, replaces today's date in every header FillHeader writes; only
// SetHeaderDateForTesting sets it.
int32_t g_header_date = 0;

// Little-endian reads: the bytes {0x41, 0x01} give 0x0141, which is 321.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Writes the low 16 bits of v, low byte first; Put32 stores the upper half through a second Put16.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Field names are stored in capitals: a-z and the accented letters 224-254
// except 240 and 247.
char FieldNameUpper(char c) {
  // Each byte in these ranges maps to the byte 32 below it, so 'a' (97) becomes 'A' (65); every
  // other byte passes through unchanged.
  unsigned char u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 224 && u <= 254 && u != 240 && u != 247))
    return static_cast<char>(u - 32);
  return c;
}

// Rebuilds the first 32 header bytes from zero but keeps bytes 28-29 as they were. It writes the
// version byte (0x83 with memo, 0x03 without), the last-update date as years since 1900, month and
// day, then the record count, the header length and the record length.
void FillHeader(uint8_t* h, bool memo, uint32_t count, uint32_t hdr_len, uint32_t rec_len) {
  uint16_t kept = Get16(h + 28);
  std::memset(h, 0, 32);
  h[0] = memo ? 0x83 : 0x03;
  int y, m, d;
  rt::YmdFromDate(g_header_date ? g_header_date : rt::Today(), &y, &m, &d);
  h[1] = static_cast<uint8_t>(y - 1900);
  h[2] = static_cast<uint8_t>(m);
  h[3] = static_cast<uint8_t>(d);
  Put32(h + 4, count);
  Put16(h + 8, hdr_len);
  Put16(h + 10, rec_len);
  Put16(h + 28, kept);
}

// Every table error carries kDbfSubsystem; callers fill in the operation or update os_code between
// retries.
Error DbfError(int gen, int sub, int os, unsigned flags, const std::string& file) {
  Error e;
  e.gen_code = gen;
  e.sub_code = sub;
  e.os_code = os;
  e.subsystem = kDbfSubsystem;
  e.flags = flags;
  e.file_name = file;
  return e;
}

}  // namespace

void Table::SetHeaderDateForTesting(int32_t date) { g_header_date = date; }

// The result of RaiseError is dropped, so every caller returns right after this call.
void Table::RaiseDbf(int gen, int sub, int os, unsigned flags, bool with_file) {
  Error e = DbfError(gen, sub, os, flags, with_file ? path_ : std::string());
  RaiseError(e);
}

// ---------------------------------------------------------------- open/create

std::unique_ptr<Table> Table::Open(const std::string& name, const TableOpenOptions& opts) {
  // Options are copied before the file opens because MakeHot, Append and the lock methods all test
  // shared_ and read_only_.
  std::unique_ptr<Table> t(new Table());
  t->shared_ = opts.shared;
  t->read_only_ = opts.read_only;
  FileMode mode{opts.shared, opts.read_only};
  // Built once and reused: each failed pass only refreshes os_code and the file name, which is the
  // first candidate path.
  Error err = DbfError(rt::kEgOpen, 1001, 0, rt::kCanRetry | rt::kCanDefault, "");
  // Candidate paths are recomputed on every retry, so a file that appears while the error is shown
  // is found on the next pass. Only a defaulted error ends the loop without a table.
  for (;;) {
    std::vector<std::string> candidates = CandidatePaths(name, ".dbf", opts.default_dir, opts.search_path);
    if (OpenFirst(&t->file_, candidates, mode, &t->path_, &err.os_code)) break;
    err.file_name = candidates.front();
    if (RaiseError(err) == ErrorAction::kDefault) return nullptr;
  }
  if (!t->ReadHeader()) {
    // Abandon marks the table closed, so the destructor of the discarded table does nothing.
    t->Abandon();
    return nullptr;
  }
  // A memo version byte requires the .dbt of the same base name; it has its own retry loop, and
  // the table is dropped if that loop is defaulted.
  if (t->header_[0] == 0x83) {
    std::string memo_path = ReplaceExtension(t->path_, ".dbt");
    auto memo = std::make_unique<MemoFile>();
    Error merr = DbfError(rt::kEgOpen, 1002, 0, rt::kCanRetry | rt::kCanDefault, memo_path);
    while (!memo->Open(memo_path, mode)) {
      merr.os_code = memo->file().os_error();
      if (RaiseError(merr) == ErrorAction::kDefault) {
        t->Abandon();
        return nullptr;
      }
    }
    t->memo_ = std::move(memo);
  }
  // Leaves the table on record 1, or on the phantom record when it is empty.
  t->GoTop();
  return t;
}

// Validates the header and builds fields_. A read failure raises 1010; every other problem raises
// corruption 1012, which can only be defaulted, and returns false.
bool Table::ReadHeader() {
  size_t got = 0;
  auto corrupt = [&]() {
    RaiseDbf(rt::kEgCorruption, 1012, 0, rt::kCanDefault);
    return false;
  };
  if (!file_.ReadAt(0, header_, 32, &got)) {
    RaiseDbf(rt::kEgRead, 1010, file_.os_error(), rt::kCanDefault);
    return false;
  }
  if (got < 32) return corrupt();
  if (header_[0] != 0x03 && header_[0] != 0x83) return corrupt();
  header_len_ = Get16(header_ + 8);
  record_len_ = Get16(header_ + 10);
  // Counts the 32-byte slots after the first 32 bytes. Create writes 32 per field plus 34, so 3
  // fields give 130 and (130-32)/32 = 3 slots; the two trailing bytes hold the terminator.
  uint32_t n = header_len_ >= 32 ? (header_len_ - 32) / 32 : 0;
  if (n == 0 || record_len_ < 2) return corrupt();
  // A file cut inside its header is damaged even where every descriptor
  // survived: the end of the header is where the records begin.
  if (file_.Size() < static_cast<int64_t>(header_len_)) return corrupt();
  std::vector<uint8_t> desc(32 * static_cast<size_t>(n));
  if (!file_.ReadAt(32, desc.data(), desc.size(), &got) || got < desc.size()) return corrupt();
  // Field data starts at byte 1 because byte 0 of every record is the deletion flag ('*' or ' ').
  uint32_t offset = 1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* d = desc.data() + 32 * i;
    if (d[0] == 0x0D) break;  // the terminator: a header padded beyond its fields
    FieldInfo f;
    size_t len = 0;
    while (len < 11 && d[len]) ++len;
    f.name.assign(reinterpret_cast<const char*>(d), std::min<size_t>(len, 10));
    f.type = static_cast<char>(d[11]);
    switch (f.type) {
      // Character lengths take 16 bits from bytes 16-17, up to 65535; Create writes the high byte
      // into byte 17, which numeric fields use for decimals.
      case 'C': f.len = Get16(d + 16); break;
      case 'N': f.len = d[16]; f.dec = d[17]; break;
      case 'D': f.len = d[16]; if (f.len != 8) return corrupt(); break;
      case 'L': f.len = d[16]; if (f.len != 1) return corrupt(); break;
      case 'M': f.len = d[16]; if (f.len != 10) return corrupt(); break;
      default: return corrupt();
    }
    if (f.len == 0 || f.name.empty()) return corrupt();
    f.offset = offset;
    offset += f.len;
    fields_.push_back(std::move(f));
  }
  // The fields must fill the record exactly; anything else would read or
  // write outside the record.
  if (fields_.empty() || offset != record_len_) return corrupt();
  count_ = Get32(header_ + 4);
  if (count_ == 0xFFFFFFFFU) return corrupt();  // the phantom record would be number 0
  // A station that crashed between appending and writing the header leaves
  // more records than the header says: take the larger count, so they are
  // neither hidden nor cut off by the next exclusive close.
  int64_t size = file_.Size();
  // Counts only whole records after the header; a partial trailing record is ignored. The cap at
  // 0xFFFFFFFE keeps the phantom number count_ + 1 representable.
  uint64_t in_file = size > static_cast<int64_t>(header_len_)
                         ? (static_cast<uint64_t>(size) - header_len_) / record_len_ : 0;
  if (in_file > count_ && in_file <= 0xFFFFFFFEULL) count_ = static_cast<uint32_t>(in_file);
  // The opposite, a file cut short of the records its header counts, is
  // damage: those records read as errors, and nothing may be appended after
  // the gap (it would turn into records of zero bytes).
  cut_short_ = in_file < count_;
  // From here on rec_ is always record_len_ bytes long; every memcpy into or out of it relies on
  // that.
  rec_.assign(record_len_, ' ');
  return true;
}

// Validates the specs, builds the whole header image in memory and writes it with one call. The
// spec list ends at its first entry with an empty name or type, and an unknown type letter becomes
// 'U' with only range checks.
bool Table::Create(const std::string& name, const std::vector<FieldSpec>& specs,
                   const std::string& default_dir) {
  std::vector<FieldInfo> fields;
  uint32_t rec_len = 1;
  for (const FieldSpec& s : specs) {
    if (s.name.empty() || s.type.empty()) break;
    FieldInfo f;
    for (char c : s.name.substr(0, 10)) f.name += FieldNameUpper(c);
    char t = static_cast<char>(std::toupper(static_cast<unsigned char>(s.type[0])));
    switch (t) {
      case 'D': f.len = 8; break;
      case 'L': f.len = 1; break;
      case 'M': f.len = 10; break;
      case 'C': f.len = static_cast<uint32_t>(s.len); break;
      case 'N': f.len = static_cast<uint32_t>(s.len); f.dec = static_cast<uint32_t>(s.dec); break;
      default: t = 'U'; f.len = static_cast<uint32_t>(s.len); f.dec = static_cast<uint32_t>(s.dec);
    }
    f.type = t;
    // A numeric field with decimals must leave room for at least one digit and the point: N(5,3)
    // is accepted, N(4,3) is refused.
    bool bad = s.len < 0 || s.dec < 0 || (t == 'C' && (s.len < 1 || s.len > 65535)) ||
               (t == 'N' && (s.len < 1 || s.len > 255 || s.dec > 255 || (s.dec > 0 && s.dec > s.len - 2))) ||
               (t == 'U' && (s.len > 255 || s.dec > 255));
    if (bad) {
      Error e = DbfError(rt::kEgArg, 1014, 0, rt::kCanDefault, "");
      e.operation = "DBCREATE";
      RaiseError(e);
      return false;
    }
    f.offset = rec_len;
    rec_len += f.len;
    fields.push_back(std::move(f));
  }
  // The record length must fit the 16-bit header field; an empty field list is refused as well.
  if (fields.empty() || rec_len > 65535 || fields.size() > 2046) {
    Error e = DbfError(rt::kEgArg, 1014, 0, rt::kCanDefault, "");
    e.operation = "DBCREATE";
    RaiseError(e);
    return false;
  }
  bool memo = std::any_of(fields.begin(), fields.end(), [](const FieldInfo& f) { return f.type == 'M'; });
  // 32 header bytes, 32 per field, then the 0x0D terminator and a zero byte. The extra byte at
  // index hdr_len holds 0x1A, the end mark of the empty data area.
  uint32_t hdr_len = 32 * static_cast<uint32_t>(fields.size()) + 34;

  std::string path = CandidatePaths(name, ".dbf", default_dir, "").front();
  std::string bytes(hdr_len + 1, '\0');
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  FillHeader(b, memo, 0, hdr_len, rec_len);
  uint8_t name_buf[11] = {};  // bytes after a name's terminator keep the previous name's
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = b + 32 + 32 * i;
    const FieldInfo& f = fields[i];
    std::memcpy(name_buf, f.name.data(), f.name.size());
    name_buf[f.name.size()] = 0;
    std::memcpy(d, name_buf, 11);
    d[11] = static_cast<uint8_t>(f.type);
    d[16] = static_cast<uint8_t>(f.len);
    // A character length above 255 is split across bytes 16 and 17, matching how ReadHeader reads
    // it back with Get16.
    d[17] = static_cast<uint8_t>(f.type == 'C' ? f.len >> 8 : f.dec);
  }
  b[hdr_len - 2] = 0x0D;
  b[hdr_len - 1] = 0x00;
  b[hdr_len] = 0x1A;

  // A failure to create the .dbf deletes any half-written file and asks to retry. A failure to
  // create the memo file deletes the new .dbf and raises without a retry.
  Error err = DbfError(rt::kEgCreate, 1004, 0, rt::kCanRetry | rt::kCanDefault, path);
  for (;;) {
    File f;
    bool ok = f.Create(path) && f.WriteAt(0, bytes.data(), bytes.size());
    if (ok && memo) {
      MemoFile m;
      std::string memo_path = ReplaceExtension(path, ".dbt");
      if (!m.Create(memo_path)) {
        int os = m.file().os_error();
        f.Close();
        RemoveFile(path);
        Error me = DbfError(rt::kEgCreate, 1005, os, rt::kCanDefault, memo_path);
        RaiseError(me);
        return false;
      }
    }
    if (ok) return true;
    err.os_code = f.os_error();
    bool created = f.is_open();
    f.Close();
    if (created) RemoveFile(path);
    if (RaiseError(err) == ErrorAction::kDefault) return false;
  }
}

// ---------------------------------------------------------------- close

Table::~Table() {
  if (closed_) return;
  // Closing while an exception unwinds could raise again and terminate, so buffered state is
  // dropped instead; an exception from Close is swallowed the same way.
  if (std::uncaught_exceptions() > 0) {
    Abandon();
    return;
  }
  try {
    Close();
  } catch (...) {
    Abandon();
  }
}

// Pending writes go first so the header count includes them, then observers flush, then both files
// sync. If any step raises, the table is abandoned and the error rethrown, so it is never left
// half open.
void Table::Close() {
  if (closed_) return;
  try {
    WritePending();
    if (header_dirty_) WriteHeader(/*at_close=*/true);
    for (RecordObserver* o : observers_) o->OnFlush(*this);
    if (written_) file_.Sync();
    if (memo_ && memo_->written()) memo_->file().Sync();
  } catch (...) {
    Abandon();
    throw;
  }
  Abandon();
}

// Marks the table closed, so later Close calls and the destructor do nothing. The hot record and a
// dirty header are discarded, not written.
void Table::Abandon() {
  // Records appended before the current one are finished: keep them, as
  // far as the file takes them (no error is raised from here).
  if (append_count_ && file_.is_open())
    file_.WriteAt(header_len_ + static_cast<uint64_t>(append_first_ - 1) * record_len_, append_buf_.data(),
                  append_buf_.size());
  append_count_ = 0;
  append_buf_.clear();
  hot_ = false;
  appended_ = false;
  header_dirty_ = false;
  locks_.clear();
  file_locked_ = false;
  file_.Close();  // closing releases every lock this open file holds
  if (memo_) memo_->Close();
  closed_ = true;
}

// ---------------------------------------------------------------- positioning

void Table::RefreshCount() {
  // The count comes from the file size alone. A negative size (an error) leaves count_ unchanged,
  // and the cap matches ReadHeader.
  int64_t size = file_.Size();
  if (size < 0) return;
  uint64_t n = static_cast<uint64_t>(size) > header_len_
                   ? (static_cast<uint64_t>(size) - header_len_) / record_len_ : 0;
  count_ = static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFEULL));
}

uint32_t Table::RecCount() {
  // Other stations may have appended, so a shared table recounts on every call.
  if (shared_) RefreshCount();
  return count_;
}

// The phantom record, number count_ + 1, is a blank buffer marked valid so EnsureRecord never
// reads it. Because positioned_ is false, every edit ignores it.
void Table::GoPhantom() {
  recno_ = count_ + 1;
  positioned_ = false;
  bof_ = eof_ = true;
  rec_.assign(record_len_, ' ');
  valid_ = true;
}

// A shared table recounts only when the target lies beyond the known count, so records appended
// elsewhere can be reached. Clearing valid_ defers the read until a field is wanted.
void Table::GoTo(uint32_t n) {
  WritePending();
  if (shared_ && n > count_) RefreshCount();
  if (n >= 1 && n <= count_) {
    recno_ = n;
    positioned_ = true;
    bof_ = eof_ = false;
    valid_ = false;
  } else {
    GoPhantom();
  }
  found_ = false;
  for (RecordObserver* o : observers_) o->OnGoTo(*this);
}

void Table::GoTop() { GoTo(1); }

// On an empty table count_ is 0, and GoTo(0) lands on the phantom record.
void Table::GoBottom() {
  WritePending();
  if (shared_) RefreshCount();
  GoTo(count_);
}

// Skip(0) writes the current record and forces a reread. From record 3, Skip(-5) targets -2 and
// lands on record 1 with bof_ set. Targets past the end are clamped so GoTo picks the phantom
// record, and bof_ then stays set only for an empty table.
void Table::Skip(int64_t n) {
  if (n == 0) {
    WritePending();
    Invalidate();
    return;
  }
  int64_t target = static_cast<int64_t>(recno_) + n;
  if (target < 1) {
    GoTo(1);
    bof_ = true;
    return;
  }
  GoTo(target > 0xFFFFFFFFLL ? 0xFFFFFFFFU : static_cast<uint32_t>(target));
  if (eof_) bof_ = count_ == 0;
}

// ---------------------------------------------------------------- records

bool Table::ReadAhead() {
  // A record inside the cached chunk is copied from it. Otherwise a new chunk of up to 64 KiB
  // starts only when reading is sequential (recno_ is last_read_ + 1) and this is not the last
  // record; 100-byte records give 655 per chunk.
  if (recno_ >= ahead_first_ && recno_ < ahead_first_ + ahead_count_) {
    std::memcpy(rec_.data(), ahead_.data() + static_cast<size_t>(recno_ - ahead_first_) * record_len_,
                record_len_);
    return true;
  }
  if (recno_ != last_read_ + 1 || recno_ >= count_) return false;
  uint32_t n = std::min<uint32_t>(count_ - recno_ + 1, std::max<uint32_t>(1, 65536 / record_len_));
  ahead_.resize(static_cast<size_t>(n) * record_len_);
  size_t got = 0;
  uint64_t pos = header_len_ + static_cast<uint64_t>(recno_ - 1) * record_len_;
  if (!file_.ReadAt(pos, ahead_.data(), ahead_.size(), &got) || got < record_len_) {
    ahead_count_ = 0;
    return false;
  }
  ahead_first_ = recno_;
  // A short read keeps whole records only, so a partial tail is never served from the cache.
  ahead_count_ = static_cast<uint32_t>(got / record_len_);
  std::memcpy(rec_.data(), ahead_.data(), record_len_);
  return true;
}

// Exclusive tables try the read-ahead cache first; shared tables always read from the file, since
// another station may have changed the record. A short read with no OS error is reported as
// kOsHandleEof, and a defaulted error leaves a blank record marked valid.
void Table::EnsureRecord() {
  if (valid_) return;
  if (!shared_ && ReadAhead()) {
    last_read_ = recno_;
    valid_ = true;
    return;
  }
  last_read_ = recno_;
  std::optional<Error> err;  // built only when a read fails
  for (;;) {
    size_t got = 0;
    uint64_t pos = header_len_ + static_cast<uint64_t>(recno_ - 1) * record_len_;
    if (file_.ReadAt(pos, rec_.data(), record_len_, &got) && got == record_len_) break;
    if (!err) err = DbfError(rt::kEgRead, 1010, 0, rt::kCanRetry | rt::kCanDefault, path_);
    err->os_code = got < record_len_ && file_.os_error() == 0 ? rt::kOsHandleEof : file_.os_error();
    if (RaiseError(*err) == ErrorAction::kDefault) {
      rec_.assign(record_len_, ' ');
      break;
    }
  }
  valid_ = true;
}

bool Table::Deleted() {
  EnsureRecord();
  return rec_[0] == '*';
}

const std::string& Table::RecordBytes() {
  EnsureRecord();
  return rec_;
}

// Returns a view into rec_, which lasts only until the buffer is next reloaded or rewritten.
std::string_view Table::FieldBytes(int field) {
  EnsureRecord();
  const FieldInfo& f = fields_[field];
  return std::string_view(rec_).substr(f.offset, f.len);
}

Value Table::GetValue(int field) {
  if (field < 0 || field >= FieldCount()) return Value();
  EnsureRecord();
  return DecodeField(field, rec_.data());
}

// Numeric values keep the field's width and decimals. A logical field is true for T, t, Y or y and
// false for anything else. A memo with block 0, or a table with no memo file, decodes as empty
// text.
Value Table::DecodeField(int field, const char* rec) {
  const FieldInfo& f = fields_[field];
  const char* p = rec + f.offset;
  switch (f.type) {
    case 'C': return Value::Character(std::string(p, f.len));
    case 'N': return Value::Numeric(rt::ParseNumber(std::string_view(p, f.len)),
                                    static_cast<int>(f.len), static_cast<int>(f.dec));
    case 'D': return Value::Date(rt::Stod(std::string_view(p, 8)));
    case 'L': return Value::Logical(*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y');
    case 'M': {
      std::string text;
      uint32_t block = MemoBlockFromField(p);
      if (memo_ && block) {
        Error err = DbfError(rt::kEgRead, 1010, 0, rt::kCanRetry | rt::kCanDefault,
                             memo_->file().path());
        while (!memo_->Read(block, &text)) {
          err.os_code = memo_->file().os_error();
          if (RaiseError(err) == ErrorAction::kDefault) {
            text.clear();
            break;
          }
        }
      }
      return Value::Memo(std::move(text));
    }
    default: {
      Error e = DbfError(rt::kEgDataType, 1020, 0, rt::kCanDefault, "");
      e.operation = f.name;
      RaiseError(e);
      return Value();
    }
  }
}

uint64_t Table::GetMemoLength(int field) {
  // Returns 0 for a bad index, a table without memo file, a field that is not a memo, or a failed
  // length lookup.
  if (field < 0 || field >= FieldCount() || !memo_ || fields_[field].type != 'M') return 0;
  EnsureRecord();
  uint64_t len = 0;
  if (!memo_->Length(MemoBlockFromField(rec_.data() + fields_[field].offset), &len)) return 0;
  return len;
}

// In a shared table an edit needs the file lock or a lock on this record. Each refusal raises an
// error and leaves hot_ false, which is why callers test hot_ again afterwards. Observers are told
// before hot_ is set.
void Table::MakeHot() {
  if (shared_ && !file_locked_ && std::find(locks_.begin(), locks_.end(), recno_) == locks_.end()) {
    RaiseDbf(rt::kEgUnlocked, 1022, 0, rt::kCanDefault);
    return;
  }
  if (read_only_) {
    RaiseDbf(rt::kEgReadonly, 1025, 0, rt::kCanDefault);
    return;
  }
  for (RecordObserver* o : observers_) o->BeforeHot(*this);
  hot_ = true;
}

// Text into a character field is cut or padded with spaces, so "ABC" in C(5) becomes "ABC  ".
// Empty text into a memo field stores block 0 without touching the memo file.
void Table::PutValue(int field, const Value& v) {
  if (field < 0 || field >= FieldCount()) return;
  EnsureRecord();
  if (!positioned_) return;  // the phantom record takes nothing
  if (!hot_) MakeHot();
  if (!hot_) return;
  const FieldInfo& f = fields_[field];
  char* p = rec_.data() + f.offset;
  auto type_error = [&]() {
    Error e = DbfError(rt::kEgDataType, 1020, 0, rt::kCanDefault, "");
    e.operation = f.name;
    RaiseError(e);
  };
  switch (v.type()) {
    case ValueType::kCharacter:
    case ValueType::kMemo:
      if (f.type == 'C') {
        const std::string& s = v.AsString();
        size_t n = std::min<size_t>(s.size(), f.len);
        std::memcpy(p, s.data(), n);
        std::memset(p + n, ' ', f.len - n);
      } else if (f.type == 'M') {
        // A memo text ends at its first 0x1A: a text holding one cannot be
        // stored whole, so it is refused rather than cut short.
        if (v.AsString().find('\x1A') != std::string::npos) {
          type_error();
          return;
        }
        uint32_t block = 0;
        if (memo_ && !v.AsString().empty()) {
          uint32_t old = MemoBlockFromField(p);
          Error err = DbfError(rt::kEgWrite, 1011, 0, rt::kCanRetry | rt::kCanDefault,
                               memo_->file().path());
          // The old block is passed so the memo file can decide where the new text goes; the block
          // it returns is written into the field.
          while (!memo_->Write(old, v.AsString(), shared_, &block)) {
            err.os_code = memo_->file().os_error();
            if (RaiseError(err) == ErrorAction::kDefault) return;
          }
        }
        MemoBlockToField(block, p);
      } else {
        type_error();
      }
      return;
    case ValueType::kLogical:
      if (f.type != 'L') return type_error();
      *p = v.AsLogical() ? 'T' : 'F';
      return;
    case ValueType::kNumeric:
      if (f.type != 'N') return type_error();
      if (!rt::FormatNumber(v.AsNumber(), static_cast<int>(f.len), static_cast<int>(f.dec), p)) {
        Error e = DbfError(rt::kEgDataWidth, 1021, 0, rt::kCanDefault, "");
        e.operation = f.name;
        RaiseError(e);  // the asterisks stay when the error is defaulted
      }
      return;
    case ValueType::kDate:
      if (f.type != 'D') return type_error();
      rt::DtosInto(v.AsDate(), p);
      return;
    default:
      return type_error();
  }
}

// Copies at most record_len_ bytes, deletion flag included. Shorter input leaves the rest of the
// record as it was.
void Table::PutRecordBytes(const std::string& bytes) {
  EnsureRecord();
  if (!positioned_) return;
  if (!hot_) MakeHot();
  if (!hot_) return;
  size_t n = std::min<size_t>(bytes.size(), record_len_);
  std::memcpy(rec_.data(), bytes.data(), n);
}

// Changes only the deletion flag; the record must be editable like any other edit.
void Table::Delete() {
  EnsureRecord();
  if (!positioned_) return;
  if (!hot_) MakeHot();
  if (hot_) rec_[0] = '*';
}

void Table::Recall() {
  EnsureRecord();
  if (!positioned_) return;
  if (!hot_) MakeHot();
  if (hot_) rec_[0] = ' ';
}

void Table::WritePending() {
  WriteHot(/*may_buffer=*/false);
  FlushAppendBuffer();
}

// Buffers only records freshly appended to an exclusive table, and only when Append is the caller.
// The read-ahead copy is updated too, so a later cached read sees the new bytes.
void Table::WriteHot(bool may_buffer) {
  if (!hot_) return;
  for (RecordObserver* o : observers_) o->BeforeWrite(*this, appended_);
  bool appended = appended_;
  // Cleared before writing: a write that fails for good is dropped once,
  // never attempted again by every later positioning.
  hot_ = false;
  appended_ = false;
  header_dirty_ = true;
  written_ = true;
  if (recno_ >= ahead_first_ && recno_ < ahead_first_ + ahead_count_)
    std::memcpy(ahead_.data() + static_cast<size_t>(recno_ - ahead_first_) * record_len_, rec_.data(),
                record_len_);
  if (may_buffer && appended && !shared_) {
    // The buffered records are written with one WriteAt, so they must be consecutive; a gap forces
    // the earlier block out first.
    if (append_count_ && append_first_ + append_count_ != recno_) FlushAppendBuffer();
    if (!append_count_) append_first_ = recno_;
    append_buf_.append(rec_);
    ++append_count_;
    // The block is written once it reaches kSmallWritePiece bytes.
    if (append_buf_.size() >= kSmallWritePiece) FlushAppendBuffer();
    return;
  }
  FlushAppendBuffer();
  WriteRecords(recno_, rec_.data(), record_len_);
}

void Table::FlushAppendBuffer() {
  if (!append_count_) return;
  uint32_t first = append_first_;
  // Cleared before writing, so an error that unwinds out of WriteRecords does not leave the block
  // for Abandon to write again.
  append_count_ = 0;
  WriteRecords(first, append_buf_.data(), append_buf_.size());
  append_buf_.clear();
}

// Retries until the write succeeds or the error is defaulted; a defaulted write is dropped.
void Table::WriteRecords(uint32_t first, const char* bytes, size_t n) {
  uint64_t pos = header_len_ + static_cast<uint64_t>(first - 1) * record_len_;
  std::optional<Error> err;  // built only when the write fails
  while (!file_.WriteAt(pos, bytes, n)) {
    if (!err) err = DbfError(rt::kEgWrite, 1011, 0, rt::kCanRetry | rt::kCanDefault, path_);
    err->os_code = file_.os_error();
    if (RaiseError(*err) == ErrorAction::kDefault) break;
  }
}

// ---------------------------------------------------------------- append

bool Table::LockAppend() {
  // Waits and retries only while another holder has the lock (kOsLockViolation); any other failure
  // returns false at once.
  for (int attempt = 0;; ++attempt) {
    if (file_.Lock(kAppendLockOffset, 1)) return true;
    if (file_.os_error() != rt::kOsLockViolation) return false;
    PauseBeforeRetry(attempt);
  }
}

void Table::UnlockAppend() { file_.Unlock(kAppendLockOffset, 1); }

// In shared mode the steps run in order: take the append lock, recount from the file size, lock
// the new record number, extend the file with a blank record, release the append lock. With 41
// records after the recount, the lock byte is kAppendLockOffset + 42.
bool Table::Append(bool release_locks) {
  // In a table opened exclusively, records appended one after another are
  // written in blocks: nobody else reads the file meanwhile, and every other
  // operation writes the block first.
  WriteHot(/*may_buffer=*/true);
  if (shared_) FlushAppendBuffer();
  if (read_only_) {
    RaiseDbf(rt::kEgReadonly, 1025, 0, rt::kCanDefault);
    return false;
  }
  if (!shared_ && cut_short_) {
    RaiseDbf(rt::kEgCorruption, 1012, 0, rt::kCanDefault);
    return false;
  }
  if (shared_) {
    if (release_locks && !locks_.empty()) ReleaseAllRecordLocks();
    std::optional<Error> err;  // built only when the append fails
    auto raise = [&]() {
      if (!err) err = DbfError(rt::kEgAppendLock, 1024, 0, rt::kCanRetry | rt::kCanDefault, path_);
      err->os_code = file_.os_error();
      return RaiseError(*err);
    };
    for (;;) {
      if (!LockAppend()) {
        if (raise() == ErrorAction::kDefault) return false;
        continue;
      }
      RefreshCount();
      uint32_t n = count_ + 1;
      bool held = file_locked_ || std::find(locks_.begin(), locks_.end(), n) != locks_.end();
      if (!held && file_.Lock(kAppendLockOffset + n, 1)) {
        locks_.push_back(n);
        held = true;
      }
      if (held) break;
      int os = file_.os_error();
      // The append lock is released before the error is shown, so other stations can append while
      // this one waits for an answer.
      UnlockAppend();
      if (!err) err = DbfError(rt::kEgAppendLock, 1024, 0, rt::kCanRetry | rt::kCanDefault, path_);
      err->os_code = os;
      if (RaiseError(*err) == ErrorAction::kDefault) return false;
    }
  }
  rec_.assign(record_len_, ' ');
  ++count_;
  recno_ = count_;
  // The new record is current, already loaded (valid_) and hot, so the next move writes it; the
  // header will then need the new count.
  positioned_ = valid_ = hot_ = appended_ = header_dirty_ = true;
  bof_ = eof_ = found_ = false;
  if (shared_) {
    // The blank record extends the file at once, so the other stations
    // count it and append after it.
    uint64_t pos = header_len_ + static_cast<uint64_t>(recno_ - 1) * record_len_;
    bool ok = file_.WriteAt(pos, rec_.data(), record_len_);
    int os = file_.os_error();
    UnlockAppend();
    written_ = true;
    // A failed extension takes the count back and leaves the table on the phantom record.
    if (!ok) {
      hot_ = appended_ = false;
      --count_;
      GoPhantom();
      RaiseDbf(rt::kEgWrite, 1011, os, rt::kCanDefault);
      return false;
    }
  }
  for (RecordObserver* o : observers_) o->OnGoTo(*this);
  return true;
}

// ---------------------------------------------------------------- header

void Table::WriteHeader(bool at_close) {
  // A shared table recounts under the append lock, so the header records what other stations have
  // appended too.
  if (shared_) {
    if (!LockAppend()) {
      RaiseDbf(rt::kEgAppendLock, 1024, file_.os_error(), rt::kCanDefault);
      return;
    }
    RefreshCount();
  }
  bool ok = true;
  // The end mark and truncation are written only when the table is exclusive or closing; a shared
  // flush leaves the end of the file to other stations.
  if (!shared_ || at_close) {
    uint64_t end = header_len_ + static_cast<uint64_t>(count_) * record_len_;
    const char eof_mark = 0x1A;
    ok = file_.WriteAt(end, &eof_mark, 1) && file_.Truncate(end + 1);
  }
  FillHeader(header_, memo_ != nullptr, count_, header_len_, record_len_);
  ok = ok && file_.WriteAt(0, header_, 32);
  int os = file_.os_error();
  if (shared_) UnlockAppend();
  header_dirty_ = false;
  written_ = true;
  if (!ok) RaiseDbf(rt::kEgWrite, 1011, os, rt::kCanDefault);
}

// Does what Close does but keeps the table open, clearing the written flags so an idle table is
// not synced again.
void Table::Flush() {
  WritePending();
  if (header_dirty_) WriteHeader(/*at_close=*/false);
  for (RecordObserver* o : observers_) o->OnFlush(*this);
  if (written_) {
    file_.Sync();
    written_ = false;
  }
  if (memo_ && memo_->written()) {
    memo_->file().Sync();
    memo_->clear_written();
  }
}

// ---------------------------------------------------------------- pack, zap

void Table::Pack() {
  // Needs exclusive, writable use. Deleted records are squeezed out chunk by chunk, and the file
  // is cut to the new count later, when WriteHeader runs. A read or write failure raises and
  // returns with count_ unchanged.
  if (shared_) {
    RaiseDbf(rt::kEgShared, 1023, 0, rt::kCanDefault);
    return;
  }
  if (read_only_) {
    RaiseDbf(rt::kEgReadonly, 1025, 0, rt::kCanDefault);
    return;
  }
  WritePending();
  DropReadAhead();
  header_dirty_ = true;
  written_ = true;
  // Records move only towards the front, so a chunk read ahead of the
  // write position is never overwritten before it is used.
  const uint32_t per_chunk = std::max<uint32_t>(1, 65536 / record_len_);
  std::string in(static_cast<size_t>(per_chunk) * record_len_, ' ');
  std::string out;
  uint32_t kept = 0;
  uint64_t out_pos = header_len_;
  for (uint32_t j = 1; j <= count_; j += per_chunk) {
    uint32_t n = std::min(per_chunk, count_ - j + 1);
    size_t got = 0;
    uint64_t pos = header_len_ + static_cast<uint64_t>(j - 1) * record_len_;
    size_t want = static_cast<size_t>(n) * record_len_;
    if (!file_.ReadAt(pos, in.data(), want, &got) || got < want) {
      RaiseDbf(rt::kEgRead, 1010, file_.os_error(), 0);
      return;
    }
    out.clear();
    uint64_t write_pos = out_pos;
    for (uint32_t k = 0; k < n; ++k) {
      const char* r = in.data() + static_cast<size_t>(k) * record_len_;
      // With records 1 to 5 and 2 and 4 deleted, records 1, 3 and 5 are written to slots 1, 2 and
      // 3, and kept ends at 3.
      if (*r == '*') continue;
      ++kept;
      out.append(r, record_len_);
    }
    // A chunk that keeps every record where it was needs no write.
    if (!out.empty() && (write_pos != pos || out.size() != want)) {
      if (!file_.WriteAt(write_pos, out.data(), out.size())) {
        RaiseDbf(rt::kEgWrite, 1011, file_.os_error(), 0);
        return;
      }
    }
    out_pos += out.size();
  }
  // Only the count changes here; header_dirty_ makes the next Flush or Close truncate the file to
  // it.
  count_ = kept;
  GoTo(1);
}

// Drops every record by setting the count to 0. The file is truncated later by WriteHeader, and
// the memo file is reset at once.
void Table::Zap() {
  if (shared_) {
    RaiseDbf(rt::kEgShared, 1023, 0, rt::kCanDefault);
    return;
  }
  if (read_only_) {
    RaiseDbf(rt::kEgReadonly, 1025, 0, rt::kCanDefault);
    return;
  }
  WritePending();
  DropReadAhead();
  count_ = 0;
  GoTo(0);
  header_dirty_ = true;
  written_ = true;
  if (memo_ && !memo_->Reset()) RaiseDbf(rt::kEgWrite, 1011, memo_->file().os_error(), 0);
}

// ---------------------------------------------------------------- locks

void Table::ReleaseAllRecordLocks() {
  // Locks are released in the reverse order they were taken.
  for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) file_.Unlock(kAppendLockOffset + *it, 1);
  locks_.clear();
}

// Another station may have changed the record while this one waited for a lock, so it is reread.
// On the phantom record, GoTo checks recno_ against the new count, so a record appended meanwhile
// becomes current; bof_ is kept if the table is still on the phantom record.
void Table::RefreshAfterLock() {
  if (positioned_) {
    WritePending();
    valid_ = false;
  } else {
    bool bof = bof_;
    GoTo(recno_);
    if (!positioned_) bof_ = bof;
  }
}

// With n, one more record is locked and the locks already held stay. Without n, the current record
// lock replaces all others: the file lock is dropped first, and record locks only once the new
// lock is held. The result is false for record 0, a record past the count, an exclusive table, or
// a lock already held.
bool Table::LockRecord(std::optional<uint32_t> n) {
  uint32_t rec = n ? *n : recno_;
  if (n) {
    if (shared_ && rec > count_) RefreshCount();
    if (rec == 0 || rec > count_) return false;
  }
  if (!shared_ || std::find(locks_.begin(), locks_.end(), rec) != locks_.end()) return false;
  bool ok;
  if (!n) {
    if (file_locked_) {
      WritePending();
      file_.Unlock(kFileLockOffset, kFileLockLength);
      file_locked_ = false;
    }
    ok = file_.Lock(kAppendLockOffset + rec, 1);
    if (ok) {
      WritePending();
      ReleaseAllRecordLocks();
      locks_.push_back(rec);
    }
  } else {
    ok = file_.Lock(kAppendLockOffset + rec, 1);
    if (ok) locks_.push_back(rec);
  }
  RefreshAfterLock();
  return ok;
}

bool Table::LockFile() {
  // An exclusive table counts as locked already. Otherwise record locks are given up before the
  // file lock is tried.
  if (!shared_ || file_locked_) return true;
  if (!locks_.empty()) {
    WritePending();
    ReleaseAllRecordLocks();
  }
  file_locked_ = file_.Lock(kFileLockOffset, kFileLockLength);
  RefreshAfterLock();
  return file_locked_;
}

// No n, or 0, releases every record lock. The file lock is released only when no record locks are
// held.
void Table::Unlock(std::optional<uint32_t> n) {
  if (!shared_) return;
  if (!locks_.empty()) {
    WritePending();
    if (!n || *n == 0) {
      ReleaseAllRecordLocks();
    } else {
      auto it = std::find(locks_.begin(), locks_.end(), *n);
      if (it != locks_.end()) {
        file_.Unlock(kAppendLockOffset + *n, 1);
        locks_.erase(it);
      }
    }
  } else if (file_locked_) {
    WritePending();
    file_.Unlock(kFileLockOffset, kFileLockLength);
    file_locked_ = false;
  }
}

// ---------------------------------------------------------------- misc

int Table::FieldIndex(std::string_view name) const {
  // Compares names of equal length letter by letter through UpperChar, so case does not matter.
  for (size_t i = 0; i < fields_.size(); ++i) {
    const std::string& f = fields_[i].name;
    if (f.size() != name.size()) continue;
    bool eq = true;
    for (size_t k = 0; k < f.size() && eq; ++k) eq = rt::UpperChar(f[k]) == rt::UpperChar(name[k]);
    if (eq) return static_cast<int>(i);
  }
  return -1;
}

// Unlisted codes return nil.
Value Table::Info(int code) {
  switch (code) {
    case 1:
    case 2: return Value::Logical(true);
    case 3: return Value::Numeric(header_len_);
    // Header bytes 1-3 hold the year as an offset from 1900, then month and day.
    case 4: return Value::Date(rt::DateFromYmd(1900 + header_[1], header_[2], header_[3]));
    case 7: return Value::Numeric(record_len_);
    case 8: {
      std::vector<Value> v;
      for (uint32_t r : locks_) v.push_back(Value::Numeric(r));
      return Value::Array(std::move(v));
    }
    case 9: return Value::Character(".dbf");
    case 20: return Value::Logical(file_locked_);
    case 23: return Value::Numeric(file_.fd());
    case 31: return Value::Numeric(static_cast<double>(locks_.size()));
    case 32: return Value::Logical(valid_);
    case 36: return Value::Logical(shared_);
    case 101: return Value::Character("3.19");
    default: return Value();
  }
}

void Table::AddObserver(RecordObserver* o) { observers_.push_back(o); }

void Table::RemoveObserver(RecordObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

// Does nothing for an exclusive table or one already file-locked, so it never releases a lock it
// did not take. Otherwise it waits until LockFile succeeds, pausing with attempt + 50.
BuildFileLock::BuildFileLock(Table& table) : table_(table) {
  if (!table.shared() || table.file_locked()) return;
  for (int attempt = 0; !table.LockFile(); ++attempt) PauseBeforeRetry(attempt + 50);
  took_ = true;
}

BuildFileLock::~BuildFileLock() {
  if (took_) table_.Unlock();  // a raised error unwinding past the build
}

// Releases at most once; after it, the destructor does nothing.
void BuildFileLock::Release() {
  if (!took_) return;
  took_ = false;
  table_.Unlock();
}

}  // namespace tornel::storage
