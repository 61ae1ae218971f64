// Share modes and locks between stations: two opens in this process, and a
// second process. Lock bytes are checked from a separate open of the file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "runtime/error.h"
#include "storage/dbf.h"
#include "storage/rdd.h"
#include "storage/workarea.h"
#include "tests/storage/storage_test_util.h"

namespace tornel::storage {
namespace {

using runtime::ErrorAction;
using runtime::Value;
using test::ChildStation;
using test::ErrorRecorder;
using test::ReadBytes;
using test::TempDir;

// Record n is locked at kRecordLockBase + n, and the byte at kRecordLockBase is the append lock.
// The file lock spans kRecordLockBase + 1 through 2 × kRecordLockBase, as the first test checks.
constexpr uint64_t kRecordLockBase = 1000000000ULL;

// True when a write lock on [offset, offset + len) would conflict with a lock
// some other open of `path` holds.
bool LockedElsewhere(const std::string& path, uint64_t offset, uint64_t len) {
  // Open-file-description locks conflict between separate opens even within one process, so this
  // fresh open sees locks the table holds.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // A file that cannot be opened reports no lock.
  if (fd < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(len);
  // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts, and otherwise describes the
  // conflicting lock.
  bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// Options that differ only in the share mode.
TableOpenOptions Mode(bool shared) {
  TableOpenOptions o;
  o.shared = shared;
  return o;
}

class LockTest : public ::testing::Test {
 protected:
  // ID N(4), WHO C(8) with `n` records, ID = record number.
  void SetUp() override { Make(3); }
  // Work areas opened through DBUSEAREA are closed and NETERR is cleared, so no test inherits
  // another's state.
  void TearDown() override {
    DBCLOSEALL();
    NETERR(false);
  }
  // IDs run 1..n in record order; WHO stays blank, which tests see as eight spaces.
  void Make(int n) {
    ASSERT_TRUE(Table::Create(path, {{"id", "N", 4, 0}, {"who", "C", 8, 0}}));
    auto t = Table::Open(path, Mode(false));
    for (int i = 1; i <= n; ++i) {
      t->Append();
      t->PutValue(0, Value::Numeric(i));
    }
  }
  // Opens shared unless told otherwise.
  std::unique_ptr<Table> Open(bool shared = true) { return Table::Open(path, Mode(shared)); }

  TempDir dir;
  std::string path = dir.File("acct.dbf");
};

TEST_F(LockTest, LocksSitAtTheirByteOffsets) {
  auto t = Open();
  ASSERT_TRUE(t->LockRecord(3));
  // Record 3 takes exactly one byte, and the bytes on either side of it stay free.
  EXPECT_TRUE(LockedElsewhere(path, kRecordLockBase + 3, 1));
  EXPECT_FALSE(LockedElsewhere(path, kRecordLockBase + 2, 1));
  EXPECT_FALSE(LockedElsewhere(path, kRecordLockBase + 4, 1));
  EXPECT_FALSE(LockedElsewhere(path, kRecordLockBase, 1));  // the append lock is free
  t->Unlock();
  EXPECT_FALSE(LockedElsewhere(path, kRecordLockBase + 3, 1));

  ASSERT_TRUE(t->LockFile());
  // The file lock covers 1000000000 bytes from kRecordLockBase + 1, so its last byte is 2000000000
  // and 2000000001 is free.
  EXPECT_TRUE(LockedElsewhere(path, 1000000001ULL, 1));
  EXPECT_TRUE(LockedElsewhere(path, 2000000000ULL, 1));
  EXPECT_FALSE(LockedElsewhere(path, 2000000001ULL, 1));
  EXPECT_FALSE(LockedElsewhere(path, kRecordLockBase, 1));
  t->Unlock();
  // After Unlock no byte of the file-lock range is held.
  EXPECT_FALSE(LockedElsewhere(path, 1000000001ULL, 1000000000ULL));
}

TEST_F(LockTest, AppendWaitsForTheAppendLock) {
  auto t = Open();
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kRecordLockBase);
  fl.l_len = 1;
  // This separate open holds the append byte, so the table's Append has to wait for it.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

  std::atomic<bool> done{false};
  std::thread appender([&] {
    t->Append();
    done = true;
  });
  // An Append that did not wait would have finished within the pause and set done.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);
  fl.l_type = F_UNLCK;
  ::fcntl(fd, F_OFD_SETLK, &fl);
  appender.join();
  ::close(fd);
  EXPECT_TRUE(done);
  // The new record is 4, and it is the only record left locked.
  EXPECT_EQ(t->RecNo(), 4u);
  EXPECT_EQ(t->locked_records(), std::vector<uint32_t>{4});
}

TEST_F(LockTest, ExclusiveOpenExcludesEveryOtherOpen) {
  struct Case {
    bool first_shared, second_shared, second_opens;
  } cases[] = {{false, true, false}, {false, false, false}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first shared " << c.first_shared << ", second shared "
                                    << c.second_shared);
    ErrorRecorder errors;
    auto first = Open(c.first_shared);
    ASSERT_TRUE(first);
    auto second = Open(c.second_shared);
    EXPECT_EQ(second != nullptr, c.second_opens);
    if (c.second_opens) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(errors.errors.size(), 1u);
    const runtime::Error& e = errors.last();
    EXPECT_EQ(e.gen_code, runtime::kEgOpen);
    EXPECT_EQ(e.sub_code, 1001);
    EXPECT_EQ(e.os_code, runtime::kOsSharingViolation);
    // The refusal can be retried or defaulted, and it carries the sharing-violation system code.
    EXPECT_EQ(e.flags, runtime::kCanRetry | runtime::kCanDefault);
    EXPECT_EQ(e.file_name, path);
  }
}

TEST_F(LockTest, RefusedOpenSucceedsWhenRetriedAfterTheOtherCloses) {
  auto holder = Open(false);
  int calls = 0;
  // Every call answers retry, and the second call releases the exclusive holder. e.tries runs 1
  // then 2, and the third attempt opens.
  runtime::ScopedErrorHandler handler([&](runtime::Error& e) {
    ++calls;
    EXPECT_EQ(e.tries, calls);
    if (calls == 2) holder.reset();
    return ErrorAction::kRetry;
  });
  auto t = Open(true);
  EXPECT_TRUE(t);
  EXPECT_EQ(calls, 2);
}

TEST_F(LockTest, UseAreaOfATableHeldExclusivelySetsNetErr) {
  auto holder = Open(false);
  ErrorRecorder errors;
  // The refused use sets NETERR and leaves no work area in use; once the holder is closed, the
  // same use succeeds and clears NETERR.
  EXPECT_FALSE(DBUSEAREA(true, "", path, "acct", true));
  EXPECT_TRUE(NETERR());
  EXPECT_FALSE(USED());
  EXPECT_TRUE(errors.Saw(runtime::kEgOpen, 1001));
  holder.reset();
  EXPECT_TRUE(DBUSEAREA(false, "", path, "acct", true));
  EXPECT_FALSE(NETERR());
}

TEST_F(LockTest, ShareModesHoldBetweenProcesses) {
  // The child opens shared on 's' and otherwise exclusively. It reports 'o' once open, then waits
  // on the channel while holding the table.
  ChildStation child([&](const ChildStation::Channel& ch) {
    auto t = Table::Open(path, Mode(ch.Receive() == 's'));
    if (!t) return 1;
    ch.Send('o');
    ch.Receive();
    return 0;
  });
  ASSERT_TRUE(child.started());
  child.Send('x');  // the child opens exclusively
  ASSERT_EQ(child.Receive(), 'o');
  {
    ErrorRecorder errors;
    EXPECT_FALSE(Open(true));
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.last().os_code, runtime::kOsSharingViolation);
  }
  // Once the child has ended, its exclusive open is gone, and a shared open succeeds.
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(Open(true));

