// Index orders: byte layout, key bytes, navigation and a randomized model
// test of every change against an ordered multimap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "runtime/date.h"
#include "runtime/error.h"
#include "runtime/text.h"
#include "storage/ntx.h"
#include "storage/ntx_key.h"
#include "storage/ntx_sort.h"
#include "storage/workarea.h"

namespace tornel::storage {
namespace {

namespace fs = std::filesystem;
using runtime::Value;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tornel-ntx-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& f) const { return path_ + "/" + f; }

 private:
  std::string path_;
};

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Le32(const std::string& b, size_t at) { return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16; }

TEST(NtxKey, NumericKeysSortNegativesFirst) {
  struct Case {
    double v;
    const char* key;
  } cases[] = {{12, "00012"}, {-12, "00,+*"}, {-1, "000,+"}, {0, "00000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    std::string k;
    ASSERT_TRUE(KeyBytesFromValue(Value::Numeric(c.v), 5, 0, &k));
    EXPECT_EQ(k, c.key);
  }
  std::string a, b, z;
  KeyBytesFromValue(Value::Numeric(-12), 5, 0, &a);
  KeyBytesFromValue(Value::Numeric(-1), 5, 0, &b);
  KeyBytesFromValue(Value::Numeric(0), 5, 0, &z);
  EXPECT_LT(CollateCompare(a.data(), b.data(), 5), 0);
  EXPECT_LT(CollateCompare(b.data(), z.data(), 5), 0);
}

TEST(NtxKey, OtherTypes) {
  std::string k;
  KeyBytesFromValue(Value::Character("AB"), 4, 0, &k);
  EXPECT_EQ(k, "AB  ");
  KeyBytesFromValue(Value::Date(0), 8, 0, &k);
  EXPECT_EQ(k, "        ");
  KeyBytesFromValue(Value::Logical(true), 1, 0, &k);
  EXPECT_EQ(k, "T");
}

TEST(NtxKey, AccentedLettersWeighAsPlain) {
  const char a1[] = "\xC1" "B";  // accented capital A
  EXPECT_EQ(CollateCompare(a1, "AB", 2), 0);
  EXPECT_LT(CollateCompare("N", "\xD1", 1), 0);  // 209 sits between N and O
  EXPECT_LT(CollateCompare("\xD1", "O", 1), 0);
}

// A table of one character field and one numeric field.
class OrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table::SetHeaderDateForTesting(runtime::DateFromYmd(2018, 7, 1));
    ASSERT_TRUE(Table::Create(dir_ / "t.dbf", {{"NAME", "C", 10, 0}, {"NUM", "N", 5, 0}}));
  }
  WorkArea* Open(bool shared = false) {
    EXPECT_TRUE(ws_.UseArea(true, "", dir_ / "t.dbf", "", shared));
    return ws_.current();
  }
  void Add(WorkArea* wa, const std::string& name, double num) {
    ASSERT_TRUE(wa->table().Append());
    wa->table().PutValue(0, Value::Character(name));
    wa->table().PutValue(1, Value::Numeric(num));
    wa->table().Unlock();
  }
  std::vector<uint32_t> Walk(WorkArea* wa) {
    std::vector<uint32_t> out;
    for (wa->GoTop(); !wa->table().Eof(); wa->Skip(1)) out.push_back(wa->table().RecNo());
    return out;
  }
  TempDir dir_;
  Workspace ws_;
};

TEST_F(OrderTest, HeaderBytesAndGeometry) {
  WorkArea* wa = Open();
  Add(wa, "B", 2);
  Add(wa, "A", 1);
  ws_.current()->OrdCondSet(OrderCondition{"!deleted()", nullptr, false, false});
  ASSERT_TRUE(wa->OrdCreate(dir_ / "t.ntx", "byname", "NAME", false));
  ws_.CloseAll();
  std::string b = ReadBytes(dir_ / "t.ntx");
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(Le16(b, 0), 0x0007);
  EXPECT_EQ(Le16(b, 2), 1);
  EXPECT_EQ(Le32(b, 4), 1024u);
  EXPECT_EQ(Le32(b, 8), 0u);
  EXPECT_EQ(Le16(b, 12), 18);
  EXPECT_EQ(Le16(b, 14), 10);
  EXPECT_EQ(Le16(b, 18), 50);
  EXPECT_EQ(Le16(b, 20), 25);
  EXPECT_EQ(b.substr(22, 5), std::string("NAME\0", 5));
  EXPECT_EQ(b.substr(282, 11), std::string("!deleted()\0", 11));
  EXPECT_EQ(b.substr(538, 7), std::string("BYNAME\0", 7));
  // Root page: 2 keys, slot table 2*50+4 + i*18, keys in order.
  EXPECT_EQ(Le16(b, 1024), 2);
  EXPECT_EQ(Le16(b, 1024 + 2), 104);
  EXPECT_EQ(Le16(b, 1024 + 4), 122);
  EXPECT_EQ(Le32(b, 1024 + 104 + 4), 2u);  // "A" is record 2
  EXPECT_EQ(b.substr(1024 + 104 + 8, 10), "A         ");
  EXPECT_EQ(Le32(b, 1024 + 122 + 4), 1u);
}

