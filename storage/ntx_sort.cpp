/*
 * Sorts index entries, made of key bytes plus a record number, in memory batches, and spills to
 * temporary files when memory runs short. Add fills the current batch and hands each full one to a
 * worker thread that sorts it. Once the entry estimate reaches the budget, Spill merges all
 * batches into one run file of weights, big-endian record number and key. Finish either merges the
 * batches in memory or spills the rest and merges the runs by memcmp. queue_, pending_, stop_ and
 * worker_error_ are shared with the worker under mu_, and Finish comes after all Add calls.
 */
#include "storage/ntx_sort.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <queue>

#include "runtime/error.h"
#include "storage/ntx_key.h"

namespace tornel::storage {

namespace {
constexpr size_t kDefaultBudget = size_t{256} << 20;
constexpr size_t kBatchEntries = 65536;
size_t g_budget = kDefaultBudget;

// Reads the bytes most significant first, so comparing two results as integers orders them as
// memcmp would order the bytes.
uint64_t BigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// Decodes the four little-endian bytes that Add writes after the key.
uint32_t RecnoOf(const char* e) {
  const auto* p = reinterpret_cast<const uint8_t*>(e);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void RaiseTempError(int err) {
  runtime::Error e;
  e.gen_code = runtime::kEgWrite;
  e.sub_code = 1011;
  e.os_code = runtime::OsCodeFromErrno(err);
  e.subsystem = "DBFNTX";
  e.description = "Cannot write the sort's temporary file";
  runtime::RaiseError(e);
}

// Buffered sequential reader of one sorted run on disk.
class RunReader {
 public:
  // left_ counts the bytes of the run not yet read. current() is valid only after Start or Next
  // has returned true.
  RunReader(int fd, uint64_t size, size_t rec) : fd_(fd), left_(size), rec_(rec) {}
  const char* current() const { return buf_.data() + pos_; }
  bool Start() { return Fill(); }
  bool Next() {
    pos_ += rec_;
    return pos_ < have_ || Fill();
  }

 private:
  bool Fill() {
    if (left_ == 0) return false;
    // Reads whole records up to about 1 MiB. With rec = 24, 1048576 / 24 = 43690 records, which is
    // 1048560 bytes. A record larger than 1 MiB is read one at a time.
    size_t want = static_cast<size_t>(std::min<uint64_t>(left_, std::max<size_t>((1u << 20) / rec_, 1) * rec_));
    buf_.resize(want);
    size_t got = 0;
    while (got < want) {
      ssize_t r = ::pread(fd_, buf_.data() + got, want - got, static_cast<off_t>(off_ + got));
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        break;
      }
      got += static_cast<size_t>(r);
    }
    // A trailing partial record is dropped, and a short read sets left_ to 0 so the run ends after
    // this buffer.
    got -= got % rec_;
    off_ += got;
    left_ = got < want ? 0 : left_ - got;
    have_ = got;
    pos_ = 0;
    return got > 0;
  }

  int fd_;
  uint64_t left_;
  size_t rec_;
  uint64_t off_ = 0;
  std::string buf_;
  size_t pos_ = 0, have_ = 0;
};
}  // namespace

// Zero restores the 256 MiB default.
void NtxSorter::SetMemoryBudgetForTesting(size_t bytes) { g_budget = bytes ? bytes : kDefaultBudget; }

NtxSorter::NtxSorter(uint32_t key_len, bool descending)
    : key_len_(key_len), descending_(descending), entry_size_(key_len + 4) {
  // A batch is a small part of the budget, so that several can wait to be
  // merged or spilled.
  size_t per_entry = sizeof(Ref) + 2 * entry_size_;
  // per_entry counts the entry and its copy in `sorted`. For example, with per_entry 52 a 1 MiB
  // budget gives 1048576 / 52 / 8 = 2520 entries per batch, while the default budget is clamped to
  // 65536.
  batch_cap_ = std::clamp<size_t>(g_budget / per_entry / 8, 256, kBatchEntries);
}

NtxSorter::~NtxSorter() {
  // stop_ makes the worker return even with batches still queued. Closing the run descriptors
  // releases their already unlinked files.
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  for (int fd : disk_runs_) ::close(fd);
}

void NtxSorter::Reserve(size_t n) {
  // Ignored once a batch exists; the first batch is sized for at most batch_cap_ entries.
  if (current_ || n == 0) return;
  current_ = std::make_unique<Batch>();
  n = std::min(n, batch_cap_);
  current_->refs.reserve(n);
  current_->entries.resize(n * entry_size_);
}

void NtxSorter::Add(const char* key, uint32_t recno) {
  if (!current_) {
    if (!spare_.empty()) {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      current_ = std::make_unique<Batch>();
      current_->refs.reserve(batch_cap_);
    }
    // A reused spare batch keeps its larger buffer, and any batch gets room for a full batch up
    // front.
    current_->entries.resize(std::max(current_->entries.size(), batch_cap_ * entry_size_));
  }
  Batch& b = *current_;
  size_t at = b.refs.size() * entry_size_;
  // Grows by doubling if Reserve made the buffer smaller than needed.
  if (at + entry_size_ > b.entries.size()) b.entries.resize(std::max(at + entry_size_, 2 * b.entries.size()));
  char* e = b.entries.data() + at;
  std::memcpy(e, key, key_len_);
  e[key_len_] = static_cast<char>(recno);
  e[key_len_ + 1] = static_cast<char>(recno >> 8);
  e[key_len_ + 2] = static_cast<char>(recno >> 16);
  e[key_len_ + 3] = static_cast<char>(recno >> 24);
  // A descending order sorts by inverted weights, so that one comparison
  // serves both directions and equal keys keep record order.
  uint8_t w[16] = {};
  // Weight positions past key_len stay zero for every entry, because all keys share key_len, so
  // they never decide an order.
  const uint8_t flip = descending_ ? 0xFF : 0;
  for (size_t i = 0, n = std::min<size_t>(key_len_, 16); i < n; ++i)
    w[i] = static_cast<uint8_t>(kCollationWeight[static_cast<uint8_t>(key[i])] ^ flip);
  b.refs.push_back({BigEndian64(w), BigEndian64(w + 8), static_cast<uint32_t>(b.refs.size())});
  ++in_memory_;
  // A full batch goes to the worker. When the estimated memory reaches the budget, every in-memory
  // batch is written out as one run.
  if (b.refs.size() >= batch_cap_) HandOff();
  if (in_memory_ * (sizeof(Ref) + 2 * entry_size_) >= g_budget) Spill();
}

// Weights, then record number: the prefixes decide most comparisons; the
// weights past the sixteenth byte are compared on the key bytes themselves.
bool NtxSorter::Less(const Ref& a, const char* ea, const Ref& b, const char* eb) const {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.prefix2 != b.prefix2) return a.prefix2 < b.prefix2;
  // Prefix ties on keys of 16 bytes or fewer mean equal weights. Longer keys compare the rest,
  // reversed for a descending order, and record number breaks ties in both directions.
  if (key_len_ > 16) {
    int c = CollateCompare(ea + 16, eb + 16, key_len_ - 16);
    if (c != 0) return descending_ ? c > 0 : c < 0;
  }
  return RecnoOf(ea + key_len_) < RecnoOf(eb + key_len_);
}

