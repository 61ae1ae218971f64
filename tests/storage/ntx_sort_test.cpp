// The sorter of order builds: whatever the batches, the threads and the runs
// on disk, entries come out by collation weight, then record number.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "storage/ntx_key.h"
#include "storage/ntx_sort.h"

namespace tornel::storage {
namespace {

struct Entry {
  std::string key;
  uint32_t recno;
};

// Keys that share long prefixes, differ in the last bytes and contain
// letters of equal weight (0xC0-0xC5 weigh as "A"), so that ties of the
// first sixteen weights, equal weights on different bytes and record
// numbers all decide some comparisons.
std::vector<Entry> MakeEntries(size_t n, uint32_t key_len, uint32_t seed) {
  std::mt19937 rng(seed);
  const char kBytes[] = {'A', '\xC0', '\xC1', '\xC5', 'B', 'a', ' ', '0', '9', '\xC8', 'C', '\x9A'};
  std::vector<Entry> v;
  for (size_t i = 0; i < n; ++i) {
    std::string k(key_len, 'K');
    for (uint32_t j = 0; j < key_len; ++j)
      if (j >= key_len / 2 || rng() % 4 == 0) k[j] = kBytes[rng() % sizeof kBytes];
    v.push_back({k, static_cast<uint32_t>(rng() % 1000000 + 1)});
  }
  // Record numbers are unique in a build.
  std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.recno < b.recno; });
  v.erase(std::unique(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.recno == b.recno; }),
          v.end());
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

std::vector<Entry> Expected(std::vector<Entry> v, bool descending) {
  std::sort(v.begin(), v.end(), [&](const Entry& a, const Entry& b) {
    int c = CollateCompare(a.key.data(), b.key.data(), a.key.size());
    if (descending) c = -c;
    return c != 0 ? c < 0 : a.recno < b.recno;
  });
  return v;
}

std::vector<Entry> Sorted(const std::vector<Entry>& in, uint32_t key_len, bool descending, size_t* runs) {
  NtxSorter s(key_len, descending);
  s.Reserve(in.size());
  for (const Entry& e : in) s.Add(e.key.data(), e.recno);
  *runs = s.runs();
  std::vector<Entry> out;
  s.Finish([&](const char* k, uint32_t r) { out.push_back({std::string(k, key_len), r}); });
  return out;
}

TEST(NtxSorterTest, OrderIsTheSameInOneBatchManyBatchesAndRunsOnDisk) {
  struct Case {
    const char* what;
    size_t entries;
    uint32_t key_len;
    bool descending;
    size_t budget;  // 0: the default
    bool on_disk;
  } cases[] = {
      {"empty", 0, 10, false, 0, false},
      {"one batch, short key", 500, 5, false, 0, false},
      {"one batch, descending", 500, 33, true, 0, false},
      {"batches sorted by the second thread", 20000, 33, false, 4 << 20, false},
      {"batches, descending, short key", 20000, 12, true, 4 << 20, false},
      {"runs on disk", 20000, 33, false, 64 << 10, true},
      {"runs on disk, descending", 20000, 20, true, 64 << 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NtxSorter::SetMemoryBudgetForTesting(c.budget);
    std::vector<Entry> in = MakeEntries(c.entries, c.key_len, static_cast<uint32_t>(c.entries + c.key_len));
    size_t runs = 0;
    std::vector<Entry> got = Sorted(in, c.key_len, c.descending, &runs);
    NtxSorter::SetMemoryBudgetForTesting(0);
    EXPECT_EQ(runs > 0, c.on_disk);
    std::vector<Entry> want = Expected(in, c.descending);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].recno, want[i].recno) << "entry " << i;
      ASSERT_EQ(got[i].key, want[i].key) << "entry " << i;
    }
  }
}

// A sorter dropped before Finish (a build cut short by an error) stops its
// thread and loses nothing else.
TEST(NtxSorterTest, DroppedWhileBatchesWaitToBeSorted) {
  NtxSorter::SetMemoryBudgetForTesting(4 << 20);
  {
    NtxSorter s(33, false);
    for (const Entry& e : MakeEntries(20000, 33, 5)) s.Add(e.key.data(), e.recno);
  }
  NtxSorter::SetMemoryBudgetForTesting(0);
}

}  // namespace
}  // namespace tornel::storage