  ChildStation sharer([&](const ChildStation::Channel& ch) {
    auto t = Table::Open(path, Mode(ch.Receive() == 's'));
    if (!t) return 1;
    ch.Send('o');
    ch.Receive();
    return 0;
  });
  sharer.Send('s');
  ASSERT_EQ(sharer.Receive(), 'o');
  {
    ErrorRecorder errors;
    // Against another process's shared open, an exclusive open is refused while a shared one still
    // succeeds.
    EXPECT_FALSE(Open(false));
    EXPECT_TRUE(errors.Saw(runtime::kEgOpen, 1001));
    EXPECT_TRUE(Open(true));
  }
  EXPECT_EQ(sharer.Wait(), 0);
}

TEST_F(LockTest, CreateDoesNotReplaceATableAnotherStationHasOpen) {
  const std::string before = ReadBytes(path);
  auto other = Open();
  ErrorRecorder errors;
  // Create must fail with a retryable create error and leave both the file bytes and the other
  // open's three records as they were.
  EXPECT_FALSE(Table::Create(path, {{"x", "C", 1, 0}}));
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.last().gen_code, runtime::kEgCreate);
  EXPECT_EQ(errors.last().os_code, runtime::kOsSharingViolation);
  EXPECT_TRUE(errors.last().can_retry());
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(other->RecCount(), 3u);
}

