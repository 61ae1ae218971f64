// An index order: a B-tree of fixed-length keys in a file of 1024-byte
// pages, each key pointing to a record.
//
// Header (page 0):
//   OFFSET  SIZE  DESCRIPTION
//   0       2     flags: always 0x0006; 0x0001 FOR condition, descending or
//                 scoped build; 0x0008 scoped build; 0x0010 lock at
//                 0xFFFFFFFF; 0x0020 alternative lock byte 2051
//   2       2     change counter (1 at creation; +1 per change while shared)
//   4       4     root page offset
//   8       4     first free page offset (0 = none)
//   12      2     item size = key length + 8
//   14      2     key length (1-256)
//   16      2     key decimals
//   18      2     maximum keys per page = 2 * half
//   20      2     half = ((1020 div (key length + 10)) - 1) div 2
//   22      256   key expression, 0x00-terminated
//   278     1     unique flag
//   280     1     descending flag
//   282     256   FOR condition text, 0x00-terminated
//   538     10    order name, 0x00-padded
//   548     476   zero
//
// Page:
//   0            2                   key count k
//   2            2 * (max + 1)       slot table: offset in the page of the
//                                    item holding the i-th key
//   2 * max + 4  (max + 1) * item    items: child page (4), record (4), key
// Keys 0..k-1 are in slot order; the item in slot k holds only the
// rightmost child. The child of key i holds the keys before key i. Items
// never move: inserting and removing rotate the slot table.
//
// Rules:
//  1. Every page offset read from the file is checked (a multiple of 1024,
//     inside the file) and every walk is bounded, so a damaged file gives a
//     corruption error or an empty search, never a crash or a hang.
//  2. In a shared table the order is locked around every navigation and key
//     update; at each lock the first 12 header bytes are read again and the
//     file end is taken from the file size. A changed counter empties the
//     descent stack and the page cache.
//  3. Pages are cached; in a shared table the cache lives only while the
//     change counter stays the same. A page changed by a key update is
//     written once, before the update's lock ends, however often the update
//     changed it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/expr.h"
#include "storage/dbf.h"
#include "storage/order.h"

namespace tornel::storage {

constexpr uint32_t kNtxPage = 1024;
constexpr uint32_t kNtxHeaderRead = 548;
constexpr int kMaxOrders = 15;
constexpr int kMaxDepth = 1023;

// The FOR condition and other conditions of an order being created.
struct OrderCondition {
  std::string for_text;               // stored in the header when given
  std::function<bool()> for_block;    // evaluated during the build when given
  bool descending = false;
  bool scoped = false;                // a WHILE, NEXT, RECORD, REST or "all" condition
};

// Progress of a long build: records visited and the total.
using BuildProgress = std::function<void(uint32_t done, uint32_t total)>;

class NtxOrder : public Order, public RecordObserver {
 public:
  // Opens an order file of `table`. Reports failures through RaiseError()
  // (open 1003/21, corruption 1012/32) and returns nullptr when defaulted.
  static std::unique_ptr<NtxOrder> Open(Table& table, const std::string& file,
                                        const std::string& default_dir = "",
                                        const std::string& search_path = "");
  // Creates and builds an order file. In a shared table the file is built
  // under a temporary name while the table is file-locked and renamed into
  // place, so that no other station's append is missed and no station sees a
  // half-built file.
  static std::unique_ptr<NtxOrder> Create(Table& table, const std::string& file,
                                          const std::string& name, const std::string& key_text,
                                          bool unique, const OrderCondition& cond,
                                          const std::string& default_dir = "",
                                          const BuildProgress& progress = nullptr);
  ~NtxOrder() override;

  // Order
  const std::string& name() const override { return name_; }
  const std::string& file_name() const override { return path_; }
  void GoTop() override;
  void GoBottom() override;
  void Skip(int64_t n) override;
  void Seek(const runtime::Value& key, bool soft, bool last, bool* found) override;
  bool KeyMatches(const runtime::Value& key) override;
  void Rebuild() override;

  // RecordObserver
  void BeforeHot(Table&) override;
  void BeforeWrite(Table&, bool appended) override;
  void OnFlush(Table&) override;
  void OnGoTo(Table&) override;

  // Information.
  const std::string& key_text() const { return key_text_; }
  const std::string& for_text() const { return for_text_; }
  uint32_t key_length() const { return key_len_; }
  uint32_t key_decimals() const { return key_dec_; }
  bool descending() const { return descending_; }
  bool unique() const { return unique_; }
  bool unusable() const { return unusable_; }
  // 1-based position of the current record in key order; 0 when not in it.
  uint32_t KeyNo();
  uint32_t KeyCount();
  // Goes to the record at key number n (0 or past the end: the phantom record).
  void GoToKeyNo(uint32_t n);
  // Scopes: nil clears. Return the previous value.
  runtime::Value SetTopScope(const runtime::Value& v);
  runtime::Value SetBottomScope(const runtime::Value& v);

  // The key bytes of the current record (as the order would store it).
  std::string CurrentKey();
  // Every key in order with its record number (for checking and listing).
  // False when the walk met a damaged page.
  bool Walk(const std::function<void(std::string_view key, uint32_t recno)>& visit);
  // Verifies the tree; each fault is one line in *faults.
  bool Check(std::vector<std::string>* faults);

  void set_build_progress(BuildProgress p) { progress_ = std::move(p); }

