// Table records beside SQLite and beside the bare system calls: appends to an
// exclusive table, appends under record locks in a shared table, a sequential
// read of every field and random reads. Prints figures, ratios and the
// targets; asserts no time.
//
//   storage_bench [--records N] [--shared-records N] [--reads N]
//
// Rows are shaped like the charge table ZaduzIzn and come from a seeded PRNG:
// row n is the same in every run and for every contender. They are made in
// batches outside the timed regions, so only the contender's own work (and,
// for the engine, building the Values its API takes) is timed.
//
// Contenders, each timed from open to close (close included):
//   (a) engine, exclusive table: Append + 17 PutValue per record, Close
//       SQLite: one prepared INSERT per row, all in one transaction,
//       journal_mode=DELETE and synchronous=FULL (the defaults), COMMIT, close
//       floor: one write() of the pre-encoded record bytes per record, close
//   (b) engine, shared table: Append + 17 PutValue + Unlock per record, Close
//       SQLite: journal_mode=WAL, synchronous=NORMAL, one autocommit INSERT
//       per row, close
//       floor: per record F_OFD_SETLK on byte 1,000,000,000 + n, one pwrite
//       of the record bytes, unlock; close
//   (c) engine: GoTo(1), 17 GetValue, Skip(1) until Eof; opened exclusively
//       and opened shared. SQLite: SELECT * FROM t with sqlite3_column_*.
//   (d) engine: GoTo(random n) + 17 GetValue. SQLite: SELECT * FROM t WHERE
//       rowid=? (prepared, rebound per read).
// Every read sums the values it got; the sums of all contenders must agree.
// Temporary files go to $TMPDIR (or /tmp) and are removed at the end.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/date.h"
#include "runtime/error.h"
#include "runtime/value.h"
#include "storage/dbf.h"
#include "charge_rows.h"

namespace {

using tornel::runtime::Value;
using tornel::runtime::ValueType;
namespace rt = tornel::runtime;
namespace st = tornel::storage;
using namespace tornel::bench;

// Seed for MakeRow: row n depends only on this seed and n, so the engine, SQLite and the floors
// all store and read the same rows in every run.
constexpr uint64_t kSeed = 0x7A4D'5A44'2018'0101ULL;
// Each contender runs this many times, interleaved with the others inside one loop; Best keeps the
// figure that the report calls the best of these runs.
constexpr int kRepeats = 3;
// Caps the memory of one batch; for example, 1,000,000 rows are made as 61 batches of 16384 and a
// last one of 576.
constexpr uint32_t kBatch = 16384;      // rows generated per batch, outside the clock
// Lock offsets lie at kLockBase + n, away from the record bytes written at (n - 1) *
// kRecordLength; record 1 locks byte 1,000,000,001, and a lock may cover bytes past the end of the
// file.
constexpr uint64_t kLockBase = 1000000000ULL;  // record n is locked at kLockBase + n

// Every failure becomes a std::runtime_error that main catches, prints and turns into exit status
// 1.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The record bytes the table stores for `row`, written independently of the
// engine; the engine's file is compared with them.
void EncodeRow(const Row& row, char* out) {
  // The lambdas below all advance p, so the order of the calls fixes each field's offset in the
  // record.
  char* p = out;
  // Copies exactly n bytes with no terminator: the fields are fixed width and padded by MakeRow.
  auto text = [&](const char* s, size_t n) {
    std::memcpy(p, s, n);
    p += n;
  };
  // Keeps the first 8 characters of rt::Dtos(d) as the date field.
  auto date = [&](int32_t d) { text(rt::Dtos(d).data(), 8); };
  // FormatNumber writes into p; p then moves on by the full width w, so a field always takes w
  // bytes.
  auto number = [&](double v, int w, int dec) {
    rt::FormatNumber(v, w, dec, p);
    p += w;
  };
  *p++ = ' ';
  // After the leading blank, the fields add up to 135 bytes:
  // 1+4+2+8+3+3+3+2+6+10+15+30+8+8+8+8+8+8. Batches and FloorLockedWrite step by kRecordLength, so
  // the two sizes must agree.
  text(row.godina, 4);
  text(row.mesec, 2);
  date(row.datum);
  text(row.skupstan, 3);
  number(row.stanbroj, 3, 0);
  text(row.stanslovo, 3);
  text(row.stanpvid, 2);
  text(row.ugovbroj, 6);
  text(row.ugovoznaka, 10);
  // The amount takes 15 characters with 3 decimals.
  number(row.iznos, 15, 3);
  text(row.pnb, 30);
  date(row.datkre);
  text(row.vrekre, 8);
  date(row.datizm);
  text(row.vreizm, 8);
  date(row.datdel);
  text(row.vredel, 8);
}

// Rows first..first+count-1 in batches: the clock runs only inside `body`,
// which gets the rows and their encoded record bytes.
class Batches {
 public:
  // Only the floor contenders need the encoded bytes, so the engine and SQLite runs skip the
  // encoding work.
  explicit Batches(bool encode) : encode_(encode) {}