void NtxSorter::SortBatch(Batch& b) const {
  const char* base = b.entries.data();
  const size_t es = entry_size_;
  std::sort(b.refs.begin(), b.refs.end(), [&](const Ref& x, const Ref& y) {
    return Less(x, base + static_cast<size_t>(x.index) * es, y, base + static_cast<size_t>(y.index) * es);
  });
  // After sorting, refs[k] describes the entry at offset k * es of `sorted`, so the merge walks
  // both in step.
  b.sorted.resize(b.refs.size() * es);
  char* out = b.sorted.data();
  for (const Ref& r : b.refs) {
    std::memcpy(out, base + static_cast<size_t>(r.index) * es, es);
    out += es;
  }
}

void NtxSorter::Work() {
  for (;;) {
    Batch* b;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The batch is sorted outside the lock, so Add can keep filling a different batch meanwhile.
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      b = queue_.front();
      queue_.erase(queue_.begin());
    }
    std::exception_ptr error;
    try {
      SortBatch(*b);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Only the first error is kept. pending_ drops even on failure, so WaitForWorker cannot
      // hang.
      if (error && !worker_error_) worker_error_ = error;
      --pending_;
    }
    cv_.notify_all();
  }
}

// The batch being filled goes to the sorting thread (started with the first
// one); it stays in done_, in arrival order, for the merge.
void NtxSorter::HandOff() {
  if (!current_ || current_->refs.empty()) return;
  Batch* b = current_.get();
  // Placed in done_ before queueing, so the merge sees batches in arrival order while done_ owns
  // them; the thread holds only the raw pointer.
  done_.push_back(std::move(current_));
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(b);
    ++pending_;
  }
  if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  cv_.notify_all();
}

