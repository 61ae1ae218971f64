#include "storage/ntx.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <queue>
#include <unordered_set>

#include "runtime/error.h"
#include "runtime/text.h"
#include "storage/lock_wait.h"
#include "storage/ntx_key.h"
#include "storage/ntx_sort.h"
#include "storage/path.h"

namespace tornel::storage {

using runtime::Error;
using runtime::ErrorAction;
using runtime::RaiseError;
using runtime::Value;
using runtime::ValueType;
namespace rt = runtime;

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Page accessors. `p` is a whole page.
int Count(const uint8_t* p) { return Get16(p); }
uint16_t SlotOffset(const uint8_t* p, int i) { return Get16(p + 2 + 2 * i); }
void SetSlotOffset(uint8_t* p, int i, uint16_t off) { Put16(p + 2 + 2 * i, off); }
uint32_t Child(const uint8_t* p, int i) { return Get32(p + SlotOffset(p, i)); }
uint32_t Recno(const uint8_t* p, int i) { return Get32(p + SlotOffset(p, i) + 4); }
const char* KeyAt(const uint8_t* p, int i) {
  return reinterpret_cast<const char*>(p + SlotOffset(p, i) + 8);
}

Error NtxError(int gen, int sub, int os, unsigned flags, const std::string& file) {
  Error e;
  e.gen_code = gen;
  e.sub_code = sub;
  e.os_code = os;
  e.subsystem = kDbfSubsystem;
  e.flags = flags;
  e.file_name = file;
  return e;
}

// Expressions of an order read the table's current record...
class TableContext : public rt::ExprScope, public rt::ExprContext {
 public:
  explicit TableContext(Table& t) : t_(t) {}
  int FindField(std::string_view name) const override { return t_.FieldIndex(name); }
  Value FieldValue(int field) override { return t_.GetValue(field); }
  bool Deleted() override { return t_.Deleted(); }

 private:
  Table& t_;
};

// ...or, while an order is built, record bytes read in bulk.
class RawContext : public rt::ExprContext {
 public:
  explicit RawContext(Table& t) : t_(t) {}
  void set_record(const char* rec) { rec_ = rec; }
  Value FieldValue(int field) override { return t_.DecodeField(field, rec_); }
  bool Deleted() override { return *rec_ == '*'; }

 private:
  Table& t_;
  const char* rec_ = nullptr;
};

}  // namespace

// Holds the order lock of a shared table for a scope (nested locks count).
// Ending the lock writes the header, whose error may be raised (and an
// abort answer thrown) from here, but never while an exception unwinds.
class NtxOrder::Lock {
 public:
  explicit Lock(NtxOrder& o) : o_(o), exceptions_(std::uncaught_exceptions()) { o_.LockOrder(); }
  ~Lock() noexcept(false) { o_.UnlockOrder(/*may_raise=*/std::uncaught_exceptions() == exceptions_); }

 private:
  NtxOrder& o_;
  int exceptions_;
};

// ---------------------------------------------------------------- open

std::unique_ptr<NtxOrder> NtxOrder::Open(Table& table, const std::string& file,
                                         const std::string& default_dir,
                                         const std::string& search_path) {
  std::unique_ptr<NtxOrder> o(new NtxOrder(table));
  o->shared_ = table.shared();
  o->read_only_ = table.read_only();
  FileMode mode{table.shared(), table.read_only()};
  Error err = NtxError(rt::kEgOpen, 1003, 0, rt::kCanRetry | rt::kCanDefault, "");
  for (;;) {
    std::vector<std::string> candidates = CandidatePaths(file, ".ntx", default_dir, search_path);
    if (OpenFirst(&o->file_, candidates, mode, &o->path_, &err.os_code)) break;
    err.file_name = candidates.front();
    if (RaiseError(err) == ErrorAction::kDefault) return nullptr;
  }
  if (!o->ReadHeader() || !o->CompileExpressions()) {
    o->file_.Close();
    Error e = NtxError(rt::kEgCorruption, 1012, 0, rt::kCanDefault, o->path_);
    RaiseError(e);
    return nullptr;
  }
  table.AddObserver(o.get());
  return o;
}

bool NtxOrder::ReadHeader() {
  uint8_t h[kNtxHeaderRead];
  size_t got = 0;
  if (!file_.ReadAt(0, h, sizeof h, &got) || got < sizeof h) return false;
  flags_ = Get16(h);
  if (!(flags_ & 0x0006)) return false;
  counter_ = Get16(h + 2);
  root_ = Get32(h + 4);
  free_ = Get32(h + 8);
  item_size_ = Get16(h + 12);
  key_len_ = Get16(h + 14);
  key_dec_ = Get16(h + 16);
  max_ = Get16(h + 18);
  half_ = Get16(h + 20);
  if (key_len_ < 1 || key_len_ > 256 || item_size_ != key_len_ + 8) return false;
  // The page must hold the slot table and max + 1 items.
  if (half_ < 1 || max_ != 2 * half_ || 2 * max_ + 4 + (max_ + 1) * item_size_ > kNtxPage) return false;
  key_text_.assign(reinterpret_cast<const char*>(h + 22), strnlen(reinterpret_cast<const char*>(h + 22), 256));
  unique_ = h[278] != 0;
  descending_ = h[280] != 0;
  for_text_.assign(reinterpret_cast<const char*>(h + 282), strnlen(reinterpret_cast<const char*>(h + 282), 256));
  name_.assign(reinterpret_cast<const char*>(h + 538), strnlen(reinterpret_cast<const char*>(h + 538), 10));
  if (name_.empty()) name_ = rt::Upper(BaseName(path_).substr(0, 10));
  has_for_ = (flags_ & 0x0001) || !for_text_.empty();
  lock_offset_ = (flags_ & 0x0020) ? 2051 : (flags_ & 0x0010) ? 0xFFFFFFFFULL : 1000000000ULL;
  int64_t size = file_.Size();
  file_end_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  return true;
}

bool NtxOrder::CompileExpressions() {
  TableContext scope(table_);
  std::string error;
  key_expr_ = rt::Expr::Compile(key_text_, scope, &error);
  if (!key_expr_) return false;
  if (!for_text_.empty()) {
    for_expr_ = rt::Expr::Compile(for_text_, scope, &error);
    if (!for_expr_) return false;
  }
  single_field_ = key_expr_->single_field();
  if (single_field_ >= 0) {
    const FieldInfo& f = table_.fields()[single_field_];
    // The record's bytes are the key only when they have the key's length.
    if (f.type == 'M' || f.len < key_len_) single_field_ = -1;
  }
  MakePlan();
  return true;
}

void NtxOrder::MakePlan() {
  plan_.clear();
  use_plan_ = false;
  std::string f;
  for (char c : for_text_)
    if (c != ' ') f += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for_not_deleted_ = for_expr_ && (f == "!deleted()" || f == ".not.deleted()");
  std::vector<rt::KeyPiece> pieces;
  if (!key_expr_ || !key_expr_->KeyPlan(&pieces)) return;
  for (const rt::KeyPiece& p : pieces) {
    const FieldInfo& fi = table_.fields()[p.field];
    bool fits = p.kind == rt::KeyPiece::kStrZero ? fi.type == 'N' && fi.dec == 0 : fi.type == 'C';
    if (!fits) {
      plan_.clear();
      return;
    }
    plan_.push_back({p.kind, fi.offset, fi.len, p.width});
  }
  use_plan_ = true;
}

