// Archiving a data folder: our ZIP writer beside `zip -8 -r` on the same
// folder, in the same run.
//
//   zip_bench [--mb N] [--runs N] [--threads N]
//
// The folder (about N MiB, default 200) is generated under $TMPDIR (or
// /tmp) and removed at the end:
//   * table files (.dbf, .dbt, .ntx): fixed-width records of numbers,
//     dates and repeated words, compressible about 4 to 1 — a few large,
//     some medium, many small, in nested folders;
//   * already-compressed files (random bytes): scans (.pdf, .jpg), deflated
//     by both contenders, and earlier archives (.zip), stored by both.
// The file list is collected with the program's folder walk (GETFILES) and
// the entry names are relative to the folder, as the archive of the data
// folder does.
//
// Contenders, interleaved, best of --runs (default 3) each:
//   ours     ZIPCREATE, ZipAddFiles over the whole list, ZIPCLOSE (which
//            also flushes the archive to disk before renaming it);
//   zip      `cd folder && zip -q -8 -r out.zip .` (no flush to disk).
// Info lines: ours with one ZIPADDFILE call per file (how the compression
// of a file overlaps only with itself), ours on one thread, ours without
// the flush. Every archive of ours is checked with `unzip -tq` afterwards
// (not timed). The generated folder is flushed to disk before timing.
//
// Targets: time ours <= zip; size ours <= 1.01 x zip; stretch: time ours
// <= 0.6 x zip (compression spread over the processors).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shared.h"
#include "maintenance/zip.h"

namespace fs = std::filesystem;
using namespace tornel;
using namespace tornel::maintenance;

extern char** environ;

