// The commands of tornel-db. Each opens the table in the mode its work
// needs:
//
//   command        open mode
//   create         (creates the file)
//   info, dump     shared, read-only: works while other programs use the table
//   append         exclusive; with --shared shared, one record lock at a time
//   pack, zap      exclusive: refused while anybody else has the table open
//
// append, pack and zap open the orders named by --order with the table, so
// that the engine keeps them up to date; dump --order reads in one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cli/tornel_db.h"
#include "runtime/date.h"
#include "runtime/text.h"
#include "storage/path.h"

namespace tornel::cli {

namespace rt = runtime;
using storage::FieldInfo;
using storage::Table;

namespace {

constexpr size_t kOutputChunk = 1 << 16;

// The one table argument of commands that take nothing else.
std::string TableArgument(const Arguments& a, const char* command) {
  if (a.positional.size() != 1)
    throw UsageError(std::string(command) + " takes one table (" + std::to_string(a.positional.size()) +
                     " names given)");
  return a.positional[0];
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The first 32 bytes of the open table's file.
void ReadRawHeader(Table& t, uint8_t* h) {
  size_t got = 0;
  std::memset(h, 0, 32);
  if (!t.file().ReadAt(0, h, 32, &got) || got < 32)
    throw ToolError(t.path() + ": read error: " + DescribeOsCode(t.file().os_error()));
}

// Records the file holds, from its size (the end-of-file mark ignored).
uint32_t RecordsInFile(Table& t) {
  int64_t size = t.file().Size();
  if (size <= static_cast<int64_t>(t.header_length())) return 0;
  return static_cast<uint32_t>((static_cast<uint64_t>(size) - t.header_length()) / t.record_length());
}

// A table cut short counts more records in its header than its file holds.
// Writing to it would leave the missing records as holes of zero bytes
// between the last whole record and the new ones, so it is refused.
void RefuseTruncated(Table& t, const std::string& command) {
  uint8_t h[32];
  ReadRawHeader(t, h);
  uint32_t counted = Get32(h + 4), held = RecordsInFile(t);
  if (counted > held)
    throw ToolError(t.path() + ": truncated table: the header counts " + std::to_string(counted) +
                    " records but the file holds only " + std::to_string(held) + "; " + command +
                    " refused (dump gives what is left)");
}

// -- append --

// Where each CSV column goes.
struct ColumnMap {
  std::vector<int> field;  // per column: field index, or -1 (_recno, ignored)
  int deleted_column = -1;
};

ColumnMap MapColumns(const std::vector<std::string>& names, Table& t, const CsvReader& csv,
                     const std::string& table) {
  ColumnMap map;
  auto fail = [&](const std::string& what) {
    throw ToolError(csv.source() + ": line " + std::to_string(csv.record_line()) + ": " + what);
  };
  for (size_t c = 0; c < names.size(); ++c) {
    std::string name;
    if (!rt::Utf8ToCp1250(names[c], &name)) fail("column " + std::to_string(c + 1) + " has a name no field can have");
    rt::UpperInPlace(&name);
    int field = -1;
    if (name == "_DELETED") {
      map.deleted_column = static_cast<int>(c);
    } else if (name != "_RECNO") {
      for (int i = 0; i < t.FieldCount(); ++i)
        if (rt::Upper(t.fields()[i].name) == name) field = i;
      if (field < 0) fail("unknown column '" + names[c] + "' (" + table + " has no such field)");
      if (std::find(map.field.begin(), map.field.end(), field) != map.field.end())
        fail("column '" + names[c] + "' is named twice");
    }
    map.field.push_back(field);
  }
  return map;
}

// One CSV row checked and turned into record bytes and memo texts.
struct PreparedRecord {
  std::string bytes;                          // the whole record, deletion flag first
  std::vector<std::pair<int, std::string>> memos;  // field index, Windows-1250 text
};

PreparedRecord PrepareRecord(const std::vector<std::string>& row, const ColumnMap& map, Table& t,
                             const std::string& where) {
  if (row.size() != map.field.size())
    throw ToolError(where + ": " + Plural(row.size(), "field", "fields") + ", the header row has " +
                    std::to_string(map.field.size()));
  PreparedRecord rec;
  rec.bytes.assign(t.record_length(), ' ');
  for (size_t c = 0; c < row.size(); ++c) {
    std::string why;
    if (static_cast<int>(c) == map.deleted_column) {
      bool deleted = false, blank = false;
      if (!ParseLogical(row[c], &deleted, &blank))
        throw ToolError(where + ", column _deleted: '" + row[c] + "' is not T or F");
      rec.bytes[0] = deleted ? '*' : ' ';
      continue;
    }
    int i = map.field[c];
    if (i < 0) continue;
    const FieldInfo& f = t.fields()[i];
    std::string bytes;
    bool ok = f.type == 'M' ? EncodeMemo(row[c], &bytes, &why) : EncodeField(f, row[c], &bytes, &why);
    if (!ok) throw ToolError(where + ", field " + ToUtf8(f.name) + ": " + why);
    if (f.type == 'M') {
      if (!bytes.empty()) rec.memos.emplace_back(i, std::move(bytes));
    } else {
      rec.bytes.replace(f.offset, f.len, bytes);
    }
  }
  return rec;
}

// Appends one prepared record. A shared table's record is written and its
// lock released before the next append.
void AppendRecord(Table& t, const PreparedRecord& rec) {
  t.Append();
  t.PutRecordBytes(rec.bytes);
  for (const auto& [field, text] : rec.memos) t.PutValue(field, rt::Value::Memo(text));
  if (t.shared()) t.Unlock();
}

}  // namespace

// -- what every command uses --

bool Arguments::Has(const std::string& name) const {
  for (const auto& o : options)
    if (o.first == name) return true;
  return false;
}

const std::string* Arguments::Value(const std::string& name) const {
  for (const auto& o : options)
    if (o.first == name) return &o.second;
  return nullptr;
}

std::vector<std::string> Arguments::Values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& o : options)
    if (o.first == name) out.push_back(o.second);
  return out;
}

