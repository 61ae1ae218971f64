// The order commands of tornel-db, and the orders other commands open with
// their table:
//
//   command        table opened                 the order
//   index          exclusive (--shared: shared) built under a temporary name,
//                                               renamed into place
//   keys, seek     shared, read-only            walked / searched
//   check          shared, read-only, with the  verified key by key
//                  table's file lock held
//   reindex        exclusive                    built again
//
// Key bytes are Windows-1250 and are shown in UTF-8; see ShowKey for the
// bytes written as escapes.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "cli/tornel_db.h"
#include "runtime/date.h"
#include "storage/lock_wait.h"
#include "storage/ntx.h"
#include "storage/path.h"

namespace tornel::cli {

namespace rt = runtime;
using storage::NtxOrder;
using storage::Table;

namespace {

constexpr size_t kOutputChunk = 1 << 16;
constexpr size_t kMaxExpression = 256;  // bytes the order header keeps of a key or FOR text
constexpr size_t kMaxOrderName = 10;
// How long check waits for other programs to release their record locks.
constexpr auto kCheckLockWait = std::chrono::seconds(30);

// Expressions read the table's current record.
class RecordContext : public rt::ExprContext {
 public:
  explicit RecordContext(Table& t) : t_(t) {}
  rt::Value FieldValue(int field) override { return t_.GetValue(field); }
  bool Deleted() override { return t_.Deleted(); }