namespace {

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

std::string TableBytes(size_t n, uint64_t seed) {
  static const char* kWords[] = {"Uplata", "Zaduzenje", "Stan", "Ulaz", "Lokal", "Garaza", "Racun",
                                 "Odrzavanje", "Ciscenje", "Lift", "Struja", "Voda"};
  Rng r{seed * 2654435761ULL + 1};
  std::string s;
  s.reserve(n + 200);
  char row[160];
  while (s.size() < n) {
    int len = std::snprintf(row, sizeof row, " %04u%02u%-3u%03u%-3s%-2s%06u%-10s%15.3f%-30s2021%02u%02u%-8s",
                            2018 + r.Below(6), 1 + r.Below(12), r.Below(40), r.Below(300),
                            r.Below(4) ? "" : "A", r.Below(3) ? "01" : "02", r.Below(999999),
                            kWords[r.Below(12)], r.Below(10000000) / 100.0, kWords[r.Below(12)],
                            1 + r.Below(12), 1 + r.Below(28), "12:00:00");
    s.append(row, static_cast<size_t>(len));
  }
  s.resize(n);
  return s;
}

std::string RandomBytes(size_t n, uint64_t seed) {
  Rng r{seed * 0x9E3779B97F4A7C15ULL + 7};
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = r.Next();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The data folder: returns the bytes written.
uint64_t MakeFolder(const fs::path& root, uint64_t target) {
  uint64_t total = 0;
  uint64_t seed = 1;
  auto add = [&](const std::string& rel, std::string bytes) {
    total += bytes.size();
    Write(root / rel, bytes);
  };
  const uint64_t tables = target * 7 / 10;
  // Large tables, then medium, then many small ones with their indexes.
  add("Data/ZaduzIzn.dbf", TableBytes(tables * 35 / 100, seed++));
  add("Data/Uplate.dbf", TableBytes(tables * 15 / 100, seed++));
  add("Data/ZaduzIzn.dbt", TableBytes(tables * 5 / 100, seed++));
  for (int i = 0; total < tables * 80 / 100; ++i)
    add("Data/Arhiva/God" + std::to_string(2010 + i) + ".dbf", TableBytes(3 << 20, seed++));
  for (int i = 0; total < tables; ++i) {
    size_t n = 4096 + static_cast<size_t>(Rng{seed}.Below(120000));
    add("Data/Firme/F" + std::to_string(i / 40) + "/T" + std::to_string(i) + ".dbf", TableBytes(n, seed++));
    add("Data/NTX/T" + std::to_string(i) + ".ntx", TableBytes(n / 4, seed++));
  }
  // Already compressed: scans deflated by both, earlier archives stored.
  for (int i = 0; total < target * 93 / 100; ++i) {
    size_t n = 200000 + static_cast<size_t>(Rng{seed}.Below(3000000));
    add("Dokumenti/Sken" + std::to_string(i) + (i % 2 ? ".pdf" : ".jpg"), RandomBytes(n, seed++));
  }
  for (int i = 0; total < target; ++i)
    add("Backup/Stara" + std::to_string(i) + ".zip", RandomBytes(4 << 20, seed++));
  return total;
}

double Seconds(const std::function<bool()>& f, bool* ok) {
  auto t0 = std::chrono::steady_clock::now();
  *ok = f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int Spawn(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mb = 200;
  int runs = 3, threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string o = argv[i];
    if (o == "--mb") mb = std::strtoull(argv[i + 1], nullptr, 10);
    else if (o == "--runs") runs = std::atoi(argv[i + 1]);
    else if (o == "--threads") threads = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: zip_bench [--mb N] [--runs N] [--threads N]\n");
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tornel-zipbench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl, folder = work / "tornel";

  std::printf("generating %llu MiB ...\n", static_cast<unsigned long long>(mb));
  uint64_t bytes = MakeFolder(folder, mb << 20);
  std::vector<std::string> paths = app::GETFILES(folder.string() + "/");
  std::vector<ZipSource> sources;
  for (const std::string& p : paths) sources.push_back({p, ArchiveName(folder.string(), p)});
  sync();
  std::printf("folder: %zu files, %.1f MiB; %u processors\n\n", sources.size(), bytes / 1048576.0,
              std::thread::hardware_concurrency());

  const std::string ours_zip = (work / "ours.zip").string(), peer_zip = (folder / "out.zip").string();
  auto ours = [&](int t, bool sync, bool batch) {
    return [&, t, sync, batch] {
      ZipWriteOptions o;
      o.threads = t;
      o.sync = sync;
      ZipHandle h = ZIPCREATE(ours_zip, o);
      if (!h) return false;
      bool ok = true;
      if (batch) ok = ZipAddFiles(h, sources).ok();
      else
        for (const ZipSource& s : sources) ok = ZIPADDFILE(h, s.path, s.name) && ok;
      return ZIPCLOSE(h) && ok;
    };
  };
  auto peer = [&] {
    fs::remove(peer_zip);
    return Spawn({"zip", "-q", "-8", "-r", "out.zip", "."}, folder.string()) == 0;
  };

  struct Contender {
    const char* name;
    std::function<bool()> run;
    bool is_ours;
    double best = 1e9;
    uint64_t size = 0;
    bool ok = true;
  };
  std::vector<Contender> c = {
      {"ours", ours(threads, true, true), true},
      {"zip -8 -r", peer, false},
      {"ours, one call per file", ours(threads, true, false), true},
      {"ours, one thread", ours(1, true, true), true},
      {"ours, no flush to disk", ours(threads, false, true), true},
  };
  for (int r = 0; r < runs; ++r) {
    for (Contender& k : c) {
      bool ok = false;
      double s = Seconds(k.run, &ok);
      k.ok = k.ok && ok;
      k.best = std::min(k.best, s);
      const std::string& out = k.is_ours ? ours_zip : peer_zip;
      k.size = fs::exists(out) ? fs::file_size(out) : 0;
      if (k.is_ours && r == 0 && Spawn({"unzip", "-tqq", ours_zip}, work.string()) != 0) k.ok = false;
    }
  }
  fs::remove(peer_zip);

  const Contender& o = c[0];
  const Contender& z = c[1];
  std::printf("%-26s %9s %13s %9s %9s\n", "", "seconds", "bytes", "ratio", "vs zip");
  for (const Contender& k : c)
    std::printf("%-26s %9.2f %13llu %8.3f%% %8.3f%s\n", k.name, k.best, static_cast<unsigned long long>(k.size),
                100.0 * k.size / bytes, k.best / z.best, k.ok ? "" : "  FAILED");
  const double t_ratio = o.best / z.best, s_ratio = static_cast<double>(o.size) / z.size;
  std::printf("\ntime ours / zip  %.3f   target <= 1      %s\n", t_ratio, t_ratio <= 1 ? "MET" : "NOT MET");
  std::printf("size ours / zip  %.4f  target <= 1.01   %s\n", s_ratio, s_ratio <= 1.01 ? "MET" : "NOT MET");
  std::printf("time ours / zip  %.3f   stretch <= 0.6   %s\n", t_ratio, t_ratio <= 0.6 ? "MET" : "NOT MET");
  std::error_code ec;
  fs::remove_all(work, ec);
  return o.ok && z.ok ? 0 : 1;
}
