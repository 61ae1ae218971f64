// tornel-db check: a sound order passes; damaged copies (header fields,
// pages, slot tables, record numbers, the free list, cut files) give one
// line per fault and exit status 1, and neither check nor the commands that
// read an order crash or hang on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "storage/dbf.h"
#include "tests/cli/cli_test_util.h"

namespace tornel::cli::test {
namespace {

using std::chrono::milliseconds;

// Every run of a reader is bounded by this limit, so a loop over damaged pages shows up as
// timed_out instead of stalling the suite.
constexpr milliseconds kLimit(20000);
// Page size of the order file; the header takes the first page and the tree pages follow at
// multiples of it.
constexpr uint32_t kPage = 1024;
constexpr int kRecords = 300;

// at() throws std::out_of_range instead of writing past the end, so damage aimed outside a
// shortened buffer fails the test.
void Put16(std::string& b, size_t at, uint32_t v) {
  b.at(at) = static_cast<char>(v);
  b.at(at + 1) = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// The offset in the file of the item holding key `slot` of `page`.
uint32_t Item(const std::string& b, uint32_t page, int slot) { return page + Le16(b, page + 2 + 2 * slot); }

// A table of 300 records and an order of three levels' worth of pages: a
// root over leaves of 36 keys each.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunTool({"create", dbf_, "NAME:C:12", "NUM:N:5"}).status, 0);
    std::string csv = "name,num\n";
    // Names are "Ime " plus the last three digits of 1000 + (i * 37) % 301: i = 1 gives "037" and
    // i = 9 gives 333 % 301 = 32, so "032". Since 37 and 301 share no factor, all 300 names differ
    // and arrive out of order.
    for (int i = 1; i <= kRecords; ++i) csv += "Ime " + std::to_string(1000 + (i * 37) % 301).substr(1) + "," + std::to_string(i) + "\n";
    ASSERT_EQ(RunTool({"append", dbf_}, csv).status, 0);
    // The key is 12 name bytes plus 5 digits, 17 bytes, which the damage cases below quote as the
    // key length.
    RunResult r = RunTool({"index", dbf_, ntx_, "upper(NAME)+strzero(NUM,5)"});
    ASSERT_EQ(r.status, 0) << r.err;
    sound_ = ReadBytes(ntx_);
    // The header keeps the root page's file offset at byte 4.
    root_ = Le32(sound_, 4);
    // An item starts with a 4-byte child page offset; a nonzero child in the root's first slot
    // means the root is an inner page, and that child is the leaf the cases damage.
    leaf_ = Le32(sound_, Item(sound_, root_, 0));
    ASSERT_NE(leaf_, 0u) << "the order has a single page";
  }

  // The record number is the second 4-byte word of an item, with the key bytes from item + 8.
  uint32_t RecnoOf(int slot) const { return Le32(sound_, Item(sound_, leaf_, slot) + 4); }

