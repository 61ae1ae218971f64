#include "storage/ntx_sort.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <thread>

#include "runtime/error.h"
#include "storage/ntx_key.h"

namespace tornel::storage {

namespace {
size_t g_budget = size_t{256} << 20;

// Eight sort bytes from `from` as a big-endian number (zeros past n).
uint64_t Prefix(const char* p, size_t n, size_t from) {
  uint64_t v = 0;
  for (size_t i = from; i < from + 8; ++i) v = v << 8 | (i < n ? static_cast<uint8_t>(p[i]) : 0);
  return v;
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

// Buffered sequential reader of one sorted run.
class RunReader {
 public:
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

void NtxSorter::SetMemoryBudgetForTesting(size_t bytes) { g_budget = bytes ? bytes : size_t{256} << 20; }

NtxSorter::NtxSorter(uint32_t key_len, bool descending)
    : key_len_(key_len), descending_(descending), rec_size_(2 * key_len + 4), sort_len_(key_len + 4) {}

NtxSorter::~NtxSorter() {
  for (int fd : runs_) ::close(fd);
}

void NtxSorter::Reserve(size_t n) {
  size_t fit = g_budget / (rec_size_ + sizeof(Ref));
  n = std::min(n, fit);
  buf_.reserve(n * rec_size_);
  refs_.reserve(n);
}

void NtxSorter::Add(const char* key, uint32_t recno) {
  size_t at = buf_.size();
  buf_.resize(at + rec_size_);
  auto* w = reinterpret_cast<uint8_t*>(buf_.data() + at);
  ToWeights(key, key_len_, w);
  // A descending order sorts by inverted weights, so that one byte
  // comparison serves both directions and equal keys keep record order.
  if (descending_)
    for (uint32_t i = 0; i < key_len_; ++i) w[i] = static_cast<uint8_t>(255 - w[i]);
  w[key_len_] = static_cast<uint8_t>(recno >> 24);
  w[key_len_ + 1] = static_cast<uint8_t>(recno >> 16);
  w[key_len_ + 2] = static_cast<uint8_t>(recno >> 8);
  w[key_len_ + 3] = static_cast<uint8_t>(recno);
  std::memcpy(buf_.data() + at + sort_len_, key, key_len_);
  const char* e = buf_.data() + at;
  refs_.push_back({Prefix(e, sort_len_, 0), Prefix(e, sort_len_, 8), static_cast<uint32_t>(refs_.size())});
  if (buf_.size() + refs_.size() * sizeof(Ref) >= g_budget) Spill();
}

void NtxSorter::SortBuffer() {
  const char* base = buf_.data();
  const size_t rec = rec_size_, len = sort_len_;
  auto less = [base, rec, len](const Ref& a, const Ref& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.prefix2 != b.prefix2) return a.prefix2 < b.prefix2;
    if (len <= 16) return false;
    return std::memcmp(base + static_cast<size_t>(a.index) * rec + 16,
                       base + static_cast<size_t>(b.index) * rec + 16, len - 16) < 0;
  };
  // A large buffer is sorted in two halves at once and merged. Every entry
  // differs (record numbers are unique), so the order is the same as one
  // sort's; the second thread is joined before anything else happens.
  const size_t n = refs_.size();
  if (n < 65536 || std::thread::hardware_concurrency() < 2) {
    std::sort(refs_.begin(), refs_.end(), less);
    return;
  }
  auto mid = refs_.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::thread half([&] { std::sort(refs_.begin(), mid, less); });
  std::sort(mid, refs_.end(), less);
  half.join();
  std::vector<Ref> merged(n);
  std::merge(refs_.begin(), mid, mid, refs_.end(), merged.begin(), less);
  refs_.swap(merged);
}

void NtxSorter::Spill() {
  if (refs_.empty()) return;
  SortBuffer();
  const char* dir = getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/tornel-sort-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    RaiseTempError(errno);
    return;
  }
  unlink(tmpl.c_str());  // anonymous: gone when closed, whatever happens
  std::string out;
  out.reserve(1u << 20);
  uint64_t written = 0;
  bool ok = true;
  auto flush = [&]() {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t r = ::pwrite(fd, out.data() + done, out.size() - done, static_cast<off_t>(written + done));
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        ok = false;
        break;
      }
      done += static_cast<size_t>(r);
    }
    written += done;
    out.clear();
  };
  for (const Ref& r : refs_) {
    out.append(buf_.data() + static_cast<size_t>(r.index) * rec_size_, rec_size_);
    if (out.size() >= (1u << 20)) flush();
  }
  flush();
  if (!ok) {
    int err = errno;
    ::close(fd);
    RaiseTempError(err);
    return;
  }
  runs_.push_back(fd);
  run_sizes_.push_back(written);
  buf_.clear();
  refs_.clear();
}

void NtxSorter::Finish(const std::function<void(const char*, uint32_t)>& emit) {
  auto recno_of = [this](const char* r) {
    const auto* p = reinterpret_cast<const uint8_t*>(r + key_len_);
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  };
  if (runs_.empty()) {
    SortBuffer();
    // The entries are visited in key order, all over the buffer: ask for
    // each a few steps ahead so the memory is there when it is needed.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < refs_.size(); ++i) {
      if (i + kAhead < refs_.size())
        __builtin_prefetch(buf_.data() + static_cast<size_t>(refs_[i + kAhead].index) * rec_size_ + sort_len_);
      const char* rec = buf_.data() + static_cast<size_t>(refs_[i].index) * rec_size_;
      emit(rec + sort_len_, recno_of(rec));
    }
    return;
  }
  Spill();
  std::vector<std::unique_ptr<RunReader>> readers;
  for (size_t i = 0; i < runs_.size(); ++i)
    readers.push_back(std::make_unique<RunReader>(runs_[i], run_sizes_[i], rec_size_));
  const size_t len = sort_len_;
  auto greater = [&](size_t a, size_t b) {
    int c = std::memcmp(readers[a]->current(), readers[b]->current(), len);
    return c > 0;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
  for (size_t i = 0; i < readers.size(); ++i)
    if (readers[i]->Start()) heap.push(i);
  while (!heap.empty()) {
    size_t i = heap.top();
    heap.pop();
    const char* rec = readers[i]->current();
    emit(rec + sort_len_, recno_of(rec));
    if (readers[i]->Next()) heap.push(i);
  }
}

}  // namespace tornel::storage
