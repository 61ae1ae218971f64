// The memo file beside a table with memo fields: 512-byte blocks, block 0 the
// header, every memo text starting at a block boundary and ending at 0x1A.
//
//   OFFSET   SIZE  DESCRIPTION
//   0        4     next free block, little-endian (1 in a new or emptied file)
//   4        508   zero
//   n*512    var   memo text of block n (n >= 1), then one 0x1A byte; it runs
//                  over as many following blocks as it needs
//
// Blocks that a longer text or an emptied memo left behind are never reused;
// the file only grows until the table is copied.
#pragma once

#include <cstdint>
#include <string>

#include "storage/file.h"

namespace tornel::storage {

constexpr uint32_t kMemoBlock = 512;
// Lock byte that serialises appends to the memo file between stations.
constexpr uint64_t kMemoAppendLock = 1000000000ULL;

class MemoFile {
 public:
  // Both return false with file().os_error() set on failure.
  bool Create(const std::string& path);
  bool Open(const std::string& path, FileMode mode);
  void Close() { file_.Close(); }
  bool is_open() const { return file_.is_open(); }
  File& file() { return file_; }

  // Length of the memo at `block` (0 for block 0). False on a read error.
  bool Length(uint32_t block, uint64_t* len);
  // The memo text at `block`. False on a read error or when the text runs
  // beyond the end of the file (a damaged memo field).
  bool Read(uint32_t block, std::string* text);
  // Stores `text` for a field that named `old_block` (0 = none) and sets
  // *new_block. In a shared table the memo append lock is held meanwhile.
  // False on a write error.
  bool Write(uint32_t old_block, const std::string& text, bool shared, uint32_t* new_block);
  // Rewrites block 0 (next free 1) and cuts the file after it.
  bool Reset();

  bool written() const { return written_; }
  void clear_written() { written_ = false; }

 private:
  bool WriteHeaderBlock();
  bool LockAppend();

  File file_;
  bool written_ = false;
};

// The block number of a memo field's 10 bytes: every digit in order, other
// characters ignored; no digit means no memo.
uint32_t MemoBlockFromField(const char* field10);
// Writes `block` right-justified in 10 bytes (block 0: 10 blanks).
void MemoBlockToField(uint32_t block, char* field10);

}  // namespace tornel::storage