  // Calls body once per batch as body(first row number, count, rows, bytes) and returns the time
  // spent inside body alone; a count of 0 runs no batch and returns 0.
  template <class Body>
  double Run(uint32_t first, uint32_t count, Body body) {
    double timed = 0;
    for (uint32_t done = 0; done < count;) {
      // The last batch takes the remainder, e.g. 576 rows when count is 1,000,000.
      uint32_t n = std::min(kBatch, count - done);
      rows_.resize(n);
      // bytes_ is resized only when encoding; bodies of non-encoding runs ignore the bytes
      // pointer.
      if (encode_) bytes_.resize(static_cast<size_t>(n) * kRecordLength);
      for (uint32_t i = 0; i < n; ++i) {
        // Each row is keyed by its absolute number, so splitting into batches never changes the
        // data.
        MakeRow(kSeed, first + done + i, &rows_[i]);
        if (encode_) EncodeRow(rows_[i], bytes_.data() + static_cast<size_t>(i) * kRecordLength);
      }
      // Row making above stays outside the clock; only the contender's own work is timed.
      double t0 = Now();
      body(first + done, n, rows_.data(), bytes_.data());
      timed += Now() - t0;
      done += n;
    }
    return timed;
  }

 private:
  // Set once at construction; decides whether bytes_ is ever filled.
  bool encode_;
  // Reused for every batch: resize keeps the capacity, so no allocation happens after the first
  // batch.
  std::vector<Row> rows_;
  std::vector<char> bytes_;
};

// ---------------------------------------------------------------- touching values

// Every read folds what it got into one sum, the same way for every
// contender: text by its length and end bytes, numbers in thousandths, dates
// as day numbers.
inline uint64_t TouchText(const char* s, size_t n) {
  // An empty text adds 0. "AB" adds 2 + 3*65 + 66 = 263.
  if (n == 0) return 0;
  return n + 3u * static_cast<unsigned char>(s[0]) + static_cast<unsigned char>(s[n - 1]);
}

// 12.3456 becomes llround(12345.6) = 12346; negative amounts wrap modulo 2^64, and they wrap the
// same way for every contender.
inline uint64_t TouchNumber(double v) { return static_cast<uint64_t>(std::llround(v * 1000)); }

// Types other than character, numeric and date add nothing to the sum.
inline uint64_t TouchValue(const Value& v) {
  switch (v.type()) {
    case ValueType::kCharacter: return TouchText(v.AsString().data(), v.AsString().size());
    case ValueType::kNumeric: return TouchNumber(v.AsNumber());
    case ValueType::kDate: return static_cast<uint64_t>(v.AsDate());
    default: return 0;
  }
}

// ---------------------------------------------------------------- engine

std::unique_ptr<st::Table> OpenTable(const std::string& path, bool shared) {
  // shared selects the engine's shared mode, under which appends take record locks.
  st::TableOpenOptions o;
  o.shared = shared;
  std::unique_ptr<st::Table> t = st::Table::Open(path, o);
  // A null table from Open is a failure of the benchmark.
  if (!t) Fail("open " + path);
  return t;
}

// Time covers Create, Open, the appends and Close; row generation is excluded through Batches.
double EngineAppendExclusive(const std::string& path, uint32_t n) {
  Batches b(/*encode=*/false);
  double t0 = Now();
  if (!st::Table::Create(path, Fields())) Fail("create " + path);
  std::unique_ptr<st::Table> t = OpenTable(path, /*shared=*/false);
  double setup = Now() - t0;
  // The body uses only the rows; the first row number and the bytes are not needed here.
  double body = b.Run(1, n, [&](uint32_t, uint32_t count, const Row* rows, const char*) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!t->Append()) Fail("append");
      // PutRow fills the record that Append has just added.
      PutRow(*t, rows[i]);
    }
  });
  t0 = Now();
  t->Close();
  return setup + body + (Now() - t0);
}

// Same as the exclusive run, except that the table is opened shared and unlocked after each
// record.
double EngineAppendShared(const std::string& path, uint32_t n) {
  Batches b(/*encode=*/false);
  double t0 = Now();
  if (!st::Table::Create(path, Fields())) Fail("create " + path);
  std::unique_ptr<st::Table> t = OpenTable(path, /*shared=*/true);
  double setup = Now() - t0;
  double body = b.Run(1, n, [&](uint32_t, uint32_t count, const Row* rows, const char*) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!t->Append()) Fail("append");
      PutRow(*t, rows[i]);
      // Releases the lock of each appended record before the next Append, matching the floor's
      // lock, pwrite and unlock per record.
      t->Unlock();
    }
  });
  t0 = Now();
  t->Close();
  return setup + body + (Now() - t0);
}

