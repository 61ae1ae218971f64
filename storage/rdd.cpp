/*
 * Implements the runtime table functions declared in storage/rdd.h by passing each call to the
 * current WorkArea of the Workspace, and through it to its Table and NtxOrder objects. Functions
 * that move or change the table get their area through Area, which raises the no-table error and
 * yields null. The state queries read WS().current() directly and fall back to a default. ORDKEY,
 * ORDFOR, ORDNAME, ORDNUMBER, ORDKEYNO, ORDKEYGOTO, ORDKEYCOUNT and ORDSCOPE are thin wrappers
 * over DBORDERINFO, which resolves the order with FindOrder and picks its answer by code. The bulk
 * copies are handed whole to Workspace.
 */
#include "storage/rdd.h"

#include "runtime/error.h"

namespace tornel::storage {

namespace rt = runtime;

namespace {
// Returns the current area, or null after Require has raised the no-table error; `op` becomes the
// error's operation. Callers must still test for null, because the error can be defaulted and
// return.
WorkArea* Area(const char* op) { return WS().Require(op); }
}  // namespace

// Builds one FieldSpec per field, with the type widened to a one-character string. When no table
// is open the vector is empty and no error is raised.
std::vector<FieldSpec> DBSTRUCT() {
  std::vector<FieldSpec> out;
  if (WorkArea* wa = WS().current())
    for (const FieldInfo& f : wa->table().fields())
      out.push_back({f.name, std::string(1, f.type), static_cast<int>(f.len), static_cast<int>(f.dec)});
  return out;
}

int FIELDPOS(const std::string& name) {
  WorkArea* wa = WS().current();
  // FieldIndex is 0-based, so 1 is added to give the runtime's 1-based position; with no table the
  // answer is 0.
  return wa ? wa->table().FieldIndex(name) + 1 : 0;
}

std::string FIELDNAME(int n) {
  WorkArea* wa = WS().current();
  // `n` is 1-based, so field n is fields()[n - 1]; 0, a negative n or one past FieldCount gives an
  // empty name.
  if (!wa || n < 1 || n > wa->table().FieldCount()) return "";
  return wa->table().fields()[n - 1].name;
}

Value FIELDGET(int n) {
  WorkArea* wa = WS().current();
  if (!wa || n < 1 || n > wa->table().FieldCount()) return Value();
  return wa->table().GetValue(n - 1);
}

void FIELDPUT(int n, const Value& v) {
  // Unlike the getters, FIELDPUT raises the no-table error. A field number out of range is ignored
  // without any error.
  if (WorkArea* wa = Area("FIELDPUT"))
    if (n >= 1 && n <= wa->table().FieldCount()) wa->table().PutValue(n - 1, v);
}

int FCOUNT() {
  WorkArea* wa = WS().current();
  return wa ? wa->table().FieldCount() : 0;
}

Value DBINFO(int code) {
  WorkArea* wa = Area("DBINFO");
  return wa ? wa->table().Info(code) : Value();
}

void DBGOTO(uint32_t n) {
  if (WorkArea* wa = Area("DBGOTO")) wa->GoTo(n);
}
void DBGOTOP() {
  if (WorkArea* wa = Area("DBGOTOP")) wa->GoTop();
}
void DBGOBOTTOM() {
  if (WorkArea* wa = Area("DBGOBOTTOM")) wa->GoBottom();
}
void DBSKIP(int64_t n) {
  if (WorkArea* wa = Area("DBSKIP")) wa->Skip(n);
}
bool DBSEEK(const Value& key, std::optional<bool> soft, bool last) {
  WorkArea* wa = Area("DBSEEK");
  // A memo key is turned into a Character value before the seek. When `soft` is not given, the
  // workspace's soft_seek setting decides.
  return wa && wa->Seek(key.type() == rt::ValueType::kMemo ? Value::Character(key.AsString()) : key,
                        soft.value_or(WS().settings().soft_seek), last);
}
uint32_t RECNO() {
  WorkArea* wa = WS().current();
  return wa ? wa->table().RecNo() : 0;
}
uint32_t RECCOUNT() {
  WorkArea* wa = WS().current();
  return wa ? wa->table().RecCount() : 0;
}
bool BOF() {
  WorkArea* wa = WS().current();
  // With no table, BOF and EOF_ both answer true, while FOUND and DELETED answer false.
  return wa ? wa->table().Bof() : true;
}
bool EOF_() {
  WorkArea* wa = WS().current();
  return wa ? wa->table().Eof() : true;
}
bool FOUND() {
  WorkArea* wa = WS().current();
  return wa && wa->table().Found();
}
bool DELETED() {
  WorkArea* wa = WS().current();
  return wa && wa->table().Deleted();
}

bool DBAPPEND(bool release_locks) {
  // neterr is cleared before anything else, so a true value left by an earlier failure cannot
  // survive a successful append. It is set again only when Append fails.
  WS().set_neterr(false);
  WorkArea* wa = Area("DBAPPEND");
  if (!wa) return false;
  bool ok = wa->table().Append(release_locks);
  if (!ok) WS().set_neterr(true);
  else wa->SyncChildren();
  return ok;
}
void DBDELETE() {
  if (WorkArea* wa = Area("DBDELETE")) wa->table().Delete();
}
void DBRECALL() {
  if (WorkArea* wa = Area("DBRECALL")) wa->table().Recall();
}
void DBCOMMIT() {
  if (WorkArea* wa = Area("DBCOMMIT")) wa->table().Flush();
}
void DBCOMMITALL() {
  // Area numbers run from 1 to kMaxAreas. Each open area is flushed, and empty areas are skipped
  // without an error.
  for (int i = 1; i <= kMaxAreas; ++i)
    if (WorkArea* wa = WS().area(i)) wa->table().Flush();
}
bool DBRLOCK(std::optional<uint32_t> rec) {
  WorkArea* wa = Area("DBRLOCK");
  return wa && wa->table().LockRecord(rec);
}
void DBUNLOCK(std::optional<uint32_t> rec) {
  if (WorkArea* wa = Area("DBUNLOCK")) wa->table().Unlock(rec);
}
bool FLOCK() {
  WorkArea* wa = Area("FLOCK");
  return wa && wa->table().LockFile();
}
void DBZAP() {
  // After a zap or pack the orders no longer match the records. RebuildOrders rebuilds them and
  // then goes to the top.
  if (WorkArea* wa = Area("__DBZAP")) {
    wa->table().Zap();
    wa->RebuildOrders();
  }
}
void DBPACK() {
  if (WorkArea* wa = Area("__DBPACK")) {
    wa->table().Pack();
    wa->RebuildOrders();
  }
}

void DBSETFILTER(Predicate filter, const std::string& text) {
  if (WorkArea* wa = Area("DBSETFILTER")) wa->SetFilter(std::move(filter), text);
}
void DBCLEARFILTER() {
  if (WorkArea* wa = Area("DBCLEARFILTER")) wa->ClearFilter();
}
std::string DBFILTER() {
  WorkArea* wa = WS().current();
  return wa ? wa->filter_text() : std::string();
}

void DBSETRELATION(const std::string& child, std::function<Value()> key, const std::string& text) {
  WorkArea* wa = Area("DBSETRELATION");
  if (!wa) return;
  WorkArea* c = nullptr;
  // A child made only of digits is an area number, and only its first three digits are used, so
  // "12" selects area 12. Any other text is looked up as an alias, ignoring case.
  bool digits = !child.empty() && child.find_first_not_of("0123456789") == std::string::npos;
  c = digits ? WS().area(std::stoi(child.substr(0, 3))) : WS().FindAlias(child);
  // One sub-code is raised when no area is found, and another when the child is the current area
  // itself.
  if (!c || c == wa) {
    RaiseCmdError(rt::kEgArg, c ? 1013 : 1002, "DBSETRELATION", rt::kCanDefault);
    return;
  }
  wa->SetRelation(c, std::move(key), text);
}
void DBCLEARRELATION() {
  if (WorkArea* wa = Area("DBCLEARRELATION")) wa->ClearRelations();
}

bool ORDLISTADD(const std::string& file) {
  WorkArea* wa = Area("ORDLISTADD");
  return wa && wa->OrdListAdd(file);
}
void ORDLISTCLEAR() {
  if (WorkArea* wa = Area("ORDLISTCLEAR")) wa->ClearOrders();
}
void ORDLISTREBUILD() {
  if (WorkArea* wa = Area("ORDLISTREBUILD")) wa->RebuildOrders();
}
std::string ORDSETFOCUS(const Value& which) {
  WorkArea* wa = Area("ORDSETFOCUS");
  if (!wa) return "";
  // The previous order's name is captured before any change. That name is returned in every case:
  // when `which` is nil, when the focus changes, and when `which` names no order and the focus
  // stays as it was.
  NtxOrder* old = wa->controlling_order();
  std::string name = old ? old->name() : "";
  if (which.IsNil()) return name;
  if ((which.IsNumeric() && which.AsNumber() == 0) || (which.IsString() && which.AsString().empty())) {
    wa->SetControllingOrder(0);
  } else if (NtxOrder* o = wa->FindOrder(which)) {
    wa->SetControllingOrder(wa->OrderNumber(o));
  }
  return name;
}
void DBSETORDER(int n) {
  if (WorkArea* wa = Area("DBSETORDER")) wa->SetControllingOrder(n);
}
void ORDCONDSET(OrderCondition cond) {
  if (WorkArea* wa = Area("ORDCONDSET")) wa->OrdCondSet(std::move(cond));
}
bool ORDCREATE(const std::string& file, const std::string& name, const std::string& key_text,
               std::optional<bool> unique, const BuildProgress& progress) {
  WorkArea* wa = Area("ORDCREATE");
  return wa && wa->OrdCreate(file, name, key_text, unique, progress);
}
Value DBORDERINFO(int code, const Value& which, const Value& value) {
  WorkArea* wa = Area("DBORDERINFO");
  if (!wa) return Value();
  // Code 8 is answered before the order lookup, so it works even when the area has no orders.
  if (code == 8) return Value::Character(".NTX");
  NtxOrder* o = wa->FindOrder(which);
  if (!o) {
    // With no matching order, the numeric codes answer 0 and the text codes an empty string; any
    // other code gives nil.
    if (code == 26 || code == 3 || code == 6) return Value::Numeric(0);
    return code == 1 || code == 2 || code == 5 || code == 7 ? Value::Character("") : Value();
  }
  switch (code) {
    case 1: return Value::Character(o->for_text());
    case 2: return Value::Character(o->key_text());
    case 3:
      if (value.IsNumeric()) {
        // Code 3 with a numeric value moves to that key number, and a value of 0 or less goes to
        // key number 0. Children are resynced and the result is true.
        o->GoToKeyNo(value.AsNumber() > 0 ? static_cast<uint32_t>(value.AsNumber()) : 0);
        wa->SyncChildren();
        return Value::Logical(true);
      }
      return Value::Numeric(o->KeyNo());
    case 5: return Value::Character(o->name());
    case 6: return Value::Numeric(wa->OrderNumber(o));
    case 7: return Value::Character(o->file_name());
    case 26: return Value::Numeric(o->KeyCount());
    // The scope setters' result is returned unchanged. Codes 41 and 42 clear a scope by passing
    // nil.
    case 39: return o->SetTopScope(value);
    case 40: return o->SetBottomScope(value);
    case 41: return o->SetTopScope(Value());
    case 42: return o->SetBottomScope(Value());
    default: return Value();
  }
}
std::string ORDKEY(const Value& which) { return DBORDERINFO(2, which).AsString(); }
std::string ORDFOR(const Value& which) { return DBORDERINFO(1, which).AsString(); }
std::string ORDNAME(const Value& which) { return DBORDERINFO(5, which).AsString(); }
int ORDNUMBER(const Value& which) {
  Value v = DBORDERINFO(6, which);
  return v.IsNumeric() ? static_cast<int>(v.AsNumber()) : 0;
}
std::string ORDBAGEXT() { return ".NTX"; }
uint32_t ORDKEYNO(const Value& which) {
  Value v = DBORDERINFO(3, which);
  return v.IsNumeric() ? static_cast<uint32_t>(v.AsNumber()) : 0;
}
// Nil `which` means the move acts on the controlling order.
void ORDKEYGOTO(uint32_t n) { DBORDERINFO(3, Value(), Value::Numeric(n)); }
uint32_t ORDKEYCOUNT(const Value& which) {
  Value v = DBORDERINFO(26, which);
  return v.IsNumeric() ? static_cast<uint32_t>(v.AsNumber()) : 0;
}
Value ORDSCOPE(int which, const Value& value) {
  // `which` 0 means the top scope and any other number the bottom one, so ORDSCOPE(1, "M") becomes
  // DBORDERINFO(40, nil, "M"). A nil value clears the scope through code 41 or 42.
  if (value.IsNil()) return DBORDERINFO(which == 0 ? 41 : 42);
  return DBORDERINFO(which == 0 ? 39 : 40, Value(), value);
}

bool DBTRANS(int dest_area, const std::vector<std::string>& fields, const Scope& scope) {
  return WS().Transfer(dest_area, fields, scope);
}
bool DBCOPY(const std::string& file, const std::vector<std::string>& fields, const Scope& scope,
            const std::string& driver) {
  return WS().CopyTo(file, fields, scope, driver);
}
bool DBAPP(const std::string& file, const std::vector<std::string>& fields, const Scope& scope,
           const std::string& driver) {
  return WS().AppendFrom(file, fields, scope, driver);
}

}  // namespace tornel::storage