void NtxOrder::KeyFromRecord(const char* rec, std::string* key) const {
  key->clear();
  for (const PlanStep& s : plan_) {
    const char* p = rec + s.offset;
    size_t at = key->size();
    switch (s.kind) {
      case rt::KeyPiece::kField: key->append(p, s.len); break;
      case rt::KeyPiece::kUpper:
        key->append(p, s.len);
        for (size_t i = at; i < key->size(); ++i) (*key)[i] = rt::UpperChar((*key)[i]);
        break;
      case rt::KeyPiece::kUpperYu: key->append(rt::UpperYu(std::string_view(p, s.len))); break;
      case rt::KeyPiece::kStrZero: {
        // A whole number stored right-aligned in the same width: its blanks
        // become zeros. Anything else goes the long way.
        size_t i = 0;
        while (i < s.len && p[i] == ' ') ++i;
        bool plain = static_cast<int>(s.len) == s.width && i < s.len;
        for (size_t k = i; plain && k < s.len; ++k) plain = p[k] >= '0' && p[k] <= '9';
        if (plain) {
          key->append(i, '0');
          key->append(p + i, s.len - i);
        } else {
          std::string z = rt::FormatNumber(rt::ParseNumber(std::string_view(p, s.len)), s.width, 0);
          size_t sign = z.find('-');
          std::replace(z.begin(), z.end(), ' ', '0');
          if (sign != std::string::npos) {
            z[sign] = '0';
            z[0] = '-';
          }
          key->append(z);
        }
        break;
      }
    }
  }
  key->resize(key_len_, ' ');
}

NtxOrder::~NtxOrder() {
  table_.RemoveObserver(this);
  if (!file_.is_open()) return;
  if (std::uncaught_exceptions() == 0) {
    try {
      OnFlush(table_);
    } catch (...) {
    }
  }
  file_.Close();
}

// ---------------------------------------------------------------- create

std::unique_ptr<NtxOrder> NtxOrder::Create(Table& table, const std::string& file,
                                           const std::string& name, const std::string& key_text,
                                           bool unique, const OrderCondition& cond,
                                           const std::string& default_dir,
                                           const BuildProgress& progress) {
  std::string path = CandidatePaths(file, ".ntx", default_dir, "").front();
  if (key_text.empty()) {
    Error e = NtxError(rt::kEgCreate, 1006, 0, rt::kCanDefault, path);
    RaiseError(e);
    return nullptr;
  }
  table.WritePending();
  // The key's length and decimals come from its value on the blank record.
  std::unique_ptr<NtxOrder> o(new NtxOrder(table));
  o->path_ = path;
  o->key_text_ = key_text.substr(0, 256);
  o->for_text_ = cond.for_text.substr(0, 256);
  o->for_block_ = cond.for_block;
  o->unique_ = unique;
  o->descending_ = cond.descending;
  o->shared_ = table.shared();
  o->read_only_ = table.read_only();
  {
    TableContext scope(table);
    std::string error;
    o->key_expr_ = rt::Expr::Compile(o->key_text_, scope, &error);
    if (o->key_expr_ && !o->for_text_.empty()) o->for_expr_ = rt::Expr::Compile(o->for_text_, scope, &error);
    if (!o->key_expr_ || (!o->for_text_.empty() && !o->for_expr_)) {
      Error e = NtxError(rt::kEgSyntax, 1006, 0, rt::kCanDefault, path);
      e.description = "Expression error: " + error;
      RaiseError(e);
      return nullptr;
    }
  }
  table.GoTo(0);
  TableContext ctx(table);
  Value v = o->key_expr_->Eval(ctx);
  uint32_t len = 0, dec = 0;
  switch (v.type()) {
    case ValueType::kCharacter:
    case ValueType::kMemo: len = static_cast<uint32_t>(std::min<size_t>(v.AsString().size(), 256)); break;
    case ValueType::kDate: len = 8; break;
    case ValueType::kLogical: len = 1; break;
    case ValueType::kNumeric:
      len = static_cast<uint32_t>(std::min(v.width(), 256));
      dec = static_cast<uint32_t>(std::min(v.decimals(), 254));
      break;
    default: break;
  }
  if (len == 0) {
    Error e = NtxError(rt::kEgDataWidth, 1026, 0, rt::kCanDefault, path);
    RaiseError(e);
    return nullptr;
  }
  o->key_len_ = len;
  o->key_dec_ = dec;
  o->item_size_ = len + 8;
  o->half_ = ((1020 / (len + 10)) - 1) / 2;
  o->max_ = 2 * o->half_;
  o->flags_ = 0x0006;
  if (!o->for_text_.empty() || o->for_block_ || cond.descending || cond.scoped) o->flags_ |= 0x0001;
  if (cond.scoped) o->flags_ |= 0x0008;
  o->has_for_ = (o->flags_ & 0x0001) != 0;
  o->counter_ = 1;
  o->name_ = rt::Upper(name.empty() ? BaseName(path) : name).substr(0, 10);
  o->single_field_ = o->key_expr_->single_field();
  if (o->single_field_ >= 0) {
    const FieldInfo& f = table.fields()[o->single_field_];
    if (f.type == 'M' || f.len < len) o->single_field_ = -1;
  }
  o->MakePlan();
  o->progress_ = progress;

  uint8_t h[kNtxPage] = {};
  Put16(h, o->flags_);
  Put16(h + 2, 1);
  Put32(h + 4, kNtxPage);
  Put32(h + 8, 0);
  Put16(h + 12, o->item_size_);
  Put16(h + 14, len);
  Put16(h + 16, dec);
  Put16(h + 18, o->max_);
  Put16(h + 20, o->half_);
  std::memcpy(h + 22, o->key_text_.data(), o->key_text_.size());
  h[278] = unique ? 1 : 0;
  h[280] = cond.descending ? 1 : 0;
  std::memcpy(h + 282, o->for_text_.data(), o->for_text_.size());
  std::memcpy(h + 538, o->name_.data(), o->name_.size());

  // Built under a temporary name and renamed into place: nobody ever sees a
  // half-built file. In a shared table the file lock keeps other stations
  // from appending meanwhile, so no record is missed.
  BuildFileLock file_lock(table);
  std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  Error err = NtxError(rt::kEgCreate, 1006, 0, rt::kCanRetry | rt::kCanDefault, path);
  bool ok = false;
  for (;;) {
    // A file another station has open must not be replaced under it.
    File existing;
    if (existing.Open(path, FileMode{false, false}) || existing.os_error() == rt::kOsFileNotFound) {
      existing.Close();
      ok = o->file_.Create(tmp) && o->file_.WriteAt(0, h, sizeof h);
      if (ok) {
        o->file_end_ = kNtxPage;
        o->root_ = kNtxPage;
        o->free_ = 0;
        bool shared = o->shared_;
        o->shared_ = false;  // the temporary file is ours alone
        o->Build();
        o->shared_ = shared;
        o->OnFlush(table);
        ok = RenameFile(tmp, path);  // OnFlush has synced the file
        err.os_code = o->file_.os_error();
        o->file_.Close();
      } else {
        err.os_code = o->file_.os_error();
        o->file_.Close();
      }
      if (!ok) RemoveFile(tmp);
    } else {
      err.os_code = existing.os_error();
    }
    if (ok) break;
    if (RaiseError(err) == ErrorAction::kDefault) break;
  }
  file_lock.Release();
  if (!ok) return nullptr;
  o->cache_.clear();
  if (!o->file_.Open(path, FileMode{table.shared(), table.read_only()})) {
    Error e = NtxError(rt::kEgOpen, 1003, o->file_.os_error(), rt::kCanDefault, path);
    RaiseError(e);
    return nullptr;
  }
  o->file_end_ = static_cast<uint64_t>(std::max<int64_t>(o->file_.Size(), 0));
  o->lock_offset_ = 1000000000ULL;
  table.AddObserver(o.get());
  return o;
}