// Writes the sum and the row count only after Close, so Close falls inside the timed span; the row
// count lets Scan check that every record was visited.
double EngineScan(const std::string& path, bool shared, uint64_t* sum, uint64_t* rows) {
  double t0 = Now();
  std::unique_ptr<st::Table> t = OpenTable(path, shared);
  uint64_t s = 0, n = 0;
  t->GoTo(1);
  while (!t->Eof()) {
    // Reads all kFieldCount fields, indexed from 0, of the current record.
    for (int f = 0; f < kFieldCount; ++f) s += TouchValue(t->GetValue(f));
    ++n;
    t->Skip(1);
  }
  t->Close();
  double dt = Now() - t0;
  *sum = s;
  *rows = n;
  return dt;
}

// recnos are 1-based record numbers made once in Random(), so every contender reads the same
// records in the same order.
double EngineRandom(const std::string& path, bool shared, const std::vector<uint32_t>& recnos,
                    uint64_t* sum) {
  double t0 = Now();
  std::unique_ptr<st::Table> t = OpenTable(path, shared);
  uint64_t s = 0;
  for (uint32_t r : recnos) {
    t->GoTo(r);
    for (int f = 0; f < kFieldCount; ++f) s += TouchValue(t->GetValue(f));
  }
  t->Close();
  double dt = Now() - t0;
  *sum = s;
  return dt;
}

// ---------------------------------------------------------------- SQLite