TEST_F(OrderTest, GeometryForKeyLengths) {
  struct Case {
    int len, half;
  } cases[] = {{10, 25}, {100, 4}, {256, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    std::string t = dir_ / ("g" + std::to_string(c.len) + ".dbf");
    ASSERT_TRUE(Table::Create(t, {{"K", "C", c.len, 0}}));
    ASSERT_TRUE(ws_.UseArea(true, "", t, "", false));
    WorkArea* wa = ws_.current();
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(wa->table().Append());
      wa->table().PutValue(0, Value::Character(std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i)));
    }
    ASSERT_TRUE(wa->OrdCreate(dir_ / ("g" + std::to_string(c.len) + ".ntx"), "", "K"));
    EXPECT_EQ(wa->controlling_order()->KeyCount(), 40u);
    std::vector<std::string> faults;
    EXPECT_TRUE(wa->controlling_order()->Check(&faults)) << faults.front();
    ws_.CloseArea();
    std::string b = ReadBytes(dir_ / ("g" + std::to_string(c.len) + ".ntx"));
    EXPECT_EQ(Le16(b, 20), c.half);
    EXPECT_EQ(Le16(b, 18), 2 * c.half);
  }
}

TEST_F(OrderTest, SeekPrefixLastAndSoft) {
  WorkArea* wa = Open();
  const char* names[] = {"ABX", "AC", "AB", "B", "ABA"};
  for (int i = 0; i < 5; ++i) Add(wa, names[i], i);
  ASSERT_TRUE(wa->OrdCreate(dir_ / "t.ntx", "", "NAME"));
  EXPECT_TRUE(wa->Seek(Value::Character("AB"), false, false));
  EXPECT_EQ(wa->table().RecNo(), 3u);  // "AB" sorts before "ABA"
  EXPECT_TRUE(wa->Seek(Value::Character("AB"), false, true));
  EXPECT_EQ(wa->table().RecNo(), 1u);  // "ABX" is the last key starting with AB
  EXPECT_FALSE(wa->Seek(Value::Character("AAA"), false, false));
  EXPECT_TRUE(wa->table().Eof());
  EXPECT_FALSE(wa->table().Bof());
  EXPECT_FALSE(wa->Seek(Value::Character("ABB"), true, false));
  EXPECT_EQ(wa->table().RecNo(), 1u);  // soft: the next greater key, ABX
  EXPECT_FALSE(wa->table().Eof());
}

TEST_F(OrderTest, EmptyLeafGoesToFreeListAndIsReused) {
  WorkArea* wa = Open();
  for (int i = 0; i < 200; ++i) Add(wa, "K" + std::to_string(1000 + i), i);
  ASSERT_TRUE(wa->OrdCreate(dir_ / "t.ntx", "", "NAME"));
  // Change the keys of the first leaf's 50 records: the leaf empties.
  for (uint32_t r = 1; r <= 50; ++r) {
    wa->GoTo(r);
    wa->table().PutValue(0, Value::Character("Z" + std::to_string(r)));
  }
  wa->table().Flush();
  std::string b = ReadBytes(dir_ / "t.ntx");
  EXPECT_NE(Le32(b, 8), 0u) << "an emptied leaf is on the free list";
  std::vector<std::string> faults;
  EXPECT_TRUE(wa->controlling_order()->Check(&faults)) << faults.front();
  uint64_t size_before = fs::file_size(dir_ / "t.ntx");
  // New keys in the freed key range fill the root until it splits: the
  // split takes the free page, and only the new root grows the file.
  for (int i = 0; i < 60; ++i) Add(wa, "A" + std::to_string(100 + i), i);
  wa->table().Flush();
  EXPECT_TRUE(wa->controlling_order()->Check(&faults)) << faults.front();
  b = ReadBytes(dir_ / "t.ntx");
  EXPECT_EQ(Le32(b, 8), 0u);
  EXPECT_EQ(fs::file_size(dir_ / "t.ntx"), size_before + 1024);
}