// ---------------------------------------------------------------- keys

int NtxOrder::Compare(const char* a, const char* b, size_t n) const {
  int c = CollateCompare(a, b, n);
  return descending_ ? -c : c;
}

void NtxOrder::RaiseCorrupt(int sub) {
  Error e = NtxError(rt::kEgCorruption, sub, 0, rt::kCanDefault, path_);
  RaiseError(e);
}

bool NtxOrder::EvalKey(std::string* key) {
  if (use_plan_) {
    KeyFromRecord(table_.RecordBytes().data(), key);
    return true;
  }
  if (single_field_ >= 0) {
    std::string_view b = table_.FieldBytes(single_field_);
    key->assign(b.data(), key_len_);
    if (table_.fields()[single_field_].type == 'N') NumericTextToKey(key->data(), key_len_);
    return true;
  }
  TableContext ctx(table_);
  Value v = key_expr_->Eval(ctx);
  if (KeyBytesFromValue(v, key_len_, key_dec_, key)) return true;
  Error e;
  e.subsystem = "INTERNAL";
  e.sub_code = 1240;
  e.description = "Error interno";
  e.file_name = path_;
  RaiseError(e);
  return false;
}

bool NtxOrder::EvalFor(bool* in) {
  *in = true;
  if (for_expr_) {
    TableContext ctx(table_);
    Value v = for_expr_->Eval(ctx);
    if (!v.IsLogical()) {
      Error e;
      e.subsystem = "INTERNAL";
      e.sub_code = 1240;
      e.description = "Error interno";
      e.file_name = path_;
      RaiseError(e);
      return false;
    }
    *in = v.AsLogical();
  } else if (for_block_) {
    *in = for_block_();
  }
  return true;
}

std::string NtxOrder::CurrentKey() {
  std::string k;
  EvalKey(&k);
  return k;
}

// ---------------------------------------------------------------- pages

void NtxOrder::InitPage(uint8_t* p) const {
  std::memset(p, 0, kNtxPage);
  for (uint32_t i = 0; i <= max_; ++i)
    SetSlotOffset(p, static_cast<int>(i), static_cast<uint16_t>(2 * max_ + 4 + i * item_size_));
}

const uint8_t* NtxOrder::ReadPage(uint32_t offset) {
  if (offset < kNtxPage || offset % kNtxPage || offset + static_cast<uint64_t>(kNtxPage) > file_end_) {
    PageFault();
    return nullptr;
  }
  if (const uint8_t* cached = cache_.Find(offset)) return cached;
  uint8_t* p = CachePage(offset);
  size_t got = 0;
  if (!file_.ReadAt(offset, p, kNtxPage, &got) || got < kNtxPage) {
    cache_.Drop(offset);
    PageFault();
    return nullptr;
  }
  // Every slot in use must name a whole item inside the page, past the slot table.
  int k = Count(p);
  bool sound = k <= static_cast<int>(max_);
  for (int i = 0; sound && i <= k; ++i) {
    uint32_t off = SlotOffset(p, i);
    sound = off >= 2 * max_ + 4 && off + item_size_ <= kNtxPage;
  }
  if (!sound) {
    cache_.Drop(offset);
    PageFault();
    return nullptr;
  }
  return p;
}

// A damaged page read as the end of the order would show a table as empty
// and let a seek miss a key that is there (a code entered twice): the
// program hears of it as of a damaged header.
void NtxOrder::PageFault() {
  damaged_ = true;
  if (checking_ > 0 || damage_reported_) return;
  damage_reported_ = true;
  RaiseCorrupt(1012);
}

// A full cache is emptied before it takes another page, but never while it
// holds changed pages not yet written.
uint8_t* NtxOrder::CachePage(uint32_t offset) {
  if (cache_.size() >= 65536 && dirty_.empty()) cache_.clear();
  return cache_.Add(offset);
}

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kFirstChunkPages = 16;

// A 2 MiB-aligned mapping of `bytes` (a multiple of 2 MiB) that the kernel
// may back with huge pages; nullptr when the system refuses.
uint8_t* MapHuge(size_t bytes) {
  size_t span = bytes + kHugePage;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(m);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(m, aligned - start);
  uintptr_t end = start + span, used_end = aligned + bytes;
  if (end > used_end) munmap(reinterpret_cast<void*>(used_end), end - used_end);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

}  // namespace

NtxOrder::PageCache::~PageCache() {
  for (const Chunk& c : chunks_) {
    if (c.mapped)
      munmap(c.base, c.pages * kNtxPage);
    else
      delete[] c.base;
  }
}

uint8_t* NtxOrder::PageCache::Add(uint32_t offset) {
  size_t i = offset / kNtxPage;
  if (i >= pages_.size()) pages_.resize(i + 1);
  if (pages_[i]) return pages_[i];
  while (chunk_ < chunks_.size() && used_ == chunks_[chunk_].pages) {
    ++chunk_;
    used_ = 0;
  }
  if (chunk_ == chunks_.size()) {
    // Each chunk doubles the memory held, from 16 KiB up to 2 MiB chunks
    // of huge pages, so that a small order keeps its memory small.
    size_t held = 0;
    for (const Chunk& c : chunks_) held += c.pages;
    size_t pages = std::clamp(held, kFirstChunkPages, kHugePage / kNtxPage);
    Chunk c{nullptr, pages, false};
    if (pages * kNtxPage == kHugePage) {
      c.base = MapHuge(kHugePage);
      c.mapped = c.base != nullptr;
    }
    if (!c.base) c.base = new uint8_t[pages * kNtxPage];
    chunks_.push_back(c);
    used_ = 0;
  }
  pages_[i] = chunks_[chunk_].base + used_++ * kNtxPage;
  ++count_;
  return pages_[i];
}

void NtxOrder::PageCache::Drop(uint32_t offset) {
  size_t i = offset / kNtxPage;
  if (i < pages_.size() && pages_[i]) {
    pages_[i] = nullptr;
    --count_;
  }
}

void NtxOrder::PageCache::clear() {
  pages_.clear();
  count_ = 0;
  chunk_ = 0;
  used_ = 0;
}

uint8_t* NtxOrder::PageForWrite(uint32_t offset) {
  if (uint8_t* cached = cache_.Find(offset)) return cached;
  if (offset + static_cast<uint64_t>(kNtxPage) <= file_end_ && ReadPage(offset)) return cache_.Find(offset);
  uint8_t* p = CachePage(offset);
  InitPage(p);
  return p;
}

// Marks a cached page changed. Under the order lock it is written once, by
// FlushPages() before the lock ends, however often the operation changed it.
void NtxOrder::WritePage(uint32_t offset) {
  if (offset + static_cast<uint64_t>(kNtxPage) > file_end_) file_end_ = offset + static_cast<uint64_t>(kNtxPage);
  header_dirty_ = true;
  if (std::find(dirty_.begin(), dirty_.end(), offset) == dirty_.end()) dirty_.push_back(offset);
  if (lock_depth_ == 0) FlushPages(/*may_raise=*/true);
}