class Db {
 public:
  // A failed open throws through Die, so a Db always holds a connection once constructed.
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("open");
  }
  // Close clears db_, so an explicit Close inside a timed region leaves nothing for the destructor
  // to do.
  ~Db() { Close(); }
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  // The SQLite message is copied into m before sqlite3_free releases it.
  void Exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string m = std::string("sqlite: ") + sql + ": " + (msg ? msg : "?");
      sqlite3_free(msg);
      Fail(m);
    }
  }
  // A length of -1 reads the SQL up to its NUL; the caller owns the statement and must finalize
  // it.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Die(sql);
    return s;
  }
  // Appends the connection's last error message to what is thrown.
  [[noreturn]] void Die(const char* what) { Fail(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(db_)); }
  // Returns the first column of the first row, or an empty string when there is none; the text is
  // copied before sqlite3_finalize, which invalidates it.
  std::string Pragma(const char* sql) {
    sqlite3_stmt* s = Prepare(sql);
    std::string v;
    if (sqlite3_step(s) == SQLITE_ROW) v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Columns follow the order of the engine's fields: dates are stored as INTEGER day numbers,
// stanbroj as INTEGER and iznos as REAL.
constexpr char kSqlCreate[] =
    "CREATE TABLE t(godina TEXT, mesec TEXT, datum INTEGER, skupstan TEXT, stanbroj INTEGER,"
    " stanslovo TEXT, stanpvid TEXT, ugovbroj TEXT, ugovoznaka TEXT, iznos REAL, pnb TEXT,"
    " datkre INTEGER, vrekre TEXT, datizm INTEGER, vreizm TEXT, datdel INTEGER, vredel TEXT)";
// Seventeen placeholders, bound in kSqlCreate's column order by BindRow.
constexpr char kSqlInsert[] = "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// How each column is read back: text, integer (in thousandths like the
// engine's numbers), real, or a date (day number, NULL = empty = 0).
enum class Col { kText, kInt, kReal, kDate };
// The read-side counterpart of kSqlCreate: entry c tells TouchColumns how to fold column c.
constexpr Col kCols[kFieldCount] = {Col::kText, Col::kText, Col::kDate, Col::kText, Col::kInt,
                                    Col::kText, Col::kText, Col::kText, Col::kText, Col::kReal,
                                    Col::kText, Col::kDate, Col::kText, Col::kDate, Col::kText,
                                    Col::kDate, Col::kText};

// Parameters are 1-based, hence i starts at 1. SQLITE_STATIC makes SQLite use the row's memory
// without copying it, which holds because the batch's rows outlive each sqlite3_step.
void BindRow(sqlite3_stmt* s, const Row& r) {
  int i = 1;
  auto text = [&](const char* p, int n) { sqlite3_bind_text(s, i++, p, n, SQLITE_STATIC); };
  // A zero date is bound as NULL; sqlite3_column_int reads NULL back as 0, the same as the day
  // number 0.
  auto date = [&](int32_t d) {
    if (d) sqlite3_bind_int(s, i++, d);
    else sqlite3_bind_null(s, i++);
  };
  text(r.godina, 4);
  text(r.mesec, 2);
  date(r.datum);
  text(r.skupstan, 3);
  // Read back as kInt and multiplied by 1000, so 7 adds 7000, the same as TouchNumber(7) on the
  // engine side.
  sqlite3_bind_int(s, i++, static_cast<int>(r.stanbroj));
  text(r.stanslovo, 3);
  text(r.stanpvid, 2);
  text(r.ugovbroj, 6);
  text(r.ugovoznaka, 10);
  // Read back as kReal through TouchNumber, the same rounding as the engine's numeric values.
  sqlite3_bind_double(s, i++, r.iznos);
  text(r.pnb, 30);
  date(r.datkre);
  text(r.vrekre, 8);
  date(r.datizm);
  text(r.vreizm, 8);
  date(r.datdel);
  text(r.vredel, 8);
}

// Gives the same sum as TouchValue over the engine's 17 fields when both hold the same row.
uint64_t TouchColumns(sqlite3_stmt* s) {
  uint64_t sum = 0;
  for (int c = 0; c < kFieldCount; ++c) {
    switch (kCols[c]) {
      case Col::kText: {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        // sqlite3_column_bytes is called after sqlite3_column_text, so it reports the length of
        // the text just fetched.
        sum += TouchText(p, static_cast<size_t>(sqlite3_column_bytes(s, c)));
        break;
      }
      // Scales to thousandths to match TouchNumber on the engine side.
      case Col::kInt: sum += static_cast<uint64_t>(sqlite3_column_int64(s, c)) * 1000; break;
      case Col::kReal: sum += TouchNumber(sqlite3_column_double(s, c)); break;
      // A NULL date reads as 0.
      case Col::kDate: sum += static_cast<uint64_t>(sqlite3_column_int(s, c)); break;
    }
  }
  return sum;
}

// Deletes the database together with its rollback journal and WAL side files; files that do not
// exist are ignored.
void RemoveDb(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Defaults: journal_mode=DELETE, synchronous=FULL.
double SqliteAppendOneTransaction(const std::string& path, uint32_t n) {
  // Starting from no file lets CREATE TABLE succeed on every repeat; a leftover table would make
  // Exec fail.
  RemoveDb(path);
  Batches b(/*encode=*/false);
  double t0 = Now();
  // Held in a unique_ptr, so an exception thrown mid-run still closes the connection.
  auto db = std::make_unique<Db>(path);
  db->Exec(kSqlCreate);
  // Every insert joins this one transaction; the COMMIT at the end falls inside the timed close.
  db->Exec("BEGIN");
  sqlite3_stmt* ins = db->Prepare(kSqlInsert);
  double setup = Now() - t0;
  double body = b.Run(1, n, [&](uint32_t, uint32_t count, const Row* rows, const char*) {
    for (uint32_t i = 0; i < count; ++i) {
      BindRow(ins, rows[i]);
      // Anything but SQLITE_DONE means the row was not inserted.
      if (sqlite3_step(ins) != SQLITE_DONE) db->Die("insert");
      // Reset lets the statement run again; all 17 bindings are overwritten by the next BindRow.
      sqlite3_reset(ins);
    }
  });
  t0 = Now();
  // Finalizing before close is required, because sqlite3_close refuses to close while statements
  // are still live.
  sqlite3_finalize(ins);
  db->Exec("COMMIT");
  db->Close();
  return setup + body + (Now() - t0);
}

double SqliteAppendAutocommitWal(const std::string& path, uint32_t n) {
  RemoveDb(path);
  Batches b(/*encode=*/false);
  double t0 = Now();
  auto db = std::make_unique<Db>(path);
  db->Exec("PRAGMA journal_mode=WAL");
  db->Exec("PRAGMA synchronous=NORMAL");
  db->Exec(kSqlCreate);
  sqlite3_stmt* ins = db->Prepare(kSqlInsert);
  double setup = Now() - t0;
  double body = b.Run(1, n, [&](uint32_t, uint32_t count, const Row* rows, const char*) {
    // With no BEGIN, each step is its own committed transaction.
    for (uint32_t i = 0; i < count; ++i) {
      BindRow(ins, rows[i]);
      if (sqlite3_step(ins) != SQLITE_DONE) db->Die("insert");
      sqlite3_reset(ins);
    }
  });
  t0 = Now();
  sqlite3_finalize(ins);
  db->Close();
  return setup + body + (Now() - t0);
}

// Writes the sum and the row count after close, so the close is timed as for the engine.
double SqliteScan(const std::string& path, uint64_t* sum, uint64_t* rows) {
  double t0 = Now();
  Db db(path);
  sqlite3_stmt* s = db.Prepare("SELECT * FROM t");
  uint64_t sm = 0, n = 0;
  int rc;
  // SQLITE_DONE is the only normal end; any other code is reported through Die.
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    sm += TouchColumns(s);
    ++n;
  }
  if (rc != SQLITE_DONE) db.Die("select");
  sqlite3_finalize(s);
  db.Close();
  double dt = Now() - t0;
  *sum = sm;
  *rows = n;
  return dt;
}

// Rows were inserted into an empty table in order, so rowid n holds row n, the same record as the
// engine's GoTo(n).
double SqliteRandom(const std::string& path, const std::vector<uint32_t>& recnos, uint64_t* sum) {
  double t0 = Now();
  Db db(path);
  sqlite3_stmt* s = db.Prepare("SELECT * FROM t WHERE rowid=?");
  uint64_t sm = 0;
  for (uint32_t r : recnos) {
    // Rebinds each number on the reset statement; a missing rowid makes step return no row and
    // fails the run.
    sqlite3_bind_int64(s, 1, r);
    if (sqlite3_step(s) != SQLITE_ROW) db.Die("select by rowid");
    sm += TouchColumns(s);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  db.Close();
  double dt = Now() - t0;
  *sum = sm;
  return dt;
}

// ---------------------------------------------------------------- floors

int OpenPlain(const std::string& path) {
  // O_TRUNC empties the file on every repeat; the 0666 mode is reduced by the umask.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail("open " + path);
  return fd;
}

// One write() per record of the pre-encoded bytes; `sync`: fdatasync before
// close, as the engine's Close does.
double FloorWrite(const std::string& path, uint32_t n, bool sync) {
  // The floors write the pre-encoded bytes, so the encoding work stays outside the clock.
  Batches b(/*encode=*/true);
  double t0 = Now();
  int fd = OpenPlain(path);
  double setup = Now() - t0;
  double body = b.Run(1, n, [&](uint32_t, uint32_t count, const Row*, const char* bytes) {
    // A short write counts as a failure and is not retried.
    for (uint32_t i = 0; i < count; ++i)
      if (::write(fd, bytes + static_cast<size_t>(i) * kRecordLength, kRecordLength) !=
          static_cast<ssize_t>(kRecordLength))
        Fail("write");
  });
  t0 = Now();
  // fdatasync runs only in the info variant, as the engine's Close does before closing.
  if (sync) fdatasync(fd);
  ::close(fd);
  return setup + body + (Now() - t0);
}

// Takes or releases a one-byte lock without waiting: F_OFD_SETLK fails at once on a conflicting
// lock, and that failure fails the run.
bool OfdLock(int fd, short type, uint64_t offset) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);  // OFD locks need l_pid 0
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Records go at (n - 1) * kRecordLength with no header, so record 3 starts at 2 * kRecordLength;
// each write is wrapped in a lock of byte kLockBase + n.
double FloorLockedWrite(const std::string& path, uint32_t n) {
  Batches b(/*encode=*/true);
  double t0 = Now();
  int fd = OpenPlain(path);
  double setup = Now() - t0;
  double body = b.Run(1, n, [&](uint32_t first, uint32_t count, const Row*, const char* bytes) {
    for (uint32_t i = 0; i < count; ++i) {
      // rec is the absolute 1-based record number, not the index within the batch.
      uint64_t rec = first + i;
      if (!OfdLock(fd, F_WRLCK, kLockBase + rec)) Fail("lock");
      if (::pwrite(fd, bytes + static_cast<size_t>(i) * kRecordLength, kRecordLength,
                   static_cast<off_t>((rec - 1) * kRecordLength)) != static_cast<ssize_t>(kRecordLength))
        Fail("pwrite");
      // The unlock comes after the pwrite, so the record stays locked for the whole write.
      if (!OfdLock(fd, F_UNLCK, kLockBase + rec)) Fail("unlock");
    }
  });
  t0 = Now();
  ::close(fd);
  return setup + body + (Now() - t0);
}

// Sequential read(2) of the whole table in 64 KiB blocks (for reference only).
double FloorRead(const std::string& path, uint64_t* sum) {
  // Folds the last byte of each block into the sum so that the data read is used.
  double t0 = Now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  std::vector<char> buf(65536);
  uint64_t s = 0;
  ssize_t r;
  while ((r = ::read(fd, buf.data(), buf.size())) > 0) s += static_cast<unsigned char>(buf[r - 1]);
  ::close(fd);
  *sum = s;
  return Now() - t0;
}

// True when the engine's records are byte for byte the pre-encoded ones.
bool SameRecords(const std::string& table, const std::string& plain, uint32_t n) {
  // Checks the record length and count through the engine first; only if both match are the raw
  // bytes compared.
  std::unique_ptr<st::Table> t = OpenTable(table, /*shared=*/false);
  uint64_t header = t->header_length();
  bool ok = t->record_length() == kRecordLength && t->RecCount() == n;
  t->Close();
  if (!ok) return false;
  FILE* a = std::fopen(table.c_str(), "rb");
  FILE* b = std::fopen(plain.c_str(), "rb");
  // The table's records start after header_length bytes, while the plain file starts with record
  // 1.
  ok = a && b && std::fseek(a, static_cast<long>(header), SEEK_SET) == 0;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  // Compares 64 KiB at a time and stops at the first short read or difference; bytes after the n
  // records are not looked at.
  for (uint64_t left = static_cast<uint64_t>(n) * kRecordLength; ok && left > 0;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, ba.size()));
    ok = std::fread(ba.data(), 1, want, a) == want && std::fread(bb.data(), 1, want, b) == want &&
         std::memcmp(ba.data(), bb.data(), want) == 0;
    left -= want;
  }
  if (a) std::fclose(a);
  if (b) std::fclose(b);
  return ok;
}