// A free list naming a page past the end of the file is dropped without a
// word: raised in the middle of a split, the corruption error would let an
// abort leave the split half written.
TEST_F(OrderTest, DamagedFreeListIsDroppedQuietlyBySplit) {
  WorkArea* wa = Open();
  for (int i = 0; i < 200; ++i) Add(wa, "K" + std::to_string(1000 + i), i);
  ASSERT_TRUE(wa->OrdCreate(dir_ / "t.ntx", "", "NAME"));
  wa->ClearOrders();
  std::string b = ReadBytes(dir_ / "t.ntx");
  b.replace(8, 4, std::string("\0\0\x10\0", 4));  // free list at 1 MB, past the end
  std::ofstream(dir_ / "t.ntx", std::ios::binary | std::ios::trunc) << b;
  std::vector<int> raised;
  runtime::ScopedErrorHandler h([&](runtime::Error& e) {
    raised.push_back(e.sub_code);
    return runtime::ErrorAction::kAbort;
  });
  ASSERT_TRUE(wa->OrdListAdd(dir_ / "t.ntx"));
  for (int i = 0; i < 60; ++i) Add(wa, "A" + std::to_string(100 + i), i);
  wa->table().Flush();
  EXPECT_TRUE(raised.empty());
  std::vector<std::string> faults;
  EXPECT_TRUE(wa->controlling_order()->Check(&faults)) << faults.front();
  EXPECT_EQ(wa->controlling_order()->KeyCount(), 260u);
}

// An order of some megabytes fills several memory chunks of its page cache;
// after another station's change the cache is emptied and refilled from the
// same chunks, and every key must still be found where the file has it.
TEST_F(OrderTest, LargeOrderIsReadAgainAfterAnotherStationsChange) {
  ASSERT_TRUE(Table::Create(dir_ / "w.dbf", {{"NAME", "C", 200, 0}}));
  Workspace a, b;
  ASSERT_TRUE(a.UseArea(true, "", dir_ / "w.dbf", "", true));
  WorkArea* wa = a.current();
  const uint32_t n = 6000;
  auto name = [](uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "K%05u", v);
    return std::string(buf);
  };
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_TRUE(wa->table().Append());
    wa->table().PutValue(0, Value::Character(name(i * 7919 % n)));
    wa->table().Unlock();
  }
  ASSERT_TRUE(wa->OrdCreate(dir_ / "w.ntx", "", "NAME"));
  ASSERT_GT(fs::file_size(dir_ / "w.ntx"), 2u << 20);
  ASSERT_TRUE(b.UseArea(true, "", dir_ / "w.dbf", "", true));
  WorkArea* wb = b.current();
  ASSERT_TRUE(wb->OrdListAdd(dir_ / "w.ntx"));
  std::mt19937 rng(3);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    uint32_t keys = 0;
    std::string prev;
    for (wb->GoTop(); !wb->table().Eof(); wb->Skip(1), ++keys) {
      std::string k(wb->table().FieldBytes(0));
      EXPECT_LE(prev, k);
      prev = k;
    }
    EXPECT_EQ(keys, n);
    std::vector<std::pair<std::string, uint32_t>> changed;
    for (int j = 0; j < 50; ++j) {
      uint32_t r = rng() % n + 1;
      std::string v = name(rng() % 100000);
      wa->GoTo(r);
      ASSERT_TRUE(wa->table().LockRecord(std::nullopt));
      wa->table().PutValue(0, Value::Character(v));
      wa->table().Unlock();
      changed.emplace_back(v, r);
    }
    for (const auto& [v, r] : changed) {
      bool seen = false;
      for (bool found = wb->Seek(Value::Character(v), false, false);
           found && !seen && wb->controlling_order()->KeyMatches(Value::Character(v)); wb->Skip(1))
        seen = wb->table().RecNo() == r;
      // A record changed twice in the round keeps only its last name.
      auto last = std::find_if(changed.rbegin(), changed.rend(), [&](const auto& c) { return c.second == r; });
      EXPECT_EQ(seen, last->first == v) << v << " record " << r;
    }
    std::vector<std::string> faults;
    EXPECT_TRUE(wb->controlling_order()->Check(&faults)) << (faults.empty() ? "" : faults.front());
  }
}