 private:
  Table& t_;
};

// The value `text` gives on the blank (phantom) record: its type is the
// type of every value it gives, and a key's length is taken from it.
// Throws ToolError naming `what` when it does not compile or evaluate.
rt::Value ValueOnBlankRecord(Table& t, const std::string& text, const std::string& what,
                             const std::string& file) {
  TableScope scope(t);
  std::string error;
  std::unique_ptr<rt::Expr> expr = rt::Expr::Compile(text, scope, &error);
  if (!expr) throw ToolError(file + ": the " + what + " '" + ToUtf8(text) + "' does not compile: " + ToUtf8(error));
  t.GoTo(0);
  RecordContext ctx(t);
  try {
    return expr->Eval(ctx);
  } catch (const rt::FatalError& e) {
    throw ToolError(file + ": the " + what + " '" + ToUtf8(text) +
                    "' cannot be evaluated: " + rt::DescribeError(e.error()));
  }
}

const char* TypeName(rt::ValueType t) {
  switch (t) {
    case rt::ValueType::kCharacter:
    case rt::ValueType::kMemo: return "a text";
    case rt::ValueType::kNumeric: return "a number";
    case rt::ValueType::kDate: return "a date";
    case rt::ValueType::kLogical: return "a logical value";
    case rt::ValueType::kArray: return "an array";
    default: return "no value";
  }
}

// Refuses a key or FOR text an order cannot hold or the table cannot
// evaluate, before anything is written.
void CheckOrderExpressions(Table& t, const std::string& file, const std::string& key,
                           const std::string& cond) {
  for (const auto& [what, text] : {std::pair{"key expression", &key}, std::pair{"FOR condition", &cond}})
    if (text->size() > kMaxExpression)
      throw ToolError(file + ": the " + what + " is longer than " + std::to_string(kMaxExpression) + " bytes");
  rt::Value k = ValueOnBlankRecord(t, key, "key expression", file);
  if (k.IsString() && k.AsString().empty())
    throw ToolError(file + ": the key expression '" + ToUtf8(key) + "' gives an empty text");
  if (!k.IsString() && !k.IsNumeric() && !k.IsDate() && !k.IsLogical())
    throw ToolError(file + ": the key expression '" + ToUtf8(key) + "' gives " + TypeName(k.type()) +
                    ", not a text, number, date or logical value");
  if (cond.empty()) return;
  rt::Value c = ValueOnBlankRecord(t, cond, "FOR condition", file);
  if (!c.IsLogical())
    throw ToolError(file + ": the FOR condition '" + ToUtf8(cond) + "' gives " + TypeName(c.type()) +
                    ", not a logical value");
}

// Windows-1250 bytes with no character (they show as U+FFFD otherwise).
bool IsUndefinedCp1250(uint8_t b) { return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98; }

// Key bytes as keys prints them: UTF-8, every byte kept (the blanks that pad
// the key too), so that each key is one line and tells its bytes exactly:
// control bytes (below 0x20, 0x7F) and the bytes Windows-1250 leaves
// undefined are written \xNN, and the backslash itself \\.
std::string ShowKey(std::string_view key) {
  std::string out, plain;
  for (char c : key) {
    auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b != 0x7F && b != '\\' && !IsUndefinedCp1250(b)) {
      plain.push_back(c);
      continue;
    }
    out += ToUtf8(plain);
    plain.clear();
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02X", b);
    out += b == '\\' ? "\\\\" : esc;
  }
  return out + ToUtf8(plain);
}

// The KEY argument of seek as a value of the order's key type (the type its
// key expression gives): text as it is; a number as dump writes one
// ("-12.5"); a date dd.mm.yyyy (empty: the empty date); a logical T or F.
rt::Value SeekValue(Table& t, NtxOrder& o, const std::string& text) {
  rt::Value sample = ValueOnBlankRecord(t, o.key_text(), "key expression", o.file_name());
  std::string bytes, why;
  auto refuse = [&](const char* kind) {
    return ToolError(o.file_name() + ": the key is " + std::string(kind) + " (the key expression '" +
                     ToUtf8(o.key_text()) + "' gives one): " + why);
  };
  switch (sample.type()) {
    case rt::ValueType::kNumeric: {
      storage::FieldInfo f;
      f.type = 'N';
      f.len = o.key_length();
      f.dec = o.key_decimals();
      if (text.empty()) why = "an empty key is no number";
      if (text.empty() || !EncodeField(f, text, &bytes, &why)) throw refuse("a number");
      return rt::Value::Numeric(rt::ParseNumber(bytes), static_cast<int>(f.len), static_cast<int>(f.dec));
    }
    case rt::ValueType::kDate: {
      storage::FieldInfo f;
      f.type = 'D';
      f.len = 8;
      if (!EncodeField(f, text, &bytes, &why)) throw refuse("a date");
      return rt::Value::Date(rt::Stod(bytes));
    }
    case rt::ValueType::kLogical: {
      bool v = false, blank = false;
      if (!ParseLogical(text, &v, &blank) || blank) {
        why = "'" + text + "' is not T or F";
        throw refuse("a logical value");
      }
      return rt::Value::Logical(v);
    }
    default:
      if (!ToCp1250(text, &bytes, &why)) throw refuse("a text");
      return rt::Value::Character(bytes);
  }
}

// Takes the table's file lock, so that no other program changes a record
// while the orders are checked; waits while others hold record locks.
void LockAllRecords(Table& t) {
  auto deadline = std::chrono::steady_clock::now() + kCheckLockWait;
  for (int attempt = 0; !t.LockFile(); ++attempt) {
    if (t.file().os_error() != rt::kOsLockViolation)
      throw ToolError(t.path() + ": cannot lock the table: " + DescribeOsCode(t.file().os_error()));
    if (std::chrono::steady_clock::now() > deadline)
      throw ToolError(t.path() + ": another program keeps records locked; check needs them all to stay as they are");
    storage::PauseBeforeRetry(attempt);
  }
}

// The arguments after the table.
std::vector<std::string> Tail(const std::vector<std::string>& positional) {
  return std::vector<std::string>(positional.begin() + 1, positional.end());
}

}  // namespace

// -- orders opened with a table --

std::string OrderPath(const std::string& name) { return storage::AddExtension(name, ".ntx"); }

