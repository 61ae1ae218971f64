// The table file and the record operations on one open table.
//
//   OFFSET      SIZE    DESCRIPTION
//   0           1       version: 0x03 no memo file, 0x83 with a memo file
//   1           3       date of last update: year - 1900, month, day
//   4           4       record count
//   8           2       header length (offset of record 1)
//   10          2       record length, deletion flag included
//   12          16      zero
//   28          2       kept as read at open (zero in files created here)
//   30          2       zero
//   32          32 * n  field descriptors
//   32 + 32n    2       0x0D 0x00
//   header len  reclen * count   records
//   end         1       0x1A (written by the last exclusive flush or close)
//
// Field descriptor (32 bytes):
//   0   11  name, upper case, up to 10 characters, 0x00-terminated
//   11  1   type letter C N D L M ("U" for a type the driver cannot handle)
//   12  4   zero
//   16  1   length (C: low byte)
//   17  1   decimals (N); high byte of the length (C); 0 otherwise
//   18  14  zero
//
// Record: byte 0 is the deletion flag (' ' live, '*' deleted), then the
// fields in descriptor order without gaps.
//
// Rules of an open table:
//  1. Positioning is lazy: going to a record reads nothing; the record is
//     read whole on first use and written whole by the next positioning,
//     append, flush or close (the "pending" write).
//  2. In a shared table a record may only change while this table holds its
//     record lock or the file lock; the record count follows the file size
//     (other stations append), and the header is written under the append
//     lock.
//  3. Every fault is an Error raised through RaiseError(); a retried
//     operation repeats what failed, a defaulted one gives up with its
//     default result, an aborted one throws FatalError.
//  4. A table destroyed while an exception unwinds is abandoned: locks are
//     released and nothing pending is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/value.h"
#include "storage/dbt.h"
#include "storage/file.h"

namespace tornel::storage {

using runtime::Value;

constexpr uint64_t kAppendLockOffset = 1000000000ULL;  // also the base of record locks
constexpr uint64_t kFileLockOffset = 1000000001ULL;
constexpr uint64_t kFileLockLength = 1000000000ULL;
constexpr char kDbfSubsystem[] = "DBFNTX";

struct FieldInfo {
  std::string name;  // upper case, as stored
  char type = 'C';   // C N D L M, or U for a type the driver cannot handle
  uint32_t len = 0;
  uint32_t dec = 0;
  uint32_t offset = 0;  // in the record; the first field is at 1
};

// One field of a table to create: {name, type, length, decimals}.
struct FieldSpec {
  std::string name;
  std::string type;
  int len = 0;
  int dec = 0;
};

struct TableOpenOptions {
  bool shared = true;
  bool read_only = false;
  std::string default_dir;  // put before names without a directory
  std::string search_path;  // tried in turn when such a name is not found; "," or ";" between
};

class Table;

// Hooks through which the orders of a table follow its records.
class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  virtual void BeforeHot(Table&) {}                   // record about to change
  virtual void BeforeWrite(Table&, bool /*appended*/) {}  // pending record about to be written
  virtual void OnFlush(Table&) {}
  virtual void OnGoTo(Table&) {}
};

class Table {
 public:
  // Opens a table; reports failures through RaiseError() and returns nullptr
  // when the handler gives up (defaults).
  static std::unique_ptr<Table> Open(const std::string& name, const TableOpenOptions& opts);
  // Creates a table (replacing an existing file) and closes it again.
  // Returns false when it failed and the handler defaulted the error.
  static bool Create(const std::string& name, const std::vector<FieldSpec>& fields,
                     const std::string& default_dir = "");

  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Writes what is pending and the header, releases every lock and closes.
  void Close();
  // Releases every lock and closes without writing anything (fatal errors).
  void Abandon();

  // -- positioning (record-number order) --
  void GoTo(uint32_t n);
  void GoTop();
  void GoBottom();
  void Skip(int64_t n);  // skip(0) re-reads the current record

  uint32_t RecNo() const { return recno_; }
  uint32_t RecCount();  // shared: follows the file size
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool Found() const { return found_; }
  void set_bof(bool b) { bof_ = b; }
  void set_eof(bool b) { eof_ = b; }
  void set_found(bool b) { found_ = b; }
  bool Positioned() const { return positioned_; }

  // -- record access --
  bool Deleted();
  void Delete();
  void Recall();
  Value GetValue(int field);          // 0-based field number
  // The value of `field` in the record bytes `rec` (record length bytes).
  Value DecodeField(int field, const char* rec);
  uint64_t GetMemoLength(int field);  // 0 without a memo file
  void PutValue(int field, const Value& v);
  // Raw record bytes (deletion flag first), reading the record when needed.
  const std::string& RecordBytes();
  void PutRecordBytes(const std::string& bytes);  // whole record, flag included
  // The field's bytes in the current record.
  std::string_view FieldBytes(int field);

