// Sorting the entries of an order being built: key bytes and record number,
// by key under the collation (reversed for a descending order), then by
// record number. Sorts in memory while the entries fit in the memory budget
// and spills sorted runs to temporary files beyond it; the result is the
// same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tornel::storage {

class NtxSorter {
 public:
  NtxSorter(uint32_t key_len, bool descending);
  ~NtxSorter();

  // Room for about n entries (a hint).
  void Reserve(size_t n);
  void Add(const char* key, uint32_t recno);
  // Calls `emit` for every entry in order. Call once.
  void Finish(const std::function<void(const char* key, uint32_t recno)>& emit);

  size_t runs() const { return runs_.size(); }

  // Default 256 MiB; tests make it small to exercise the runs on disk.
  static void SetMemoryBudgetForTesting(size_t bytes);

 private:
  // The first 16 sort bytes ride along with each entry, so that most
  // comparisons never touch the entries themselves.
  struct Ref {
    uint64_t prefix;
    uint64_t prefix2;
    uint32_t index;
  };
  void SortBuffer();
  void Spill();

  uint32_t key_len_;
  bool descending_;
  size_t rec_size_;   // sort part (weights + recno) then the key bytes
  size_t sort_len_;   // key_len + 4
  std::string buf_;
  std::vector<Ref> refs_;
  std::vector<int> runs_;  // file descriptors of sorted runs (already unlinked)
  std::vector<uint64_t> run_sizes_;
};

}  // namespace tornel::storage