// Writes the changed pages in file order. `may_raise` false: one attempt
// each and no error raised (an operation unwinding past its lock); a page
// that could not be written leaves the cache, which then matches the file.
void NtxOrder::FlushPages(bool may_raise) {
  std::sort(dirty_.begin(), dirty_.end());
  std::vector<uint32_t> pages;
  pages.swap(dirty_);
  Error err = NtxError(rt::kEgWrite, 1011, 0, rt::kCanRetry | rt::kCanDefault, path_);
  bool lost = false;
  for (uint32_t offset : pages) {
    const uint8_t* p = cache_.Find(offset);
    if (!p) continue;
    while (!file_.WriteAt(offset, p, kNtxPage)) {
      err.os_code = file_.os_error();
      if (!may_raise || RaiseError(err) == ErrorAction::kDefault) {
        lost = true;
        break;
      }
    }
    written_ = true;
  }
  if (lost && !may_raise) cache_.clear();
}

uint32_t NtxOrder::AllocatePage() {
  if (free_) {
    uint32_t off = free_;
    // Raised here, the corruption error would cut a split short with part
    // of it written; the free list is only a saving.
    Checking quiet(*this);
    if (const uint8_t* p = ReadPage(off)) {
      uint32_t next = Child(p, 0);
      free_ = (next % kNtxPage == 0 && next < file_end_) ? next : 0;
      InitPage(PageForWrite(off));
      return off;
    }
    free_ = 0;  // a damaged free list is dropped, never followed
  }
  uint64_t end = (file_end_ + kNtxPage - 1) / kNtxPage * kNtxPage;
  uint32_t off = static_cast<uint32_t>(end);
  uint8_t* p = PageForWrite(off);  // past the end: a fresh page, nothing read
  file_end_ = end + kNtxPage;
  InitPage(p);
  return off;
}

void NtxOrder::FreePage(uint32_t offset) {
  uint8_t* p = PageForWrite(offset);
  Put16(p, 0);
  Put32(p + SlotOffset(p, 0), free_);
  WritePage(offset);
  free_ = offset;
}

// ---------------------------------------------------------------- locking

void NtxOrder::LockOrder() {
  if (lock_depth_++ > 0 || !shared_) return;
  Error err = NtxError(rt::kEgLock, 1035, 0, rt::kCanRetry, path_);
  for (;;) {
    bool ok = false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (file_.Lock(lock_offset_, 1)) {
        ok = true;
        break;
      }
      if (file_.os_error() != rt::kOsLockViolation) break;
      if (attempt < 20) {
        sched_yield();
      } else {
        usleep(1000);
        if (attempt % 16 == 0) RunIdleCallback();
      }
    }
    if (ok) break;
    err.sub_code = file_.os_error() != rt::kOsLockViolation ? 1031 : 1035;
    err.os_code = err.sub_code == 1031 ? file_.os_error() : 0;
    try {
      RaiseError(err);
    } catch (...) {
      --lock_depth_;
      throw;
    }
  }
  ReadHeaderStart();
}

void NtxOrder::UnlockOrder(bool may_raise) {
  if (--lock_depth_ > 0) return;
  // Pages still waiting here belong to an operation cut short by an error.
  if (!dirty_.empty()) FlushPages(/*may_raise=*/false);
  if (!shared_) return;
  // The lock byte is given back however the header write ends.
  struct Release {
    NtxOrder& o;
    ~Release() { o.file_.Unlock(o.lock_offset_, 1); }
  } release{*this};
  if (header_dirty_) {
    ++counter_;
    header_dirty_ = false;
    WriteHeaderStart(may_raise);
  }
}

void NtxOrder::ReadHeaderStart() {
  uint8_t h[12];
  size_t got = 0;
  int64_t size = file_.Size();
  file_end_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  if (!file_.ReadAt(0, h, sizeof h, &got) || got < sizeof h) return;
  root_ = Get32(h + 4);
  free_ = Get32(h + 8);
  uint16_t counter = Get16(h + 2);
  if (counter != counter_) {
    counter_ = counter;
    stack_.clear();
    cache_.clear();
  }
}

// `may_raise` false: one attempt and no error raised.
void NtxOrder::WriteHeaderStart(bool may_raise) {
  uint8_t h[12];
  Put16(h, flags_);
  Put16(h + 2, counter_);
  Put32(h + 4, root_);
  Put32(h + 8, free_);
  Error err = NtxError(rt::kEgWrite, 1011, 0, rt::kCanRetry | rt::kCanDefault, path_);
  while (!file_.WriteAt(0, h, sizeof h)) {
    err.os_code = file_.os_error();
    if (!may_raise || RaiseError(err) == ErrorAction::kDefault) break;
  }
  written_ = true;
}

void NtxOrder::OnFlush(Table&) {
  if (!file_.is_open()) return;
  if (!shared_ && header_dirty_) {
    counter_ = 1;
    WriteHeaderStart(/*may_raise=*/true);
    header_dirty_ = false;
  }
  if (written_) {
    file_.Sync();
    written_ = false;
  }
}

// ---------------------------------------------------------------- descent

// Descends towards `key` compared over n bytes: the leftmost key >= key, or
// with `insertion` the first key > key. The stack ends at that position,
// which may be past the last key of its page.
uint32_t NtxOrder::Descend(const std::string& key, size_t n, bool insertion) {
  stack_.clear();
  uint32_t page = root_;
  for (;;) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      Error e = NtxError(rt::kEgCorruption, 1012, 0, rt::kCanDefault, path_);
      e.description = "Error DBFNTX, stack fault.";
      stack_.clear();
      RaiseError(e);
      return 0;
    }
    const uint8_t* p = ReadPage(page);
    if (!p) {
      stack_.clear();
      return 0;
    }
    // The binary search below reads the slot table and then items all over
    // the page, each read waiting for the one before: ask for the whole
    // page at once, so that a page not in the processor's cache arrives in
    // one wait instead of one per probe.
    for (uint32_t at = 0; at < kNtxPage; at += 64) __builtin_prefetch(p + at);
    int k = Count(p);
    int lo = 0, hi = k;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      int c = Compare(KeyAt(p, mid), key.data(), n);
      if (insertion ? c <= 0 : c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    stack_.push_back({page, lo, k});
    uint32_t child = Child(p, lo);
    if (child == 0) return 1;
    page = child;
  }
}

uint32_t NtxOrder::CurrentStackRecno() {
  while (!stack_.empty() && stack_.back().slot >= stack_.back().count) {
    stack_.pop_back();
  }
  if (stack_.empty()) return 0;
  const uint8_t* p = ReadPage(stack_.back().page);
  if (!p || stack_.back().slot < 0) {
    stack_.clear();
    return 0;
  }
  return Recno(p, stack_.back().slot);
}

bool NtxOrder::CurrentStackKey(std::string* key) {
  if (stack_.empty()) return false;
  const uint8_t* p = ReadPage(stack_.back().page);
  if (!p || stack_.back().slot < 0 || stack_.back().slot >= Count(p)) return false;
  key->assign(KeyAt(p, stack_.back().slot), key_len_);
  return true;
}

// Pushes the path from `page` down its leftmost (rightmost) children onto
// the stack; each entry stands on its first key (past its last key). False,
// with the stack emptied, when a page cannot be used or the path is too deep.
bool NtxOrder::PushEdge(uint32_t page, bool rightmost) {
  while (page) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      stack_.clear();
      PageFault();
      return false;
    }
    const uint8_t* p = ReadPage(page);
    if (!p) {
      stack_.clear();
      return false;
    }
    int k = Count(p);
    stack_.push_back({page, rightmost ? k : 0, k});
    page = Child(p, rightmost ? k : 0);
  }
  return true;
}