Arguments ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                         const std::vector<std::string>& valued) {
  Arguments out;
  auto known = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      out.positional.push_back(a);
    } else if (known(flags, a)) {
      out.options.emplace_back(a, "");
    } else if (known(valued, a)) {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      out.options.emplace_back(a, args[++i]);
    } else {
      throw UsageError("unknown option " + a);
    }
  }
  return out;
}

std::unique_ptr<Table> OpenTable(const std::string& name, bool shared, bool read_only) {
  storage::TableOpenOptions opts;
  opts.shared = shared;
  opts.read_only = read_only;
  return Table::Open(name, opts);  // the error handler aborts: never nullptr
}

void WriteOut(const std::string& s) {
  if (!s.empty() && std::fwrite(s.data(), 1, s.size(), stdout) != s.size())
    throw ToolError("standard output: write error: " + std::string(std::strerror(errno)));
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::vector<std::string> DumpHeader(Table& t) {
  std::vector<std::string> row{"_recno", "_deleted"};
  for (const FieldInfo& f : t.fields()) row.push_back(ToUtf8(f.name));
  return row;
}

std::vector<std::string> DumpRow(Table& t) {
  std::vector<std::string> row{std::to_string(t.RecNo()), t.Deleted() ? "T" : "F"};
  for (int i = 0; i < t.FieldCount(); ++i) {
    const FieldInfo& f = t.fields()[i];
    // Memo texts are given exactly as stored; fixed-width fields lose
    // their padding.
    row.push_back(f.type == 'M' ? ToUtf8(t.GetValue(i).AsString()) : FormatField(f, t.FieldBytes(i)));
  }
  return row;
}

// -- the commands --

int RunCreate(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {"--replace"}, {});
  if (a.positional.empty()) throw UsageError("create needs a table and its fields");
  const std::string& table = a.positional[0];
  std::vector<storage::FieldSpec> fields;
  for (size_t i = 1; i < a.positional.size(); ++i) {
    storage::FieldSpec f;
    std::string why = ParseFieldDefinition(a.positional[i], &f);
    if (!why.empty()) throw ToolError(table + ": " + why);
    fields.push_back(std::move(f));
  }
  if (std::string why = CheckFieldList(fields); !why.empty()) throw ToolError(table + ": " + why);
  std::string path = storage::AddExtension(table, ".dbf");
  if (!a.Has("--replace") && storage::FileExists(path))
    throw ToolError(path + ": already exists (remove it first, or add --replace)");
  ErrorContext ctx{table, "create", true, ""};
  return Explained(ctx, [&] {
    Table::Create(path, fields);
    std::printf("%s: created, %s\n", path.c_str(), Plural(fields.size(), "field", "fields").c_str());
    return 0;
  });
}

