// Sorting the entries of an order being built: key bytes and record number,
// by key under the collation (reversed for a descending order), then by
// record number. Sorts in memory while the entries fit in the memory budget
// and spills sorted runs to temporary files beyond it; the result is the
// same either way.
//
// Entries arrive in batches. A full batch is sorted by a second thread while
// the next one fills, and laid out in key order, so that the merge of the
// batches at the end reads each of them front to back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tornel::storage {

class NtxSorter {
 public:
  NtxSorter(uint32_t key_len, bool descending);
  ~NtxSorter();
  NtxSorter(const NtxSorter&) = delete;
  NtxSorter& operator=(const NtxSorter&) = delete;

  // Room for about n entries (a hint).
  void Reserve(size_t n);
  void Add(const char* key, uint32_t recno);
  // Calls `emit` for every entry in order. Call once.
  void Finish(const std::function<void(const char* key, uint32_t recno)>& emit);

  // Sorted runs written to temporary files so far.
  size_t runs() const { return disk_runs_.size(); }

  // Default 256 MiB; tests make it small to exercise the runs on disk.
  static void SetMemoryBudgetForTesting(size_t bytes);

 private:
  // The first 16 sort weights of an entry, big-endian, so that most
  // comparisons never look at the entry itself; `index` is the entry's
  // place in its batch as it arrived.
  struct Ref {
    uint64_t prefix;
    uint64_t prefix2;
    uint32_t index;
  };
  // One batch: entries (key bytes, then the record number in 4 bytes) in
  // arrival order with their references; once sorted, the references are in
  // key order and `sorted` holds the entries in that order.
  struct Batch {
    std::vector<Ref> refs;
    std::string entries;
    std::string sorted;
    size_t count() const { return refs.size(); }
  };

  bool Less(const Ref& a, const char* ea, const Ref& b, const char* eb) const;
  void SortBatch(Batch& b) const;
  void HandOff();
  void WaitForWorker();
  void Work();
  // Merges the sorted batches in memory, in order, into `emit`.
  void MergeBatches(const std::function<void(const char* entry)>& emit);
  void Spill();

  uint32_t key_len_;
  bool descending_;
  size_t entry_size_;  // key_len + 4
  size_t batch_cap_;   // entries per batch
  size_t in_memory_ = 0;  // entries held in batches

  std::unique_ptr<Batch> current_;
  std::vector<std::unique_ptr<Batch>> done_;   // sorted, in arrival order
  std::vector<std::unique_ptr<Batch>> spare_;  // emptied, for reuse

  // The sorting thread and the batches waiting for it.
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Batch*> queue_;
  size_t pending_ = 0;  // handed off and not yet sorted
  bool stop_ = false;
  std::exception_ptr worker_error_;

  std::vector<int> disk_runs_;  // file descriptors of sorted runs (already unlinked)
  std::vector<uint64_t> run_sizes_;
};

}  // namespace tornel::storage
