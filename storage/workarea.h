// Work areas: numbered slots 1-255, each holding at most one open table with
// its orders, filter and relations; one of them is current. Tables are
// addressed by number or alias, and every navigation passes over records
// hidden by the filter or by the deleted-records setting.
//
// A Workspace is what one running program has: its work areas, the current
// one, its settings and its network-error flag. The program uses one
// (Workspace::Current()); tests may make several to play several stations.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/value.h"
#include "storage/dbf.h"
#include "storage/ntx.h"
#include "storage/order.h"

namespace tornel::storage {

constexpr int kMaxAreas = 255;
constexpr char kCmdSubsystem[] = "DBCMD";

// Settings of the storage engine, numbered as the settings function numbers them.
struct Settings {
  std::string search_path;   // 6
  std::string default_dir;   // 7
  bool exclusive = false;    // 8: default mode of opens
  bool soft_seek = false;    // 9: default of seeks
  bool unique = false;       // 10: default of order creation
  bool deleted = false;      // 11: hide deleted records
};
enum SettingId { kSetPath = 6, kSetDefault = 7, kSetExclusive = 8, kSetSoftSeek = 9,
                 kSetUnique = 10, kSetDeleted = 11 };

using Predicate = std::function<bool()>;

// Which records a bulk operation visits.
struct Scope {
  Predicate for_cond;              // pass over records for which it is false
  Predicate while_cond;            // stop at the first record for which it is false
  std::optional<uint32_t> next;    // at most this many, from the current record
  std::optional<uint32_t> record;  // only this record
  bool rest = false;               // from the current record instead of the top
};

class Workspace;

class WorkArea {
 public:
  WorkArea(Workspace& ws, int number, std::unique_ptr<Table> table, std::string alias);
  ~WorkArea();

  Table& table() { return *table_; }
  int number() const { return number_; }
  const std::string& alias() const { return alias_; }

  // Navigation in the controlling order (record order without one), passing
  // over hidden records.
  void GoTop();
  void GoBottom();
  void GoTo(uint32_t n);
  void Skip(int64_t n);
  // REQUIRES: a controlling order; raises the no-index error otherwise.
  bool Seek(const Value& key, bool soft, bool last);

  void SetFilter(Predicate filter, std::string text = "");
  void ClearFilter();
  const std::string& filter_text() const { return filter_text_; }
  bool Hidden();  // the current record is hidden by the filter or the deleted setting

  // Orders (at most 15).
  std::vector<std::unique_ptr<NtxOrder>>& orders() { return orders_; }
  NtxOrder* controlling_order();
  int controlling_index() const { return controlling_; }  // 0 = none, else 1-based
  void SetControllingOrder(int index);                     // 0 = record order
  void AddOrder(std::unique_ptr<NtxOrder> order);
  void ClearOrders();
  void RebuildOrders();
  // The order named by number (1-based) or name; nullopt = the controlling
  // one. nullptr when there is no such order.
  NtxOrder* FindOrder(const runtime::Value& which);
  int OrderNumber(const NtxOrder* o) const;

  // Opens an order file (the first becomes the controlling order) and goes
  // to the top. False when it failed and the error was defaulted.
  bool OrdListAdd(const std::string& file);
  // Conditions for the next OrdCreate.
  void OrdCondSet(OrderCondition cond) { pending_cond_ = std::move(cond); }
  // Creates and builds an order; unless the condition is scoped the other
  // orders are closed first. The new order becomes the controlling one.
  bool OrdCreate(const std::string& file, const std::string& name, const std::string& key_text,
                 std::optional<bool> unique = std::nullopt, const BuildProgress& progress = nullptr);

  // Relations: after every positioning each child is positioned by the
  // key's value: a seek in its controlling order, or a go to that record
  // number.
  void SetRelation(WorkArea* child, std::function<Value()> key, std::string text);
  void ClearRelations();
  void SyncChildren();
  void ForgetChild(WorkArea* child);