// Steps the top of the stack one key back, climbing while it runs off the
// front of a page. Returns the record number reached, or 0 at the front.
uint32_t NtxOrder::StepBack() {
  if (stack_.empty()) return 0;  // no root page: an empty or damaged file
  --stack_.back().slot;
  while (!stack_.empty() && stack_.back().slot < 0) {
    stack_.pop_back();
    if (!stack_.empty()) --stack_.back().slot;
  }
  return stack_.empty() ? 0 : CurrentStackRecno();
}

// Even an empty order has a root page; a header naming none is damaged.
uint32_t NtxOrder::RootMissing() {
  PageFault();
  return 0;
}

uint32_t NtxOrder::FirstKey() {
  stack_.clear();
  if (root_ == 0) return RootMissing();
  return PushEdge(root_, /*rightmost=*/false) ? CurrentStackRecno() : 0;
}

uint32_t NtxOrder::LastKey() {
  stack_.clear();
  if (root_ == 0) return RootMissing();
  return PushEdge(root_, /*rightmost=*/true) ? StepBack() : 0;
}

uint32_t NtxOrder::NextKey() {
  if (stack_.empty()) return 0;
  StackEntry& top = stack_.back();
  const uint8_t* p = ReadPage(top.page);
  if (!p) {
    stack_.clear();
    return 0;
  }
  ++top.slot;
  if (top.slot > top.count) top.slot = top.count;
  if (!PushEdge(Child(p, top.slot), /*rightmost=*/false)) return 0;
  return CurrentStackRecno();
}

uint32_t NtxOrder::PrevKey() {
  if (stack_.empty()) return 0;
  StackEntry& top = stack_.back();
  const uint8_t* p = ReadPage(top.page);
  if (!p) {
    stack_.clear();
    return 0;
  }
  // A key with a left subtree is preceded by that subtree's last key.
  uint32_t child = top.slot <= top.count ? Child(p, top.slot) : 0;
  if (!PushEdge(child, /*rightmost=*/true)) return 0;
  return StepBack();
}

// ---------------------------------------------------------------- positioning

void NtxOrder::Position(uint32_t recno) {
  self_positioning_ = true;
  try {
    table_.GoTo(recno);
  } catch (...) {
    self_positioning_ = false;
    throw;
  }
  self_positioning_ = false;
}

void NtxOrder::OnGoTo(Table&) {
  if (!self_positioning_) stack_.clear();
}

bool NtxOrder::RefindCurrent() {
  uint32_t target = table_.RecNo();
  std::string key = CurrentKey();
  Descend(key, key_len_, false);
  uint32_t r = CurrentStackRecno();
  std::string k;
  for (uint64_t guard = 0; r && r != target && guard < 100000000ULL; ++guard) {
    if (!CurrentStackKey(&k) || Compare(k.data(), key.data(), key_len_) != 0) break;
    r = NextKey();
  }
  if (r == target && r != 0) return true;
  // Not in the order (its FOR condition is false, or the file is stale):
  // stand on the first key after where it would be.
  Descend(key, key_len_, false);
  CurrentStackRecno();
  return false;
}

void NtxOrder::GoTop() {
  table_.WritePending();
  Lock lock(*this);
  uint32_t r;
  if (top_scope_) {
    std::string k;
    KeyBytesFromValue(*top_scope_, key_len_, key_dec_, &k);
    size_t n = top_scope_->IsString() ? std::min<size_t>(top_scope_->AsString().size(), key_len_) : key_len_;
    Descend(k, n, false);
    r = CurrentStackRecno();
    if (r && bottom_scope_) {
      std::string b, cur;
      KeyBytesFromValue(*bottom_scope_, key_len_, key_dec_, &b);
      size_t bn = bottom_scope_->IsString() ? std::min<size_t>(bottom_scope_->AsString().size(), key_len_) : key_len_;
      if (CurrentStackKey(&cur) && Compare(cur.data(), b.data(), bn) > 0) r = 0;
    }
  } else {
    r = FirstKey();
  }
  Position(r);
}

void NtxOrder::GoBottom() {
  table_.WritePending();
  Lock lock(*this);
  uint32_t r;
  if (bottom_scope_) {
    std::string k;
    KeyBytesFromValue(*bottom_scope_, key_len_, key_dec_, &k);
    size_t n = bottom_scope_->IsString() ? std::min<size_t>(bottom_scope_->AsString().size(), key_len_) : key_len_;
    // The first key past every key that matches the scope, then one back.
    Descend(k, n, true);
    r = CurrentStackRecno() ? PrevKey() : LastKey();
  } else {
    r = LastKey();
  }
  Position(r);
}

void NtxOrder::Skip(int64_t n) {
  if (n == 0) {
    table_.Skip(0);
    return;
  }
  table_.WritePending();
  Lock lock(*this);
  uint64_t steps = static_cast<uint64_t>(n > 0 ? n : -n);
  uint32_t r;
  if (!table_.Positioned()) {
    if (n > 0) {
      Position(0);
      return;
    }
    r = LastKey();
    --steps;
  } else {
    bool on_current = stack_.empty() ? RefindCurrent() : CurrentStackRecno() == table_.RecNo();
    if (!on_current && stack_.empty()) RefindCurrent();
    r = CurrentStackRecno();
    if (n > 0 && !on_current && r) --steps;
  }
  for (uint64_t i = 0; i < steps && r; ++i) r = n > 0 ? NextKey() : PrevKey();
  if (n > 0 || r) {
    Position(r);
    return;
  }
  // Backwards past the first key: stay on the first one, with bof set.
  r = FirstKey();
  Position(r);
  table_.set_bof(true);
  if (!r) table_.set_eof(true);
}

void NtxOrder::Seek(const Value& key, bool soft, bool last, bool* found) {
  table_.WritePending();
  Lock lock(*this);
  std::string k;
  if (!KeyBytesFromValue(key, key_len_, key_dec_, &k)) {
    *found = false;
    Position(0);
    return;
  }
  size_t n = key.IsString() ? std::min<size_t>(key.AsString().size(), key_len_) : key_len_;
  std::string cur;
  auto matches = [&]() {
    return CurrentStackKey(&cur) && Compare(cur.data(), k.data(), n) == 0;
  };
  uint32_t r = 0;
  bool match = false;
  if (last) {
    Descend(k, n, true);
    r = CurrentStackRecno() ? PrevKey() : LastKey();
    match = r && matches();
  }
  if (!match) {
    Descend(k, n, false);
    r = CurrentStackRecno();
    match = r && matches();
  }
  *found = match;
  Position(match || soft ? r : 0);
}

bool NtxOrder::KeyMatches(const Value& key) {
  if (!table_.Positioned()) return false;
  std::string k;
  if (!KeyBytesFromValue(key, key_len_, key_dec_, &k)) return false;
  size_t n = key.IsString() ? std::min<size_t>(key.AsString().size(), key_len_) : key_len_;
  std::string cur = CurrentKey();
  return Compare(cur.data(), k.data(), n) == 0;
}

Value NtxOrder::SetTopScope(const Value& v) {
  Value old = top_scope_ ? *top_scope_ : Value();
  if (v.IsNil()) top_scope_.reset(); else top_scope_ = v;
  return old;
}