int RunInfo(const std::vector<std::string>& args) {
  std::string table = TableArgument(ParseArguments(args, {}, {}), "info");
  ErrorContext ctx{table, "info", false, ""};
  return Explained(ctx, [&] {
    auto t = OpenTable(table, /*shared=*/true, /*read_only=*/true);
    uint8_t h[32];
    ReadRawHeader(*t, h);
    int32_t updated = rt::DateFromYmd(1900 + h[1], h[2], h[3]);
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", h[0]);
    std::string out = "version: " + std::string(version) + "\n";
    out += "updated: " + (updated ? rt::FormatDate(updated) : std::string("?")) + "\n";
    out += "records: " + std::to_string(Get32(h + 4)) + "\n";
    out += "header: " + std::to_string(t->header_length()) + "\n";
    out += "record: " + std::to_string(t->record_length()) + "\n";
    for (const FieldInfo& f : t->fields())
      out += "field: " + ToUtf8(f.name) + " " + f.type + " " + std::to_string(f.len) + " " +
             std::to_string(f.dec) + "\n";
    t->Close();
    WriteOut(out);
    return 0;
  });
}

int RunAppend(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {"--shared"}, {"--csv", "--order"});
  std::string table = TableArgument(a, "append");
  bool shared = a.Has("--shared");
  ErrorContext ctx{table, "append", !shared, ""};
  if (!shared) ctx.command = "append without --shared";

  int fd = 0;
  std::string source = "standard input";
  if (const std::string* file = a.Value("--csv")) {
    source = *file;
    fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(*file + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)));
  }
  struct CloseFd {
    int fd;
    ~CloseFd() {
      if (fd > 0) ::close(fd);
    }
  } close_fd{fd};

  uint64_t appended = 0;
  auto appended_note = [&](const char* when) {
    if (appended == 0) return "; nothing appended to " + table;
    return "; " + Plural(appended, "record", "records") + " appended to " + table + " " + when;
  };
  try {
    TableArea area(table, shared, /*read_only=*/false);
    Table& t = area.table();
    RefuseTruncated(t, "append");
    // Each order takes the key of every record as the record is written.
    area.AddOrders(OrderFiles(a.Values("--order"), table));
    CsvReader csv(fd, source);
    try {
      std::vector<std::string> row;
      if (!csv.Next(&row)) throw ToolError(source + ": empty input; the first row must name the fields");
      ColumnMap map = MapColumns(row, t, csv, table);
      for (uint64_t n = 1; csv.Next(&row); ++n) {
        std::string where =
            source + ": row " + std::to_string(n) + " (line " + std::to_string(csv.record_line()) + ")";
        PreparedRecord rec = PrepareRecord(row, map, t, where);
        ctx.where = "row " + std::to_string(n) + " of " + source;
        AppendRecord(t, rec);
        // With orders open each record is written, and keyed, before the
        // next: a key that cannot be inserted then fails its own record,
        // and the records counted as appended are on disk.
        if (!area.orders().empty()) t.WritePending();
        ++appended;
      }
    } catch (const ToolError& e) {
      // The rows before the bad one are kept: close the table properly.
      area.Close();
      throw ToolError(e.what() + appended_note("before it"));
    }
    ctx.where.clear();
    area.Close();
  } catch (const rt::FatalError& e) {
    throw ToolError(ExplainError(e.error(), ctx) + appended_note("before the failure"));
  }
  std::printf("%s: %s appended\n", table.c_str(), Plural(appended, "record", "records").c_str());
  return 0;
}