 private:
  void RawSkip(int64_t n);
  void SkipHidden(int direction);
  bool Filtering();

  struct Relation {
    WorkArea* child;
    std::function<Value()> key;
    std::string text;
  };

  Workspace& ws_;
  int number_;
  std::unique_ptr<Table> table_;
  std::string alias_;
  Predicate filter_;
  std::string filter_text_;
  std::vector<std::unique_ptr<NtxOrder>> orders_;
  int controlling_ = 0;
  OrderCondition pending_cond_;
  std::vector<Relation> relations_;
};

class Workspace {
 public:
  Workspace();
  ~Workspace();  // closes every table (abandoning them while an exception unwinds)

  // The program's workspace.
  static Workspace& Current();

  Settings& settings() { return settings_; }
  // Sets a setting by number; returns the previous value (nil for unknown numbers).
  Value Set(int id, const Value& v);
  Value Get(int id) const;

  bool neterr() const { return neterr_; }
  void set_neterr(bool b) { neterr_ = b; }

  // Drivers. The engine has one table driver; names only select it.
  void RegisterDriver(const std::string& name);
  std::string SetDefaultDriver(const std::string& name);  // "" = only ask
  const std::string& default_driver() const { return default_driver_; }

  // Opens `file` in the current area (in the lowest unused one first when
  // `new_area`). False when it failed (the error was defaulted; neterr is
  // set when another station holds the table).
  bool UseArea(bool new_area, const std::string& driver, const std::string& file,
               const std::string& alias = "", std::optional<bool> shared = std::nullopt,
               bool read_only = false);
  void CloseArea();
  void CloseAll();
  // Closes every table without writing pending records (after a fatal error).
  void AbandonAll();

  // Selects by number (0: the lowest unused area); returns the previous area.
  int Select(int area);
  // Selects by alias or by a string of digits; an unknown alias raises the
  // undefined-alias error and selects nothing. Returns the previous area.
  int Select(const std::string& alias_or_number);
  int current_number() const { return current_; }
  WorkArea* current() { return areas_[current_].get(); }
  WorkArea* area(int n) { return n >= 1 && n <= kMaxAreas ? areas_[n].get() : nullptr; }
  WorkArea* FindAlias(const std::string& alias);
  int LowestUnused() const;

  // Creates a table. With `open` set, it stays open under `alias`, in a new
  // area when *open is true, in the current one when false.
  bool Create(const std::string& file, const std::vector<FieldSpec>& fields,
              const std::string& driver = "", std::optional<bool> open = std::nullopt,
              const std::string& alias = "");

  // The current area's table or nullptr after raising the no-table error
  // (2001) for `operation`.
  WorkArea* Require(const char* operation);

  // Bulk operations. `fields` empty = all fields.
  bool Transfer(int dest_area, const std::vector<std::string>& fields, const Scope& scope);
  bool CopyTo(const std::string& file, const std::vector<std::string>& fields, const Scope& scope,
              const std::string& driver = "");
  bool AppendFrom(const std::string& file, const std::vector<std::string>& fields,
                  const Scope& scope, const std::string& driver = "");

  TableOpenOptions OpenOptions(bool shared, bool read_only) const;

 private:
  void Bind(WorkArea* wa);
  bool CheckDriver(const std::string& driver, const char* operation);

  std::array<std::unique_ptr<WorkArea>, kMaxAreas + 1> areas_;
  int current_ = 1;
  Settings settings_;
  bool neterr_ = false;
  std::vector<std::string> drivers_;
  std::string default_driver_ = "DBFNTX";
};

// True for a name that can be bound as an alias: a letter or "_" first,
// then letters, digits and "_".
bool IsValidAlias(std::string_view s);

// Raises an error of the work-area layer (subsystem "DBCMD").
void RaiseCmdError(int gen, int sub, const std::string& operation, unsigned flags);

}  // namespace tornel::storage
