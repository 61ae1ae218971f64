// Index orders beside SQLite: building the order of ZaduzIzn1.ntx, exact
// seeks, an ordered walk, and single-record key changes in a shared table
// with two open orders. Prints figures and the targets; asserts no time.
//
//   ntx_bench [--records N] [--seeks N] [--changes N] [--check] [--engine-only]
//
// --check verifies both orders after the key changes; --engine-only runs
// only the engine's side of every phase (no SQLite, no std::sort), so that a
// profiler sees nothing else: e.g. valgrind --tool=callgrind
// --collect-atstart=no --toggle-collect='*Bench::Seeks*' ntx_bench --engine-only.
//
// The charge table ZaduzIzn is generated from a seeded PRNG (the same rows
// every run), written once with the engine and loaded into SQLite, whose key
// columns are STORED generated columns computing the same key text.
// Temporary files go to $TMPDIR (or /tmp) and are removed at the end.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <vector>

#include "runtime/date.h"
#include "runtime/error.h"
#include "runtime/value.h"
#include "storage/dbf.h"
#include "storage/ntx.h"
#include "storage/workarea.h"
#include "charge_rows.h"

namespace {

using tornel::runtime::DateFromYmd;
using tornel::runtime::Dtos;
using tornel::runtime::Value;
namespace rt = tornel::runtime;
namespace st = tornel::storage;
using namespace tornel::bench;

constexpr char kKey1[] =
    "Godina+Mesec+SkupStan+strzero(StanBroj,3)+upper(StanSlovo)+StanPVID+UgovBroj+upper(UgovOznaka)";
constexpr char kKey2[] = "upper(PNB)";
// The length Prepare expects from Key1 for every generated record; a record whose key comes out
// shorter or longer makes Prepare throw logic_error instead of silently truncating a Pair.
constexpr size_t kKey1Len = 33;
// Base seed of every generated stream: MakeRow uses it for the rows, Prepare uses kSeed + 1 for
// the seek picks, and Changes uses kSeed + 100 + rep for each run's change list.
constexpr uint64_t kSeed = 0x5A44A1E7'2018'0701ULL;
// Each timed phase runs this many times and reports through Best; the output calls the figure the
// best of these runs.
constexpr int kRepeats = 3;

// Zero-pads to the given width, e.g. Digits(7, 3) gives "007", the same text as printf('%03d') in
// the SQLite key column; a value wider than the width prints in full and would change the key
// length.
std::string Digits(uint32_t v, int width) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*u", width, v);
  return b;
}

// Folds only ASCII a-z and leaves every other byte as it is, which matches SQLite's built-in
// upper() on the generated columns.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// ---------------------------------------------------------------- data

// Record `recno` (1-based) of the generated table: the same every run.
Row Charge(uint32_t recno) {
  // MakeRow derives the row from the seed and the record number alone, so callers regenerate a row
  // whenever they need it instead of keeping the table in memory.
  Row row;
  MakeRow(kSeed, recno, &row);
  return row;
}

std::string Key1(const Row& c) {
  // sizeof makes each field contribute its full fixed width, padding included, so no terminator is
  // expected and every key has the same length.
  auto text = [](const auto& field) { return std::string(field, sizeof field); };
  // The parts follow kKey1's expression term by term, so these bytes equal what the engine and
  // SQLite compute for the same record.
  return text(c.godina) + text(c.mesec) + text(c.skupstan) + Digits(c.stanbroj, 3) + Upper(text(c.stanslovo)) +
         text(c.stanpvid) + text(c.ugovbroj) + Upper(text(c.ugovoznaka));
}

// Returns false as soon as creating, opening or appending fails; the table then holds n records
// numbered 1..n, the same numbers Charge uses.
bool WriteTable(const std::string& path, uint32_t n) {
  if (!st::Table::Create(path, Fields())) return false;
  st::TableOpenOptions opts;
  opts.shared = false;
  std::unique_ptr<st::Table> t = st::Table::Open(path, opts);
  if (!t) return false;
  for (uint32_t r = 1; r <= n; ++r) {
    if (!t->Append()) return false;
    Row row = Charge(r);
    PutRow(*t, row);
    // A deleted record stays in the file under its number, so record numbers keep matching
    // Charge(r) and the SQLite rowid.
    if (row.deleted()) t->Delete();
  }
  t->Close();
  return true;
}

// ---------------------------------------------------------------- SQLite