TEST_F(OrderTest, BuildInMemoryAndWithRunsOnDiskGiveTheSameFile) {
  WorkArea* wa = Open();
  std::mt19937 rng(7);
  // Enough entries for the in-memory sort to work in two halves.
  for (int i = 0; i < 70000; ++i) Add(wa, std::to_string(rng() % 500), static_cast<double>(rng() % 100) - 50);
  ASSERT_TRUE(wa->OrdCreate(dir_ / "a.ntx", "X", "NAME+str(NUM,5)"));
  NtxSorter::SetMemoryBudgetForTesting(256 * 1024);
  ASSERT_TRUE(wa->OrdCreate(dir_ / "b.ntx", "X", "NAME+str(NUM,5)"));
  NtxSorter::SetMemoryBudgetForTesting(0);
  ws_.CloseAll();
  std::string a = ReadBytes(dir_ / "a.ntx"), b = ReadBytes(dir_ / "b.ntx");
  ASSERT_EQ(a.size(), b.size());
  auto diff = std::mismatch(a.begin(), a.end(), b.begin());
  EXPECT_TRUE(diff.first == a.end()) << "first difference at byte " << (diff.first - a.begin());
}

TEST_F(OrderTest, DescendingAndNumericOrders) {
  WorkArea* wa = Open();
  double nums[] = {5, -12, 0, 7, -1};
  for (int i = 0; i < 5; ++i) Add(wa, "x", nums[i]);
  ASSERT_TRUE(wa->OrdCreate(dir_ / "n.ntx", "", "NUM"));
  EXPECT_EQ(Walk(wa), (std::vector<uint32_t>{2, 5, 3, 1, 4}));
  wa->OrdCondSet(OrderCondition{"", nullptr, true, false});
  ASSERT_TRUE(wa->OrdCreate(dir_ / "d.ntx", "", "NUM"));
  EXPECT_EQ(Walk(wa), (std::vector<uint32_t>{4, 1, 3, 5, 2}));
  EXPECT_TRUE(wa->Seek(Value::Numeric(-1), false, false));
  EXPECT_EQ(wa->table().RecNo(), 5u);
  // A record the descending order missed is reported: descending alone is no condition.
  wa->ClearOrders();
  Add(wa, "y", 3);
  ASSERT_TRUE(wa->OrdListAdd(dir_ / "d.ntx"));
  std::vector<std::string> faults;
  EXPECT_FALSE(wa->controlling_order()->Check(&faults));
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "record 6 is missing from the order");
}

// The model: key -> record numbers, ordered by the collation, then record.
struct ModelKey {
  std::string key;
  uint32_t recno;
  bool operator<(const ModelKey& o) const {
    int c = CollateCompare(key.data(), o.key.data(), key.size());
    return c != 0 ? c < 0 : recno < o.recno;
  }
};

std::string RandomName(std::mt19937& rng) {
  static const char* kSyl[] = {"ma", "ko", "\x9a" "u", "\xe8" "a", "zo", "An", "\xc8" "e", "BO"};
  std::string s;
  for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) s += kSyl[rng() % 8];
  return s.substr(0, 10);
}

// A name whose key lands beside the old one: the last letter changed or one
// letter added, so that the key mostly stays in its leaf.
std::string Nudge(const std::string& old, std::mt19937& rng) {
  static const char kLetters[] = {'a', 'K', 'm', '\x9a', 'z', 'e'};
  std::string s = old.empty() ? std::string("ma") : old;
  if (s.size() < 10 && rng() % 2)
    s += kLetters[rng() % sizeof kLetters];
  else
    s.back() = kLetters[rng() % sizeof kLetters];
  return s;
}

// Runs `steps` random changes on `wa`, mirroring them in `names`, which
// holds what the order must contain. With `near`, half the key changes
// only nudge the old name.
void RandomChanges(WorkArea* wa, std::mt19937& rng, int steps, std::vector<std::string>* names,
                   bool near = false) {
  Table& t = wa->table();
  for (int i = 0; i < steps; ++i) {
    int op = static_cast<int>(rng() % 10);
    if (op < 4 || t.RecCount() == 0) {
      ASSERT_TRUE(t.Append());
      std::string n = RandomName(rng);
      t.PutValue(0, Value::Character(n));
      t.PutValue(1, Value::Numeric(rng() % 1000));
      names->push_back(n);
    } else {
      uint32_t r = 1 + rng() % t.RecCount();
      wa->GoTo(r);
      if (t.shared()) {
        ASSERT_TRUE(t.LockRecord(r));
      }
      if (op < 8) {
        std::string n = near && rng() % 2 ? Nudge((*names)[r - 1], rng) : RandomName(rng);
        t.PutValue(0, Value::Character(n));
        (*names)[r - 1] = n;
      } else if (op == 8) {
        t.Delete();
      } else {
        t.Recall();
      }
    }
    if (t.shared()) t.Unlock();
  }
  t.WritePending();
}

