#include "storage/dbt.h"

#include <cstring>
#include <vector>

#include "storage/lock_wait.h"

namespace tornel::storage {

uint32_t MemoBlockFromField(const char* f) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i)
    if (f[i] >= '0' && f[i] <= '9') v = v * 10 + static_cast<uint64_t>(f[i] - '0');
  return v > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(v);
}

void MemoBlockToField(uint32_t block, char* f) {
  std::memset(f, ' ', 10);
  for (int i = 9; block && i >= 0; --i, block /= 10) f[i] = static_cast<char>('0' + block % 10);
}

bool MemoFile::WriteHeaderBlock() {
  char block[kMemoBlock] = {};
  block[0] = 1;
  return file_.WriteAt(0, block, sizeof block);
}

bool MemoFile::Create(const std::string& path) {
  if (!file_.Create(path)) return false;
  if (!WriteHeaderBlock()) {
    file_.Close();
    RemoveFile(path);
    return false;
  }
  return true;
}

bool MemoFile::Open(const std::string& path, FileMode mode) { return file_.Open(path, mode); }

bool MemoFile::Length(uint32_t block, uint64_t* len) {
  *len = 0;
  if (block == 0) return true;
  char buf[kMemoBlock];
  uint64_t pos = static_cast<uint64_t>(block) * kMemoBlock;
  for (;;) {
    size_t got = 0;
    if (!file_.ReadAt(pos, buf, sizeof buf, &got)) return false;
    const void* eot = std::memchr(buf, 0x1A, got);
    if (eot) {
      *len += static_cast<uint64_t>(static_cast<const char*>(eot) - buf);
      return true;
    }
    *len += got;
    // A text that runs off the end of the file without its terminator ends
    // there: a damaged file gives what it holds, never a loop.
    if (got < sizeof buf) return true;
    pos += got;
  }
}

bool MemoFile::Read(uint32_t block, std::string* text) {
  text->clear();
  uint64_t len = 0;
  if (!Length(block, &len)) return false;
  if (block == 0) return true;
  // The text and its end mark must both lie in the file: a block at or past
  // the end, or a text the end of the file cuts off, is a damaged field.
  text->resize(len + 1);
  size_t got = 0;
  bool ok = file_.ReadAt(static_cast<uint64_t>(block) * kMemoBlock, text->data(), len + 1, &got) &&
            got == len + 1 && (*text)[len] == '\x1A';
  text->resize(ok ? len : 0);
  return ok;
}

bool MemoFile::LockAppend() {
  for (int attempt = 0;; ++attempt) {
    if (file_.Lock(kMemoAppendLock, 1)) return true;
    if (file_.os_error() != 33) return false;  // a real error, not contention
    PauseBeforeRetry(attempt);
  }
}

bool MemoFile::Write(uint32_t old_block, const std::string& text, bool shared, uint32_t* new_block) {
  *new_block = old_block;
  if (shared && !LockAppend()) return false;
  int64_t size = file_.Size();
  bool ok = size >= 0;
  uint64_t start;
  // A field naming a block at or past the end of the file (a damaged field)
  // gets a new block: writing in place would stretch the file to that block.
  bool at_end = !(old_block != 0 && text.size() <= kMemoBlock - 2 &&
                  static_cast<uint64_t>(old_block) * kMemoBlock < static_cast<uint64_t>(size));
  if (!at_end) {
    start = static_cast<uint64_t>(old_block) * kMemoBlock;
  } else {
    uint64_t padded = static_cast<uint64_t>(size) + kMemoBlock - static_cast<uint64_t>(size) % kMemoBlock;
    if (ok && padded / kMemoBlock > 0xFFFFFFFFULL) ok = false;
    if (ok && padded != static_cast<uint64_t>(size)) {
      std::vector<char> pad(padded - static_cast<uint64_t>(size), 0);
      ok = file_.WriteAt(static_cast<uint64_t>(size), pad.data(), pad.size());
    }
    start = padded;
    *new_block = static_cast<uint32_t>(padded / kMemoBlock);
  }
  if (ok) {
    std::string data = text;
    data.push_back('\x1A');
    ok = file_.WriteAt(start, data.data(), data.size());
  }
  if (ok && at_end) {
    uint64_t end = start + text.size() + 1;
    uint64_t next = (end + kMemoBlock - end % kMemoBlock) / kMemoBlock;
    uint8_t hdr[4] = {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                      static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)};
    ok = file_.WriteAt(0, hdr, 4);
  }
  written_ = true;
  if (shared) file_.Unlock(kMemoAppendLock, 1);
  if (!ok) *new_block = old_block;
  return ok;
}

bool MemoFile::Reset() {
  written_ = true;
  return WriteHeaderBlock() && file_.Truncate(kMemoBlock);
}

}  // namespace tornel::storage