std::vector<std::string> OrderFiles(const std::vector<std::string>& names, const std::string& table) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::string path = OrderPath(name);
    if (std::find(out.begin(), out.end(), path) != out.end()) throw UsageError(path + " is named twice");
    out.push_back(path);
  }
  std::error_code ec;
  std::string dbf = storage::AddExtension(table, ".dbf");
  for (const std::string& path : out)
    if (path == dbf || std::filesystem::equivalent(path, dbf, ec))
      throw UsageError(path + " is the table itself, not an index file");
  return out;
}

TableArea::TableArea(const std::string& table, bool shared, bool read_only)
    : area_(std::make_unique<storage::WorkArea>(workspace_, 1, OpenTable(table, shared, read_only), "")) {}

TableArea::~TableArea() = default;

void TableArea::AddOrders(const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    try {
      area_->OrdListAdd(f);
    } catch (const rt::FatalError& e) {
      throw ToolError(ExplainOrderError(e.error(), OrderPath(f), table()));
    }
  }
}

void TableArea::Close() {
  // The orders take the pending record's key and write their headers here,
  // where a failure is reported; an order closed alone would pass it over.
  // (Not Table::Flush: in a shared table it would leave the header clean,
  // and the close would then not write the end-of-file mark.)
  table().WritePending();
  for (const auto& o : orders()) o->OnFlush(table());
  area_->ClearOrders();
  table().Close();
}

std::string DescribeOrders(TableArea& area, const char* verb) {
  std::string out;
  for (const auto& o : area.orders())
    out += o->file_name() + ": " + verb + ", " + Plural(o->KeyCount(), "key", "keys") + "\n";
  return out;
}

// -- the commands --

int RunIndex(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {"--descending", "--shared"}, {"--for", "--name"});
  if (a.positional.size() != 3)
    throw UsageError("index takes a table, an index file and a key expression (" +
                     std::to_string(a.positional.size()) + " arguments given)");
  const std::string& table = a.positional[0];
  std::string order = OrderFiles({a.positional[1]}, table).front();
  bool shared = a.Has("--shared");
  std::string key, cond, name, why;
  if (!ToCp1250(a.positional[2], &key, &why)) throw ToolError(order + ": the key expression's " + why);
  if (const std::string* f = a.Value("--for"); f && !ToCp1250(*f, &cond, &why))
    throw ToolError(order + ": the FOR condition's " + why);
  if (const std::string* n = a.Value("--name")) {
    if (!ToCp1250(*n, &name, &why)) throw ToolError(order + ": the order name's " + why);
    if (name.size() > kMaxOrderName)
      throw ToolError(order + ": the order name is longer than " + std::to_string(kMaxOrderName) + " characters");
  }
  // The order replaces an order file, never another kind of file.
  if (storage::FileExists(order) && !LooksLikeOrderFile(order))
    throw ToolError(order + ": exists and is not an index file (remove it first)");

  ErrorContext ctx{table, "index", !shared, ""};
  if (!shared) ctx.command = "index without --shared";
  return Explained(ctx, [&] {
    TableArea area(table, shared, /*read_only=*/false);
    CheckOrderExpressions(area.table(), order, key, cond);
    storage::OrderCondition c;
    c.for_text = cond;
    c.descending = a.Has("--descending");
    area.area().OrdCondSet(c);
    area.area().OrdCreate(order, name, key, /*unique=*/false);
    std::string line = DescribeOrders(area, "created");
    area.Close();
    WriteOut(line);
    return 0;
  });
}