class Db {
 public:
  explicit Db(const std::string& path) {
    // Any open failure is reported through Fail, which prints SQLite's message and throws.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
  }
  ~Db() { sqlite3_close(db_); }
  sqlite3* get() { return db_; }

  // Prints the failing statement with SQLite's message, frees that message and throws, so callers
  // never check a result.
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), msg ? msg : "?");
      sqlite3_free(msg);
      throw std::runtime_error("sqlite exec");
    }
  }
  // Returns a statement the caller must finalize; a prepare error throws through Fail instead of
  // returning null.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sql.c_str());
    return s;
  }
  void Fail(const char* what) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db_));
    throw std::runtime_error("sqlite");
  }
  // Column 3 of each EXPLAIN QUERY PLAN row is the detail text; the rows are joined with "; " into
  // one printable line.
  std::string Plan(const std::string& sql) {
    sqlite3_stmt* s = Prepare("EXPLAIN QUERY PLAN " + sql);
    std::string plan;
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!plan.empty()) plan += "; ";
      plan += reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
    }
    sqlite3_finalize(s);
    return plan;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The partial index mirrors the engine's FOR !deleted() condition, so both sides index the same
// live records.
constexpr char kSqlIndex1[] = "CREATE INDEX i1 ON t(k) WHERE deleted=0";
// Created only when Changes starts, so the SQLite updates maintain two indexes, as the engine
// maintains two open orders.
constexpr char kSqlIndex2[] = "CREATE INDEX i2 ON t(k2)";