TEST_F(LockTest, RecordLockRules) {
  auto t = Open();
  t->GoTo(2);
  // Without a number, the current record, here 2, is locked; naming a record this open already
  // holds also fails.
  EXPECT_TRUE(t->LockRecord(std::nullopt));
  EXPECT_FALSE(t->LockRecord(std::nullopt));  // asked twice in a row
  EXPECT_FALSE(t->LockRecord(2));
  t->Unlock();
  EXPECT_TRUE(t->LockRecord(std::nullopt));

  // With a number the lock is added; without one, the others go.
  EXPECT_TRUE(t->LockRecord(3));
  EXPECT_TRUE(t->LockRecord(1));
  // locked_records keeps the order in which the locks were taken.
  EXPECT_EQ(t->locked_records(), (std::vector<uint32_t>{2, 3, 1}));
  t->Unlock(3);
  EXPECT_EQ(t->locked_records(), (std::vector<uint32_t>{2, 1}));
  t->GoTo(3);
  // Without a number, record 3 becomes the only lock; 2 and 1 are released, and 2's byte is free
  // again.
  EXPECT_TRUE(t->LockRecord(std::nullopt));
  EXPECT_EQ(t->locked_records(), std::vector<uint32_t>{3});
  EXPECT_FALSE(LockedElsewhere(path, kRecordLockBase + 2, 1));

  // Numbers outside the table.
  EXPECT_FALSE(t->LockRecord(0));
  EXPECT_FALSE(t->LockRecord(4));
  EXPECT_FALSE(t->LockRecord(0xFFFFFFFFu));
  EXPECT_EQ(t->locked_records(), std::vector<uint32_t>{3});

  // The file lock replaces the record locks.
  EXPECT_TRUE(t->LockFile());
  EXPECT_TRUE(t->locked_records().empty());
  EXPECT_TRUE(t->file_locked());
  t->Unlock();
  EXPECT_FALSE(t->file_locked());

  t.reset();
  auto x = Open(false);
  // In an exclusive open, record locks are refused in both forms.
  EXPECT_FALSE(x->LockRecord(std::nullopt));
  EXPECT_FALSE(x->LockRecord(1));
}

TEST_F(LockTest, LocksConflictBetweenTwoOpensOfOneProcess) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a->LockRecord(2));
  // Two opens of one process conflict like two stations: b cannot take a's record, nor the file
  // lock while a holds any record.
  EXPECT_FALSE(b->LockRecord(2));
  EXPECT_TRUE(b->LockRecord(1));
  EXPECT_FALSE(b->LockFile());
  b->Unlock();
  a->Unlock();
  EXPECT_TRUE(b->LockRecord(2));
  b->Unlock();

  ASSERT_TRUE(a->LockFile());
  EXPECT_FALSE(b->LockRecord(1));
  EXPECT_FALSE(b->LockFile());
  // Closing one open releases its locks and keeps the other's.
  a.reset();
  EXPECT_TRUE(b->LockFile());
}

