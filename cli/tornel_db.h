// tornel-db, the table tool for support staff: the pieces its source files
// share.
//
//   tornel_db.cpp           main(): arguments, dispatch, the one error line
//   tornel_db_commands.cpp  create, info, append, dump, pack, zap; the
//                           helpers every command uses
//   tornel_db_orders.cpp    index, keys, seek, check, reindex; orders
//                           opened with a table
//   tornel_db_csv.cpp       CSV reading and writing (RFC 4180)
//   tornel_db_fields.cpp    field definitions, CSV text <-> stored field bytes
//   tornel_db_errors.cpp    engine errors and damaged headers in plain words
//
// Text crossing the tool's boundary is UTF-8; stored text is Windows-1250.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "runtime/expr.h"
#include "storage/dbf.h"
#include "storage/workarea.h"

namespace tornel::cli {

// A failure the tool reports as it is: what() is the whole message line,
// file name first, without the program name.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Wrong command-line arguments: reported with the usage text, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// -- commands (tornel_db_commands.cpp); each returns the exit status --

int RunCreate(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunAppend(const std::vector<std::string>& args);
int RunDump(const std::vector<std::string>& args);
int RunPack(const std::vector<std::string>& args);
int RunZap(const std::vector<std::string>& args);

// -- order commands (tornel_db_orders.cpp) --

int RunIndex(const std::vector<std::string>& args);
int RunKeys(const std::vector<std::string>& args);
int RunSeek(const std::vector<std::string>& args);
int RunCheck(const std::vector<std::string>& args);
int RunReindex(const std::vector<std::string>& args);

// -- what every command uses (tornel_db_commands.cpp) --

// The arguments of one command: positional ones in order, and the options
// it knows (each "--name" or "--name VALUE"; a valued option may be given
// more than once).
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;

  bool Has(const std::string& name) const;
  // The first value of option `name`, or nullptr.
  const std::string* Value(const std::string& name) const;
  // Every value of option `name`, in the order given.
  std::vector<std::string> Values(const std::string& name) const;
};

// REQUIRES: every name in `flags` and `valued` starts with "--".
// Throws UsageError for an unknown option or a missing value.
Arguments ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                         const std::vector<std::string>& valued);

std::unique_ptr<storage::Table> OpenTable(const std::string& name, bool shared, bool read_only);

// Writes to standard output; throws ToolError when it fails.
void WriteOut(const std::string& s);
// "1 record", "2 records".
std::string Plural(uint64_t n, const char* one, const char* many);

// The CSV rows dump writes: the header ("_recno", "_deleted", the field
// names) and the row of record n.
std::vector<std::string> DumpHeader(storage::Table& t);
// REQUIRES: t stands on a record (not the phantom one).
std::vector<std::string> DumpRow(storage::Table& t);

// A table opened in a work area of its own, with the orders a command reads
// in or keeps up to date: once opened with the table (ORDLISTADD), an order
// follows every record written, appended, packed or zapped.
//
// While an error unwinds, the orders and the table are abandoned: nothing
// pending is written.
class TableArea {
 public:
  // Opens the table; the engine's errors throw runtime::FatalError.
  TableArea(const std::string& table, bool shared, bool read_only);
  ~TableArea();

  storage::WorkArea& area() { return *area_; }
  storage::Table& table() { return area_->table(); }
  const std::vector<std::unique_ptr<storage::NtxOrder>>& orders() { return area_->orders(); }

  // Opens the order files in turn; the first becomes the controlling order.
  // A file that cannot be opened as an order of this table throws ToolError
  // ("FILE: not an index file: ...").
  void AddOrders(const std::vector<std::string>& files);
  // Writes what is pending, closes the orders, then the table.
  void Close();

 private:
  storage::Workspace workspace_;
  std::unique_ptr<storage::WorkArea> area_;
};

// One line per order of `area`: "FILE: VERB, N keys".
std::string DescribeOrders(TableArea& area, const char* verb);

// The fields of a table as the expression compiler sees them.
class TableScope : public runtime::ExprScope {
 public:
  explicit TableScope(storage::Table& t) : t_(t) {}
  int FindField(std::string_view name) const override { return t_.FieldIndex(name); }

 private:
  storage::Table& t_;
};

// The path an order argument names: ".ntx" added when it has no extension.
std::string OrderPath(const std::string& name);
// The paths of order arguments of `table`; throws UsageError for a file
// named twice or for the table itself.
std::vector<std::string> OrderFiles(const std::vector<std::string>& names, const std::string& table);

