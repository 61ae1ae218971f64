// PDF objects as the writer builds and serialises them.
//
//   KIND        WRITTEN AS
//   integer     decimal integer
//   name        "/" name; bytes 0-32, 127-255 and # % ( ) / < > [ ] { } as #XX
//   string      "(" text ")"; BS TAB LF FF CR as \b \t \n \f \r; ( ) \ escaped
//   array       "[" each element and one blank "]"
//   dictionary  "<<\r\n" per entry, in insertion order: key, blank, value, "\r\n"; ">>"
//   reference   number, blank, generation (0), " R"
//   stream      its dictionary (/Filter, /Length, other keys), "\r\nstream\r\n",
//               the bytes, "\r\nendstream"; data over 64 bytes is deflated
//
// An indirect object is written "N 0 obj\r\n" value "\r\nendobj\r\n".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tornel::print {

class PdfValue {
 public:
  enum class Kind : uint8_t { kInteger, kName, kString, kArray, kDictionary, kReference };

  static PdfValue Integer(int64_t v);
  static PdfValue Name(std::string name);
  static PdfValue String(std::string bytes);
  static PdfValue Array(std::vector<PdfValue> items = {});
  static PdfValue Dictionary();
  static PdfValue Reference(int object);

  Kind kind() const { return kind_; }
  int64_t integer() const { return integer_; }
  const std::string& text() const { return text_; }
  std::vector<PdfValue>& items() { return items_; }
  const std::vector<PdfValue>& items() const { return items_; }
  const std::vector<std::pair<std::string, PdfValue>>& entries() const { return entries_; }

  // Dictionary entries: Set replaces the value of a key in its place, or
  // appends the key.
  PdfValue& Set(std::string_view key, PdfValue value);
  PdfValue* Find(std::string_view key);
  void Remove(std::string_view key);

  void AppendTo(std::string* out) const;

 private:
  Kind kind_ = Kind::kInteger;
  int64_t integer_ = 0;
  std::string text_;
  std::vector<PdfValue> items_;
  std::vector<std::pair<std::string, PdfValue>> entries_;
};

void AppendPdfName(std::string_view name, std::string* out);
void AppendPdfString(std::string_view bytes, std::string* out);
// A text string: as it is when it is ASCII, else UTF-16BE with its byte-order
// mark. `cp1250` holds Windows-1250 bytes.
std::string PdfTextString(std::string_view cp1250);

// An indirect object: a value, or a stream (its dictionary and its data).
struct PdfIndirect {
  PdfValue value = PdfValue::Dictionary();
  bool is_stream = false;
  std::string data;
  // Set by PackStream: `data` is final and, when `deflated`, has been
  // replaced by its zlib stream.
  bool packed = false;
  bool deflated = false;
};

// Deflates the data of a stream longer than 64 bytes (leaves it as it is
// when zlib fails) and marks the stream packed. The data must not change
// afterwards. With `spent`, the buffer that held the plain data is handed
// back there, emptied, for reuse.
void PackStream(PdfIndirect* stream, std::string* spent = nullptr);

// Appends "N 0 obj ... endobj" for object `number`. A stream not yet packed
// is packed on the way (in a copy).
void AppendIndirect(int number, const PdfIndirect& object, std::string* out);

// zlib stream of `data` at the default level; false when zlib fails.
bool Deflate(std::string_view data, std::string* out);

}  // namespace tornel::print