void ExpectOrderMatches(WorkArea* wa, const std::vector<std::string>& names, bool deleted_hidden) {
  std::multiset<ModelKey> model;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string k = names[i];
    k.resize(10, ' ');
    std::string u = k;
    for (char& c : u) c = runtime::UpperChar(c);
    model.insert({u, static_cast<uint32_t>(i + 1)});
  }
  std::vector<uint32_t> want;
  for (const ModelKey& m : model) {
    if (deleted_hidden) {
      wa->table().GoTo(m.recno);
      if (wa->table().Deleted()) continue;
    }
    want.push_back(m.recno);
  }
  std::vector<uint32_t> got;
  for (wa->GoTop(); !wa->table().Eof(); wa->Skip(1)) got.push_back(wa->table().RecNo());
  // Equal keys of changed records may come in any record order; compare keys.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    std::string a = names[got[i] - 1], b = names[want[i] - 1];
    a.resize(10, ' ');
    b.resize(10, ' ');
    for (char& c : a) c = runtime::UpperChar(c);
    for (char& c : b) c = runtime::UpperChar(c);
    ASSERT_EQ(CollateCompare(a.data(), b.data(), 10), 0) << "position " << i;
  }
  // Backwards gives the same sequence reversed.
  std::vector<uint32_t> back;
  for (wa->GoBottom(); !wa->table().Eof() && !wa->table().Bof(); wa->Skip(-1)) {
    back.push_back(wa->table().RecNo());
    if (back.size() > got.size()) break;
  }
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, got);
  // Seeks find the first record of each key.
  for (size_t i = 0; i < names.size(); i += 7) {
    std::string u = runtime::Upper(names[i]);
    bool found = wa->Seek(Value::Character(u), false, false);
    bool exists = false;
    for (size_t j = 0; j < names.size() && !exists; ++j) {
      std::string v = runtime::Upper(names[j]);
      v.resize(std::max(v.size(), u.size()), ' ');
      if (CollateCompare(v.data(), u.data(), u.size()) == 0) {
        wa->table().GoTo(static_cast<uint32_t>(j + 1));
        exists = !(deleted_hidden && wa->table().Deleted());
      }
    }
    EXPECT_EQ(found, exists) << u;
  }
  std::vector<std::string> faults;
  EXPECT_TRUE(wa->controlling_order()->Check(&faults)) << faults.front();
}

TEST_F(OrderTest, RandomChangesFollowTheModel) {
  struct Run {
    bool hide;  // the deleted setting
    bool near;  // key changes that mostly stay in their leaf
    unsigned seed;
  } runs[] = {{false, false, 12}, {true, false, 11}, {false, true, 13}, {true, true, 14}};
  for (const Run& run : runs) {
    bool hide = run.hide;
    SCOPED_TRACE(testing::Message() << "hide " << hide << ", near " << run.near);
    ws_.settings().deleted = hide;
    WorkArea* wa = Open();
    std::mt19937 rng(run.seed);
    std::vector<std::string> names;
    // Start from a built order over a few records, then change at random.
    RandomChanges(wa, rng, 50, &names);
    ASSERT_TRUE(wa->OrdCreate(dir_ / "m.ntx", "", "upper(NAME)"));
    for (int batch = 0; batch < 8; ++batch) {
      RandomChanges(wa, rng, 400, &names, run.near);
      ExpectOrderMatches(wa, names, hide);
    }
    ws_.CloseAll();
    ASSERT_TRUE(Table::Create(dir_ / "t.dbf", {{"NAME", "C", 10, 0}, {"NUM", "N", 5, 0}}));
  }
  ws_.settings().deleted = false;
}