Value NtxOrder::SetBottomScope(const Value& v) {
  Value old = bottom_scope_ ? *bottom_scope_ : Value();
  if (v.IsNil()) bottom_scope_.reset(); else bottom_scope_ = v;
  return old;
}

// ---------------------------------------------------------------- key numbers

bool NtxOrder::Walk(const std::function<void(std::string_view, uint32_t)>& visit) {
  Lock lock(*this);
  Checking checking(*this);
  std::vector<StackEntry> saved = stack_;
  uint64_t limit = (file_end_ / kNtxPage + 1) * (max_ + 1);
  uint64_t seen = 0;
  damaged_ = false;
  uint32_t r = FirstKey();
  bool sound = true;
  std::string k;
  while (r) {
    if (++seen > limit) {  // more keys than the file can hold: a cycle
      sound = false;
      break;
    }
    CurrentStackKey(&k);
    visit(k, r);
    r = NextKey();
  }
  stack_ = std::move(saved);
  return sound && !damaged_;
}

uint32_t NtxOrder::KeyCount() {
  uint32_t n = 0;
  Walk([&](std::string_view, uint32_t) { ++n; });
  return n;
}

uint32_t NtxOrder::KeyNo() {
  if (!table_.Positioned()) return 0;
  table_.WritePending();
  uint32_t target = table_.RecNo();
  std::string key = CurrentKey();
  uint32_t n = 0, found = 0;
  Walk([&](std::string_view k, uint32_t r) {
    ++n;
    if (!found && r == target && Compare(k.data(), key.data(), key_len_) == 0) found = n;
  });
  return found;
}

void NtxOrder::GoToKeyNo(uint32_t want) {
  table_.WritePending();
  Lock lock(*this);
  uint32_t r = want ? FirstKey() : 0;
  for (uint32_t i = 1; i < want && r; ++i) r = NextKey();
  Position(r);
}

// ---------------------------------------------------------------- changes

void NtxOrder::BeforeHot(Table&) {
  old_valid_ = false;
  if (unusable_) return;
  EvalFor(&old_in_);
  EvalKey(&old_key_);
  old_valid_ = true;
}

void NtxOrder::BeforeWrite(Table&, bool appended) {
  if (unusable_) return;
  bool in = true;
  EvalFor(&in);
  std::string key;
  EvalKey(&key);
  if (!appended && old_valid_ && in == old_in_ && key == old_key_) {
    // The change left this order's key alone: nothing to lock or write.
    old_valid_ = false;
    return;
  }
  Lock lock(*this);
  uint32_t recno = table_.RecNo();
  bool insert = false;
  if (appended || !old_valid_) {
    insert = in;
  } else {
    bool changed = key != old_key_;
    if (old_in_ && (changed || !in)) {
      if (!RemoveKey(old_key_, recno)) {
        if (!unique_ && !has_for_ && !(flags_ & 0x0008)) {
          // The order no longer describes the table: it is left alone until
          // rebuilt, and the record is written all the same.
          unusable_ = true;
          old_valid_ = false;
          stack_.clear();
          Error e = NtxError(rt::kEgCorruption, 1210, 0, rt::kCanDefault, path_);
          RaiseError(e);
          return;
        }
      }
      insert = in;
    } else if (!old_in_ && in) {
      insert = true;  // the record now meets the FOR condition
    }
  }
  if (insert) InsertKey(key, recno, /*near_removed=*/!appended && old_valid_ && old_in_);
  FlushPages(/*may_raise=*/true);
  old_valid_ = false;
  stack_.clear();
}

bool NtxOrder::RemoveKey(const std::string& key, uint32_t recno) {
  Descend(key, key_len_, false);
  uint32_t r = CurrentStackRecno();
  std::string k;
  for (uint64_t guard = 0; r && guard < 100000000ULL; ++guard) {
    if (!CurrentStackKey(&k) || Compare(k.data(), key.data(), key_len_) != 0) return false;
    if (r == recno) {
      RemoveAt(stack_.size() - 1);
      return true;
    }
    r = NextKey();
  }
  return false;
}

// Removes the key at stack_[depth]; a key with a left subtree is replaced by
// the last key of that subtree, which is removed in its turn.
void NtxOrder::RemoveAt(size_t depth) {
  for (int guard = 0; guard < kMaxDepth; ++guard) {
    stack_.resize(depth + 1);
    uint32_t page = stack_[depth].page;
    int s = stack_[depth].slot;
    uint8_t* p = PageForWrite(page);
    int k = Count(p);
    if (s < 0 || s >= k) return;
    uint32_t child = Child(p, s);
    if (child) {
      // Find the last key of the left subtree.
      uint32_t c = child;
      bool found = false;
      while (c && static_cast<int>(stack_.size()) < kMaxDepth) {
        const uint8_t* q = ReadPage(c);
        if (!q) break;
        int qk = Count(q);
        stack_.push_back({c, qk, qk});
        c = Child(q, qk);
      }
      while (stack_.size() > depth + 1) {
        StackEntry& t = stack_.back();
        if (t.count > 0 && t.slot == t.count) {
          t.slot = t.count - 1;
          found = true;
          break;
        }
        stack_.pop_back();
      }
      if (found) {
        const uint8_t* q = ReadPage(stack_.back().page);
        if (!q) return;  // raised as damage
        // Copied first: taking `page` into a full cache may empty it.
        std::string moved(reinterpret_cast<const char*>(q + SlotOffset(q, stack_.back().slot) + 4), 4 + key_len_);
        p = PageForWrite(page);
        uint8_t* item = p + SlotOffset(p, s);
        std::memcpy(item + 4, moved.data(), moved.size());
        WritePage(page);
        depth = stack_.size() - 1;
        continue;
      }
      // The left subtree holds no key at all: drop it.
      stack_.resize(depth + 1);
      p = PageForWrite(page);
      Put32(p + SlotOffset(p, s), 0);
    }
    // Rotate the slot out; its item becomes free past the rightmost child.
    uint16_t off = SlotOffset(p, s);
    for (int i = s; i < k; ++i) SetSlotOffset(p, i, SlotOffset(p, i + 1));
    SetSlotOffset(p, k, off);
    Put16(p, static_cast<uint32_t>(k - 1));
    WritePage(page);
    if (k - 1 == 0 && Child(p, 0) == 0 && page != root_ && depth > 0) {
      FreePage(page);
      StackEntry& parent = stack_[depth - 1];
      uint8_t* pp = PageForWrite(parent.page);
      Put32(pp + SlotOffset(pp, parent.slot), 0);
      WritePage(parent.page);
    }
    return;
  }
}