int RunKeys(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {}, {});
  if (a.positional.size() != 2) throw UsageError("keys takes a table and an index file");
  const std::string& table = a.positional[0];
  std::string order = OrderFiles({a.positional[1]}, table).front();
  ErrorContext ctx{table, "keys", false, ""};
  return Explained(ctx, [&] {
    TableArea area(table, /*shared=*/true, /*read_only=*/true);
    area.AddOrders({order});
    std::string out;
    uint64_t listed = 0;
    bool ended = area.orders().front()->Walk([&](std::string_view key, uint32_t recno) {
      out += ShowKey(key);
      out += '\t';
      out += std::to_string(recno);
      out += '\n';
      ++listed;
      if (out.size() >= kOutputChunk) {
        WriteOut(out);
        out.clear();
      }
    });
    area.Close();
    WriteOut(out);
    if (std::fflush(stdout) != 0)
      throw ToolError("standard output: write error: " + std::string(std::strerror(errno)));
    if (!ended)
      throw ToolError(order + ": damaged index: its keys lead round in a circle; the first " +
                      Plural(listed, "key was", "keys were") + " listed (check lists the faults)");
    return 0;
  });
}

int RunSeek(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {"--soft", "--last"}, {});
  if (a.positional.size() != 3) throw UsageError("seek takes a table, an index file and a key");
  const std::string& table = a.positional[0];
  std::string order = OrderFiles({a.positional[1]}, table).front();
  ErrorContext ctx{table, "seek", false, ""};
  return Explained(ctx, [&] {
    TableArea area(table, /*shared=*/true, /*read_only=*/true);
    area.AddOrders({order});
    Table& t = area.table();
    rt::Value key = SeekValue(t, *area.orders().front(), a.positional[2]);
    bool found = area.area().Seek(key, a.Has("--soft"), a.Has("--last"));
    std::string out = (found ? "found " : "not found ") + std::to_string(t.RecNo()) + "\n";
    AppendCsvRecord(DumpHeader(t), &out);
    if (t.Positioned()) AppendCsvRecord(DumpRow(t), &out);
    area.Close();
    WriteOut(out);
    return 0;
  });
}

int RunCheck(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {}, {});
  if (a.positional.size() < 2) throw UsageError("check takes a table and one or more index files");
  const std::string& table = a.positional[0];
  std::vector<std::string> orders = OrderFiles(Tail(a.positional), table);
  ErrorContext ctx{table, "check", false, ""};
  return Explained(ctx, [&] {
    TableArea area(table, /*shared=*/true, /*read_only=*/true);
    LockAllRecords(area.table());
    std::string out;
    bool sound = true;
    for (const std::string& order : orders) {
      std::vector<std::string> faults;
      uint32_t keys = 0;
      try {
        area.AddOrders({order});
        NtxOrder& o = *area.orders().back();
        if (o.Check(&faults)) keys = o.KeyCount();
      } catch (const ToolError& e) {
        // The file cannot be opened as an order of this table.
        faults.assign({e.what()});
      } catch (const rt::FatalError& e) {
        faults.push_back(order + ": checking stopped: " + rt::DescribeError(e.error()));
      }
      area.area().ClearOrders();
      if (faults.empty()) {
        out += order + ": sound, " + Plural(keys, "key", "keys") + "\n";
        continue;
      }
      sound = false;
      for (const std::string& f : faults) {
        bool prefixed = f.compare(0, order.size() + 2, order + ": ") == 0;
        out += (prefixed ? "" : order + ": ") + f + "\n";
      }
    }
    area.Close();
    WriteOut(out);
    return sound ? 0 : 1;
  });
}

int RunReindex(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {}, {});
  if (a.positional.size() < 2) throw UsageError("reindex takes a table and one or more index files");
  const std::string& table = a.positional[0];
  std::vector<std::string> orders = OrderFiles(Tail(a.positional), table);
  ErrorContext ctx{table, "reindex", true, ""};
  return Explained(ctx, [&] {
    TableArea area(table, /*shared=*/false, /*read_only=*/false);
    area.AddOrders(orders);
    area.area().RebuildOrders();
    std::string lines = DescribeOrders(area, "rebuilt");
    area.Close();
    WriteOut(lines);
    return 0;
  });
}

}  // namespace tornel::cli
