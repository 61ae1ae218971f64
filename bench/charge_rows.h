// What the storage benchmarks share: the clock, the seeded generator, a
// temporary folder, and the rows of the charge table ZaduzIzn they all work
// on. Row n of a seed is the same in every run and for every contender.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/date.h"
#include "runtime/value.h"
#include "storage/dbf.h"

namespace tornel::bench {

inline double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline long PeakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

inline uint64_t SplitMix(uint64_t* s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(SplitMix(&s_) % n); }
  bool Percent(uint32_t p) { return Below(100) < p; }

 private:
  uint64_t s_;
};

// A temporary folder under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  explicit TempDir(const char* prefix) {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Best of several runs.
struct Best {
  double t = 1e300;
  void Take(double v) { t = std::min(t, v); }
};

// ---------------------------------------------------------------- the charge table

enum Field {
  kGodina, kMesec, kDatum, kSkupStan, kStanBroj, kStanSlovo, kStanPVID, kUgovBroj, kUgovOznaka,
  kIznos, kPNB, kDatKre, kVreKre, kDatIzm, kVreIzm, kDatDel, kVreDel, kFieldCount
};

inline const std::vector<storage::FieldSpec>& Fields() {
  static const std::vector<storage::FieldSpec> f = {
      {"Godina", "C", 4, 0},    {"Mesec", "C", 2, 0},      {"Datum", "D", 8, 0},
      {"SkupStan", "C", 3, 0},  {"StanBroj", "N", 3, 0},   {"StanSlovo", "C", 3, 0},
      {"StanPVID", "C", 2, 0},  {"UgovBroj", "C", 6, 0},   {"UgovOznaka", "C", 10, 0},
      {"Iznos", "N", 15, 3},    {"PNB", "C", 30, 0},       {"DatKre", "D", 8, 0},
      {"VreKre", "C", 8, 0},    {"DatIzm", "D", 8, 0},     {"VreIzm", "C", 8, 0},
      {"DatDel", "D", 8, 0},    {"VreDel", "C", 8, 0}};
  return f;
}

// Deletion flag plus the fields: 1 + 4+2+8+3+3+3+2+6+10+15+30+8+8+8+8+8+8.
constexpr size_t kRecordLength = 135;

// One charge. Character fields are padded to their width, as stored; a
// charge with a deletion date is a deleted record.
struct Row {
  char godina[4], mesec[2], skupstan[3], stanslovo[3], stanpvid[2], ugovbroj[6], ugovoznaka[10];
  char pnb[30], vrekre[8], vreizm[8], vredel[8];
  int32_t datum, datkre, datizm, datdel;  // day numbers, 0 = empty
  uint32_t stanbroj;
  double iznos;
  bool deleted() const { return datdel != 0; }
};

template <size_t N>
void SetText(char (&dst)[N], const char* src) {
  size_t n = std::min(std::strlen(src), N);
  std::memcpy(dst, src, n);
  std::memset(dst + n, ' ', N - n);
}

inline void SetClock(char (&dst)[8], Rng& r) {
  uint32_t h = 7 + r.Below(12), m = r.Below(60), s = r.Below(60);
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", h, m, s);
  SetText(dst, b);
}

// A contract mark such as "ST-0042".
inline void SetContractMark(char (&dst)[10], Rng& r) {
  static const char* const kPrefix[] = {"ST", "PP", "ug", "Gar", "LOK", "st"};
  const char* prefix = kPrefix[r.Below(6)];
  uint32_t number = r.Below(10000);
  char b[32];
  std::snprintf(b, sizeof b, "%s-%04u", prefix, number);
  SetText(dst, b);
}

// A payment reference such as "042-C-17-X-2016-03".
inline void SetPnb(char (&dst)[30], Rng& r, uint32_t assembly, uint32_t apartment, int year, int month) {
  char entrance = "ABCDEFGH"[r.Below(8)];
  char kind = "ABcdXY"[r.Below(6)];
  char b[64];
  std::snprintf(b, sizeof b, "%03u-%c-%u-%c-%04d-%02d", assembly, entrance, apartment, kind, year, month);
  SetText(dst, b);
}