  // Inside its scope a page the order cannot use is recorded (Walk and
  // Check return it) instead of raised as the corruption error.
  struct Checking {
    explicit Checking(NtxOrder& o) : o_(o) { ++o_.checking_; }
    ~Checking() { --o_.checking_; }
    Checking(const Checking&) = delete;
    Checking& operator=(const Checking&) = delete;
    NtxOrder& o_;
  };

 private:
  struct Page;
  struct StackEntry {
    uint32_t page;
    int slot;
    int count;
  };
  class Lock;

  NtxOrder(Table& table) : table_(table) {}
  bool ReadHeader();
  bool CompileExpressions();
  void Build();
  // Pages.
  const uint8_t* ReadPage(uint32_t offset);
  uint8_t* PageForWrite(uint32_t offset);
  void WritePage(uint32_t offset);
  void FlushPages(bool may_raise);
  uint32_t AllocatePage();
  void FreePage(uint32_t offset);
  void InitPage(uint8_t* p) const;
  // Locking.
  void LockOrder();
  void UnlockOrder(bool may_raise);
  void ReadHeaderStart();
  void WriteHeaderStart(bool may_raise);
  // Tree walking.
  uint32_t Descend(const std::string& key, size_t n, bool insertion);
  bool PushEdge(uint32_t page, bool rightmost);
  uint32_t StepBack();
  uint32_t RootMissing();
  // A page that cannot be used: marks the order damaged and, outside a
  // check, raises the corruption error (once per opened order).
  void PageFault();
  uint32_t FirstKey();
  uint32_t LastKey();
  uint32_t NextKey();
  uint32_t PrevKey();
  uint32_t CurrentStackRecno();
  bool CurrentStackKey(std::string* key);
  bool RefindCurrent();
  void InsertKey(const std::string& key, uint32_t recno, bool near_removed = false);
  bool InsertNear(const std::string& key);
  bool RemoveKey(const std::string& key, uint32_t recno);
  void RemoveAt(size_t depth);
  void Position(uint32_t recno);
  // Keys.
  bool EvalKey(std::string* key);
  bool EvalFor(bool* in);
  int Compare(const char* a, const char* b, size_t n) const;
  void RaiseCorrupt(int sub = 1012);

  Table& table_;
  std::string path_;
  File file_;
  bool shared_ = true;
  bool read_only_ = false;

  uint16_t flags_ = 6;
  uint16_t counter_ = 1;
  uint32_t root_ = kNtxPage;
  uint32_t free_ = 0;
  uint32_t key_len_ = 0;
  uint32_t key_dec_ = 0;
  uint32_t half_ = 0;
  uint32_t max_ = 0;
  uint32_t item_size_ = 0;
  bool unique_ = false;
  bool descending_ = false;
  std::string key_text_;
  std::string for_text_;
  std::string name_;
  uint64_t lock_offset_ = 1000000000ULL;
  uint64_t file_end_ = 0;
  bool header_dirty_ = false;
  bool written_ = false;
  bool unusable_ = false;
  bool damaged_ = false;  // a walk met a page it could not use
  bool damage_reported_ = false;
  int checking_ = 0;  // inside a Checking scope: damage recorded, not raised
  bool has_for_ = false;
  int lock_depth_ = 0;

  std::unique_ptr<runtime::Expr> key_expr_;
  std::unique_ptr<runtime::Expr> for_expr_;
  std::function<bool()> for_block_;
  int single_field_ = -1;
  // A key of fields joined by "+" is built straight from the record bytes.
  struct PlanStep {
    runtime::KeyPiece::Kind kind;
    uint32_t offset, len;
    int width;
  };
  std::vector<PlanStep> plan_;
  bool use_plan_ = false;
  bool for_not_deleted_ = false;  // the FOR text is "!deleted()"
  void MakePlan();
  void KeyFromRecord(const char* rec, std::string* key) const;

  std::vector<StackEntry> stack_;
  bool self_positioning_ = false;

  std::string old_key_;
  bool old_in_ = false;
  bool old_valid_ = false;

  std::optional<runtime::Value> top_scope_, bottom_scope_;

  // Pages read or written, by page number. Cleared when it grows past its
  // limit, and in a shared table whenever another station changed the order.
  // The pages live in chunks of memory that are kept when the cache is
  // cleared and refilled from the start; the chunks of a large order are
  // 2 MiB huge pages, so that a descent through tens of megabytes of pages
  // does not wait for an address translation at every level.
  class PageCache {
   public:
    PageCache() = default;
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;
    ~PageCache();
    size_t size() const { return count_; }
    uint8_t* Find(uint32_t offset) const {
      size_t i = offset / kNtxPage;
      return i < pages_.size() ? pages_[i] : nullptr;
    }
    // Memory for the page at `offset`, entered in the cache: the caller
    // fills it (or drops it again when the page turns out unreadable).
    uint8_t* Add(uint32_t offset);
    void Drop(uint32_t offset);
    void clear();

   private:
    struct Chunk {
      uint8_t* base;
      size_t pages;
      bool mapped;
    };
    std::vector<uint8_t*> pages_;
    size_t count_ = 0;
    std::vector<Chunk> chunks_;
    size_t chunk_ = 0;  // chunk the next page comes from
    size_t used_ = 0;   // pages of it already handed out
  };
  PageCache cache_;
  uint8_t* CachePage(uint32_t offset);
  std::vector<uint32_t> dirty_;  // changed pages not yet written, by offset
  BuildProgress progress_;
};

}  // namespace tornel::storage