// With `near_removed` the stack still holds the path to the leaf the old key
// was just removed from (see InsertNear).
void NtxOrder::InsertKey(const std::string& key, uint32_t recno, bool near_removed) {
  if (unique_) {
    Descend(key, key_len_, false);
    std::string k;
    if (CurrentStackRecno() && CurrentStackKey(&k) && Compare(k.data(), key.data(), key_len_) == 0) return;
  } else if (near_removed && InsertNear(key)) {
    // the stack stands where the descent would have ended
  } else {
    Descend(key, key_len_, true);
  }
  if (stack_.empty()) return;  // damaged tree: nothing is written into it
  struct Entry {
    uint32_t child;
    uint32_t recno;
    std::string key;
  };
  Entry e{0, recno, key};
  uint32_t new_right = 0;
  for (size_t d = stack_.size(); d-- > 0;) {
    uint32_t page = stack_[d].page;
    int slot = stack_[d].slot;
    uint8_t* p = PageForWrite(page);
    int k = Count(p);
    if (k < static_cast<int>(max_)) {
      uint16_t free_off = SlotOffset(p, k + 1);
      for (int i = k + 1; i > slot; --i) SetSlotOffset(p, i, SlotOffset(p, i - 1));
      SetSlotOffset(p, slot, free_off);
      uint8_t* item = p + free_off;
      Put32(item, e.child);
      Put32(item + 4, e.recno);
      std::memcpy(item + 8, e.key.data(), key_len_);
      if (new_right) Put32(p + SlotOffset(p, slot + 1), new_right);
      Put16(p, static_cast<uint32_t>(k + 1));
      WritePage(page);
      return;
    }
    // Split: max + 1 keys in order; the one at `half` goes up.
    std::vector<Entry> ents;
    ents.reserve(max_ + 1);
    for (int i = 0; i < k; ++i) {
      if (i == slot) ents.push_back(e);
      ents.push_back({Child(p, i), Recno(p, i), std::string(KeyAt(p, i), key_len_)});
    }
    if (slot == k) ents.push_back(e);
    uint32_t rightmost = Child(p, k);
    if (new_right) {
      if (slot + 1 <= static_cast<int>(max_)) ents[slot + 1].child = new_right; else rightmost = new_right;
    }
    uint32_t new_page = AllocatePage();
    p = PageForWrite(page);  // the cache may have been refilled
    uint8_t* q = PageForWrite(new_page);
    int h = static_cast<int>(half_);
    // The new page is the old one with its slot table rotated so that the
    // items of the upper keys come first.
    std::memcpy(q, p, kNtxPage);
    for (int i = 0; i <= static_cast<int>(max_); ++i)
      SetSlotOffset(q, i, SlotOffset(p, (i + h + 1) % (static_cast<int>(max_) + 1)));
    auto fill = [&](uint8_t* pg, int first, int n, uint32_t right) {
      for (int i = 0; i < n; ++i) {
        uint8_t* item = pg + SlotOffset(pg, i);
        Put32(item, ents[first + i].child);
        Put32(item + 4, ents[first + i].recno);
        std::memcpy(item + 8, ents[first + i].key.data(), key_len_);
      }
      uint8_t* item = pg + SlotOffset(pg, n);
      Put32(item, right);
      Put16(pg, static_cast<uint32_t>(n));
    };
    fill(q, h + 1, h, rightmost);
    fill(p, 0, h, ents[h].child);
    WritePage(page);
    WritePage(new_page);
    e = Entry{page, ents[h].recno, ents[h].key};
    new_right = new_page;
    if (d == 0) {
      uint32_t root = AllocatePage();
      uint8_t* r = PageForWrite(root);
      uint8_t* item = r + SlotOffset(r, 0);
      Put32(item, page);
      Put32(item + 4, e.recno);
      std::memcpy(item + 8, e.key.data(), key_len_);
      Put32(r + SlotOffset(r, 1), new_page);
      Put16(r, 1);
      WritePage(root);
      root_ = root;
      header_dirty_ = true;
    }
  }
}

