/*
 * Writes PDF object syntax. PdfValue is a tagged value made by its named constructors and
 * serialized recursively by AppendTo, which escapes names and strings through AppendPdfName and
 * AppendPdfString. A stream object is deflated at most once: PackStream sets packed and, for data
 * over kCompressAbove bytes, replaces the data with zlib output made by a per-thread deflate state
 * into a per-thread scratch buffer. AppendIndirect frames a value or stream as object "N 0 obj",
 * gives streams a computed Filter and Length, and ends lines with CRLF throughout.
 */
#include "print/pdf_objects.h"

#include <zlib.h>

#include <charconv>
#include <cstring>

#include "print/codepage.h"

namespace tornel::print {

namespace {

// Streams of at most this many bytes are left plain: 64 bytes stay as they are, 65 are deflated.
constexpr size_t kCompressAbove = 64;

void AppendInteger(int64_t v, std::string* out) {
  // The longest int64 in decimal is 20 characters with its sign, so 24 bytes always suffice.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

bool NeedsNameEscape(uint8_t c) {
  // Escapes control bytes, space, DEL and bytes above it, the PDF delimiters and '#' itself; a NUL
  // is caught by c <= 32 before strchr sees it.
  return c <= 32 || c >= 127 || std::strchr("#%()/<>[]{}", c) != nullptr;
}

}  // namespace

PdfValue PdfValue::Integer(int64_t v) {
  PdfValue p;
  p.kind_ = Kind::kInteger;
  p.integer_ = v;
  return p;
}
PdfValue PdfValue::Name(std::string name) {
  PdfValue p;
  p.kind_ = Kind::kName;
  p.text_ = std::move(name);
  return p;
}
PdfValue PdfValue::String(std::string bytes) {
  PdfValue p;
  p.kind_ = Kind::kString;
  p.text_ = std::move(bytes);
  return p;
}
PdfValue PdfValue::Array(std::vector<PdfValue> items) {
  PdfValue p;
  p.kind_ = Kind::kArray;
  p.items_ = std::move(items);
  return p;
}
PdfValue PdfValue::Dictionary() {
  PdfValue p;
  p.kind_ = Kind::kDictionary;
  return p;
}
PdfValue PdfValue::Reference(int object) {
  PdfValue p;
  p.kind_ = Kind::kReference;
  p.integer_ = object;
  return p;
}

PdfValue& PdfValue::Set(std::string_view key, PdfValue value) {
  // An existing key is replaced where it stands, so entries keep the order of their first Set;
  // AppendTo writes them in that order.
  if (PdfValue* v = Find(key)) return *v = std::move(value);
  entries_.emplace_back(std::string(key), std::move(value));
  return entries_.back().second;
}

PdfValue* PdfValue::Find(std::string_view key) {
  for (auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

void PdfValue::Remove(std::string_view key) {
  // Removes every entry with the key, not only the first.
  std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
}

void PdfValue::AppendTo(std::string* out) const {
  switch (kind_) {
    case Kind::kInteger: AppendInteger(integer_, out); break;
    case Kind::kName: AppendPdfName(text_, out); break;
    case Kind::kString: AppendPdfString(text_, out); break;
    case Kind::kArray:
      out->push_back('[');
      for (const PdfValue& v : items_) {
        v.AppendTo(out);
        // Each item is followed by a space, so [1 2] is written as "[1 2 ]".
        out->push_back(' ');
      }
      out->push_back(']');
      break;
    case Kind::kDictionary:
      out->append("<<\r\n");
      for (const auto& [k, v] : entries_) {
        AppendPdfName(k, out);
        out->push_back(' ');
        v.AppendTo(out);
        out->append("\r\n");
      }
      out->append(">>");
      break;
    case Kind::kReference:
      AppendInteger(integer_, out);
      // References always use generation 0, matching the "N 0 obj" headers AppendIndirect writes.
      out->append(" 0 R");
      break;
  }
}

void AppendPdfName(std::string_view name, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('/');
  for (char ch : name) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (NeedsNameEscape(c)) {
      out->push_back('#');
      out->push_back(kHex[c >> 4]);
      // Each escaped byte becomes '#' and two uppercase hex digits: "A B" is written /A#20B.
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(ch);
    }
  }
}

void AppendPdfString(std::string_view bytes, std::string* out) {
  out->push_back('(');
  for (char c : bytes) {
    switch (c) {
      case '\b': out->append("\\b"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\f': out->append("\\f"); break;
      case '\r': out->append("\\r"); break;
      case '(': case ')': case '\\':
        out->push_back('\\');
        out->push_back(c);
        break;
      // Bytes other than these five controls, parentheses and backslash, high bytes included, go
      // out raw between the parentheses.
      default: out->push_back(c);
    }
  }
  out->push_back(')');
}

std::string PdfTextString(std::string_view cp1250) {
  bool ascii = true;
  for (char c : cp1250) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
  // A string of pure ASCII is kept as its bytes; any byte at or above 0x80 switches the whole
  // string to UTF-16.
  if (ascii) return std::string(cp1250);
  // The FE FF byte order mark marks a UTF-16 big-endian text string; each unit then follows high
  // byte first, so a single high byte becomes four bytes in all.
  std::string out = "\xFE\xFF";
  for (char16_t u : Cp1250ToUtf16(cp1250)) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

namespace {

// One deflate state per thread, reset between streams: setting one up
// allocates a few hundred kilobytes, which for thousands of small page
// streams costs more than the deflating.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  // Deflates `data` into the front of *buf, which only ever grows (making
  // it longer again would clear the bytes each time); *n is the length.
  bool Run(std::string_view data, std::string* buf, size_t* n) {
    if (!ok_ || deflateReset(&z_) != Z_OK) return false;
    // deflateBound is the largest possible output, so one deflate call with Z_FINISH finishes the
    // stream, and anything but Z_STREAM_END is a failure.
    size_t bound = deflateBound(&z_, static_cast<uLong>(data.size()));
    if (buf->size() < bound) buf->resize(bound);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    z_.next_out = reinterpret_cast<Bytef*>(buf->data());
    z_.avail_out = static_cast<uInt>(bound);
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) return false;
    *n = z_.total_out;
    return true;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

bool DeflateInto(std::string_view data, std::string* buf, size_t* n) {
  // The limit keeps the input size, and the bound derived from it, within the uInt fields the
  // deflate state takes.
  if (data.size() > UINT32_MAX / 2) return false;
  thread_local Deflater deflater;
  return deflater.Run(data, buf, n);
}

}  // namespace

bool Deflate(std::string_view data, std::string* out) {
  size_t n = 0;
  if (!DeflateInto(data, out, &n)) {
    out->clear();
    return false;
  }
  // On success the buffer is cut to the deflated length; on failure it is left empty.
  out->resize(n);
  return true;
}

void PackStream(PdfIndirect* stream, std::string* spent) {
  // Packing happens at most once per stream, so a stream is never deflated twice.
  if (stream->packed) return;
  // The deflated bytes go to a buffer kept from stream to stream, and are
  // then copied into one of their own size.
  thread_local std::string scratch;
  size_t n = 0;
  // Short streams, and streams whose deflating fails, keep their plain data with deflated false,
  // yet are still marked packed.
  if (stream->data.size() > kCompressAbove && DeflateInto(stream->data, &scratch, &n)) {
    std::string plain = std::move(stream->data);
    stream->data.assign(scratch.data(), n);
    stream->deflated = true;
    if (spent != nullptr) {
      // The plain buffer is handed back empty through *spent, with its allocation, for the caller
      // to reuse.
      plain.clear();
      *spent = std::move(plain);
    }
  }
  stream->packed = true;
}

namespace {

// REQUIRES: stream.packed.
void AppendStream(const PdfIndirect& stream, std::string* out) {
  PdfValue dict = PdfValue::Dictionary();
  // Filter and Length are computed from the packed data and put first; the stream's own entries
  // under those keys are skipped so they cannot contradict them.
  if (stream.deflated) dict.Set("Filter", PdfValue::Name("FlateDecode"));
  dict.Set("Length", PdfValue::Integer(static_cast<int64_t>(stream.data.size())));
  for (const auto& [k, v] : stream.value.entries())
    if (k != "Filter" && k != "Length") dict.Set(k, v);
  dict.AppendTo(out);
  out->append("\r\nstream\r\n");
  out->append(stream.data);
  out->append("\r\nendstream");
}

}  // namespace

void AppendIndirect(int number, const PdfIndirect& object, std::string* out) {
  AppendInteger(number, out);
  out->append(" 0 obj\r\n");
  if (!object.is_stream) {
    object.value.AppendTo(out);
  } else if (object.packed) {
    AppendStream(object, out);
  } else {
    // An unpacked stream is packed on a copy so the const object stays unchanged; such a stream is
    // deflated again each time it is written.
    PdfIndirect copy = object;
    PackStream(&copy);
    AppendStream(copy, out);
  }
  out->append("\r\nendobj\r\n");
}

}  // namespace tornel::print