// Every handed-off batch must be sorted before its `sorted` buffer is read. A stored error is
// thrown once and then cleared.
void NtxSorter::WaitForWorker() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return pending_ == 0; });
  if (worker_error_) {
    std::exception_ptr e = worker_error_;
    worker_error_ = nullptr;
    std::rethrow_exception(e);
  }
}

void NtxSorter::MergeBatches(const std::function<void(const char*)>& emit) {
  // The last batch of a small build is sorted here: no thread for it.
  if (current_ && !current_->refs.empty()) {
    // With no earlier batch there is nothing to overlap with, so the batch is sorted on the
    // calling thread.
    if (done_.empty()) {
      SortBatch(*current_);
      done_.push_back(std::move(current_));
    } else {
      HandOff();
    }
  }
  WaitForWorker();
  const size_t es = entry_size_;
  struct Cursor {
    const Ref* ref;
    const Ref* end;
    const char* entry;
  };
  std::vector<Cursor> heap;
  for (auto& b : done_)
    if (!b->refs.empty()) heap.push_back({b->refs.data(), b->refs.data() + b->refs.size(), b->sorted.data()});
  // A binary heap with the least entry on top: the top is emitted, moves on
  // in its batch, and sinks to its place.
  auto greater = [&](const Cursor& a, const Cursor& b) { return Less(*b.ref, b.entry, *a.ref, a.entry); };
  auto sink = [&](size_t i) {
    const size_t n = heap.size();
    for (;;) {
      size_t l = 2 * i + 1, least = i;
      if (l < n && greater(heap[least], heap[l])) least = l;
      if (l + 1 < n && greater(heap[least], heap[l + 1])) least = l + 1;
      if (least == i) return;
      std::swap(heap[i], heap[least]);
      i = least;
    }
  };
  // Builds the heap from the last parent, index n/2 - 1, down to the root.
  for (size_t i = heap.size() / 2; i-- > 0;) sink(i);
  while (!heap.empty()) {
    Cursor& top = heap.front();
    emit(top.entry);
    ++top.ref;
    top.entry += es;
    // An exhausted batch is replaced by the last cursor, and sink(0) then restores the heap.
    if (top.ref == top.end) {
      heap.front() = heap.back();
      heap.pop_back();
    }
    if (!heap.empty()) sink(0);
  }
  // Batches keep their buffers for reuse, and in_memory_ restarts because every entry has been
  // emitted.
  for (auto& b : done_) {
    b->refs.clear();
    spare_.push_back(std::move(b));
  }
  done_.clear();
  in_memory_ = 0;
}