// Row `n` (1-based) of `seed`.
inline void MakeRow(uint64_t seed, uint32_t n, Row* row) {
  uint64_t s = seed ^ (static_cast<uint64_t>(n) * 0x2545F4914F6CDD1DULL);
  Rng r(SplitMix(&s));
  char b[64];
  int year = 2014 + static_cast<int>(r.Below(5));
  int month = 1 + static_cast<int>(r.Below(12));
  uint32_t assembly = 1 + r.Below(400);
  std::snprintf(b, sizeof b, "%04d", year);
  SetText(row->godina, b);
  std::snprintf(b, sizeof b, "%02d", month);
  SetText(row->mesec, b);
  row->datum = runtime::DateFromYmd(year, month, 1 + static_cast<int>(r.Below(28)));
  std::snprintf(b, sizeof b, "%03u", assembly);
  SetText(row->skupstan, b);
  row->stanbroj = 1 + r.Below(200);
  uint32_t letter = r.Below(100);
  SetText(row->stanslovo, letter < 90 ? "" : letter < 96 ? "A" : letter < 99 ? "B" : "a");
  SetText(row->stanpvid, "00");
  std::snprintf(b, sizeof b, "%06u", assembly * 100 + r.Below(100));
  SetText(row->ugovbroj, b);
  SetContractMark(row->ugovoznaka, r);
  // Thousandths as an integer first, so the double is the nearest to the text.
  row->iznos = static_cast<double>(100000 + r.Below(20000000)) / 1000.0;
  SetPnb(row->pnb, r, assembly, row->stanbroj, year, month);
  row->datkre = row->datum + static_cast<int32_t>(r.Below(5));
  SetClock(row->vrekre, r);
  row->datizm = row->datdel = 0;
  SetText(row->vreizm, "");
  SetText(row->vredel, "");
  if (r.Percent(30)) {
    row->datizm = row->datkre + 1 + static_cast<int32_t>(r.Below(20));
    SetClock(row->vreizm, r);
  }
  if (r.Percent(2)) {
    row->datdel = row->datkre + 1 + static_cast<int32_t>(r.Below(40));
    SetClock(row->vredel, r);
  }
}

// The fields of `row` through the engine's API (the deletion flag is left
// to the caller).
inline void PutRow(storage::Table& t, const Row& r) {
  using runtime::Value;
  auto ch = [](const char* s, size_t n) { return Value::Character(std::string(s, n)); };
  t.PutValue(kGodina, ch(r.godina, 4));
  t.PutValue(kMesec, ch(r.mesec, 2));
  t.PutValue(kDatum, Value::Date(r.datum));
  t.PutValue(kSkupStan, ch(r.skupstan, 3));
  t.PutValue(kStanBroj, Value::Numeric(r.stanbroj, 3, 0));
  t.PutValue(kStanSlovo, ch(r.stanslovo, 3));
  t.PutValue(kStanPVID, ch(r.stanpvid, 2));
  t.PutValue(kUgovBroj, ch(r.ugovbroj, 6));
  t.PutValue(kUgovOznaka, ch(r.ugovoznaka, 10));
  t.PutValue(kIznos, Value::Numeric(r.iznos, 15, 3));
  t.PutValue(kPNB, ch(r.pnb, 30));
  t.PutValue(kDatKre, Value::Date(r.datkre));
  t.PutValue(kVreKre, ch(r.vrekre, 8));
  t.PutValue(kDatIzm, Value::Date(r.datizm));
  t.PutValue(kVreIzm, ch(r.vreizm, 8));
  t.PutValue(kDatDel, Value::Date(r.datdel));
  t.PutValue(kVreDel, ch(r.vredel, 8));
}

}  // namespace tornel::bench