  TempDir dir_;
  std::string dbf_ = dir_.File("t.dbf");
  std::string ntx_ = dir_.File("t.ntx");
  std::string damaged_ = dir_.File("d.ntx");
  std::string sound_;
  uint32_t root_ = 0, leaf_ = 0;
};

// The commands that read an order end, with a status of their own, on any
// damaged file.
void ExpectReadersEnd(const std::string& dbf, const std::string& ntx) {
  // Each reader runs once with its own arguments, including a soft seek and a dump in order.
  for (std::vector<std::string> args : {std::vector<std::string>{"keys", dbf, ntx}, {"seek", dbf, ntx, "IME 1"},
                                        {"seek", dbf, ntx, "A", "--soft"}, {"dump", dbf, "--order", ntx}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = RunToolWithin(kLimit, args);
    EXPECT_FALSE(r.timed_out);
    // Status 0 or 1 passes; a crash, a timeout or any other status fails.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ": " << r.err;
  }
}

TEST_F(CheckTest, SoundOrder) {
  RunResult r = RunTool({"check", dbf_, ntx_});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, ntx_ + ": sound, 300 keys\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CheckTest, DamagedCopiesGiveOneLinePerFault) {
  // Offsets past this size lie outside the file, as the root-past-the-end case needs.
  const uint32_t size = static_cast<uint32_t>(sound_.size());
  const std::string page_r = "page " + std::to_string(root_), page_l = "page " + std::to_string(leaf_);
  const std::string not_index = "not an index file: ";
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::vector<std::string> faults;  // lines expected among the output
    bool only = false;                // and no other line
  } cases[] = {
      {"flags cleared", [](std::string& b) { Put16(b, 0, 0); },
       {not_index + "its flags (0x0000) are not those of an index"}, true},
      {"key length past 256", [](std::string& b) { Put16(b, 14, 300); },
       {not_index + "key length 300 (an index key has 1 to 256 bytes)"}, true},
      {"item size", [](std::string& b) { Put16(b, 12, 99); },
       {not_index + "item size 99 does not match the key length 17 (it is the key length + 8)"}, true},
      {"keys per page", [](std::string& b) { Put16(b, 18, 100), Put16(b, 20, 50); },
       {not_index + "100 keys per page (half: 50) of 17 bytes do not fit a page of 1024 bytes"}, true},
      {"header cut", [](std::string& b) { b.resize(300); },
       {not_index + "the file ends after 300 bytes, inside the header"}, true},
      {"empty file", [](std::string& b) { b.clear(); }, {not_index + "the file is empty"}, true},
      {"key of another table", [](std::string& b) { b.replace(22, 8, std::string("PREZIME\0", 8)); },
       {"the key expression 'PREZIME' does not fit " + dbf_ + ": unknown field 'PREZIME' at column 1"}, true},
      {"root past the end", [&](std::string& b) { Put32(b, 4, size + 10 * kPage); },
       {"page " + std::to_string(size + 10 * kPage) + " is outside the file or has a bad slot table"}},
      {"root off a page boundary", [](std::string& b) { Put32(b, 4, 1000); },
       {"page 1000 is outside the file or has a bad slot table"}},
      {"file cut in half", [](std::string& b) { b.resize(b.size() / 2); },
       {page_r + " is outside the file or has a bad slot table"}},
      {"child points to its own page", [&](std::string& b) { Put32(b, Item(b, root_, 0), root_); },
       {page_r + " is reached twice (cycle or shared child)"}},
      {"leaf points back to the root", [&](std::string& b) { Put32(b, Item(b, leaf_, 0), root_); },
       {page_r + " is reached twice (cycle or shared child)"}},
      {"slot outside the page", [&](std::string& b) { Put16(b, leaf_ + 2, 0xFFFF); },
       {page_l + " is outside the file or has a bad slot table"}},
      {"key count past the page", [&](std::string& b) { Put16(b, leaf_, 200); },
       {page_l + " is outside the file or has a bad slot table"}},
      {"two slots name one item", [&](std::string& b) { Put16(b, leaf_ + 2, Le16(b, leaf_ + 4)); },
       {page_l + ": two slots name the same item", "record " + std::to_string(RecnoOf(1)) + " has more than one key",
        "record " + std::to_string(RecnoOf(0)) + " is missing from the order"},
       true},
      {"key bytes changed", [&](std::string& b) { b[Item(b, leaf_, 0) + 8] = 'Z'; },
       {page_l + ": keys 0 and 1 out of order", "record " + std::to_string(RecnoOf(0)) + " has a stale key"}},
      {"record number past the table", [&](std::string& b) { Put32(b, Item(b, leaf_, 3) + 4, 9999); },
       {"key of missing record 9999", "record " + std::to_string(RecnoOf(3)) + " is missing from the order"}, true},
      {"free page in the tree", [&](std::string& b) { Put32(b, 8, leaf_); },
       {"free page " + std::to_string(leaf_) + " is also in the tree"}, true},
      {"free list outside the file", [](std::string& b) { Put32(b, 8, 1000 * kPage); },
       {"free list names page 1024000 outside the file"}, true},
      {"free list in a circle",
       [&](std::string& b) {
         // A free page (no keys) whose next free page is itself.
         std::string page = b.substr(leaf_, kPage);
         // A key count of zero makes the copied leaf an empty page.
         Put16(page, 0, 0);
         // Slot 0's item sits at the offset the slot table names; its child word gets the offset
         // at which the page is about to be appended, so the page names itself as next.
         Put32(page, Le16(page, 2), size);
         b += page;
         // The header's free-list head at byte 8 points at the appended page, closing the cycle.
         Put32(b, 8, size);
       },
       {"free list has a cycle at page " + std::to_string(size)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case damages a fresh copy of the sound file, so faults do not pile up from one case to
    // the next.
    std::string bytes = sound_;
    c.damage(bytes);
    WriteBytes(damaged_, bytes);
    RunResult r = RunToolWithin(kLimit, {"check", dbf_, damaged_});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    // Faults are reported on stdout; stderr stays empty even for a file that is not an index.
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = Lines(r.out);
    // Every output line, whatever the fault, starts with the damaged file's path.
    for (const std::string& line : lines) EXPECT_EQ(line.rfind(damaged_ + ": ", 0), 0u) << line;
    for (const std::string& fault : c.faults)
      EXPECT_TRUE(std::find(lines.begin(), lines.end(), damaged_ + ": " + fault) != lines.end())
          << "missing: " << fault << "\n" << r.out.substr(0, 2000);
    if (c.only) {
      // For cases marked only, the count of lines must equal the faults listed, so no extra line
      // may appear.
      EXPECT_EQ(lines.size(), c.faults.size()) << r.out.substr(0, 2000);
    }
    ExpectReadersEnd(dbf_, damaged_);
  }
}

TEST_F(CheckTest, FileCutAtAnyLength) {
  // A few fixed lengths plus every multiple of 512 below the file size, starting at 0 for an empty
  // file.
  std::vector<size_t> lengths{1, 547, 548, kPage - 1, kPage + 1};
  for (size_t n = 0; n < sound_.size(); n += kPage / 2) lengths.push_back(n);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    WriteBytes(damaged_, sound_.substr(0, n));
    RunResult r = RunToolWithin(kLimit, {"check", dbf_, damaged_});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    // However short the file, check prints at least one line.
    EXPECT_FALSE(r.out.empty());
    RunResult k = RunToolWithin(kLimit, {"keys", dbf_, damaged_});
    EXPECT_FALSE(k.timed_out);
    EXPECT_TRUE(k.status == 0 || k.status == 1) << k.err;
  }
}

// Several orders at once: each gets its own lines, and one bad file does
// not keep the others from being checked.
TEST_F(CheckTest, SeveralOrdersAtOnce) {
  std::string bytes = sound_;
  // Key 3 of the leaf now names record 9999, past the 300 records.
  Put32(bytes, Item(bytes, leaf_, 3) + 4, 9999);
  WriteBytes(damaged_, bytes);
  std::string missing = dir_.File("nema.ntx"), by_number = dir_.File("broj.ntx");
  ASSERT_EQ(RunTool({"index", dbf_, by_number, "NUM", "--for", "NUM > 100"}).status, 0);
  // Orders are reported in the order given; the missing file and the damaged one do not stop the
  // rest.
  RunResult r = RunTool({"check", dbf_, missing, ntx_, damaged_, by_number});
  EXPECT_EQ(r.status, 1);
  // The FOR condition NUM > 100 keeps records 101 to 300, 200 keys.
  EXPECT_EQ(r.out, missing + ": no such file\n" + ntx_ + ": sound, 300 keys\n" + damaged_ +
                       ": key of missing record 9999\n" + damaged_ + ": record " + std::to_string(RecnoOf(3)) +
                       " is missing from the order\n" + by_number + ": sound, 200 keys\n");
}

// Check holds the table's file lock: it waits while another program holds
// a record lock, and goes on when it is released.
TEST_F(CheckTest, WaitsForRecordLocksOfOtherPrograms) {
  runtime::ScopedErrorHandler abort_all(nullptr);
  storage::TableOpenOptions shared;
  std::unique_ptr<storage::Table> held = storage::Table::Open(dbf_, shared);
  ASSERT_TRUE(held);
  // Record 7 is locked through a separate shared open of the table.
  ASSERT_TRUE(held->LockRecord(7u));
  auto start = std::chrono::steady_clock::now();
  // The tool is started without waiting; Finish collects its result later.
  Tool check({"check", dbf_, ntx_});
  std::this_thread::sleep_for(milliseconds(300));
  held->Unlock();
  RunResult r = check.Finish(kLimit);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A run shorter than the 300 ms sleep would mean check did not wait for the unlock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
}

}  // namespace
}  // namespace tornel::cli::test