TEST_F(OrderTest, TwoProcessesChangeOneSharedOrder) {
  {
    WorkArea* wa = Open(true);
    ASSERT_TRUE(wa->OrdCreate(dir_ / "m.ntx", "", "upper(NAME)"));
    ws_.CloseAll();
  }
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Child: alternates with the parent, one batch each, through the pipes.
    Workspace ws;
    ws.UseArea(true, "", dir_ / "t.dbf", "", true);
    WorkArea* wa = ws.current();
    wa->OrdListAdd(dir_ / "m.ntx");
    std::mt19937 rng(99);
    std::vector<std::string> names;
    char c;
    for (int batch = 0; batch < 6; ++batch) {
      if (read(to_child[0], &c, 1) != 1) _exit(2);
      // Keep the local copy of the names in step with the table.
      names.clear();
      Table& t = wa->table();
      for (uint32_t r = 1; r <= t.RecCount(); ++r) {
        t.GoTo(r);
        std::string n(t.FieldBytes(0));
        while (!n.empty() && n.back() == ' ') n.pop_back();
        names.push_back(n);
      }
      RandomChanges(wa, rng, 150, &names);
      if (write(to_parent[1], "x", 1) != 1) _exit(2);
    }
    ws.CloseAll();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  WorkArea* wa = Open(true);
  ASSERT_TRUE(wa->OrdListAdd(dir_ / "m.ntx"));
  std::mt19937 rng(5);
  std::vector<std::string> names;
  char c;
  for (int batch = 0; batch < 6; ++batch) {
    ASSERT_EQ(write(to_child[1], "x", 1), 1);
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    names.clear();
    Table& t = wa->table();
    for (uint32_t r = 1; r <= t.RecCount(); ++r) {
      t.GoTo(r);
      std::string n(t.FieldBytes(0));
      while (!n.empty() && n.back() == ' ') n.pop_back();
      names.push_back(n);
    }
    ExpectOrderMatches(wa, names, false);
    RandomChanges(wa, rng, 150, &names);
    ExpectOrderMatches(wa, names, false);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NtxDamaged, BadHeadersAreCorruption) {
  TempDir dir;
  Workspace ws;
  ASSERT_TRUE(Table::Create(dir / "t.dbf", {{"NAME", "C", 10, 0}}));
  ASSERT_TRUE(ws.UseArea(true, "", dir / "t.dbf", "", false));
  WorkArea* wa = ws.current();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(wa->table().Append());
    wa->table().PutValue(0, Value::Character("K" + std::to_string(i)));
  }
  ASSERT_TRUE(wa->OrdCreate(dir / "t.ntx", "", "NAME"));
  wa->ClearOrders();
  std::string good = ReadBytes(dir / "t.ntx");
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"flags", 0, std::string("\0\0", 2)},
      {"key length 0", 14, std::string("\0\0", 2)},
      {"key length 300", 14, std::string("\x2c\x01", 2)},
      {"bad key text", 22, std::string("NAME+(\0", 7)},
      {"half", 20, std::string("\x60\x00", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    std::ofstream(dir / "bad.ntx", std::ios::binary) << bad;
    int raised = 0;
    runtime::ScopedErrorHandler h([&](runtime::Error& e) {
      raised = e.sub_code;
      return runtime::ErrorAction::kDefault;
    });
    EXPECT_FALSE(wa->OrdListAdd(dir / "bad.ntx"));
    EXPECT_EQ(raised, 1012);
  }
  // Damaged pages: a root outside the file, a page with an absurd key count,
  // a child pointing to itself. Navigation stays bounded and raises the
  // corruption error once, instead of showing the order as ending there
  // (an empty table, a seek that misses a key that is there); check and
  // walk report the damage as their result.
  struct PageCase {
    const char* what;
    size_t at;
    std::string bytes;
  } pages[] = {
      {"root outside", 4, std::string("\x00\x00\x10\x00", 4)},
      {"root not page aligned", 4, std::string("\x01\x04\x00\x00", 4)},
      {"root zero", 4, std::string("\x00\x00\x00\x00", 4)},
      {"key count", 1024, std::string("\xff\x7f", 2)},
  };
  for (const PageCase& c : pages) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    std::ofstream(dir / "bad.ntx", std::ios::binary) << bad;
    std::vector<int> raised;
    runtime::ScopedErrorHandler h([&](runtime::Error& e) {
      raised.push_back(e.sub_code);
      return runtime::ErrorAction::kDefault;
    });
    ASSERT_TRUE(wa->OrdListAdd(dir / "bad.ntx"));
    wa->GoTop();
    wa->Skip(5);
    wa->GoBottom();
    wa->Skip(-5);
    wa->Seek(Value::Character("K5"), false, false);
    EXPECT_EQ(raised, std::vector<int>{1012});
    raised.clear();
    std::vector<std::string> faults;
    EXPECT_FALSE(wa->controlling_order()->Check(&faults));
    EXPECT_FALSE(wa->controlling_order()->Walk([](std::string_view, uint32_t) {}));
    EXPECT_TRUE(raised.empty());
    wa->ClearOrders();
  }
}

}  // namespace
}  // namespace tornel::storage

