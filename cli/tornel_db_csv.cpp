// CSV as RFC 4180 has it, read from a descriptor as the bytes arrive.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/tornel_db.h"

namespace tornel::cli {

namespace {
// Bytes asked of each read(2); a pipe may hand back fewer, and the buffer is cut to what came.
constexpr size_t kReadChunk = 65536;
}  // namespace

CsvReader::CsvReader(int fd, std::string source) : fd_(fd), source_(std::move(source)) {}

// read(2) rather than stdio: it returns what a pipe holds now instead of
// waiting for a full buffer, so each row is handled as soon as it arrives.
bool CsvReader::Fill() {
  // After a read has returned 0, the descriptor is not read again.
  if (eof_) return false;
  buf_.resize(kReadChunk);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError(source_ + ": read error: " + std::strerror(errno));
    // The buffer keeps only the bytes actually read, so pos_ is checked against them.
    buf_.resize(static_cast<size_t>(n));
    pos_ = 0;
    if (n == 0) eof_ = true;
    break;
  }
  // The byte order mark is looked for only in the first chunk read.
  if (!started_) {
    started_ = true;
    // A byte order mark, as spreadsheets write it.
    if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  }
  return pos_ < buf_.size();
}

int CsvReader::Get() {
  if (pos_ >= buf_.size() && !Fill()) return -1;
  return static_cast<unsigned char>(buf_[pos_++]);
}

// Peek shares Get's refill, so looking ahead across a chunk boundary reads the next chunk without
// consuming its first byte.
int CsvReader::Peek() {
  if (pos_ >= buf_.size() && !Fill()) return -1;
  return static_cast<unsigned char>(buf_[pos_]);
}

bool CsvReader::Next(std::vector<std::string>* fields) {
  fields->clear();
  int c = Get();
  // Empty lines carry no record.
  for (;;) {
    // A lone CR, or CR LF, counts as one line end, the same as LF.
    if (c == '\r') {
      if (Peek() == '\n') Get();
      c = '\n';
    }
    if (c != '\n') break;
    ++line_;
    c = Get();
  }
  if (c < 0) return false;
  // The line the record starts on, kept for messages after its fields have moved line_ further.
  record_line_ = line_;
  auto fail = [&](const std::string& what) {
    throw ToolError(source_ + ": line " + std::to_string(line_) + ": " + what);
  };
  for (;;) {
    std::string f;
    if (c == '"') {
      // Kept so that an unclosed quote is reported at the line where it opened, not at the end of
      // the input.
      int opened = line_;
      for (;;) {
        c = Get();
        if (c < 0)
          throw ToolError(source_ + ": line " + std::to_string(opened) +
                          ": a quoted field is not closed before the end of the input");
        // A doubled quote stands for one quote in the text: the second is consumed and the first
        // kept, while a single quote ends the field. Example: "b""c" gives b"c.
        if (c == '"') {
          if (Peek() != '"') break;
          Get();
        } else if (c == '\n') {
          // Line ends inside quotes stay in the field but are still counted.
          ++line_;
        }
        f.push_back(static_cast<char>(c));
      }
      c = Get();
      if (c >= 0 && c != ',' && c != '\n' && c != '\r')
        fail("text after the closing quote of a field (a quote inside a field is written \"\")");
    } else {
      while (c >= 0 && c != ',' && c != '\n' && c != '\r') {
        if (c == '"') fail("a quote inside a field that does not start with a quote");
        f.push_back(static_cast<char>(c));
        c = Get();
      }
    }
    fields->push_back(std::move(f));
    if (c == ',') {
      c = Get();
      continue;
    }
    // CR LF ends the record as one line end; at the end of the input no line is counted.
    if (c == '\r' && Peek() == '\n') Get();
    if (c >= 0) ++line_;
    return true;
  }
}

namespace {
bool NeedsQuotes(std::string_view v) {
  return v.find_first_of(",\"\r\n") != std::string_view::npos;
}
}  // namespace

// Quotes only fields that hold a comma, quote, CR or LF, doubling each quote inside, and ends each
// record with CR LF, so Next reads the same fields back.
void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out->push_back(',');
    const std::string& v = fields[i];
    if (!NeedsQuotes(v)) {
      out->append(v);
      continue;
    }
    out->push_back('"');
    for (char ch : v) {
      if (ch == '"') out->push_back('"');
      out->push_back(ch);
    }
    out->push_back('"');
  }
  out->append("\r\n");
}

}  // namespace tornel::cli