void LoadSqlite(Db& db, uint32_t n) {
  // A negative cache_size is in KiB: -262144 KiB is 256 MiB.
  db.Exec("PRAGMA cache_size=-262144");  // 256 MiB, the engine's sort budget
  // The STORED generated columns k and k2 are computed when a row is inserted or updated and kept
  // in the row, so index builds and lookups read finished key text.
  db.Exec(
      "CREATE TABLE t(godina TEXT, mesec TEXT, datum TEXT, skupstan TEXT, stanbroj INTEGER,"
      " stanslovo TEXT, stanpvid TEXT, ugovbroj TEXT, ugovoznaka TEXT, iznos REAL, pnb TEXT,"
      " datkre TEXT, vrekre TEXT, datizm TEXT, vreizm TEXT, datdel TEXT, vredel TEXT,"
      " deleted INTEGER NOT NULL,"
      " k TEXT GENERATED ALWAYS AS (godina||mesec||skupstan||printf('%03d',stanbroj)||"
      "upper(stanslovo)||stanpvid||ugovbroj||upper(ugovoznaka)) STORED,"
      " k2 TEXT GENERATED ALWAYS AS (upper(pnb)) STORED)");
  // All inserts share one transaction; the load time printed in Run depends on this.
  db.Exec("BEGIN");
  sqlite3_stmt* ins = db.Prepare(
      "INSERT INTO t(rowid,godina,mesec,datum,skupstan,stanbroj,stanslovo,stanpvid,ugovbroj,"
      "ugovoznaka,iznos,pnb,datkre,vrekre,datizm,vreizm,datdel,vredel,deleted)"
      " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  for (uint32_t r = 1; r <= n; ++r) {
    Row c = Charge(r);
    // The date texts are locals of this iteration and are bound with SQLITE_STATIC, which is sound
    // only because the step below runs before they go out of scope.
    std::string d1 = Dtos(c.datum), d2 = Dtos(c.datkre), d3 = Dtos(c.datizm), d4 = Dtos(c.datdel);
    int i = 1;
    // i is the 1-based parameter number; every bind call advances it, so the binding order must
    // follow the INSERT's column list exactly.
    auto bind = [&](const char* s, size_t n) { sqlite3_bind_text(ins, i++, s, static_cast<int>(n), SQLITE_STATIC); };
    // A std::string binds by its size; a fixed char field binds by sizeof, giving its whole padded
    // width.
    auto text = [&](const auto& s) {
      if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::string>)
        bind(s.data(), s.size());
      else
        bind(s, sizeof s);
    };
    // The rowid is set to the engine's record number, so Changes can update by record number on
    // both sides.
    sqlite3_bind_int64(ins, i++, r);
    text(c.godina), text(c.mesec), text(d1), text(c.skupstan);
    sqlite3_bind_int(ins, i++, static_cast<int>(c.stanbroj));
    text(c.stanslovo), text(c.stanpvid), text(c.ugovbroj), text(c.ugovoznaka);
    sqlite3_bind_double(ins, i++, c.iznos);
    text(c.pnb), text(d2), text(c.vrekre), text(d3), text(c.vreizm), text(d4), text(c.vredel);
    sqlite3_bind_int(ins, i++, c.deleted() ? 1 : 0);
    if (sqlite3_step(ins) != SQLITE_DONE) db.Fail("insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  db.Exec("COMMIT");
  // WAL is switched on only after the load; Build and Changes checkpoint it before each timed
  // SQLite step.
  db.Exec("PRAGMA journal_mode=WAL");
  db.Exec("PRAGMA synchronous=NORMAL");
}

// ---------------------------------------------------------------- report

void Line(const char* what, double seconds, uint64_t ops, const char* unit) {
  std::printf("    %-40s %9.3f s", what, seconds);
  // With ops at zero only the seconds are printed; otherwise rate and microseconds per operation,
  // e.g. 200000 seeks in 0.5 s give 400000/s and 2.500 us/op.
  if (ops) std::printf("  %12.0f %s/s  %8.3f us/op", static_cast<double>(ops) / seconds, unit, seconds * 1e6 / static_cast<double>(ops));
  std::printf("\n");
}

// Counted by Target and printed at the end of Run, but only when SQLite ran.
int g_met = 0, g_not_met = 0;

void Target(const char* what, double value, double limit, bool at_least = false) {
  bool met = at_least ? value >= limit : value <= limit;
  (met ? g_met : g_not_met)++;
  std::printf("    target %-42s %10.3f  (limit %s %.3f)  %s\n", what, value, at_least ? ">=" : "<=", limit,
              met ? "MET" : "NOT MET");
}

// ---------------------------------------------------------------- the phases

// The lower bound's plain representation: the key bytes and the record
// number side by side (40 bytes), compared with memcmp, then by number.
struct Pair {
  std::array<char, kKey1Len> key;
  uint32_t recno;
};

struct Options {
  uint32_t records = 1000000;
  uint32_t seeks = 200000;
  uint32_t changes = 100000;
  bool check = false;
  bool engine_only = false;
};

struct Bench {
  Options opt;
  TempDir dir{"tornel-ntxbench"};
  std::string dbf, ntx1, ntx2, sqlite_path;
  // Deleted records are skipped, matching the FOR !deleted() condition of the order built in
  // Build.
  std::vector<Pair> pairs;   // live records' keys, in record order
  // Every entry is taken from pairs, so each seek targets a live key; the same number may be
  // picked more than once.
  std::vector<uint32_t> seek_recnos;
  // Walk checks its own hash of the visited record numbers against this value to confirm the
  // order.
  uint64_t sorted_hash = 0;  // hash of the record numbers in key order

  void Prepare();
  // A null db: the engine's side only. Never inlined, so that a profiler
  // can select one phase by its name.
  [[gnu::noinline]] void Build(st::WorkArea& wa, Db* db);
  [[gnu::noinline]] void Seeks(st::WorkArea& wa, Db* db);
  [[gnu::noinline]] void Walk(st::WorkArea& wa, Db* db);
  [[gnu::noinline]] void SharedNavigation(st::WorkArea& wa);
  [[gnu::noinline]] void Changes(st::WorkArea& wa, Db* db);
  void Shared(Db* db);
  void Run();
};

// memcmp compares bytes as unsigned, and equal keys fall back to record number, so duplicates sort
// by ascending record.
bool PairLess(const Pair& a, const Pair& b) {
  int c = std::memcmp(a.key.data(), b.key.data(), kKey1Len);
  return c != 0 ? c < 0 : a.recno < b.recno;
}

// Xor then multiply makes the result depend on the order of the record numbers, so a walk in a
// different order almost surely gives a different hash.
uint64_t HashStep(uint64_t h, uint32_t recno) { return (h ^ recno) * 0x100000001B3ULL; }

void Bench::Prepare() {
  dbf = dir.File("ZaduzIzn.dbf");
  ntx1 = dir.File("ZaduzIzn1.ntx");
  ntx2 = dir.File("ZaduzIzn2.ntx");
  sqlite_path = dir.File("peer.sqlite");
  std::printf("records %u, temporary folder %s\n", opt.records, dir.path().c_str());
  double t0 = Now();
  if (!WriteTable(dbf, opt.records)) throw std::runtime_error("writing the table");
  double t1 = Now();
  std::printf("  table written with the engine: %.3f s, %.1f MiB\n", t1 - t0,
              static_cast<double>(std::filesystem::file_size(dbf)) / (1 << 20));
  pairs.reserve(opt.records);
  for (uint32_t r = 1; r <= opt.records; ++r) {
    Row c = Charge(r);
    if (c.deleted()) continue;
    Pair p;
    std::string k = Key1(c);
    if (k.size() != kKey1Len) throw std::logic_error("key length");
    std::memcpy(p.key.data(), k.data(), kKey1Len);
    p.recno = r;
    pairs.push_back(p);
  }
  // The sort runs on a copy because pairs must stay in record order for the seek picks below.
  std::vector<Pair> v = pairs;
  std::sort(v.begin(), v.end(), PairLess);
  for (const Pair& p : v) sorted_hash = HashStep(sorted_hash, p.recno);
  Rng rng(kSeed + 1);
  // The empty check avoids asking Below for a choice among zero records when every record is
  // deleted.
  for (uint32_t i = 0; i < opt.seeks && !pairs.empty(); ++i)
    seek_recnos.push_back(pairs[rng.Below(static_cast<uint32_t>(pairs.size()))].recno);
  std::printf("  live records %zu (%u deleted)\n", pairs.size(), opt.records - static_cast<uint32_t>(pairs.size()));
}

void Bench::Build(st::WorkArea& wa, Db* db) {
  std::printf("\n(a) build the order of ZaduzIzn1.ntx: %zu keys of %zu bytes, FOR !deleted()\n", pairs.size(), kKey1Len);
  Best ours, sorted, sqlite;
  for (int rep = 0; rep < kRepeats; ++rep) {
    // The FOR condition is set before every OrdCreate, so each rebuild carries it.
    wa.OrdCondSet(st::OrderCondition{"!deleted()", nullptr, false, false});
    double t0 = Now();
    if (!wa.OrdCreate(ntx1, "", kKey1)) throw std::runtime_error("OrdCreate");
    ours.Take(Now() - t0);
    // With no database only the engine's build is timed, which is what --engine-only relies on.
    if (!db) continue;

    // The copy is made before the clock starts, so only the sort itself is timed.
    std::vector<Pair> v = pairs;
    t0 = Now();
    std::sort(v.begin(), v.end(), PairLess);
    sorted.Take(Now() - t0);

    // Empties the write-ahead log before the clock starts, so each SQLite build begins from the
    // same state.
    db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    t0 = Now();
    db->Exec(kSqlIndex1);
    sqlite.Take(Now() - t0);
    // The last i1 is kept: Seeks can use it and Walk forces it with INDEXED BY.
    if (rep + 1 < kRepeats) db->Exec("DROP INDEX i1");
  }
  Line("tornel WorkArea::OrdCreate", ours.t, pairs.size(), "keys");
  if (db) {
    Line("std::sort of {array<char,33>, u32}", sorted.t, pairs.size(), "keys");
    Line("SQLite CREATE INDEX ... WHERE", sqlite.t, pairs.size(), "keys");
  }
  std::printf("    order file %.1f MiB\n", static_cast<double>(std::filesystem::file_size(ntx1)) / (1 << 20));
  if (!db) return;
  // Ratio of times, e.g. 0.8 s against a 0.5 s sort gives 1.6, which meets the limit of 2.0.
  Target("(a) ours / std::sort", ours.t / sorted.t, 2.0);
  Target("(a) ours / SQLite CREATE INDEX", ours.t / sqlite.t, 0.5);
}

void Bench::Seeks(st::WorkArea& wa, Db* db) {
  std::printf("\n(b) %zu random exact seeks of existing keys\n", seek_recnos.size());
  std::vector<std::string> keys;
  keys.reserve(seek_recnos.size());
  // Keys and Values are built before any timing, so the loops below time lookups only.
  for (uint32_t r : seek_recnos) keys.push_back(Key1(Charge(r)));
  std::vector<Value> values;
  values.reserve(keys.size());
  for (const std::string& k : keys) values.push_back(Value::Character(k));

  // deleted=0 matches the partial index's WHERE, which lets the planner use i1.
  const std::string q = "SELECT rowid FROM t WHERE k=?1 AND deleted=0 LIMIT 1";
  sqlite3_stmt* s = nullptr;
  if (db) {
    std::printf("    SQLite plan: %s\n", db->Plan(q).c_str());
    s = db->Prepare(q);
  }
  Best ours, sqlite;
  uint64_t sum = 0;
  for (int rep = 0; rep < kRepeats; ++rep) {
    uint64_t found = 0;
    double t0 = Now();
    for (const Value& v : values) {
      // soft=false asks for an exact match; the bool result is counted as a hit.
      found += wa.Seek(v, /*soft=*/false, /*last=*/false);
      // Adding each found record number keeps the work observable; sum is tested against 42 below.
      sum += wa.table().RecNo();
    }
    ours.Take(Now() - t0);
    if (found != values.size()) std::printf("    !! ours found %" PRIu64 " of %zu\n", found, values.size());
    if (!db) continue;

    uint64_t sfound = 0;
    t0 = Now();
    for (const std::string& k : keys) {
      sqlite3_bind_text(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
      if (sqlite3_step(s) == SQLITE_ROW) {
        ++sfound;
        sum += static_cast<uint64_t>(sqlite3_column_int64(s, 0));
      }
      sqlite3_reset(s);
    }
    sqlite.Take(Now() - t0);
    if (sfound != keys.size()) std::printf("    !! SQLite found %" PRIu64 " of %zu\n", sfound, keys.size());
  }
  if (sum == 42) std::printf(" ");  // keeps the touched record numbers alive
  Line("tornel WorkArea::Seek (exclusive)", ours.t, values.size(), "seeks");
  if (!db) return;
  sqlite3_finalize(s);
  Line("SQLite prepared point lookup", sqlite.t, keys.size(), "seeks");
  Target("(b) ours / SQLite", ours.t / sqlite.t, 0.6);
}

void Bench::Walk(st::WorkArea& wa, Db* db) {
  std::printf("\n(c) ordered walk of all keys\n");
  // INDEXED BY makes SQLite walk i1 itself rather than choose another plan.
  const std::string q = "SELECT k FROM t INDEXED BY i1 WHERE deleted=0 ORDER BY k";
  sqlite3_stmt* s = nullptr;
  if (db) {
    std::printf("    SQLite plan: %s\n", db->Plan(q).c_str());
    s = db->Prepare(q);
  }
  Best ours, sqlite;
  uint64_t bytes = 0;
  for (int rep = 0; rep < kRepeats; ++rep) {
    uint64_t n = 0, h = 0;
    double t0 = Now();
    wa.GoTop();
    while (!wa.table().Eof()) {
      // Record numbers are hashed in visiting order and compared with sorted_hash after the loop.
      h = HashStep(h, wa.table().RecNo());
      ++n;
      wa.Skip(1);
    }
    ours.Take(Now() - t0);
    if (n != pairs.size() || h != sorted_hash)
      std::printf("    !! ours walked %" PRIu64 " keys; %s the sorted order\n", n,
                  h == sorted_hash ? "matches" : "DIFFERS FROM");
    if (!db) continue;

    uint64_t sn = 0;
    t0 = Now();
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* k = sqlite3_column_text(s, 0);
      // Reading k[0] makes SQLite hand over the key text rather than just stepping.
      bytes += static_cast<uint64_t>(sqlite3_column_bytes(s, 0)) + k[0];
      ++sn;
    }
    // Reset lets the next repetition run the same statement from the start.
    sqlite3_reset(s);
    sqlite.Take(Now() - t0);
    if (sn != pairs.size()) std::printf("    !! SQLite walked %" PRIu64 " rows\n", sn);
  }
  if (bytes == 42) std::printf(" ");
  Line("tornel GoTop + Skip(1) (exclusive)", ours.t, pairs.size(), "keys");
  if (!db) return;
  sqlite3_finalize(s);
  Line("SQLite ordered index scan", sqlite.t, pairs.size(), "keys");
  Target("(c) ours / SQLite", ours.t / sqlite.t, 0.5);
}

// One key change: the record, the field and its new value.
struct Change {
  uint32_t recno;
  int field;
  std::string value;
};

// Even entries change UgovOznaka (in the first order's key), odd entries PNB (the second order's);
// record numbers may repeat and may name deleted records.
std::vector<Change> MakeChanges(uint32_t n, uint32_t records, uint64_t seed) {
  Rng r(seed);
  std::vector<Change> v;
  v.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t recno = 1 + r.Below(records);
    if (i % 2 == 0) {
      char mark[10];
      SetContractMark(mark, r);
      v.push_back({recno, kUgovOznaka, std::string(mark, sizeof mark)});
    } else {
      int year = 2014 + static_cast<int>(r.Below(5));
      uint32_t assembly = 1 + r.Below(400), apartment = 1 + r.Below(200);
      int month = 1 + static_cast<int>(r.Below(12));
      char pnb[30];
      SetPnb(pnb, r, assembly, apartment, year, month);
      v.push_back({recno, kPNB, std::string(pnb, sizeof pnb)});
    }
  }
  return v;
}