// ---------------------------------------------------------------- report

struct Result {
  std::string operation;
  // -1 marks a figure that is not measured; Fixed and Summary print it as "-".
  double ours = 0, peer = -1, floor = -1;
};

struct Target {
  std::string what;
  double value, limit;
  bool at_least;
  // at_least picks >= for rates and <= for ratios.
  bool met() const { return at_least ? value >= limit : value <= limit; }
};

// Negative values print as "-", so unmeasured figures show a dash.
std::string Fixed(double v, int dec) {
  if (v < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", dec, v);
  return b;
}

// Prints the total seconds, operations per second and microseconds per operation.
void PrintLine(const char* what, double seconds, uint64_t ops) {
  std::printf("    %-52s %8.3f s  %10.0f /s  %7.3f us each\n", what, seconds,
              static_cast<double>(ops) / seconds, seconds * 1e6 / static_cast<double>(ops));
}

// Prints both sums in hex and flags any difference.
void CheckSum(const char* what, uint64_t ours, uint64_t peer) {
  std::printf("    values read: %s sum %016" PRIx64 " vs %016" PRIx64 " %s\n", what, ours, peer,
              ours == peer ? "(equal)" : "!! DIFFERENT");
}

// ---------------------------------------------------------------- the run

struct Options {
  // Defaults used when a flag is not given.
  uint32_t records = 1000000;
  uint32_t shared_records = 100000;
  uint32_t reads = 200000;
};

class Bench {
 public:
  // dir_ is built from its member initializer before this body runs, so an empty path here means
  // the folder could not be made.
  explicit Bench(const Options& o) : opt_(o) {
    if (dir_.path().empty()) Fail("cannot make a temporary folder");
    table_ = dir_.File("ZaduzIzn.dbf");
    plain_ = dir_.File("floor.bin");
    db_ = dir_.File("peer.sqlite");
  }

  // The order matters: Scan and Random read table_ and db_ as AppendExclusive's last repeat left
  // them; AppendShared works on files of its own.
  void Run() {
    std::printf("storage_bench: %u records (exclusive), %u records (shared), %u random reads\n",
                opt_.records, opt_.shared_records, opt_.reads);
    std::printf("  folder %s; SQLite %s; best of %d runs, contenders interleaved\n",
                dir_.path().c_str(), sqlite3_libversion(), kRepeats);
    AppendExclusive();
    AppendShared();
    Scan();
    Random();
    Summary();
  }

 private:
  void AppendExclusive();
  void AppendShared();
  void Scan();
  void Random();
  void Summary();

  Options opt_;
  TempDir dir_{"tornel-storagebench"};
  std::string table_, plain_, db_;
  std::vector<Result> results_;
  std::vector<Target> targets_;
};

// After the loop, table_, db_ and plain_ hold the last repeat's output; both floors write the same
// bytes to plain_, so SameRecords can compare against it.
void Bench::AppendExclusive() {
  uint32_t n = opt_.records;
  std::printf("\n(a) append %u records to an exclusively opened table (open..close)\n", n);
  std::string db_mode;
  Best ours, peer, floor, floor_sync;
  for (int rep = 0; rep < kRepeats; ++rep) {
    ours.Take(EngineAppendExclusive(table_, n));
    peer.Take(SqliteAppendOneTransaction(db_, n));
    floor.Take(FloorWrite(plain_, n, /*sync=*/false));
    floor_sync.Take(FloorWrite(plain_, n, /*sync=*/true));
  }
  {
    // Opens the finished database again just to read its settings; the scope closes it before the
    // next step.
    Db db(db_);
    db_mode = "journal_mode=" + db.Pragma("PRAGMA journal_mode") +
              ", synchronous=" + db.Pragma("PRAGMA synchronous") + " (2 = FULL)";
  }
  PrintLine("tornel Append + 17 PutValue, Close", ours.t, n);
  PrintLine("SQLite INSERT, one transaction", peer.t, n);
  std::printf("      SQLite %s, dates INTEGER day numbers\n", db_mode.c_str());
  PrintLine("floor: write() per record, close", floor.t, n);
  PrintLine("info: floor + fdatasync before close", floor_sync.t, n);
  std::printf("    table %.1f MiB, SQLite %.1f MiB\n",
              static_cast<double>(std::filesystem::file_size(table_)) / (1 << 20),
              static_cast<double>(std::filesystem::file_size(db_)) / (1 << 20));
  // Confirms that the timed floor wrote what the engine stores, so the two figures compare like
  // with like.
  bool same = SameRecords(table_, plain_, n);
  std::printf("    engine's records identical to the pre-encoded bytes: %s\n", same ? "yes" : "!! NO");
  results_.push_back({"(a) append, exclusive", ours.t, peer.t, floor.t});
  // A ratio at or below 0.5 means the engine took at most half of SQLite's time.
  targets_.push_back({"(a) ours / SQLite", ours.t / peer.t, 0.5, false});
  targets_.push_back({"(a) ours / write floor", ours.t / floor.t, 2.0, false});
}

void Bench::AppendShared() {
  uint32_t n = opt_.shared_records;
  // Separate files keep table_ and db_ unchanged for Scan and Random.
  std::string table = dir_.File("Shared.dbf"), plain = dir_.File("floor-shared.bin"),
              db = dir_.File("peer-wal.sqlite");
  std::printf("\n(b) append %u records to a shared table, each under its own lock (open..close)\n", n);
  Best ours, peer, floor;
  for (int rep = 0; rep < kRepeats; ++rep) {
    ours.Take(EngineAppendShared(table, n));
    peer.Take(SqliteAppendAutocommitWal(db, n));
    floor.Take(FloorLockedWrite(plain, n));
  }
  PrintLine("tornel Append + 17 PutValue + Unlock, Close", ours.t, n);
  PrintLine("SQLite INSERT per transaction", peer.t, n);
  std::printf("      SQLite journal_mode=WAL, synchronous=NORMAL, autocommit\n");
  PrintLine("floor: OFD lock + pwrite + unlock", floor.t, n);
  results_.push_back({"(b) append, shared, locked", ours.t, peer.t, floor.t});
  targets_.push_back({"(b) ours / lock+write+unlock floor", ours.t / floor.t, 3.0, false});
  // These files are not needed after this step.
  std::remove(table.c_str());
  std::remove(plain.c_str());
  RemoveDb(db);
}

void Bench::Scan() {
  std::printf("\n(c) sequential read of all 17 fields of every record (open..close)\n");
  Best excl, shared, peer, floor;
  // Each repeat overwrites the sums and counts; the last repeat's values are the ones checked.
  uint64_t sum_excl = 0, sum_shared = 0, sum_peer = 0, rows_excl = 0, rows_shared = 0, rows_peer = 0;
  uint64_t sink = 0;
  for (int rep = 0; rep < kRepeats; ++rep) {
    excl.Take(EngineScan(table_, /*shared=*/false, &sum_excl, &rows_excl));
    shared.Take(EngineScan(table_, /*shared=*/true, &sum_shared, &rows_shared));
    peer.Take(SqliteScan(db_, &sum_peer, &rows_peer));
    // Reads the engine's table file, header included, as a reference point.
    floor.Take(FloorRead(table_, &sink));
  }
  PrintLine("tornel GoTo(1), GetValue x17, Skip(1) - exclusive", excl.t, rows_excl);
  PrintLine("tornel same, opened shared", shared.t, rows_shared);
  PrintLine("SQLite SELECT * FROM t, sqlite3_column_*", peer.t, rows_peer);
  PrintLine("info: read() of the table file, 64 KiB blocks", floor.t, rows_excl);
  // Every contender must see exactly opt_.records rows.
  if (rows_excl != opt_.records || rows_shared != opt_.records || rows_peer != opt_.records)
    std::printf("    !! rows read: %" PRIu64 ", %" PRIu64 ", %" PRIu64 "\n", rows_excl, rows_shared, rows_peer);
  CheckSum("exclusive/SQLite", sum_excl, sum_peer);
  CheckSum("shared/SQLite", sum_shared, sum_peer);
  results_.push_back({"(c) sequential read, exclusive", excl.t, peer.t, -1});
  results_.push_back({"(c) sequential read, shared", shared.t, peer.t, -1});
  targets_.push_back({"(c) exclusive: ours / SQLite", excl.t / peer.t, 0.5, false});
  targets_.push_back({"(c) shared: ours / SQLite", shared.t / peer.t, 0.5, false});
  // Reads sink, so the floor's sum counts as used.
  if (sink == 42) std::printf(" ");
}

void Bench::Random() {
  uint32_t n = opt_.reads;
  std::printf("\n(d) %u random GoTo + read of all 17 fields (open..close)\n", n);
  std::vector<uint32_t> recnos(n);
  // A seed distinct from the row seed; recnos is made once and shared by all contenders and
  // repeats.
  Rng rng(kSeed + 1);
  // 1 + rng.Below(...) makes the numbers 1-based, as GoTo and rowid are.
  for (uint32_t& r : recnos) r = 1 + rng.Below(opt_.records);
  Best excl, shared, peer;
  uint64_t sum_excl = 0, sum_shared = 0, sum_peer = 0;
  for (int rep = 0; rep < kRepeats; ++rep) {
    excl.Take(EngineRandom(table_, /*shared=*/false, recnos, &sum_excl));
    shared.Take(EngineRandom(table_, /*shared=*/true, recnos, &sum_shared));
    peer.Take(SqliteRandom(db_, recnos, &sum_peer));
  }
  PrintLine("tornel GoTo(n) + GetValue x17 - exclusive", excl.t, n);
  PrintLine("tornel same, opened shared", shared.t, n);
  PrintLine("SQLite SELECT * FROM t WHERE rowid=?", peer.t, n);
  CheckSum("exclusive/SQLite", sum_excl, sum_peer);
  CheckSum("shared/SQLite", sum_shared, sum_peer);
  results_.push_back({"(d) random reads, exclusive", excl.t, peer.t, -1});
  results_.push_back({"(d) random reads, shared", shared.t, peer.t, -1});
  // A rate target: n reads divided by the best time must reach 200,000 per second.
  targets_.push_back({"(d) exclusive: reads per second", n / excl.t, 200000, true});
  targets_.push_back({"(d) shared: reads per second", n / shared.t, 200000, true});
}

void Bench::Summary() {
  std::printf("\n%-32s %9s %9s %9s %10s %10s\n", "operation", "ours (s)", "peer (s)", "floor (s)",
              "ours/peer", "ours/floor");
  for (const Result& r : results_) {
    // A ratio is printed only when its denominator was measured; otherwise a dash is printed.
    std::printf("%-32s %9s %9s %9s %10s %10s\n", r.operation.c_str(), Fixed(r.ours, 3).c_str(),
                Fixed(r.peer, 3).c_str(), Fixed(r.floor, 3).c_str(),
                r.peer > 0 ? Fixed(r.ours / r.peer, 2).c_str() : "-",
                r.floor > 0 ? Fixed(r.ours / r.floor, 2).c_str() : "-");
  }
  std::printf("\ntargets\n");
  int met = 0;
  for (const Target& t : targets_) {
    // met() adds 1 or 0 to the count.
    met += t.met();
    // Rates print with no decimals, ratios with two.
    int dec = t.at_least ? 0 : 2;
    std::printf("  %-38s %10.*f  %s %-8.*f %s\n", t.what.c_str(), dec, t.value, t.at_least ? ">=" : "<=",
                dec, t.limit, t.met() ? "MET" : "NOT MET");
  }
  std::printf("  met %d of %zu\n", met, targets_.size());
  std::printf("\npeak RSS %ld MiB\n", PeakRssMiB());
}

// Each flag takes the following argument as its value; an unknown flag, a missing value, trailing
// characters or a value outside 1..100,000,000 returns false. "--reads 5x" stops at 'x', and an
// empty value parses as 0 and is rejected.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A repeated flag simply overwrites the earlier value.
    uint32_t* out = a == "--records"          ? &o->records
                    : a == "--shared-records" ? &o->shared_records
                    : a == "--reads"          ? &o->reads
                                              : nullptr;
    if (!out || i + 1 >= argc) return false;
    char* end = nullptr;
    long v = std::strtol(argv[++i], &end, 10);
    if (*end || v <= 0 || v > 100000000) return false;
    *out = static_cast<uint32_t>(v);
  }
  return true;
}

}  // namespace

// Exits with 2 on bad arguments, 1 on a thrown failure and 0 after a full run.
int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    std::fprintf(stderr, "usage: storage_bench [--records N] [--shared-records N] [--reads N]\n");
    return 2;
  }
  // Any engine error ends the run: a benchmark has nobody to ask.
  rt::ScopedErrorHandler handler([](rt::Error& e) {
    // The engine's description of the error is printed before the run is aborted.
    std::fprintf(stderr, "engine error: %s\n", rt::DescribeError(e).c_str());
    return rt::ErrorAction::kAbort;
  });
  // Fail in the constructor or in any step lands in the catch below, which ends the run with
  // status 1.
  try {
    Bench b(opt);
    b.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "storage_bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