int RunDump(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {"--deleted"}, {"--order"});
  std::string table = TableArgument(a, "dump");
  bool with_deleted = a.Has("--deleted");
  std::vector<std::string> order_files = OrderFiles(a.Values("--order"), table);
  if (order_files.size() > 1) throw UsageError("dump follows one order (--order is given more than once)");
  ErrorContext ctx{table, "dump", false, ""};
  return Explained(ctx, [&] {
    TableArea area(table, /*shared=*/true, /*read_only=*/true);
    Table& t = area.table();
    area.AddOrders(order_files);
    uint8_t h[32];
    ReadRawHeader(t, h);
    uint32_t header_count = Get32(h + 4);

    // In index order the record numbers are those of the keys, taken in one
    // walk under the order's lock.
    std::string order_path;
    std::vector<uint32_t> keyed;
    bool walk_ended = true;
    if (!order_files.empty()) {
      storage::NtxOrder& o = *area.orders().front();
      order_path = o.file_name();
      walk_ended = o.Walk([&](std::string_view, uint32_t recno) { keyed.push_back(recno); });
    }
    // Records other programs append meanwhile are left for the next dump.
    uint32_t count = t.RecCount();

    // A damaged memo field is dumped empty and reported at the end, so that
    // one bad memo does not hide the rest of the table.
    uint32_t damaged_memos = 0, first_damaged = 0;
    std::string memo_path;
    rt::ScopedErrorHandler memo_errors([&](rt::Error& e) {
      if (e.gen_code != rt::kEgRead || e.os_code != 0 || !e.can_default() || e.file_name == t.path() ||
          e.file_name == order_path)
        return rt::ErrorAction::kAbort;
      if (damaged_memos++ == 0) first_damaged = t.RecNo();
      memo_path = e.file_name;
      return rt::ErrorAction::kDefault;
    });

    std::string out;
    AppendCsvRecord(DumpHeader(t), &out);
    auto dump_record = [&](uint32_t n) {
      ctx.where = "record " + std::to_string(n);
      t.GoTo(n);
      if (t.Deleted() && !with_deleted) return;
      AppendCsvRecord(DumpRow(t), &out);
      if (out.size() >= kOutputChunk) {
        WriteOut(out);
        out.clear();
      }
    };
    uint32_t stray_keys = 0, first_stray = 0;
    if (order_path.empty()) {
      for (uint32_t n = 1; n <= count; ++n) dump_record(n);
    } else {
      for (uint32_t n : keyed) {
        if (n >= 1 && n <= count) {
          dump_record(n);
        } else if (stray_keys++ == 0) {
          first_stray = n;
        }
      }
    }
    area.Close();
    WriteOut(out);
    if (std::fflush(stdout) != 0)
      throw ToolError("standard output: write error: " + std::string(std::strerror(errno)));
    if (damaged_memos > 0)
      throw ToolError(memo_path + ": " + Plural(damaged_memos, "memo field", "memo fields") +
                      " damaged (the first at record " + std::to_string(first_damaged) +
                      "): the text runs past the end of the memo file; dumped empty");
    if (!walk_ended)
      throw ToolError(order_path + ": damaged index: its keys lead round in a circle; the records of the first " +
                      Plural(keyed.size(), "key", "keys") + " were dumped (check lists the faults)");
    if (stray_keys > 0)
      throw ToolError(order_path + ": damaged index: " + Plural(stray_keys, "key names", "keys name") +
                      " a record the table does not have (the first: record " + std::to_string(first_stray) +
                      "); passed over (check lists the faults)");
    if (header_count > count)
      throw ToolError(t.path() + ": truncated table: the header counts " + std::to_string(header_count) +
                      " records but the file holds only " + std::to_string(count) + " (those were dumped)");
    return 0;
  });
}

int RunPack(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {}, {"--order"});
  std::string table = TableArgument(a, "pack");
  ErrorContext ctx{table, "pack", true, ""};
  return Explained(ctx, [&] {
    TableArea area(table, /*shared=*/false, /*read_only=*/false);
    Table& t = area.table();
    RefuseTruncated(t, "pack");
    area.AddOrders(OrderFiles(a.Values("--order"), table));
    uint32_t before = t.RecCount();
    t.Pack();
    area.area().RebuildOrders();
    uint32_t kept = t.RecCount();
    std::string rebuilt = DescribeOrders(area, "rebuilt");
    area.Close();
    std::printf("%s: packed, %s kept, %s removed\n", table.c_str(),
                Plural(kept, "record", "records").c_str(),
                Plural(before - kept, "deleted record", "deleted records").c_str());
    WriteOut(rebuilt);
    return 0;
  });
}

int RunZap(const std::vector<std::string>& args) {
  Arguments a = ParseArguments(args, {}, {"--order"});
  std::string table = TableArgument(a, "zap");
  ErrorContext ctx{table, "zap", true, ""};
  return Explained(ctx, [&] {
    TableArea area(table, /*shared=*/false, /*read_only=*/false);
    Table& t = area.table();
    area.AddOrders(OrderFiles(a.Values("--order"), table));
    uint32_t before = t.RecCount();
    t.Zap();
    area.area().RebuildOrders();
    std::string rebuilt = DescribeOrders(area, "rebuilt");
    area.Close();
    std::printf("%s: zapped, %s removed\n", table.c_str(), Plural(before, "record", "records").c_str());
    WriteOut(rebuilt);
    return 0;
  });
}

}  // namespace tornel::cli