namespace tornel::storage {
namespace {

// A record whose old key is missing from an order: the order is marked
// unusable, the record is still written and the other orders follow it.
TEST_F(OrderTest, OldKeyNotFoundMarksOrderUnusable) {
  WorkArea* wa = Open();
  for (int i = 0; i < 10; ++i) Add(wa, "N" + std::to_string(i), i);
  ASSERT_TRUE(wa->OrdCreate(dir_ / "name.ntx", "", "NAME"));
  ASSERT_TRUE(wa->OrdCreate(dir_ / "num.ntx", "", "NUM"));
  ASSERT_TRUE(wa->OrdListAdd(dir_ / "name.ntx"));
  ws_.CloseAll();
  // Change record 4's name behind the orders' back.
  {
    std::fstream f(dir_ / "t.dbf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(32 * 2 + 34 + 3 * 16 + 1);
    f.write("XX", 2);
  }
  wa = Open();
  ASSERT_TRUE(wa->OrdListAdd(dir_ / "num.ntx"));
  ASSERT_TRUE(wa->OrdListAdd(dir_ / "name.ntx"));
  std::vector<int> raised;
  runtime::ScopedErrorHandler h([&](runtime::Error& e) {
    raised.push_back(e.sub_code);
    return runtime::ErrorAction::kDefault;
  });
  wa->GoTo(4);
  wa->table().PutValue(0, Value::Character("Q"));
  wa->table().PutValue(1, Value::Numeric(99));
  wa->GoTo(1);  // writes the record
  EXPECT_EQ(raised, std::vector<int>{1210});
  EXPECT_TRUE(wa->orders()[1]->unusable());
  EXPECT_FALSE(wa->orders()[0]->unusable());
  wa->GoTo(4);
  EXPECT_EQ(wa->table().FieldBytes(0), "Q         ");
  wa->SetControllingOrder(1);
  EXPECT_TRUE(wa->Seek(Value::Numeric(99), false, false));
  EXPECT_EQ(wa->table().RecNo(), 4u);
  // Further writes do not raise again; a rebuild makes the order sound.
  wa->GoTo(5);
  wa->table().PutValue(0, Value::Character("R"));
  wa->GoTo(1);
  EXPECT_EQ(raised.size(), 1u);
  wa->RebuildOrders();
  EXPECT_FALSE(wa->orders()[1]->unusable());
  std::vector<std::string> faults;
  EXPECT_TRUE(wa->orders()[1]->Check(&faults)) << faults.front();
}

// An order created on a shared table while another station appends misses
// none of the records that exist when it is done: the other station's
// appends are refused while the table is file-locked for the build, and it
// retries. (The other station does not have the new order open, so what it
// appends afterwards is not its concern here.)
// From here on every 12-byte pwrite of this process fails with EIO: in the
// test below, the header writes of the order and nothing else.
bool FailTwelveByteWrites() {
  struct sock_filter f[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 12, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The header write that ends an order lock fails and the user answers
// abort: the answer reaches the caller as an exception, not a terminate,
// and the lock byte is given back so that the other stations can go on.
TEST_F(OrderTest, FailedHeaderWriteAtUnlockIsRaisedAndReleasesTheLock) {
  {
    WorkArea* wa = Open(true);
    for (int i = 0; i < 20; ++i) Add(wa, "N" + std::to_string(i), i);
    ASSERT_TRUE(wa->OrdCreate(dir_ / "m.ntx", "", "NAME"));
    ws_.CloseAll();
  }
  pid_t pid = fork();
  if (pid == 0) {
    Workspace ws;
    ws.UseArea(true, "", dir_ / "t.dbf", "", true);
    WorkArea* wa = ws.current();
    if (!wa || !wa->OrdListAdd(dir_ / "m.ntx")) _exit(2);
    int raised = 0;
    runtime::ScopedErrorHandler h([&](runtime::Error& e) {
      if (e.sub_code == 1011) ++raised;
      return runtime::ErrorAction::kAbort;
    });
    if (!FailTwelveByteWrites()) _exit(3);
    bool thrown = false;
    try {
      wa->GoTo(5);
      wa->table().LockRecord(std::nullopt);
      wa->table().PutValue(0, Value::Character("ZZ"));
      wa->table().Unlock();
    } catch (const runtime::FatalError&) {
      thrown = true;
    }
    // Another open of the file is another station to the lock.
    int fd = open((dir_ / "m.ntx").c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000000000;
    fl.l_len = 1;
    bool free_lock = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0;
    _exit(!thrown ? 4 : raised != 1 ? 5 : !free_lock ? 6 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "this system refuses a seccomp filter";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OrderTest, CreatingAnOrderWhileAnotherStationAppends) {
  {
    WorkArea* wa = Open(true);
    for (int i = 0; i < 20000; ++i) Add(wa, "A" + std::to_string(i), i);
    ws_.CloseAll();
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    runtime::ScopedErrorHandler retry([](runtime::Error& e) {
      return e.can_retry() ? runtime::ErrorAction::kRetry : runtime::ErrorAction::kAbort;
    });
    Workspace ws;
    if (!ws.UseArea(true, "", dir_ / "t.dbf", "", true)) _exit(3);
    Table& t = ws.current()->table();
    if (write(ready[1], "x", 1) != 1) _exit(2);
    for (int i = 0; i < 2000; ++i) {
      if (!t.Append()) _exit(4);
      t.PutValue(0, Value::Character("B" + std::to_string(i)));
      t.Unlock();
    }
    ws.CloseAll();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  WorkArea* wa = Open(true);
  ASSERT_TRUE(wa->OrdCreate(dir_ / "s.ntx", "", "NAME"));
  std::vector<uint32_t> recnos;
  wa->controlling_order()->Walk([&](std::string_view, uint32_t r) { recnos.push_back(r); });
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(wa->table().RecCount(), 22000u);
  // The order holds records 1..K, every one of them once, K >= 20000.
  std::sort(recnos.begin(), recnos.end());
  ASSERT_GE(recnos.size(), 20000u);
  for (size_t i = 0; i < recnos.size(); ++i) ASSERT_EQ(recnos[i], i + 1);
}

}  // namespace
}  // namespace tornel::storage

namespace tornel::storage {
namespace {

// Keys of fields joined by "+" are built from the record bytes; they must
// equal what the expression gives, also for numbers stored oddly.
TEST_F(OrderTest, KeysFromRecordBytesEqualTheExpression) {
  WorkArea* wa = Open();
  double nums[] = {5, -5, 12345, 0, -1234};
  const char* names[] = {"\xe8" "a", "ab", "Zz", "", "\x9a" "ok"};
  for (int i = 0; i < 5; ++i) Add(wa, names[i], nums[i]);
  Add(wa, "raw", 0);
  ws_.CloseAll();
  {  // a number written left-aligned by another program
    std::fstream f(dir_ / "t.dbf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(32 * 2 + 34 + 5 * 16 + 11);
    f.write("7    ", 5);
  }
  wa = Open();
  const char* key = "NAME+strzero(NUM,5)+upper(NAME)+upperyu(NAME)";
  ASSERT_TRUE(wa->OrdCreate(dir_ / "k.ntx", "", key));
  struct Scope : runtime::ExprScope, runtime::ExprContext {
    explicit Scope(Table& t) : t(t) {}
    int FindField(std::string_view n) const override { return t.FieldIndex(n); }
    Value FieldValue(int f) override { return t.GetValue(f); }
    bool Deleted() override { return t.Deleted(); }
    Table& t;
  } scope(wa->table());
  std::string error;
  auto expr = runtime::Expr::Compile(key, scope, &error);
  ASSERT_TRUE(expr) << error;
  std::vector<std::pair<std::string, uint32_t>> keys;
  wa->controlling_order()->Walk([&](std::string_view k, uint32_t r) { keys.push_back({std::string(k), r}); });
  ASSERT_EQ(keys.size(), 6u);
  for (auto& [k, r] : keys) {
    SCOPED_TRACE(r);
    wa->table().GoTo(r);
    std::string want;
    KeyBytesFromValue(expr->Eval(scope), wa->controlling_order()->key_length(), 0, &want);
    EXPECT_EQ(k, want);
  }
}

}  // namespace
}  // namespace tornel::storage