// A changed key often stays in the leaf its old key left. The stack is a
// path from the root, each page entered through the child its entry names.
// When the new key lies inside the keys of the page on top (first <= key <
// last), every page above leads to it, so the descent for the insertion
// would come down the same path; where the place found in this page has no
// child, it would also end here. Then only that place is searched. False,
// with the stack unchanged, otherwise.
bool NtxOrder::InsertNear(const std::string& key) {
  if (stack_.empty()) return false;
  StackEntry& top = stack_.back();
  const uint8_t* p = cache_.Find(top.page);
  if (!p) return false;
  int k = Count(p);
  if (k < 2) return false;
  if (Compare(KeyAt(p, 0), key.data(), key_len_) > 0 || Compare(key.data(), KeyAt(p, k - 1), key_len_) >= 0)
    return false;
  int lo = 0, hi = k;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (Compare(KeyAt(p, mid), key.data(), key_len_) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (Child(p, lo) != 0) return false;
  top.slot = lo;
  top.count = k;
  return true;
}

// ---------------------------------------------------------------- build

void NtxOrder::Rebuild() {
  table_.WritePending();
  Lock lock(*this);
  cache_.clear();
  stack_.clear();
  root_ = kNtxPage;
  free_ = 0;
  if (!file_.Truncate(kNtxPage)) {
    Error e = NtxError(rt::kEgWrite, 1011, file_.os_error(), rt::kCanDefault, path_);
    RaiseError(e);
    return;
  }
  file_end_ = kNtxPage;
  Build();
  unusable_ = false;
  // Rebuilt, the order is a new one: damage met later is raised again.
  damaged_ = false;
  damage_reported_ = false;
  header_dirty_ = true;
  if (!shared_) OnFlush(table_);
}

void NtxOrder::Build() {
  NtxSorter sorter(key_len_, descending_);
  uint32_t count = table_.RecCount();
  sorter.Reserve(count);
  const uint32_t rl = table_.record_length();
  const uint32_t per_chunk = std::max<uint32_t>(1, (1u << 20) / rl);
  std::string chunk;
  RawContext raw(table_);
  std::string key;
  bool use_block = !for_expr_ && for_block_;
  for (uint32_t first = 1; first <= count; first += per_chunk) {
    uint32_t n = std::min(per_chunk, count - first + 1);
    chunk.resize(static_cast<size_t>(n) * rl);
    size_t got = 0;
    uint64_t pos = table_.header_length() + static_cast<uint64_t>(first - 1) * rl;
    if (!table_.file().ReadAt(pos, chunk.data(), chunk.size(), &got) || got < chunk.size()) {
      Error e = NtxError(rt::kEgRead, 1010, table_.file().os_error(), rt::kCanDefault, table_.path());
      RaiseError(e);
      n = static_cast<uint32_t>(got / rl);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const char* rec = chunk.data() + static_cast<size_t>(i) * rl;
      uint32_t recno = first + i;
      raw.set_record(rec);
      if (for_not_deleted_) {
        if (*rec == '*') continue;
      } else if (for_expr_) {
        Value v = for_expr_->Eval(raw);
        if (!v.IsLogical() || !v.AsLogical()) continue;
      } else if (use_block) {
        table_.GoTo(recno);
        if (!for_block_()) continue;
      }
      if (use_plan_) {
        KeyFromRecord(rec, &key);
      } else if (single_field_ >= 0) {
        const FieldInfo& f = table_.fields()[single_field_];
        key.assign(rec + f.offset, key_len_);
        if (f.type == 'N') NumericTextToKey(key.data(), key_len_);
      } else {
        Value v = key_expr_->Eval(raw);
        if (!KeyBytesFromValue(v, key_len_, key_dec_, &key)) {
          Error e;
          e.subsystem = "INTERNAL";
          e.sub_code = 1240;
          e.description = "Error interno";
          e.file_name = path_;
          RaiseError(e);
          continue;
        }
      }
      sorter.Add(key.data(), recno);
    }
    if (progress_) progress_(std::min(count, first + n - 1), count);
    RunIdleCallback();
  }

  // Pages bottom-up in file order: each level fills its page to the maximum;
  // the key after a full page goes up as a separator with that page as its
  // child; the last page written is the root.
  struct Level {
    std::unique_ptr<uint8_t[]> page;
    int count = 0;
  };
  std::vector<Level> levels;
  std::string out;  // pages waiting to be written, in file order
  uint64_t out_pos = file_end_;
  uint64_t next_page = file_end_;
  auto flush_out = [&]() {
    if (out.empty()) return;
    if (!file_.WriteAt(out_pos, out.data(), out.size())) {
      Error e = NtxError(rt::kEgWrite, 1011, file_.os_error(), rt::kCanDefault, path_);
      RaiseError(e);
    }
    out_pos += out.size();
    out.clear();
  };
  auto emit = [&](Level& lv, uint32_t right_child) -> uint32_t {
    uint8_t* p = lv.page.get();
    Put32(p + SlotOffset(p, lv.count), right_child);
    Put16(p, static_cast<uint32_t>(lv.count));
    uint32_t off = static_cast<uint32_t>(next_page);
    next_page += kNtxPage;
    out.append(reinterpret_cast<const char*>(p), kNtxPage);
    // Written a memory page at a time, so that the one-page writes of later
    // key changes stay cheap (see kSmallWritePiece).
    if (out.size() >= kSmallWritePiece) flush_out();
    InitPage(p);
    lv.count = 0;
    return off;
  };
  auto level = [&](size_t i) -> Level& {
    while (levels.size() <= i) {
      Level lv;
      lv.page.reset(new uint8_t[kNtxPage]);
      InitPage(lv.page.get());
      levels.push_back(std::move(lv));
    }
    return levels[i];
  };
  // Adds key/recno to the leaf level; a full page at any level is written
  // and the entry climbs one level with that page as its left child.
  auto add = [&](const char* k, uint32_t recno) {
    uint32_t child = 0;
    for (size_t i = 0;; ++i) {
      Level& lv = level(i);
      if (lv.count == static_cast<int>(max_)) {
        child = emit(lv, child);
        continue;
      }
      uint8_t* item = lv.page.get() + SlotOffset(lv.page.get(), lv.count);
      Put32(item, child);
      Put32(item + 4, recno);
      std::memcpy(item + 8, k, key_len_);
      ++lv.count;
      return;
    }
  };
  sorter.Finish([&](const char* k, uint32_t recno) { add(k, recno); });
  level(0);
  uint32_t child = 0;
  for (size_t i = 0; i < levels.size(); ++i) child = emit(levels[i], child);
  flush_out();
  file_end_ = next_page;
  root_ = child;
  free_ = 0;
  written_ = true;
  header_dirty_ = true;
  cache_.clear();
  stack_.clear();
  // The header's root, free page and flags.
  uint8_t h[12];
  Put16(h, flags_);
  Put16(h + 2, counter_);
  Put32(h + 4, root_);
  Put32(h + 8, free_);
  if (!file_.WriteAt(0, h, sizeof h)) {
    Error e = NtxError(rt::kEgWrite, 1011, file_.os_error(), rt::kCanDefault, path_);
    RaiseError(e);
  }
}

// ---------------------------------------------------------------- check

bool NtxOrder::Check(std::vector<std::string>* faults) {
  size_t before = faults->size();
  Lock lock(*this);
  Checking checking(*this);
  cache_.clear();
  // Structure: every page reachable once, slot tables sound, keys in order.
  std::unordered_set<uint32_t> seen;
  std::vector<std::pair<uint32_t, int>> todo{{root_, 0}};
  while (!todo.empty()) {
    auto [page, depth] = todo.back();
    todo.pop_back();
    if (!seen.insert(page).second) {
      faults->push_back("page " + std::to_string(page) + " is reached twice (cycle or shared child)");
      continue;
    }
    if (depth > 64) {
      faults->push_back("tree deeper than 64 levels at page " + std::to_string(page));
      continue;
    }
    const uint8_t* p = ReadPage(page);
    if (!p) {
      faults->push_back("page " + std::to_string(page) + " is outside the file or has a bad slot table");
      continue;
    }
    int k = Count(p);
    std::vector<uint16_t> offs;
    for (int i = 0; i <= static_cast<int>(max_); ++i) offs.push_back(SlotOffset(p, i));
    std::sort(offs.begin(), offs.end());
    if (std::adjacent_find(offs.begin(), offs.end()) != offs.end())
      faults->push_back("page " + std::to_string(page) + ": two slots name the same item");
    for (int i = 0; i + 1 < k; ++i)
      if (Compare(KeyAt(p, i), KeyAt(p, i + 1), key_len_) > 0)
        faults->push_back("page " + std::to_string(page) + ": keys " + std::to_string(i) + " and " +
                          std::to_string(i + 1) + " out of order");
    for (int i = 0; i <= k; ++i)
      if (uint32_t c = Child(p, i)) todo.push_back({c, depth + 1});
  }
  // Order of all keys, and the keys against the table.
  std::string prev;
  bool first = true;
  std::vector<std::pair<std::string, uint32_t>> entries;
  if (!Walk([&](std::string_view k, uint32_t r) {
        if (!first && Compare(prev.data(), k.data(), key_len_) > 0)
          faults->push_back("key of record " + std::to_string(r) + " is out of order");
        prev.assign(k);
        first = false;
        entries.push_back({std::string(k), r});
      }))
    faults->push_back("walking the keys did not end (a cycle)");
  uint32_t count = table_.RecCount();
  std::vector<uint8_t> present(static_cast<size_t>(count) + 1, 0);
  uint32_t keep = table_.RecNo();
  for (auto& [k, r] : entries) {
    if (r == 0 || r > count) {
      faults->push_back("key of missing record " + std::to_string(r));
      continue;
    }
    if (present[r]++) {
      faults->push_back("record " + std::to_string(r) + " has more than one key");
      continue;
    }
    self_positioning_ = true;
    table_.GoTo(r);
    self_positioning_ = false;
    std::string cur = CurrentKey();
    if (std::memcmp(cur.data(), k.data(), key_len_) != 0)
      faults->push_back("record " + std::to_string(r) + " has a stale key");
  }
  for (uint32_t r = 1; r <= count; ++r) {
    if (present[r]) continue;
    self_positioning_ = true;
    table_.GoTo(r);
    self_positioning_ = false;
    bool in = true;
    if (for_expr_) EvalFor(&in);
    // A condition the file does not name (flag set without a FOR text, and
    // not for descending order alone): whether the record belongs cannot be told.
    else if (has_for_ && !(descending_ && !(flags_ & 0x0008))) in = false;
    if (in) faults->push_back("record " + std::to_string(r) + " is missing from the order");
  }
  // The free list: pages inside the file, not in the tree, no cycle.
  std::unordered_set<uint32_t> free_seen;
  for (uint32_t f = free_; f; ) {
    if (f % kNtxPage || f + static_cast<uint64_t>(kNtxPage) > file_end_) {
      faults->push_back("free list names page " + std::to_string(f) + " outside the file");
      break;
    }
    if (seen.count(f)) faults->push_back("free page " + std::to_string(f) + " is also in the tree");
    if (!free_seen.insert(f).second) {
      faults->push_back("free list has a cycle at page " + std::to_string(f));
      break;
    }
    const uint8_t* p = ReadPage(f);
    if (!p) {
      faults->push_back("free page " + std::to_string(f) + " cannot be read");
      break;
    }
    f = Child(p, 0);
  }
  self_positioning_ = true;
  table_.GoTo(keep);
  self_positioning_ = false;
  stack_.clear();
  return faults->size() == before;
}

}  // namespace tornel::storage