// The navigation of (b) and (c) once more in the shared open, for information.
void Bench::SharedNavigation(st::WorkArea& wa) {
  std::vector<Value> values;
  values.reserve(seek_recnos.size());
  // The same seek keys as in Seeks, rebuilt before the clock starts.
  for (uint32_t r : seek_recnos) values.push_back(Value::Character(Key1(Charge(r))));
  double t0 = Now();
  uint64_t found = 0;
  for (const Value& v : values) found += wa.Seek(v, false, false);
  double seeks = Now() - t0;
  t0 = Now();
  uint64_t n = 0;
  for (wa.GoTop(); !wa.table().Eof(); wa.Skip(1)) ++n;
  double walk = Now() - t0;
  Line("info: tornel Seek (shared, one run)", seeks, values.size(), "seeks");
  Line("info: tornel walk (shared, one run)", walk, n, "keys");
  if (found != values.size()) std::printf("    !! shared seeks found %" PRIu64 "\n", found);
}

void Bench::Changes(st::WorkArea& wa, Db* db) {
  st::Table& t = wa.table();
  // Index 0 updates ugovoznaka and index 1 pnb; Changes picks one with c.field == kPNB.
  sqlite3_stmt* upd[2] = {};
  if (db) {
    db->Exec(kSqlIndex2);
    upd[0] = db->Prepare("UPDATE t SET ugovoznaka=?1 WHERE rowid=?2");
    upd[1] = db->Prepare("UPDATE t SET pnb=?1 WHERE rowid=?2");
  }
  Best ours, sqlite;
  for (int rep = 0; rep < kRepeats; ++rep) {
    // Each repetition draws a new list from its own seed, and within a repetition SQLite applies
    // the same list.
    std::vector<Change> ch = MakeChanges(opt.changes, opt.records, kSeed + 100 + static_cast<uint64_t>(rep));
    std::vector<Value> values;
    values.reserve(ch.size());
    for (const Change& c : ch) values.push_back(Value::Character(c.value));
    uint64_t refused = 0;
    double t0 = Now();
    for (size_t i = 0; i < ch.size(); ++i) {
      wa.GoTo(ch[i].recno);
      // A refused lock skips that change and is counted; it is reported after the run.
      if (!t.LockRecord(std::nullopt)) {
        ++refused;
        continue;
      }
      // Writing a key field is the change the two open orders must follow; --check verifies them
      // afterwards.
      t.PutValue(ch[i].field, values[i]);
      t.Unlock();
    }
    ours.Take(Now() - t0);
    if (refused) std::printf("    !! %" PRIu64 " record locks refused\n", refused);
    if (!db) continue;

    db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    t0 = Now();
    for (const Change& c : ch) {
      // The bool converts to 0 or 1 and selects the matching UPDATE.
      sqlite3_stmt* s = upd[c.field == kPNB];
      sqlite3_bind_text(s, 1, c.value.data(), static_cast<int>(c.value.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s, 2, c.recno);
      if (sqlite3_step(s) != SQLITE_DONE) db->Fail("update");
      sqlite3_reset(s);
    }
    sqlite.Take(Now() - t0);
  }
  Line("tornel GoTo+LockRecord+PutValue+Unlock", ours.t, opt.changes, "changes");
  if (!db) return;
  for (sqlite3_stmt* s : upd) sqlite3_finalize(s);
  // No BEGIN is issued, so each UPDATE commits as its own transaction.
  Line("SQLite UPDATE, one per transaction", sqlite.t, opt.changes, "changes");
  std::printf("    ours / SQLite time: %.3f\n", ours.t / sqlite.t);
  // A rate target, e.g. 100000 changes in 0.8 s is 125000 per second, which meets the 100000
  // floor.
  Target("(d) ours key changes per second", opt.changes / ours.t, 100000, /*at_least=*/true);
}

void Bench::Shared(Db* db) {
  std::printf("\n(d) %u single-record key changes, shared table, orders ZaduzIzn1 and ZaduzIzn2 (%s)\n",
              opt.changes, kKey2);
  std::printf("    (changes alternate UgovOznaka, in the first order's key, and PNB, the second's)\n");
  st::Workspace ws;
  // This shared open comes after Run's exclusive workspace is closed, and needs ZaduzIzn2.ntx,
  // which Run builds last in that block.
  if (!ws.UseArea(true, "", dbf, "ZADUZIZN", /*shared=*/true)) throw std::runtime_error("shared open");
  st::WorkArea& wa = *ws.current();
  if (!wa.OrdListAdd(ntx1) || !wa.OrdListAdd(ntx2)) throw std::runtime_error("OrdListAdd");
  SharedNavigation(wa);
  Changes(wa, db);
  if (opt.check) {
    for (auto& o : wa.orders()) {
      std::vector<std::string> faults;
      bool ok = o->Check(&faults);
      std::printf("    check %s: %s (%zu faults)\n", o->name().c_str(), ok ? "sound" : "FAULTS", faults.size());
      // At most five fault texts are printed per order; the count shows the total.
      for (size_t i = 0; i < faults.size() && i < 5; ++i) std::printf("      %s\n", faults[i].c_str());
    }
  }
  ws.CloseAll();
}

void Bench::Run() {
  // An empty path means TempDir could not make its folder.
  if (dir.path().empty()) throw std::runtime_error("cannot make a temporary folder");
  Prepare();
  std::unique_ptr<Db> db;
  if (!opt.engine_only) {
    db = std::make_unique<Db>(sqlite_path);
    double t0 = Now();
    LoadSqlite(*db, opt.records);
    std::printf("  rows loaded into SQLite (one transaction): %.3f s, %.1f MiB; SQLite %s, WAL, synchronous=NORMAL,"
                " cache 256 MiB\n",
                Now() - t0, static_cast<double>(std::filesystem::file_size(sqlite_path)) / (1 << 20),
                sqlite3_libversion());
  }
  std::printf("  timings are the best of %d runs\n", kRepeats);
  {
    st::Workspace ws;
    if (!ws.UseArea(true, "", dbf, "ZADUZIZN", /*shared=*/false)) throw std::runtime_error("exclusive open");
    st::WorkArea& wa = *ws.current();
    Build(wa, db.get());
    Seeks(wa, db.get());
    Walk(wa, db.get());
    double t0 = Now();
    // The second order is built here, untimed against SQLite, so that Shared can attach it.
    if (!wa.OrdCreate(ntx2, "", kKey2)) throw std::runtime_error("OrdCreate 2");
    std::printf("\n  (order of ZaduzIzn2.ntx, key %s, built in %.3f s)\n", kKey2, Now() - t0);
    ws.CloseAll();
  }
  Shared(db.get());
  std::printf("\npeak RSS %ld MiB", PeakRssMiB());
  if (db) std::printf("; targets met %d, not met %d", g_met, g_not_met);
  std::printf("\n");
}

// Returns false on an unknown flag, a missing number or a value that is not positive; text strtol
// cannot read gives 0 and is rejected.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto number = [&](uint32_t* out) {
      if (i + 1 >= argc) return false;
      long v = std::strtol(argv[++i], nullptr, 10);
      if (v <= 0) return false;
      *out = static_cast<uint32_t>(v);
      return true;
    };
    if (a == "--records") {
      if (!number(&o->records)) return false;
    } else if (a == "--seeks") {
      if (!number(&o->seeks)) return false;
    } else if (a == "--changes") {
      if (!number(&o->changes)) return false;
    } else if (a == "--check") {
      o->check = true;
    } else if (a == "--engine-only") {
      o->engine_only = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    std::fprintf(stderr, "usage: ntx_bench [--records N] [--seeks N] [--changes N] [--check] [--engine-only]\n");
    return 2;
  }
  // Any engine error ends the run: a benchmark has nobody to ask.
  rt::ScopedErrorHandler handler([](rt::Error& e) {
    std::fprintf(stderr, "engine error: %s\n", rt::DescribeError(e).c_str());
    // Returning kAbort ends the run at the first engine error instead of retrying.
    return rt::ErrorAction::kAbort;
  });
  try {
    Bench b;
    b.opt = opt;
    b.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ntx_bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
