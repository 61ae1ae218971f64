// tornel-db, the table tool for support staff: the pieces its source files
// share.
//
//   tornel_db.cpp           main(): arguments, dispatch, the one error line
//   tornel_db_commands.cpp  create, info, append, dump, pack, zap
//   tornel_db_csv.cpp       CSV reading and writing (RFC 4180)
//   tornel_db_fields.cpp    field definitions, CSV text <-> stored field bytes
//   tornel_db_errors.cpp    engine errors and damaged headers in plain words
//
// Text crossing the tool's boundary is UTF-8; stored text is Windows-1250.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.h"
#include "storage/dbf.h"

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
// Why the header of the table at `path` cannot be read, in plain words
// ("truncated header: ...", "unknown field type 'X' of field NAME", ...).
std::string DiagnoseHeader(const std::string& path);
// Plain words for an operating-system code carried by an error.
std::string DescribeOsCode(int os_code);

}  // namespace tornel::cli