// Writes the entries held in memory, in order, to a temporary file: the sort
// weights (inverted for a descending order), the record number big-endian,
// then the key bytes, so that runs merge by comparing bytes.
void NtxSorter::Spill() {
  if (in_memory_ == 0) return;
  const char* dir = getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/tornel-sort-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    RaiseTempError(errno);
    return;
  }
  // Unlinked at once, so the file disappears when its descriptor closes.
  unlink(tmpl.c_str());  // anonymous: gone when closed, whatever happens
  // Weights, record number, key: for key_len 10 that is 24 bytes.
  const size_t rec = 2 * static_cast<size_t>(key_len_) + 4;
  std::string out;
  // The extra rec bytes let the record that crosses 1 MiB fit before the flush.
  out.reserve((1u << 20) + rec);
  uint64_t written = 0;
  bool ok = true;
  int err = 0;
  auto flush = [&]() {
    size_t done = 0;
    while (ok && done < out.size()) {
      ssize_t r = ::pwrite(fd, out.data() + done, out.size() - done, static_cast<off_t>(written + done));
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a full disk. Once ok is false, later flushes write
        // nothing.
        err = r < 0 ? errno : ENOSPC;
        ok = false;
        break;
      }
      done += static_cast<size_t>(r);
    }
    written += done;
    out.clear();
  };
  const uint8_t flip = descending_ ? 0xFF : 0;
  MergeBatches([&](const char* e) {
    size_t at = out.size();
    out.resize(at + rec);
    auto* w = reinterpret_cast<uint8_t*>(out.data() + at);
    ToWeights(e, key_len_, w);
    if (flip)
      for (uint32_t i = 0; i < key_len_; ++i) w[i] ^= flip;
    uint32_t recno = RecnoOf(e + key_len_);
    // Big-endian, so memcmp on weights plus record number breaks key ties by ascending record
    // number, as Less does.
    w[key_len_] = static_cast<uint8_t>(recno >> 24);
    w[key_len_ + 1] = static_cast<uint8_t>(recno >> 16);
    w[key_len_ + 2] = static_cast<uint8_t>(recno >> 8);
    w[key_len_ + 3] = static_cast<uint8_t>(recno);
    std::memcpy(out.data() + at + key_len_ + 4, e, key_len_);
    if (out.size() >= (1u << 20)) flush();
  });
  flush();
  if (!ok) {
    ::close(fd);
    RaiseTempError(err);
    return;
  }
  // The descriptor stays open until the destructor, and Finish reads it back.
  disk_runs_.push_back(fd);
  run_sizes_.push_back(written);
}

void NtxSorter::Finish(const std::function<void(const char*, uint32_t)>& emit) {
  if (disk_runs_.empty()) {
    // Without runs, the in-memory merge suffices, and the record number comes from the entry's
    // little-endian tail.
    MergeBatches([&](const char* e) { emit(e, RecnoOf(e + key_len_)); });
    return;
  }
  // Writes what is still in memory, so every entry is in some run; it does nothing when no entries
  // remain.
  Spill();
  const size_t rec = 2 * static_cast<size_t>(key_len_) + 4;
  // Only weights and record number are compared; the raw key follows them at offset len.
  const size_t len = key_len_ + 4;
  std::vector<std::unique_ptr<RunReader>> readers;
  for (size_t i = 0; i < disk_runs_.size(); ++i)
    readers.push_back(std::make_unique<RunReader>(disk_runs_[i], run_sizes_[i], rec));
  auto greater = [&](size_t a, size_t b) {
    return std::memcmp(readers[a]->current(), readers[b]->current(), len) > 0;
  };
  // With `greater`, the priority queue puts the reader with the smallest current record on top.
  std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
  for (size_t i = 0; i < readers.size(); ++i)
    if (readers[i]->Start()) heap.push(i);
  while (!heap.empty()) {
    size_t i = heap.top();
    heap.pop();
    const auto* r = reinterpret_cast<const uint8_t*>(readers[i]->current());
    uint32_t recno = static_cast<uint32_t>(r[key_len_]) << 24 | static_cast<uint32_t>(r[key_len_ + 1]) << 16 |
                     static_cast<uint32_t>(r[key_len_ + 2]) << 8 | r[key_len_ + 3];
    // The key pointer lasts only during emit, because Next may refill the reader's buffer.
    emit(readers[i]->current() + len, recno);
    if (readers[i]->Next()) heap.push(i);
  }
}

}  // namespace tornel::storage