  // Appends a blank record at count + 1. `release_locks`: release this
  // table's record locks first (shared tables). False when the append was
  // abandoned (append lock error defaulted).
  bool Append(bool release_locks = true);

  void Flush();  // pending record, header, operating-system buffers
  void Pack();
  void Zap();

  // -- locks (shared tables) --
  bool LockRecord(std::optional<uint32_t> n);  // no number: exclusive lock of the current record
  bool LockFile();
  void Unlock(std::optional<uint32_t> n = std::nullopt);
  bool file_locked() const { return file_locked_; }
  const std::vector<uint32_t>& locked_records() const { return locks_; }
  // Waits for the append lock; false only on an operating-system error.
  bool LockAppend();
  void UnlockAppend();

  // -- structure and state --
  const std::vector<FieldInfo>& fields() const { return fields_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  int FieldIndex(std::string_view name) const;  // case-insensitive; -1 when absent
  bool shared() const { return shared_; }
  bool read_only() const { return read_only_; }
  bool has_memo() const { return memo_ != nullptr; }
  const std::string& path() const { return path_; }
  uint32_t header_length() const { return header_len_; }
  uint32_t record_length() const { return record_len_; }
  bool hot() const { return hot_; }
  bool appended() const { return appended_; }
  File& file() { return file_; }
  // Information codes (1, 2, 3, 4, 7, 8, 9, 20, 23, 31, 32, 36, 101); nil otherwise.
  Value Info(int code);

  void AddObserver(RecordObserver* o);
  void RemoveObserver(RecordObserver* o);

  // Writes the pending record now, and every appended record not yet on
  // disk. Call it before reading the table file past this object.
  void WritePending();
  // Marks the record buffer stale, so that the next access re-reads it.
  void Invalidate() { valid_ = !positioned_; }

  // The date written into headers; tests fix it (0 = today).
  static void SetHeaderDateForTesting(int32_t date);

 private:
  Table() = default;
  bool ReadHeader();
  void EnsureRecord();
  void MakeHot();
  void RefreshCount();
  void WriteHeader(bool at_close);
  void GoPhantom();
  bool ReadAhead();
  void WriteHot(bool may_buffer);
  void FlushAppendBuffer();
  void WriteRecords(uint32_t first, const char* bytes, size_t n);
  void DropReadAhead() { ahead_count_ = 0; }
  void ReleaseAllRecordLocks();
  void RefreshAfterLock();
  void RaiseDbf(int gen, int sub, int os, unsigned flags, bool with_file = true);

  File file_;
  std::unique_ptr<MemoFile> memo_;
  std::string path_;
  bool shared_ = true;
  bool read_only_ = false;

  uint8_t header_[32] = {};
  uint32_t header_len_ = 0;
  uint32_t record_len_ = 0;
  uint32_t count_ = 0;
  std::vector<FieldInfo> fields_;

  uint32_t recno_ = 0;
  bool bof_ = false, eof_ = false, found_ = false;
  bool positioned_ = false;
  bool valid_ = false;
  bool hot_ = false;
  bool appended_ = false;
  bool header_dirty_ = false;
  bool written_ = false;
  bool closed_ = false;
  bool cut_short_ = false;  // the file holds fewer records than the header counts
  std::string rec_;

  // Read-ahead of records in a table opened exclusively: when records are
  // read in order, the next ones come with one read. Nobody else changes an
  // exclusive table, and this table's own writes update the copy, so it
  // never goes stale. A shared table reads every record from the file.
  std::string ahead_;
  uint32_t ahead_first_ = 0;
  uint32_t ahead_count_ = 0;
  uint32_t last_read_ = 0;

  // Records appended one after another to a table opened exclusively,
  // waiting to be written in one block (see Append).
  std::string append_buf_;
  uint32_t append_first_ = 0;
  uint32_t append_count_ = 0;

  bool file_locked_ = false;
  std::vector<uint32_t> locks_;
  std::vector<RecordObserver*> observers_;
};

// The file lock of a shared table held through a build that must see every
// record (no station appends meanwhile), waited for as long as another
// station holds it. Nothing is taken for an exclusive table or one already
// file-locked. Release() gives the lock back at the end of the build; an
// error unwinding past the build gives it back through the destructor, so
// an error raised by the ordinary release is never thrown from it.
class BuildFileLock {
 public:
  explicit BuildFileLock(Table& table);
  ~BuildFileLock();
  BuildFileLock(const BuildFileLock&) = delete;
  BuildFileLock& operator=(const BuildFileLock&) = delete;

  void Release();

 private:
  Table& table_;
  bool took_ = false;
};

}  // namespace tornel::storage
