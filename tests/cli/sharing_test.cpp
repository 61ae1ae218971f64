// tornel-db beside other programs: pack and zap refused while the table is
// open elsewhere, dump and shared append working meanwhile, and two copies
// appending to one table at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "storage/dbf.h"
#include "tests/cli/cli_test_util.h"

namespace tornel::cli::test {
namespace {

using storage::Table;
using storage::TableOpenOptions;

std::string InUse(const std::string& dbf, const std::string& command) {
  return dbf + ": the table is in use by another program (sharing violation); " + command + " needs it alone";
}

// Record count of the table file, from its size.
uint32_t RecordsInFile(const std::string& dbf) {
  std::string b = ReadBytes(dbf);
  if (b.size() < 12) return 0;
  return static_cast<uint32_t>((b.size() - Le16(b, 8)) / Le16(b, 10));
}

// Two copies of `append TABLE --shared ...` at once. Both start and wait
// for their input, which is then fed to them in alternating pieces of about
// 4 KB (whole rows), so that they run side by side however slowly the
// programs start.
std::pair<RunResult, RunResult> AppendAtOnce(const std::vector<std::string>& args, const std::string& csv_a,
                                             const std::string& csv_b) {
  Tool a(args), b(args);
  size_t pos[2] = {0, 0};
  const std::string* csv[2] = {&csv_a, &csv_b};
  Tool* tool[2] = {&a, &b};
  while (pos[0] < csv_a.size() || pos[1] < csv_b.size()) {
    for (int i = 0; i < 2; ++i) {
      size_t end = std::min(csv[i]->size(), pos[i] + 4096);
      end = csv[i]->find('\n', end);
      end = end == std::string::npos ? csv[i]->size() : end + 1;
      tool[i]->Write(std::string_view(*csv[i]).substr(pos[i], end - pos[i]));
      pos[i] = end;
    }
  }
  RunResult ra = a.Finish();
  return {ra, b.Finish()};
}

// Creates t.dbf with one live and one deleted record.
std::string TableWithADeletedRecord(const TempDir& dir) {
  std::string dbf = dir.File("t.dbf");
  EXPECT_EQ(RunTool({"create", dbf, "IME:C:10", "NAPOMENA:M"}).status, 0);
  EXPECT_EQ(RunTool({"append", dbf}, "ime,_deleted,napomena\nAna,F,prva\nBora,T,druga\n").status, 0);
  return dbf;
}

void ExpectRefusedAlone(const std::string& dbf, const std::string& before) {
  for (const char* command : {"pack", "zap"}) {
    SCOPED_TRACE(command);
    RunResult r = RunTool({command, dbf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tornel-db: " + InUse(dbf, command) + "\n");
  }
  RunResult r = RunTool({"append", dbf}, "ime\nCeca\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(InUse(dbf, "append without --shared")), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(dbf), before) << "a refused command changed the table";
}

TEST(SharingTest, PackAndZapRefusedWhileThisProcessHasTheTableOpen) {
  TempDir dir;
  std::string dbf = TableWithADeletedRecord(dir);
  runtime::ScopedErrorHandler abort_all(nullptr);
  {
    TableOpenOptions shared;
    std::unique_ptr<Table> held = Table::Open(dbf, shared);
    ASSERT_TRUE(held);
    ExpectRefusedAlone(dbf, ReadBytes(dbf));

    // Sharing programs get on meanwhile.
    RunResult d = RunTool({"dump", dbf, "--deleted"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(ParseCsv(d.out).size(), 3u);
    RunResult a = RunTool({"append", dbf, "--shared"}, "ime\nCeca\n");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(held->RecCount(), 3u);
  }
  RunResult p = RunTool({"pack", dbf});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, dbf + ": packed, 2 records kept, 1 deleted record removed\n");
}

TEST(SharingTest, DumpRefusedWhileThisProcessHasTheTableAlone) {
  TempDir dir;
  std::string dbf = TableWithADeletedRecord(dir);
  runtime::ScopedErrorHandler abort_all(nullptr);
  TableOpenOptions alone;
  alone.shared = false;
  std::unique_ptr<Table> held = Table::Open(dbf, alone);
  ASSERT_TRUE(held);
  for (const char* command : {"dump", "info"}) {
    RunResult r = RunTool({command, dbf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tornel-db: " + dbf + ": another program has the table open alone (sharing violation)\n");
  }
}

TEST(SharingTest, PackAndZapRefusedWhileAnotherToolAppends) {
  TempDir dir;
  std::string dbf = TableWithADeletedRecord(dir);
  // An append fed slowly through a pipe keeps the table open between rows.
  Tool slow({"append", dbf, "--shared"});
  slow.Write("ime,napomena\nCeca,treća\n");
  // The record is whole once its text is in the file: it is written in one
  // piece after its memo.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadBytes(dbf).find("Ceca") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(RecordsInFile(dbf), 3u) << "the slow append did not get on";

  ExpectRefusedAlone(dbf, ReadBytes(dbf));
  RunResult d = RunTool({"dump", dbf});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "_recno,_deleted,IME,NAPOMENA\r\n1,F,Ana,prva\r\n3,F,Ceca,treća\r\n");

  slow.Write("Dragan,četvrta\n");
  RunResult a = slow.Finish();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, dbf + ": 2 records appended\n");
  RunResult p = RunTool({"pack", dbf});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(RunTool({"dump", dbf}).out,
            "_recno,_deleted,IME,NAPOMENA\r\n1,F,Ana,prva\r\n2,F,Ceca,treća\r\n3,F,Dragan,četvrta\r\n");
}

// A program that holds the lock of the record after the last one (a lock
// taken at the end of the table) keeps a shared append waiting; the append
// goes on once it is released, and gives up with a plain message when it
// is not released for seconds.
TEST(SharingTest, SharedAppendWaitsForTheNewRecordsLock) {
  TempDir dir;
  std::string dbf = TableWithADeletedRecord(dir);
  runtime::ScopedErrorHandler abort_all(nullptr);
  TableOpenOptions shared;
  std::unique_ptr<Table> held = Table::Open(dbf, shared);
  ASSERT_TRUE(held);
  held->GoTo(3);  // the phantom record after record 2
  ASSERT_TRUE(held->LockRecord(std::nullopt));

  RunResult r = RunTool({"append", dbf, "--shared"}, "ime\nCeca\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tornel-db: " + dbf +
                       ": cannot lock a new record for appending (another program holds its lock); nothing "
                       "appended to " + dbf + "\n");
  EXPECT_EQ(RecordsInFile(dbf), 2u);

  Tool waiting({"append", dbf, "--shared"});
  waiting.Write("ime\nCeca\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(RecordsInFile(dbf), 2u);
  held->Unlock();
  r = waiting.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RecordsInFile(dbf), 3u);
}

// Two copies of the tool append 5,000 records each to one table at once.
// Afterwards every record is there once, whole, under consecutive record
// numbers, and the header counts them all.
TEST(SharingTest, TwoProcessesAppendToOneTableAtOnce) {
  constexpr int kEach = 5000;
  TempDir dir;
  std::string dbf = dir.File("t.dbf");
  ASSERT_EQ(RunTool({"create", dbf, "SRC:C:1", "N:N:6", "IME:C:20", "NAPOMENA:M"}).status, 0);
  auto name = [](char src, int n) { return std::string(1, src) + " Đurić-" + std::to_string(n); };
  auto memo = [](char src, int n) { return "memo " + std::string(1, src) + " " + std::to_string(n * 7) + " čćž"; };
  std::string csv[2];
  for (char src : {'A', 'B'}) {
    std::string& c = csv[src - 'A'];
    c = "src,n,ime,napomena\n";
    for (int n = 1; n <= kEach; ++n)
      c += std::string(1, src) + "," + std::to_string(n) + "," + name(src, n) + "," + memo(src, n) + "\n";
  }

  auto [ra, rb] = AppendAtOnce({"append", dbf, "--shared"}, csv[0], csv[1]);
  ASSERT_EQ(ra.status, 0) << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.err;
  EXPECT_EQ(ra.out, dbf + ": 5000 records appended\n");
  EXPECT_EQ(rb.out, dbf + ": 5000 records appended\n");

  std::string bytes = ReadBytes(dbf);
  const uint32_t header = Le16(bytes, 8), record = Le16(bytes, 10);
  EXPECT_EQ(Le32(bytes, 4), 2u * kEach) << "header record count";
  EXPECT_EQ(bytes.size(), header + 2u * kEach * record + 1);
  EXPECT_EQ(bytes.back(), '\x1A');

  RunResult d = RunTool({"dump", dbf, "--deleted"});
  ASSERT_EQ(d.status, 0) << d.err;
  std::vector<std::vector<std::string>> rows = ParseCsv(d.out);
  ASSERT_EQ(rows.size(), 1u + 2 * kEach);
  std::map<std::pair<char, int>, int> seen;
  int switches = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& r = rows[i];
    ASSERT_EQ(r.size(), 6u) << "record " << i;
    ASSERT_EQ(r[0], std::to_string(i)) << "record numbers are not consecutive";
    EXPECT_EQ(r[1], "F");
    ASSERT_TRUE(r[2] == "A" || r[2] == "B") << "record " << i << " lost its source";
    char src = r[2][0];
    int n = std::stoi(r[3]);
    EXPECT_EQ(r[4], name(src, n)) << "record " << i;
    EXPECT_EQ(r[5], memo(src, n)) << "record " << i;
    ++seen[{src, n}];
    if (i > 1 && rows[i - 1][2] != r[2]) ++switches;
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key.first << key.second;
  // Records of one source keep their order among themselves.
  int last[2] = {0, 0};
  for (size_t i = 1; i < rows.size(); ++i) {
    int& l = last[rows[i][2] == "B"];
    EXPECT_EQ(std::stoi(rows[i][3]), l + 1) << "record " << i;
    l = std::stoi(rows[i][3]);
  }
  EXPECT_GT(switches, 1) << "the two appends did not overlap; nothing was tested";
}

// Two copies of the tool append 3,000 records each to one table at once,
// both keeping its order up to date under the order's lock. Afterwards the
// order is sound and holds every record exactly once.
TEST(SharingTest, TwoProcessesAppendWithOneOrderAtOnce) {
  constexpr int kEach = 3000;
  std::string csv[2];
  for (char src : {'A', 'B'}) {
    std::string& c = csv[src - 'A'];
    c = "src,n,ime\n";
    // The names of the two sources interleave in key order, so that both
    // insert into the same pages.
    for (int n = 1; n <= kEach; ++n)
      c += std::string(1, src) + "," + std::to_string(n) + ",Đurić " + std::to_string(n % 97) + src + "\n";
  }

  // Each copy's input fits in a pipe, so on a busy machine the scheduler
  // may let one copy finish before the other starts; such a run tests
  // nothing and is made again (rarely more than once).
  int switches = 0;
  for (int run = 0; run < 5 && switches <= 1; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    TempDir dir;
    std::string dbf = dir.File("t.dbf"), ntx = dir.File("t.ntx");
    ASSERT_EQ(RunTool({"create", dbf, "SRC:C:1", "N:N:6", "IME:C:20"}).status, 0);
    ASSERT_EQ(RunTool({"index", dbf, ntx, "upper(IME)+str(N,6)"}).status, 0);

    auto [ra, rb] = AppendAtOnce({"append", dbf, "--shared", "--order", ntx}, csv[0], csv[1]);
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;

    RunResult check = RunTool({"check", dbf, ntx});
    EXPECT_EQ(check.status, 0) << check.out.substr(0, 2000);
    EXPECT_EQ(check.out, ntx + ": sound, 6000 keys\n");

    RunResult keys = RunTool({"keys", dbf, ntx});
    ASSERT_EQ(keys.status, 0) << keys.err;
    std::vector<int> seen(2 * kEach + 1, 0);
    for (const std::string& line : Lines(keys.out)) {
      int recno = std::stoi(line.substr(line.rfind('\t') + 1));
      ASSERT_TRUE(recno >= 1 && recno <= 2 * kEach) << line;
      ++seen[recno];
    }
    for (int r = 1; r <= 2 * kEach; ++r) EXPECT_EQ(seen[r], 1) << "record " << r;

    // Did the appends overlap? Then the sources alternate in record order.
    std::vector<std::vector<std::string>> rows = ParseCsv(RunTool({"dump", dbf}).out);
    switches = 0;
    for (size_t i = 2; i < rows.size(); ++i) switches += rows[i][2] != rows[i - 1][2];
  }
  EXPECT_GT(switches, 1) << "the two appends never overlapped; nothing was tested";
}

}  // namespace
}  // namespace tornel::cli::test