// -- CSV (tornel_db_csv.cpp) --

// Reads CSV records from a file descriptor as they arrive, so that a slow
// pipe is processed row by row. Fields may be quoted ("a ""b"", c"); a
// quoted field may hold commas and line breaks. Rows end at LF, CR LF or a
// lone CR. Empty lines are passed over. A UTF-8 byte order mark at the start is
// dropped.
class CsvReader {
 public:
  // REQUIRES: fd stays open while the reader is used; `source` names it in
  // messages ("standard input", the file name).
  CsvReader(int fd, std::string source);

  // Reads the next record into *fields; false at the end of the input.
  // Throws ToolError for malformed CSV or a read error.
  bool Next(std::vector<std::string>* fields);
  // The line (1-based) on which the last record returned by Next() started.
  int record_line() const { return record_line_; }
  const std::string& source() const { return source_; }

 private:
  int Get();  // next byte, -1 at the end
  int Peek();
  bool Fill();

  int fd_;
  std::string source_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool started_ = false;
  int line_ = 1;
  int record_line_ = 0;
};

// Appends one CSV record (fields joined by ",", quoted where needed, CR LF
// at the end) to *out.
void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out);

// -- fields (tornel_db_fields.cpp) --

// Parses "NAME:TYPE:LEN[:DEC]" (NAME in UTF-8) into *out, the name converted
// to Windows-1250 capitals. Returns what is wrong ("bad field 'X:Q:1':
// unknown type ..."), empty when it is good.
std::string ParseFieldDefinition(std::string_view text, storage::FieldSpec* out);
// Checks a whole field list (duplicate names, record length, number of
// fields); returns what is wrong, empty when it is good.
std::string CheckFieldList(const std::vector<storage::FieldSpec>& fields);

// The stored bytes of a C, N, D or L field for CSV text `text` (UTF-8), or
// false with *why saying what is wrong in plain words. Empty text gives a
// blank field.
bool EncodeField(const storage::FieldInfo& f, std::string_view text, std::string* bytes,
                 std::string* why);
// A memo text for CSV text `text`, or false with *why.
bool EncodeMemo(std::string_view text, std::string* bytes, std::string* why);
// A logical CSV value: T F Y N true false (any case); empty is *blank.
bool ParseLogical(std::string_view text, bool* value, bool* blank);

// The CSV text of a C, N, D or L field's stored bytes (see tornel_db.cpp's
// usage text for the forms).
std::string FormatField(const storage::FieldInfo& f, std::string_view bytes);

// Field names and table names: UTF-8 shown, Windows-1250 stored.
std::string ToUtf8(std::string_view cp1250);
// UTF-8 text of the command line in Windows-1250, or false with *why naming
// the character it cannot hold.
bool ToCp1250(std::string_view utf8, std::string* out, std::string* why);

// -- errors (tornel_db_errors.cpp) --

// What a command was doing when the engine failed, for the message.
struct ErrorContext {
  std::string table;             // the table as the user named it
  std::string command;           // "pack", "append", ...
  bool exclusive = false;        // the command opens the table alone
  std::string where;             // "record 17" while reading records, or empty
};

// One line, "FILE: cause", for an error the engine raised.
std::string ExplainError(const runtime::Error& e, const ErrorContext& ctx);

// Runs `body`, turning an error the engine raised into the message line.
// Tables opened inside `body` are abandoned while the error unwinds.
template <class Body>
int Explained(const ErrorContext& ctx, Body&& body) {
  try {
    return body();
  } catch (const runtime::FatalError& e) {
    throw ToolError(ExplainError(e.error(), ctx));
  }
}
// Why the header of the table at `path` cannot be read, in plain words
// ("truncated header: ...", "unknown field type 'X' of field NAME", ...).
std::string DiagnoseHeader(const std::string& path);
// Plain words for an operating-system code carried by an error.
std::string DescribeOsCode(int os_code);

// One line, "FILE: cause", for an error the engine raised while opening the
// order file `order` of table `t`.
std::string ExplainOrderError(const runtime::Error& e, const std::string& order, storage::Table& t);
// Why the order file at `path` cannot be opened as an order of `t`, in plain
// words: "not an index file: ..." when its header is not an order's, or the
// key or FOR expression that does not fit the table.
std::string DiagnoseOrderHeader(const std::string& path, storage::Table& t);
// True when the file at `path` starts with a header an order can have.
bool LooksLikeOrderFile(const std::string& path);

}  // namespace tornel::cli
