// The runtime functions by which the program reaches its tables. Each acts
// on the current work area of Workspace::Current(), as the program's own
// routines expect; the names are the runtime's.
//
// The functions that act on the table (navigation, changes, locks, orders,
// bulk operations) raise the no-table error (DBCMD/2001) when the current
// area holds no table, and then answer with an empty result. USED, DBSTRUCT,
// FIELDGET, FIELDPOS and the state queries (RECNO, RECCOUNT, BOF, EOF_,
// FOUND, DELETED, FCOUNT, FIELDNAME, ALIAS, DBFILTER) answer empty quietly.
//
// The bulk operations drop the runtime's leading underscores (__DBTRANS is
// DBTRANS here): names with a double underscore belong to the compiler.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/workarea.h"

namespace tornel::storage {

inline Workspace& WS() { return Workspace::Current(); }

// -- areas --
inline bool DBUSEAREA(bool new_area, const std::string& driver, const std::string& file,
                      const std::string& alias = "", std::optional<bool> shared = std::nullopt,
                      bool read_only = false) {
  return WS().UseArea(new_area, driver, file, alias, shared, read_only);
}
inline void DBCLOSEAREA() { WS().CloseArea(); }
inline void DBCLOSEALL() { WS().CloseAll(); }
inline int DBSELECTAREA(int area) { return WS().Select(area); }
inline int DBSELECTAREA(const std::string& alias) { return WS().Select(alias); }
inline bool USED() { return WS().current() != nullptr; }
inline std::string ALIAS() { return WS().current() ? WS().current()->alias() : std::string(); }
inline bool NETERR() { return WS().neterr(); }
inline bool NETERR(bool b) {
  bool old = WS().neterr();
  WS().set_neterr(b);
  return old;
}
inline bool DBCREATE(const std::string& file, const std::vector<FieldSpec>& fields,
                     const std::string& driver = "", std::optional<bool> open = std::nullopt,
                     const std::string& alias = "") {
  return WS().Create(file, fields, driver, open, alias);
}
inline void RDDREGISTER(const std::string& name) { WS().RegisterDriver(name); }
inline std::string RDDSETDEFAULT(const std::string& name = "") { return WS().SetDefaultDriver(name); }
inline Value SET(int id, const Value& v) { return WS().Set(id, v); }
inline Value SET(int id) { return WS().Get(id); }

// -- structure --
std::vector<FieldSpec> DBSTRUCT();
int FIELDPOS(const std::string& name);
std::string FIELDNAME(int n);
Value FIELDGET(int n);  // 1-based; nil for 0 or past the last field
void FIELDPUT(int n, const Value& v);
int FCOUNT();
Value DBINFO(int code);

// -- navigation --
void DBGOTO(uint32_t n);
void DBGOTOP();
void DBGOBOTTOM();
void DBSKIP(int64_t n = 1);
bool DBSEEK(const Value& key, std::optional<bool> soft = std::nullopt, bool last = false);
uint32_t RECNO();
uint32_t RECCOUNT();
inline uint32_t LASTREC() { return RECCOUNT(); }
bool BOF();
bool EOF_();  // EOF is a macro of the C library
bool FOUND();
bool DELETED();

// -- changes --
bool DBAPPEND(bool release_locks = true);
void DBDELETE();
void DBRECALL();
void DBCOMMIT();
void DBCOMMITALL();
bool DBRLOCK(std::optional<uint32_t> rec = std::nullopt);
void DBUNLOCK(std::optional<uint32_t> rec = std::nullopt);
bool FLOCK();
void DBZAP();
void DBPACK();

// -- filter and relations --
void DBSETFILTER(Predicate filter, const std::string& text = "");
void DBCLEARFILTER();
std::string DBFILTER();
// Relates the current area to `child` (area number or alias) by `key`.
void DBSETRELATION(const std::string& child, std::function<Value()> key, const std::string& text = "");
void DBCLEARRELATION();

// -- orders --
// Orders are named by number (1-based) or name; nil = the controlling one.
bool ORDLISTADD(const std::string& file);
void ORDLISTCLEAR();
void ORDLISTREBUILD();
// Sets the controlling order (0 or "" = record order); returns the previous one's name.
std::string ORDSETFOCUS(const Value& which = Value());
void DBSETORDER(int n);
void ORDCONDSET(OrderCondition cond);
bool ORDCREATE(const std::string& file, const std::string& name, const std::string& key_text,
               std::optional<bool> unique = std::nullopt, const BuildProgress& progress = nullptr);
// Order information codes: 1 FOR text, 2 key text, 3 key number (with a
// number value: go to that key number), 5 name, 6 number, 7 file name,
// 8 ".NTX", 26 key count, 39/40 set top/bottom scope, 41/42 clear them.
Value DBORDERINFO(int code, const Value& which = Value(), const Value& value = Value());
std::string ORDKEY(const Value& which = Value());
std::string ORDFOR(const Value& which = Value());
std::string ORDNAME(const Value& which = Value());
int ORDNUMBER(const Value& which = Value());
std::string ORDBAGEXT();
uint32_t ORDKEYNO(const Value& which = Value());
void ORDKEYGOTO(uint32_t n);
uint32_t ORDKEYCOUNT(const Value& which = Value());
// 0 = top, 1 = bottom; nil value clears. Returns the previous value.
Value ORDSCOPE(int which, const Value& value = Value());

// -- bulk --
bool DBTRANS(int dest_area, const std::vector<std::string>& fields, const Scope& scope = {});
bool DBCOPY(const std::string& file, const std::vector<std::string>& fields = {},
            const Scope& scope = {}, const std::string& driver = "");
bool DBAPP(const std::string& file, const std::vector<std::string>& fields = {},
           const Scope& scope = {}, const std::string& driver = "");

}  // namespace tornel::storage