TEST_F(LockTest, LocksConflictBetweenProcesses) {
  ChildStation child([&](const ChildStation::Channel& ch) {
    auto t = Table::Open(path, Mode(true));
    // Each failing step returns its own code, so Wait shows where the child stopped.
    if (!t || !t->LockRecord(2)) return 1;
    ch.Send('r');  // holds record 2
    if (ch.Receive() != 'f' || !t->LockFile()) return 2;
    ch.Send('f');  // holds the file lock
    if (ch.Receive() != 'u') return 3;
    t->Unlock();
    ch.Send('u');
    ch.Receive();
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'r');
  auto t = Open();
  EXPECT_FALSE(t->LockRecord(2));
  EXPECT_TRUE(t->LockRecord(3));
  EXPECT_FALSE(t->LockFile());
  t->Unlock();

  child.Send('f');
  ASSERT_EQ(child.Receive(), 'f');
  EXPECT_FALSE(t->LockRecord(1));
  EXPECT_FALSE(t->LockFile());
  {
    ErrorRecorder errors;
    // While the child holds the file lock, Append fails with one retryable append-lock error, and
    // the record count stays 3.
    EXPECT_FALSE(t->Append());
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.last().gen_code, runtime::kEgAppendLock);
    EXPECT_EQ(errors.last().sub_code, 1024);
    EXPECT_EQ(errors.last().flags, runtime::kCanRetry | runtime::kCanDefault);
  }
  EXPECT_EQ(t->RecCount(), 3u);

  child.Send('u');
  ASSERT_EQ(child.Receive(), 'u');
  // Once the child unlocks, both the record lock and the append succeed.
  EXPECT_TRUE(t->LockRecord(2));
  EXPECT_TRUE(t->Append());
  EXPECT_EQ(t->RecNo(), 4u);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(LockTest, ChangeWithoutTheLockIsRefused) {
  const std::string before = ReadBytes(path);
  {
    auto t = Open();
    ErrorRecorder errors;
    t->GoTo(2);
    // Each unlocked change gives one unlocked error, and the record keeps its blank WHO and its
    // undeleted state.
    t->PutValue(1, Value::Character("nolock"));
    t->Delete();
    ASSERT_EQ(errors.errors.size(), 2u);
    for (const runtime::Error& e : errors.errors) {
      EXPECT_EQ(e.gen_code, runtime::kEgUnlocked);
      EXPECT_EQ(e.sub_code, 1022);
    }
    EXPECT_EQ(t->GetValue(1).AsString(), std::string(8, ' '));
    EXPECT_FALSE(t->Deleted());
    // A lock on another record does not help.
    ASSERT_TRUE(t->LockRecord(3));
    t->PutValue(1, Value::Character("nolock"));
    EXPECT_EQ(errors.errors.size(), 3u);
  }
  // None of the refused changes reached the file.
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(LockTest, LockOnTheRecordAfterTheLastBlocksAnotherStationsAppend) {
  auto a = Open();
  // After GoBottom and Skip(1), a is at end of file, where an unnumbered lock takes RecCount + 1 =
  // 4, the record the next append would create.
  a->GoBottom();
  a->Skip(1);
  ASSERT_TRUE(a->Eof());
  ASSERT_TRUE(a->LockRecord(std::nullopt));
  EXPECT_TRUE(LockedElsewhere(path, kRecordLockBase + 4, 1));

  ErrorRecorder errors;
  ASSERT_TRUE(DBUSEAREA(true, "", path, "b", true));
  // The other work area's append needs record 4, so it fails and sets NETERR.
  EXPECT_FALSE(DBAPPEND());
  EXPECT_TRUE(NETERR());
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.last().gen_code, runtime::kEgAppendLock);
  EXPECT_EQ(errors.last().sub_code, 1024);
  EXPECT_EQ(RECCOUNT(), 3u);

  // Retried after the other station lets go, the append goes through.
  int released = 0;
  // The first call releases a's lock and answers retry, so the append succeeds on the second
  // attempt with released left at 1.
  runtime::ScopedErrorHandler handler([&](runtime::Error&) {
    if (released++ == 0) a->Unlock();
    return ErrorAction::kRetry;
  });
  EXPECT_TRUE(DBAPPEND());
  EXPECT_FALSE(NETERR());
  EXPECT_EQ(released, 1);
  EXPECT_EQ(RECNO(), 4u);
}

TEST_F(LockTest, LockAfterTheLastRecordInAnotherProcessBlocksTheAppend) {
  ChildStation child([&](const ChildStation::Channel& ch) {
    auto t = Table::Open(path, Mode(true));
    if (!t) return 1;
    t->GoBottom();
    t->Skip(1);
    // The child fails with 2 unless it reached end of file and took the lock there.
    if (!t->Eof() || !t->LockRecord(std::nullopt)) return 2;
    ch.Send('l');
    ch.Receive();
    t->Unlock();
    ch.Send('u');
    ch.Receive();
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'l');
  auto t = Open();
  {
    ErrorRecorder errors;
    EXPECT_FALSE(t->Append());
    EXPECT_TRUE(errors.Saw(runtime::kEgAppendLock, 1024));
    EXPECT_EQ(t->RecCount(), 3u);
  }
  child.Send('r');
  ASSERT_EQ(child.Receive(), 'u');
  EXPECT_TRUE(t->Append());
  EXPECT_EQ(t->RecNo(), 4u);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(LockTest, FileLockHolderAppendsWithoutARecordLock) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a->LockFile());
  // The file-lock holder appends and writes to record 4 without holding any record lock and
  // without errors.
  ASSERT_TRUE(a->Append());
  EXPECT_TRUE(a->locked_records().empty());
  EXPECT_TRUE(a->file_locked());
  ErrorRecorder errors;
  a->PutValue(1, Value::Character("a"));
  EXPECT_TRUE(errors.empty());
  // b's append is refused while a holds the file lock. After Unlock, b gets record 5 and sees a's
  // write in record 4, padded to eight characters.
  EXPECT_FALSE(b->Append());
  EXPECT_TRUE(errors.Saw(runtime::kEgAppendLock, 1024));
  a->Unlock();
  EXPECT_TRUE(b->Append());
  EXPECT_EQ(b->RecNo(), 5u);
  b->GoTo(4);
  EXPECT_EQ(b->GetValue(1).AsString(), "a       ");
}

TEST_F(LockTest, StationsAppendingInTurnGetConsecutiveRecords) {
  auto a = Open();
  auto b = Open();
  // Each Append takes the next number after the shared count, so b gets 5 after a's 4, and a's
  // second append gets 6.
  ASSERT_TRUE(a->Append());
  ASSERT_TRUE(b->Append());
  EXPECT_EQ(a->RecNo(), 4u);
  EXPECT_EQ(b->RecNo(), 5u);
  a->PutValue(1, Value::Character("a"));
  b->PutValue(1, Value::Character("b"));
  ASSERT_TRUE(a->Append());
  EXPECT_EQ(a->RecNo(), 6u);
  a->PutValue(1, Value::Character("a2"));
  a.reset();
  b.reset();
  auto t = Open(false);
  ASSERT_EQ(t->RecCount(), 6u);
  std::string who;
  // The first two characters of WHO in records 4..6 are "a ", "b " and "a2", which join to "a b
  // a2".
  for (t->GoTo(4); !t->Eof(); t->Skip(1)) who += t->GetValue(1).AsString().substr(0, 2);
  EXPECT_EQ(who, "a b a2");
}

TEST_F(LockTest, ProcessesAppendingAtOnceNeverOverwriteEachOther) {
  constexpr int kEach = 300;
  // Each station appends kEach records tagged with its letter and numbered 1..kEach.
  auto append_many = [&](char tag) {
    auto t = Table::Open(path, Mode(true));
    if (!t) return false;
    for (int i = 1; i <= kEach; ++i) {
      if (!t->Append()) return false;
      t->PutValue(0, Value::Numeric(i));
      t->PutValue(1, Value::Character(std::string(1, tag)));
    }
    t->Close();
    return true;
  };
  ChildStation child([&](const ChildStation::Channel& ch) {
    ch.Receive();
    return append_many('C') ? 0 : 1;
  });
  // The child starts only when told, so both processes append at the same time.
  child.Send('g');
  ASSERT_TRUE(append_many('P'));
  ASSERT_EQ(child.Wait(), 0);

  auto t = Open(false);
  ASSERT_EQ(t->RecCount(), 3u + 2 * kEach);
  // The stored 32-bit count at offset 4 must also equal 603, so no append was lost from the
  // header.
  EXPECT_EQ(test::Le32(ReadBytes(path), 4), 3u + 2 * kEach);
  std::map<std::string, int> seen;
  for (t->GoTo(4); !t->Eof(); t->Skip(1))
    ++seen[t->GetValue(1).AsString().substr(0, 1) + std::to_string(static_cast<int>(t->GetValue(0).AsNumber()))];
  EXPECT_EQ(seen.size(), 2u * kEach);
  for (char tag : {'P', 'C'})
    for (int i = 1; i <= kEach; ++i) EXPECT_EQ(seen[std::string(1, tag) + std::to_string(i)], 1) << tag << i;
}

TEST_F(LockTest, AnotherStationsAppendIsSeenWithoutReopening) {
  ChildStation child([&](const ChildStation::Channel& ch) {
    auto t = Table::Open(path, Mode(true));
    ch.Receive();
    if (!t || !t->Append()) return 1;
    t->PutValue(1, Value::Character("child"));
    t->Flush();
    ch.Send('a');
    ch.Receive();
    return 0;
  });
  auto t = Open();
  t->GoBottom();
  EXPECT_EQ(t->RecNo(), 3u);
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'a');
  // RecCount and GoBottom pick up the child's flushed record with no reopen.
  EXPECT_EQ(t->RecCount(), 4u);
  t->GoBottom();
  EXPECT_EQ(t->RecNo(), 4u);
  EXPECT_EQ(t->GetValue(1).AsString(), "child   ");
  // The record after the last moved on as well.
  t->Skip(1);
  EXPECT_TRUE(t->Eof());
  // At end of file, RecNo is RecCount + 1, now 5.
  EXPECT_EQ(t->RecNo(), 5u);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(LockTest, LockAttemptRereadsTheRecord) {
  auto a = Open();
  auto b = Open();
  a->GoTo(1);
  ASSERT_EQ(a->GetValue(1).AsString(), std::string(8, ' '));

  ASSERT_TRUE(b->LockRecord(1));
  b->PutValue(1, Value::Character("first"));
  b->Flush();
  // a still shows its earlier read, so the check after the lock attempt proves the attempt fetched
  // the record anew.
  ASSERT_EQ(a->GetValue(1).AsString(), std::string(8, ' ')) << "the record was not buffered";
  EXPECT_FALSE(a->LockRecord(std::nullopt));  // refused, and still re-read
  EXPECT_EQ(a->GetValue(1).AsString(), "first   ");

  b->PutValue(1, Value::Character("second"));
  b->Unlock();
  // A successful record lock rereads as well, and so does a file lock below.
  EXPECT_TRUE(a->LockRecord(std::nullopt));
  EXPECT_EQ(a->GetValue(1).AsString(), "second  ");
  a->Unlock();

  ASSERT_TRUE(b->LockRecord(1));
  b->PutValue(1, Value::Character("third"));
  b->Unlock();
  EXPECT_TRUE(a->LockFile());
  EXPECT_EQ(a->GetValue(1).AsString(), "third   ");
}

TEST_F(LockTest, CommittedChangeOfAnotherProcessIsSeenAfterLocking) {
  ChildStation child([&](const ChildStation::Channel& ch) {
    auto t = Table::Open(path, Mode(true));
    ch.Receive();
    if (!t) return 1;
    t->GoTo(2);
    if (!t->LockRecord(std::nullopt)) return 2;
    t->PutValue(1, Value::Character("child"));
    t->Unlock();
    ch.Send('c');
    ch.Receive();
    return 0;
  });
  auto t = Open();
  t->GoTo(2);
  ASSERT_EQ(t->GetValue(1).AsString(), std::string(8, ' '));
  child.Send('g');
  ASSERT_EQ(child.Receive(), 'c');
  // Taking the lock rereads record 2, so the child's committed change shows up in this process.
  EXPECT_TRUE(t->LockRecord(std::nullopt));
  EXPECT_EQ(t->GetValue(1).AsString(), "child   ");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace tornel::storage
