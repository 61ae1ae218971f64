/*
 * Manages open tables. A WorkArea ties one Table to its area number, its alias, a list of NtxOrder
 * objects with a 1-based controlling index (0 means record order), an optional filter, and
 * relations to child areas. Workspace owns the areas in slots 1..kMaxAreas, together with the
 * current slot, the SET settings, the registered drivers and the neterr flag. Every move goes
 * through RawSkip on the controlling order or on the table. SkipHidden then steps past hidden
 * records when a filter or SET DELETED is active, and SyncChildren repositions each related child.
 * The bulk copies open a temporary area under a generated alias, copy through Transfer, then close
 * it and reselect the caller's area.
 */
#include "storage/workarea.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "runtime/error.h"
#include "runtime/text.h"
#include "storage/lock_wait.h"
#include "storage/path.h"

namespace tornel::storage {

using runtime::Error;
using runtime::ErrorAction;
using runtime::RaiseError;
namespace rt = runtime;

namespace {
std::string UpperAscii(std::string_view s) {
  std::string r(s);
  // Each byte is cast to unsigned char before toupper, so bytes above 127 stay defined. The result
  // is used for driver names and for comparing aliases.
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

void RaiseInternal(int code) {
  Error e;
  // The error carries generic code 0 in the INTERNAL subsystem and no flags.
  e.gen_code = 0;
  e.sub_code = code;
  e.subsystem = "INTERNAL";
  e.description = "Error interno";
  RaiseError(e);  // never defaultable: ends the program
}
}  // namespace

bool IsValidAlias(std::string_view s) {
  // An empty name fails. The first character must be a letter or underscore and the rest letters,
  // digits or underscores, so "_X1" passes and "1X" fails.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

void RaiseCmdError(int gen, int sub, const std::string& operation, unsigned flags) {
  Error e;
  e.gen_code = gen;
  e.sub_code = sub;
  e.subsystem = kCmdSubsystem;
  // The operation field sometimes holds an alias or a name rather than a function name, as in
  // UseArea's duplicate-alias error.
  e.operation = operation;
  e.flags = flags;
  RaiseError(e);
}

// ---------------------------------------------------------------- WorkArea

WorkArea::WorkArea(Workspace& ws, int number, std::unique_ptr<Table> table, std::string alias)
    : ws_(ws), number_(number), table_(std::move(table)), alias_(std::move(alias)) {}

WorkArea::~WorkArea() {
  // Orders go first: they observe the table.
  orders_.clear();
}

NtxOrder* WorkArea::controlling_order() {
  // controlling_ is 1-based. 0, or an index past the list, yields null, which callers treat as
  // record order.
  return controlling_ > 0 && controlling_ <= static_cast<int>(orders_.size())
             ? orders_[controlling_ - 1].get() : nullptr;
}

void WorkArea::SetControllingOrder(int index) {
  // An index out of range falls back to 0 rather than keeping the current focus. With three
  // orders, SetControllingOrder(5) selects record order.
  controlling_ = index >= 0 && index <= static_cast<int>(orders_.size()) ? index : 0;
}

void WorkArea::AddOrder(std::unique_ptr<NtxOrder> order) {
  orders_.push_back(std::move(order));
  // Only the first order added takes the focus; later orders leave it unchanged.
  if (orders_.size() == 1) controlling_ = 1;
}

void WorkArea::ClearOrders() {
  // Any pending record is written before the order list is emptied and the focus reset to record
  // order.
  table_->WritePending();
  orders_.clear();
  controlling_ = 0;
}

void WorkArea::RebuildOrders() {
  for (auto& o : orders_) o->Rebuild();
  // After every order is rebuilt, GoTop places the area on the first visible record of the
  // controlling order.
  GoTop();
}

NtxOrder* WorkArea::FindOrder(const Value& which) {
  // Nil means the controlling order. A number 1..count selects by position, with any fraction
  // dropped, so 2.7 gives order 2. A string is compared without case after trailing blanks are
  // trimmed, so "custno  " matches "CUSTNO".
  if (which.IsNil()) return controlling_order();
  if (which.IsNumeric()) {
    double n = which.AsNumber();
    return n >= 1 && n <= static_cast<double>(orders_.size()) ? orders_[static_cast<size_t>(n) - 1].get()
                                                               : nullptr;
  }
  if (which.IsString()) {
    std::string want = rt::Upper(which.AsString());
    while (!want.empty() && want.back() == ' ') want.pop_back();
    for (auto& o : orders_)
      if (rt::Upper(o->name()) == want) return o.get();
  }
  return nullptr;
}

int WorkArea::OrderNumber(const NtxOrder* o) const {
  // Orders are matched by pointer identity, and the answer is 1-based; an order not in the list
  // gives 0.
  for (size_t i = 0; i < orders_.size(); ++i)
    if (orders_[i].get() == o) return static_cast<int>(i) + 1;
  return 0;
}

bool WorkArea::OrdListAdd(const std::string& file) {
  table_->WritePending();
  // The limit is checked before any file is opened. The limit error can be defaulted, in which
  // case the call reports false.
  if (orders_.size() >= static_cast<size_t>(kMaxOrders)) {
    Error e;
    e.gen_code = rt::kEgLimit;
    e.sub_code = 1027;
    e.subsystem = kDbfSubsystem;
    e.file_name = file;
    e.flags = rt::kCanDefault;
    RaiseError(e);
    return false;
  }
  std::unique_ptr<NtxOrder> o =
      NtxOrder::Open(*table_, file, ws_.settings().default_dir, ws_.settings().search_path);
  // A failed open returns false without raising anything here.
  if (!o) return false;
  // A reference is kept because `o` is moved into the list on the next line.
  NtxOrder& added = *o;
  AddOrder(std::move(o));
  {
    // Opening only positions: a damaged page is raised by the first move
    // of the caller, so a check can still open the order and report it.
    NtxOrder::Checking opening(added);
    GoTop();
  }
  return true;
}

bool WorkArea::OrdCreate(const std::string& file, const std::string& name, const std::string& key_text,
                         std::optional<bool> unique, const BuildProgress& progress) {
  // The pending condition from ORDCONDSET is taken and reset before anything can fail, so it
  // applies to this one create only.
  OrderCondition cond = std::move(pending_cond_);
  pending_cond_ = OrderCondition();
  table_->WritePending();
  // An unscoped create replaces every existing order, while a scoped one keeps them.
  if (!cond.scoped) ClearOrders();
  std::unique_ptr<NtxOrder> o = NtxOrder::Create(*table_, file, name, key_text,
                                                 unique.value_or(ws_.settings().unique), cond,
                                                 ws_.settings().default_dir, progress);
  if (!o) {
    GoTop();
    return false;
  }
  // When the list is full it is cleared instead of raising an error. The new order is then
  // appended and made the controlling one.
  if (orders_.size() >= static_cast<size_t>(kMaxOrders)) ClearOrders();
  orders_.push_back(std::move(o));
  controlling_ = static_cast<int>(orders_.size());
  GoTop();
  return true;
}

bool WorkArea::Filtering() { return filter_ || ws_.settings().deleted; }

bool WorkArea::Hidden() {
  // A record that is not positioned is never hidden, so SkipHidden's loops end there.
  if (!table_->Positioned()) return false;
  if (ws_.settings().deleted && table_->Deleted()) return true;
  return filter_ && !filter_();
}

void WorkArea::SetFilter(Predicate filter, std::string text) {
  filter_ = std::move(filter);
  filter_text_ = std::move(text);
}

void WorkArea::ClearFilter() {
  filter_ = nullptr;
  filter_text_.clear();
}

void WorkArea::RawSkip(int64_t n) {
  if (NtxOrder* o = controlling_order())
    o->Skip(n);
  else
    table_->Skip(n);
}

// Moves from the current record in `direction` until a record that is not
// hidden. Backwards past the first record it turns round: the table ends on
// the first visible record with bof set, or at end of file when none is.
void WorkArea::SkipHidden(int direction) {
  uint32_t steps = 0;
  while (!table_->Eof() && Hidden()) {
    // RunIdleCallback is called once per 4096 hidden records passed over, during long runs of
    // filtered-out records.
    if (++steps % 4096 == 0) RunIdleCallback();
    RawSkip(direction);
    if (direction < 0 && table_->Bof()) {
      if (NtxOrder* o = controlling_order())
        o->GoTop();
      else
        table_->GoTo(1);
      // The recursive call runs forward, and forward passes never reach this branch, so the
      // recursion is at most one level deep.
      SkipHidden(1);
      table_->set_bof(true);
      return;
    }
  }
}

void WorkArea::GoTop() {
  if (NtxOrder* o = controlling_order())
    o->GoTop();
  else
    table_->GoTop();
  // After GoTop, hidden records are skipped forward; GoBottom skips them backward.
  if (Filtering()) SkipHidden(1);
  SyncChildren();
}

void WorkArea::GoBottom() {
  if (NtxOrder* o = controlling_order())
    o->GoBottom();
  else
    table_->GoBottom();
  if (Filtering()) SkipHidden(-1);
  SyncChildren();
}

void WorkArea::GoTo(uint32_t n) {
  // GoTo applies no filter, so a hidden record can become current.
  table_->GoTo(n);
  SyncChildren();
}

void WorkArea::Skip(int64_t n) {
  // A zero count, or no filtering, needs a single raw move. Otherwise the area moves one record at
  // a time and skips hidden records after each step, so Skip(3) passes three visible records.
  if (n == 0 || !Filtering()) {
    RawSkip(n);
    SyncChildren();
    return;
  }
  int dir = n > 0 ? 1 : -1;
  for (int64_t i = 0; i < (n > 0 ? n : -n); ++i) {
    RawSkip(dir);
    if (dir > 0) {
      SkipHidden(1);
      if (table_->Eof()) break;
    } else {
      if (table_->Bof()) {
        // Before the first record: stay on the first visible one.
        SkipHidden(1);
        table_->set_bof(true);
        break;
      }
      SkipHidden(-1);
      // Stops early when the backward skip reaches the first record.
      if (table_->Bof()) break;
    }
  }
  SyncChildren();
}

bool WorkArea::Seek(const Value& key, bool soft, bool last) {
  NtxOrder* o = controlling_order();
  // Seeking needs a controlling order; without one the no-order error is raised and the seek
  // fails.
  if (!o) {
    Error e;
    e.gen_code = rt::kEgNoOrder;
    e.sub_code = 1020;
    e.subsystem = kDbfSubsystem;
    e.flags = rt::kCanDefault;
    RaiseError(e);
    return false;
  }
  bool found = false;
  o->Seek(key, soft, last, &found);
  if (Filtering()) {
    SkipHidden(1);
    // After hidden records are skipped, `found` is worked out again. The record reached must be
    // positioned and still match the key, so a hidden match followed by a visible record with
    // another key counts as not found.
    found = table_->Positioned() && o->KeyMatches(key);
  }
  // A failed seek that is not soft moves to record 0, unless it is already at end of file.
  if (!found && !soft && !table_->Eof()) table_->GoTo(0);
  table_->set_found(found);
  // bof is set only when the table is empty.
  table_->set_bof(table_->RecCount() == 0);
  SyncChildren();
  return found;
}

void WorkArea::SetRelation(WorkArea* child, std::function<Value()> key, std::string text) {
  // Relations are appended without a duplicate check, and the new child is positioned at once.
  relations_.push_back({child, std::move(key), std::move(text)});
  SyncChildren();
}

void WorkArea::ClearRelations() { relations_.clear(); }

void WorkArea::ForgetChild(WorkArea* child) {
  // Every relation aimed at `child` is removed. CloseArea calls this on the other areas, so no
  // area keeps a pointer to the one being closed.
  relations_.erase(std::remove_if(relations_.begin(), relations_.end(),
                                  [&](const Relation& r) { return r.child == child; }),
                   relations_.end());
}

void WorkArea::SyncChildren() {
  for (Relation& r : relations_) {
    WorkArea* c = r.child;
    // When the parent is at end of file, each child goes to record 0.
    if (table_->Eof()) {
      c->GoTo(0);
      continue;
    }
    Value k = r.key ? r.key() : Value();
    if (NtxOrder* o = c->controlling_order()) {
      if (k.IsNil()) {
        c->GoTo(0);
        continue;
      }
      bool found = false;
      // A child with an order gets an exact seek on the key. It goes to record 0 when the key is
      // not found, and then syncs its own children, because the seek bypasses the area's GoTo.
      o->Seek(k, false, false, &found);
      if (!found) c->table().GoTo(0);
      c->table().set_found(found);
      c->SyncChildren();
    } else if (k.IsNumeric()) {
      // A child with no order treats a numeric key as a record number, so a key of 17 goes to
      // record 17 and a negative key goes to 0.
      c->GoTo(static_cast<uint32_t>(k.AsNumber() > 0 ? k.AsNumber() : 0));
    } else {
      c->GoTo(0);
    }
  }
}

// ---------------------------------------------------------------- Workspace

Workspace::Workspace() { drivers_.push_back("DBFNTX"); }

Workspace::~Workspace() {
  // During stack unwinding the tables are abandoned rather than closed. A throw from CloseAll also
  // falls back to abandoning them, so the destructor does not throw.
  if (std::uncaught_exceptions() > 0) {
    AbandonAll();
    return;
  }
  try {
    CloseAll();
  } catch (...) {
    AbandonAll();
  }
}

Workspace& Workspace::Current() {
  // The single workspace is a function-local static, created on first use.
  static Workspace ws;
  return ws;
}

Value Workspace::Get(int id) const {
  switch (id) {
    case kSetPath: return Value::Character(settings_.search_path);
    case kSetDefault: return Value::Character(settings_.default_dir);
    case kSetExclusive: return Value::Logical(settings_.exclusive);
    case kSetSoftSeek: return Value::Logical(settings_.soft_seek);
    case kSetUnique: return Value::Logical(settings_.unique);
    case kSetDeleted: return Value::Logical(settings_.deleted);
    default: return Value();
  }
}

Value Workspace::Set(int id, const Value& v) {
  // The old value is returned even when `v` has the wrong type and the setting is left unchanged;
  // SET(kSetDeleted, "Y") only reports.
  Value old = Get(id);
  switch (id) {
    case kSetPath: if (v.IsString()) settings_.search_path = v.AsString(); break;
    case kSetDefault: if (v.IsString()) settings_.default_dir = v.AsString(); break;
    case kSetExclusive: if (v.IsLogical()) settings_.exclusive = v.AsLogical(); break;
    case kSetSoftSeek: if (v.IsLogical()) settings_.soft_seek = v.AsLogical(); break;
    case kSetUnique: if (v.IsLogical()) settings_.unique = v.AsLogical(); break;
    case kSetDeleted: if (v.IsLogical()) settings_.deleted = v.AsLogical(); break;
    default: break;
  }
  return old;
}

void Workspace::RegisterDriver(const std::string& name) {
  // An empty name, an invalid name or one longer than 58 characters raises a different internal
  // error in each case. Names are stored in upper case, and a name already registered is ignored.
  if (name.empty()) return RaiseInternal(9001);
  if (!IsValidAlias(name)) return RaiseInternal(9002);
  if (name.size() > 58) return RaiseInternal(9003);
  std::string up = UpperAscii(name);
  if (std::find(drivers_.begin(), drivers_.end(), up) == drivers_.end()) drivers_.push_back(up);
}

std::string Workspace::SetDefaultDriver(const std::string& name) {
  std::string old = default_driver_;
  // An empty name only queries the current default.
  if (name.empty()) return old;
  std::string up = UpperAscii(name);
  if (std::find(drivers_.begin(), drivers_.end(), up) == drivers_.end()) {
    RaiseCmdError(rt::kEgArg, 1015, "RDDSETDEFAULT", rt::kCanDefault);
    return old;
  }
  default_driver_ = up;
  return old;
}

bool Workspace::CheckDriver(const std::string& driver, const char* operation) {
  // An empty driver is accepted without a check.
  if (driver.empty()) return true;
  if (std::find(drivers_.begin(), drivers_.end(), UpperAscii(driver)) != drivers_.end()) return true;
  RaiseCmdError(rt::kEgArg, 1015, operation, rt::kCanDefault);
  return false;
}

TableOpenOptions Workspace::OpenOptions(bool shared, bool read_only) const {
  TableOpenOptions o;
  o.shared = shared;
  o.read_only = read_only;
  o.default_dir = settings_.default_dir;
  o.search_path = settings_.search_path;
  return o;
}

int Workspace::LowestUnused() const {
  // Slot 0 of areas_ is unused; 0 is returned when every slot is taken.
  for (int i = 1; i <= kMaxAreas; ++i)
    if (!areas_[i]) return i;
  return 0;
}

WorkArea* Workspace::FindAlias(const std::string& alias) {
  std::string up = UpperAscii(alias);
  for (int i = 1; i <= kMaxAreas; ++i)
    if (areas_[i] && UpperAscii(areas_[i]->alias()) == up) return areas_[i].get();
  return nullptr;
}

bool Workspace::UseArea(bool new_area, const std::string& driver, const std::string& file,
                        const std::string& alias, std::optional<bool> shared, bool read_only) {
  // neterr is reset first and set again only when Table::Open fails.
  neterr_ = false;
  if (new_area) {
    int n = LowestUnused();
    if (n == 0) {
      RaiseInternal(1101);
      return false;
    }
    current_ = n;
  }
  // The target area is closed before any check, so a USE that fails afterwards still leaves that
  // area empty.
  CloseArea();
  if (!CheckDriver(driver, "DBUSEAREA")) return false;
  if (file.empty()) {
    RaiseCmdError(rt::kEgArg, 1005, "DBUSEAREA", rt::kCanDefault);
    return false;
  }
  // The alias defaults to the file's base name, cut to 58 characters. A name that is not a valid
  // alias, such as "1st" from "1st.dbf", skips the duplicate check and the area opens with an
  // empty alias.
  std::string name = alias.empty() ? BaseName(file).substr(0, 58) : alias;
  if (IsValidAlias(name) && FindAlias(name)) {
    RaiseCmdError(rt::kEgDupAlias, 1011, name, rt::kCanDefault);
    return false;
  }
  std::unique_ptr<Table> t =
      Table::Open(file, OpenOptions(shared.value_or(!settings_.exclusive), read_only));
  if (!t) {
    neterr_ = true;
    return false;
  }
  areas_[current_] = std::make_unique<WorkArea>(*this, current_, std::move(t),
                                                IsValidAlias(name) ? name : std::string());
  return true;
}

void Workspace::CloseArea() {
  std::unique_ptr<WorkArea>& wa = areas_[current_];
  if (!wa) return;
  // The area is first removed from other areas' relations and then drops its own. Its orders are
  // cleared before the table closes, and moving the pointer out leaves the slot empty.
  for (int i = 1; i <= kMaxAreas; ++i)
    if (areas_[i] && i != current_) areas_[i]->ForgetChild(wa.get());
  wa->ClearRelations();
  std::unique_ptr<WorkArea> closing = std::move(wa);
  closing->ClearOrders();
  closing->table().Close();
}

void Workspace::CloseAll() {
  // CloseArea acts on current_, so current_ is pointed at each open slot in turn and restored
  // afterwards.
  int keep = current_;
  for (int i = 1; i <= kMaxAreas; ++i) {
    if (!areas_[i]) continue;
    current_ = i;
    CloseArea();
  }
  current_ = keep;
}

void Workspace::AbandonAll() {
  for (int i = 1; i <= kMaxAreas; ++i) {
    if (!areas_[i]) continue;
    // Each table is abandoned rather than closed, then its area is destroyed.
    areas_[i]->table().Abandon();
    areas_[i].reset();
  }
}

int Workspace::Select(int area) {
  int old = current_;
  // Area 0 selects the lowest free slot. Numbers outside 1..kMaxAreas are ignored, and the
  // previous selection is returned either way.
  if (area == 0) {
    int n = LowestUnused();
    if (n == 0) RaiseInternal(1101);
    current_ = n;
  } else if (area >= 1 && area <= kMaxAreas) {
    current_ = area;
  }
  return old;
}

int Workspace::Select(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  // Blanks are trimmed first. A string of digits selects that area, and more than three digits
  // maps to kMaxAreas + 1, which Select(int) ignores, so "12" selects area 12 and "1234" changes
  // nothing.
  if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return Select(t.size() > 3 ? kMaxAreas + 1 : std::stoi(t));
  if (WorkArea* wa = FindAlias(t)) return Select(wa->number());
  RaiseCmdError(rt::kEgNoAlias, 1002, t, rt::kCanDefault);
  // On an unknown alias the error is raised and the selection stays unchanged.
  return current_;
}

WorkArea* Workspace::Require(const char* operation) {
  if (WorkArea* wa = current()) return wa;
  RaiseCmdError(rt::kEgNoTable, 2001, operation, rt::kCanDefault);
  return nullptr;
}

bool Workspace::Create(const std::string& file, const std::vector<FieldSpec>& fields,
                       const std::string& driver, std::optional<bool> open, const std::string& alias) {
  if (!CheckDriver(driver, "DBCREATE")) return false;
  if (!Table::Create(file, fields, settings_.default_dir)) return false;
  // With `open` unset the table is only created. Otherwise it is opened in a new area when `open`
  // is true, or in the current area when false.
  if (!open) return true;
  return UseArea(*open, driver, file, alias, std::nullopt, false);
}

// ---------------------------------------------------------------- bulk

namespace {
// The fields of `fields` that `t` has, in the order given; all of them when
// none are given.
std::vector<int> SelectFields(Table& t, const std::vector<std::string>& names) {
  std::vector<int> out;
  if (names.empty()) {
    for (int i = 0; i < t.FieldCount(); ++i) out.push_back(i);
    return out;
  }
  for (const std::string& n : names) {
    // Names are trimmed and upper-cased, then compared exactly, so " name " finds NAME. Names that
    // match no field are dropped without an error.
    std::string s = n;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    s = rt::Upper(s);
    for (int i = 0; i < t.FieldCount(); ++i)
      if (t.fields()[i].name == s) {
        out.push_back(i);
        break;
      }
  }
  return out;
}

bool SameStructure(Table& a, Table& b) {
  // The tables must have the same field count, and each field must agree in name, type, length and
  // decimals, in order.
  if (a.FieldCount() != b.FieldCount()) return false;
  for (int i = 0; i < a.FieldCount(); ++i) {
    const FieldInfo &x = a.fields()[i], &y = b.fields()[i];
    if (x.name != y.name || x.type != y.type || x.len != y.len || x.dec != y.dec) return false;
  }
  return true;
}
}  // namespace

bool Workspace::Transfer(int dest_area, const std::vector<std::string>& field_names, const Scope& scope) {
  WorkArea* src = Require("__DBTRANS");
  WorkArea* dst = area(dest_area);
  if (!src || !dst) return false;
  Table& s = src->table();
  Table& d = dst->table();
  // `map` pairs each selected source field with the destination field of the same name; fields the
  // destination lacks are dropped.
  std::vector<int> sf = SelectFields(s, field_names);
  std::vector<std::pair<int, int>> map;
  for (int f : sf) {
    int df = d.FieldIndex(s.fields()[f].name);
    if (df >= 0) map.push_back({f, df});
  }
  // Raw record bytes are copied only when every source field is selected in its own order, the
  // structures are identical and the source has no memo. Otherwise values are copied field by
  // field.
  bool matching = sf.size() == static_cast<size_t>(s.FieldCount()) && SameStructure(s, d);
  for (size_t i = 0; matching && i < sf.size(); ++i) matching = sf[i] == static_cast<int>(i);
  bool whole_records = matching && !s.has_memo();

  // A record scope copies that one record. With no NEXT, WHILE or REST the copy starts at the top,
  // and otherwise at the current record.
  if (scope.record) {
    src->GoTo(*scope.record);
  } else if (!scope.next && !scope.while_cond && !scope.rest) {
    src->GoTop();
  }
  uint32_t left = scope.next.value_or(0);
  uint32_t done = 0;
  while (!s.Eof()) {
    // NEXT counts the records visited, including those rejected by FOR. The post-decrement lets
    // NEXT 3 visit three records.
    if (scope.next && left-- == 0) break;
    if (scope.while_cond && !scope.while_cond()) break;
    if (!scope.for_cond || scope.for_cond()) {
      // A failed append returns false at once, before WritePending runs.
      if (!d.Append()) return false;
      if (whole_records) {
        d.PutRecordBytes(s.RecordBytes());
      } else {
        for (auto [from, to] : map) d.PutValue(to, s.GetValue(from));
      }
      // Shared destination: the new record is written and its lock released
      // at once, so a long copy holds one lock at a time.
      if (d.shared()) d.Unlock();
    }
    if (scope.record) break;
    // RunIdleCallback is called once per 1024 records visited.
    if (++done % 1024 == 0) RunIdleCallback();
    // The move goes through the WorkArea, so the filter, the deleted setting, the controlling
    // order and the relations apply.
    src->Skip(1);
  }
  d.WritePending();
  return true;
}

bool Workspace::CopyTo(const std::string& file, const std::vector<std::string>& field_names,
                       const Scope& scope, const std::string& driver) {
  WorkArea* src = Require("COPY TO");
  if (!src) return false;
  std::vector<int> sf = SelectFields(src->table(), field_names);
  // When no field is selected, no file is created and the call fails.
  if (sf.empty()) return false;
  std::vector<FieldSpec> specs;
  for (int f : sf) {
    const FieldInfo& fi = src->table().fields()[f];
    specs.push_back({fi.name, std::string(1, fi.type), static_cast<int>(fi.len), static_cast<int>(fi.dec)});
  }
  int src_no = src->number();
  // The new table is opened under an alias of its own, so that a file named
  // like an open table does not clash with it.
  if (!Create(file, specs, driver, true, "_COPYTO_" + std::to_string(LowestUnused()))) {
    Select(src_no);
    return false;
  }
  int dst_no = current_;
  Select(src_no);
  bool ok = false;
  // If Transfer throws, the temporary area is closed and the source reselected before the
  // exception is rethrown.
  try {
    ok = Transfer(dst_no, field_names, scope);
  } catch (...) {
    Select(dst_no);
    CloseArea();
    Select(src_no);
    throw;
  }
  Select(dst_no);
  CloseArea();
  Select(src_no);
  return ok;
}

bool Workspace::AppendFrom(const std::string& file, const std::vector<std::string>& field_names,
                           const Scope& scope, const std::string& driver) {
  WorkArea* dst = Require("APPEND FROM");
  if (!dst) return false;
  std::vector<int> df = SelectFields(dst->table(), field_names);
  std::vector<std::string> names;
  for (int f : df) names.push_back(dst->table().fields()[f].name);
  int dst_no = dst->number();
  // The source file opens in a new area, shared and read-only, under a generated alias.
  if (!UseArea(true, driver, file, "_APPENDFROM_" + std::to_string(LowestUnused()), true, true)) {
    Select(dst_no);
    return false;
  }
  int src_no = current_;
  std::vector<std::string> common;
  // Only fields present in both tables are copied. When there are none, the call succeeds without
  // copying anything.
  for (const std::string& n : names)
    if (current()->table().FieldIndex(n) >= 0) common.push_back(n);
  bool ok = false;
  try {
    // The source area is current here, as Transfer expects, and dst_no is the destination.
    ok = common.empty() ? true : Transfer(dst_no, common, scope);
  } catch (...) {
    Select(src_no);
    CloseArea();
    Select(dst_no);
    throw;
  }
  Select(src_no);
  CloseArea();
  Select(dst_no);
  return ok;
}

}  // namespace tornel::storage
