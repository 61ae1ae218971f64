// Field definitions for create, and the conversion between CSV text and the bytes
// a field stores.
#include <array>
#include <cstdio>

#include "cli/tornel_db.h"
#include "runtime/date.h"
#include "runtime/text.h"

namespace tornel::cli {

using storage::FieldInfo;
using storage::FieldSpec;

namespace {

constexpr int kMaxNameLength = 10;
constexpr int kMaxCharLength = 65535;
constexpr int kMaxNumericLength = 255;
constexpr size_t kMaxRecordLength = 65535;
// 2046 is the largest count that fits: 32 * 2046 + 34 = 65506, while 2047 would give 65538, above
// 65535.
constexpr size_t kMaxFields = 2046;  // 32 * n + 34 header bytes must fit 16 bits
constexpr size_t kQuoteLimit = 40;   // of a value shown in a message

// Letters of Windows-1250: ASCII letters, every byte upper() changes, every
// byte it produces, and ß, which has no capital.
constexpr std::array<bool, 256> MakeLetterTable() {
  std::array<bool, 256> t{};
  // c + 32 is the lower-case ASCII letter, so both cases of A to Z are marked.
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = t[c + 32] = true;
  t[0xDF] = true;
  return t;
}

bool IsNameLetter(unsigned char c) {
  // The table is built once, on the first call, and adds the upper-half bytes that depend on
  // runtime::UpperChar to the constant ASCII letters and 0xDF.
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t = MakeLetterTable();
    for (int b = 0x80; b < 256; ++b) {
      auto up = static_cast<unsigned char>(runtime::UpperChar(static_cast<char>(b)));
      // Both the byte and its capital are marked, so a name counts as lettered before and after
      // UpperInPlace.
      if (up != b) t[b] = t[up] = true;
    }
    return t;
  }();
  return table[c];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  // An empty string is refused, so ParseCount and the number shape check both need at least one
  // digit.
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// A small decimal number of the command line; false when it is none or
// above `max`.
bool ParseCount(std::string_view s, int max, int* out) {
  // Six digits at most keep v below 1000000, so the loop cannot overflow int before the max test.
  if (!AllDigits(s) || s.size() > 6) return false;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  if (v > max) return false;
  *out = v;
  return true;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    // When no separator is left, substr with npos takes the rest, so "a::b" gives three parts with
    // an empty middle, and an empty input gives one empty part.
    parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// `text` in quotes for a message, cut (at a character boundary) when long.
std::string Quote(std::string_view text) {
  if (text.size() <= kQuoteLimit) return "'" + std::string(text) + "'";
  // The cut steps back over UTF-8 continuation bytes. If byte 40 continues a character that starts
  // at 39, the quote keeps 39 bytes and then "...".
  size_t cut = kQuoteLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(text.substr(0, cut)) + "...'";
}

// The character at `pos` of `utf8` for a message: "'ф' (U+0444)", or the
// byte when the text is no UTF-8 there.
std::string DescribeBadCharacter(std::string_view utf8, size_t pos) {
  auto b0 = static_cast<unsigned char>(utf8[pos]);
  // len is 0 for a lead byte below 0xC0 or at 0xF8 and above, which makes ok false and reports the
  // raw byte.
  int len = b0 >= 0xF0 && b0 < 0xF8 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  // cp starts with the lead byte's payload bits. For 'ф' (D1 84) that is 0x11, then (0x11 << 6) |
  // 0x04 = 0x444.
  char32_t cp = len == 4 ? b0 & 0x07 : len == 3 ? b0 & 0x0F : b0 & 0x1F;
  bool ok = len > 0 && pos + len <= utf8.size();
  for (int k = 1; ok && k < len; ++k) {
    auto b = static_cast<unsigned char>(utf8[pos + k]);
    ok = (b & 0xC0) == 0x80;
    cp = (cp << 6) | (b & 0x3F);
  }
  char hex[16];
  if (!ok) {
    std::snprintf(hex, sizeof hex, "0x%02X", b0);
    return std::string("byte ") + hex + " is not UTF-8 text";
  }
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
  return "character '" + std::string(utf8.substr(pos, len)) + "' (" + hex +
         ") cannot be stored in Windows-1250";
}

std::string NumericShape(const FieldInfo& f) {
  return "N(" + std::to_string(f.len) + "," + std::to_string(f.dec) + ")";
}

// Strict decimal text: [+-] digits [. digits], at least one digit, written
// right-justified with exactly the field's decimals. Decimals beyond the
// field's are refused unless they are zeros; nothing is rounded.
bool EncodeNumber(const FieldInfo& f, std::string_view text, std::string* bytes, std::string* why) {
  std::string_view t = TrimBlanks(text);
  bool neg = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  size_t point = t.find('.');
  std::string_view int_part = t.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  // At least one of the two parts must have digits, so ".5" and "5." pass while "", "." and "-"
  // are refused.
  bool shape_ok = (int_part.empty() || AllDigits(int_part)) && (frac.empty() || AllDigits(frac)) &&
                  (!int_part.empty() || !frac.empty());
  if (!shape_ok) {
    *why = Quote(text) + " is not a number (digits, an optional sign, \".\" before decimals)";
    return false;
  }
  while (int_part.size() > 1 && int_part.front() == '0') int_part.remove_prefix(1);
  while (frac.size() > f.dec && frac.back() == '0') frac.remove_suffix(1);
  // Trailing zeros were dropped only down to f.dec, so "1.500" fits N(6,2) but "1.505" is refused
  // rather than rounded.
  if (frac.size() > f.dec) {
    *why = Quote(text) + " has more decimals than the field's " + NumericShape(f) + " holds";
    return false;
  }
  // Traced for N(6,2) and "-0012.500": int_part "12" and frac "50" give s "-12.50", which is 6
  // characters, so it is stored unpadded.
  std::string digits = int_part.empty() ? "0" : std::string(int_part);
  std::string decimals = std::string(frac) + std::string(f.dec - frac.size(), '0');
  // A value that is all zeros loses its sign, so "-0" is stored as "0", never "-0".
  bool zero = digits.find_first_not_of('0') == std::string::npos &&
              decimals.find_first_not_of('0') == std::string::npos;
  std::string s = (neg && !zero ? "-" : "") + digits;
  if (f.dec > 0) s += "." + decimals;
  // The sign and the point count against the length. "123.45" needs 6, so N(5,2) refuses it.
  if (s.size() > f.len) {
    *why = Quote(text) + " does not fit the field's " + NumericShape(f) + " (" +
           std::to_string(s.size()) + " characters needed, " + std::to_string(f.len) + " available)";
    return false;
  }
  *bytes = std::string(f.len - s.size(), ' ') + s;
  return true;
}

// dd.mm.yyyy, day and month of one or two digits.
bool EncodeDate(std::string_view text, std::string* bytes, std::string* why) {
  std::string_view t = TrimBlanks(text);
  std::vector<std::string_view> p = Split(t, '.');
  int d = 0, m = 0, y = 0;
  // Sizes are checked before ParseCount, so the day and month take one or two digits and the year
  // exactly four.
  bool ok = p.size() == 3 && p[0].size() <= 2 && p[1].size() <= 2 && p[2].size() == 4 &&
            ParseCount(p[0], 99, &d) && ParseCount(p[1], 99, &m) && ParseCount(p[2], 9999, &y);
  // A text that does not parse, and a triple that DateFromYmd turns into kEmptyDate, both end in
  // the same refusal.
  int32_t date = ok ? runtime::DateFromYmd(y, m, d) : runtime::kEmptyDate;
  if (date == runtime::kEmptyDate) {
    *why = Quote(text) + " is not a date (dd.mm.yyyy)";
    return false;
  }
  *bytes = runtime::Dtos(date);
  return true;
}

}  // namespace

std::string ToUtf8(std::string_view cp1250) { return runtime::Cp1250ToUtf8(cp1250); }

bool ToCp1250(std::string_view utf8, std::string* out, std::string* why) {
  size_t bad = 0;
  // On failure, bad holds the offset into utf8 that DescribeBadCharacter explains.
  if (runtime::Utf8ToCp1250(utf8, out, &bad)) return true;
  *why = DescribeBadCharacter(utf8, bad);
  return false;
}

// Returns an empty string on success and the message otherwise. *out is written only when every
// check passes.
std::string ParseFieldDefinition(std::string_view text, FieldSpec* out) {
  std::string prefix = "bad field " + Quote(text) + ": ";
  // Splitting on ':' gives NAME, TYPE, and optionally LEN and DEC. Fewer than two or more than
  // four parts is a usage error.
  std::vector<std::string_view> p = Split(text, ':');
  if (p.size() < 2 || p.size() > 4) return prefix + "write NAME:TYPE:LEN[:DEC]";
  std::string name, why;
  if (!ToCp1250(p[0], &name, &why)) return prefix + "the name's " + why;
  // The name is converted to Windows-1250 and upper-cased before the checks. Its length therefore
  // counts one byte per character, and duplicates in CheckFieldList compare regardless of case.
  runtime::UpperInPlace(&name);
  if (name.empty()) return prefix + "the name is empty";
  if (name.size() > kMaxNameLength)
    return prefix + "the name is longer than " + std::to_string(kMaxNameLength) + " characters";
  if (!IsNameLetter(static_cast<unsigned char>(name[0]))) return prefix + "the name must start with a letter";
  for (char c : name)
    if (!IsNameLetter(static_cast<unsigned char>(c)) && !IsDigit(c) && c != '_')
      return prefix + "the name may hold only letters, digits and \"_\"";
  if (p[1].size() != 1) return prefix + "the type is one letter: C, N, D, L or M";
  char type = runtime::UpperChar(p[1][0]);
  int len = 0, dec = 0;
  switch (type) {
    case 'C':
      if (p.size() < 3) return prefix + "a C field needs a length";
      if (!ParseCount(p[2], kMaxCharLength, &len) || len < 1)
        return prefix + "the length of a C field is 1 to " + std::to_string(kMaxCharLength);
      if (p.size() > 3) return prefix + "a C field has no decimals";
      break;
    case 'N':
      if (p.size() < 3) return prefix + "an N field needs a length";
      if (!ParseCount(p[2], kMaxNumericLength, &len) || len < 1)
        return prefix + "the length of an N field is 1 to " + std::to_string(kMaxNumericLength);
      if (p.size() > 3 && !ParseCount(p[3], kMaxNumericLength, &dec))
        return prefix + "the decimals are a number";
      // A non-zero dec needs a digit and a point before it. N:5:4 is refused with "at least 6",
      // while a dec of 0 leaves any length allowed.
      if (dec > 0 && dec > len - 2)
        return prefix + "with " + std::to_string(dec) + " decimals the length must be at least " +
               std::to_string(dec + 2) + " (digit, point, decimals)";
      break;
    case 'D':
    case 'L':
    case 'M':
      // The width is fixed (8, 1, 10); a length given anyway is ignored.
      if (p.size() > 3) return prefix + "a " + std::string(1, type) + " field takes no decimals";
      if (p.size() == 3 && !ParseCount(p[2], kMaxCharLength, &len))
        return prefix + "the length is a number";
      // The spec keeps len 0 for D, L and M. CheckFieldList supplies their widths instead.
      len = 0;
      break;
    default:
      return prefix + "unknown type " + Quote(p[1]) + " (C, N, D, L or M)";
  }
  *out = FieldSpec{name, std::string(1, type), len, dec};
  return "";
}

std::string CheckFieldList(const std::vector<FieldSpec>& fields) {
  if (fields.empty()) return "no fields given (NAME:TYPE:LEN[:DEC] ...)";
  if (fields.size() > kMaxFields) return "more than " + std::to_string(kMaxFields) + " fields";
  // rec_len starts at 1, one byte every record has besides its fields. For C:10 plus D, the total
  // is 1 + 10 + 8 = 19.
  size_t rec_len = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Each name is compared with every earlier one, so the message names the second occurrence.
    for (size_t j = 0; j < i; ++j)
      if (fields[j].name == fields[i].name) return "field " + ToUtf8(fields[i].name) + " is named twice";
    char t = fields[i].type[0];
    rec_len += t == 'D' ? 8 : t == 'L' ? 1 : t == 'M' ? 10 : static_cast<size_t>(fields[i].len);
  }
  if (rec_len > kMaxRecordLength)
    return "the record would be " + std::to_string(rec_len) + " bytes long, more than " +
           std::to_string(kMaxRecordLength);
  return "";
}

bool EncodeField(const FieldInfo& f, std::string_view text, std::string* bytes, std::string* why) {
  // Empty text stores blanks of the field's full width for every type, before the type is looked
  // at.
  if (text.empty()) {
    *bytes = std::string(f.len, ' ');
    return true;
  }
  switch (f.type) {
    case 'C': {
      std::string s;
      if (!ToCp1250(text, &s, why)) return false;
      // Blanks past the width are the padding the field adds anyway.
      size_t used = s.find_last_not_of(' ') + 1;
      // used is the length without trailing blanks, and it is 0 for all-blank text because npos +
      // 1 wraps. With width 5, "abc   " fits and is stored as "abc  ".
      if (used > f.len) {
        *why = "text of " + std::to_string(s.size()) + " characters does not fit the field's " +
               std::to_string(f.len);
        return false;
      }
      s.resize(f.len, ' ');
      *bytes = std::move(s);
      return true;
    }
    case 'N': return EncodeNumber(f, text, bytes, why);
    case 'D': return EncodeDate(text, bytes, why);
    case 'L': {
      bool v = false, blank = false;
      if (!ParseLogical(text, &v, &blank)) {
        *why = Quote(text) + " is not a logical value (T, F, Y, N, true, false)";
        return false;
      }
      *bytes = blank ? " " : v ? "T" : "F";
      return true;
    }
    default:
      *why = "the field's type cannot take a value";
      return false;
  }
}

bool EncodeMemo(std::string_view text, std::string* bytes, std::string* why) {
  if (!ToCp1250(text, bytes, why)) return false;
  // A memo text ends at its first 0x1A; one inside would cut it short.
  if (bytes->find('\x1A') != std::string::npos) {
    *why = "a memo cannot hold the character U+001A (it marks the end of a memo)";
    return false;
  }
  return true;
}

bool ParseLogical(std::string_view text, bool* value, bool* blank) {
  // The text is trimmed and upper-cased, so " yes " is refused but " true " is accepted.
  std::string t = runtime::Upper(TrimBlanks(text));
  *blank = t.empty();
  *value = t == "T" || t == "Y" || t == "TRUE";
  // The result reports whether the text was recognised. *value is true only for T, Y or TRUE, so
  // blank and F, N, FALSE all leave it false.
  return *blank || *value || t == "F" || t == "N" || t == "FALSE";
}

std::string FormatField(const FieldInfo& f, std::string_view bytes) {
  switch (f.type) {
    case 'C': {
      // Only trailing blanks are dropped. An all-blank value gives substr(0, 0), the empty string.
      size_t end = bytes.find_last_not_of(' ');
      return ToUtf8(bytes.substr(0, end == std::string_view::npos ? 0 : end + 1));
    }
    case 'D': {
      // An all-blank date is the empty date and prints as "".
      if (bytes.find_first_not_of(' ') == std::string_view::npos) return "";
      int32_t date = runtime::Stod(bytes);
      // A damaged date is shown as it is stored rather than as empty.
      return date != runtime::kEmptyDate ? runtime::FormatDate(date) : ToUtf8(TrimBlanks(bytes));
    }
    case 'L':
      // Lower-case T, F, Y and N are read too, but always printed as T or F. Any other byte is
      // shown as stored.
      switch (bytes.empty() ? ' ' : bytes[0]) {
        case 'T': case 't': case 'Y': case 'y': return "T";
        case 'F': case 'f': case 'N': case 'n': return "F";
        case ' ': return "";
        default: return ToUtf8(bytes.substr(0, 1));
      }
    // Numbers are stored right-justified, so trimming both ends prints "-12.50" from "  -12.50".
    default:  // N, and anything else as its stored text
      return ToUtf8(TrimBlanks(bytes));
  }
}

}  // namespace tornel::cli
