#include "runtime/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tornel::runtime {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Unicode code point of each byte 0x80-0xFF. The five undefined bytes hold
// U+FFFD, which no incoming character maps back to.
constexpr char32_t kHighHalf[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// (code point, byte) for the defined high bytes, sorted by code point.
struct Reverse {
  std::array<std::pair<char32_t, uint8_t>, 123> entries;
  size_t size = 0;
};

const Reverse& ReverseTable() {
  static const Reverse table = [] {
    Reverse r;
    for (int i = 0; i < 128; ++i)
      if (kHighHalf[i] != kReplacement)
        r.entries[r.size++] = {kHighHalf[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(r.entries.begin(), r.entries.begin() + r.size);
    return r;
  }();
  return table;
}

// -1 when the code point has no byte in the code page.
int ByteOf(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  const Reverse& r = ReverseTable();
  auto end = r.entries.begin() + r.size;
  auto it = std::lower_bound(r.entries.begin(), end, std::make_pair(cp, uint8_t{0}));
  return it != end && it->first == cp ? it->second : -1;
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[*i], advancing *i. Returns false for an
// ill-formed sequence: a stray continuation byte, a truncated sequence, an
// overlong form, a surrogate or a value above U+10FFFF.
bool DecodeUtf8(std::string_view s, size_t* i, char32_t* cp) {
  uint8_t b0 = static_cast<uint8_t>(s[*i]);
  int len;
  char32_t v, min;
  if (b0 < 0x80) {
    *cp = b0;
    ++*i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - *i < static_cast<size_t>(len)) return false;
  for (int k = 1; k < len; ++k) {
    uint8_t b = static_cast<uint8_t>(s[*i + k]);
    if ((b & 0xC0) != 0x80) return false;
    v = (v << 6) | (b & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  *i += len;
  return true;
}

// Upper-case byte for every byte value.
constexpr std::array<uint8_t, 256> MakeUpperTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 0x20);
  // š ś ť ž ź carry their capitals 0x10 lower; ł ą ş ľ ż are irregular.
  for (int c : {0x9A, 0x9C, 0x9D, 0x9E, 0x9F}) t[c] = static_cast<uint8_t>(c - 0x10);
  t[0xB3] = 0xA3;
  t[0xB9] = 0xA5;
  t[0xBA] = 0xAA;
  t[0xBE] = 0xBC;
  t[0xBF] = 0xAF;
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<uint8_t>(c - 0x20);
  return t;
}

constexpr std::array<uint8_t, 256> kUpper = MakeUpperTable();

// The upperyu() folding applied before upper(): č ć -> c, š -> s, ž -> z,
// đ -> d, capitals alike.
constexpr std::array<uint8_t, 256> MakeYuTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  t[0xE8] = 'c';  // č
  t[0xE6] = 'c';  // ć
  t[0x9A] = 's';  // š
  t[0x9E] = 'z';  // ž
  t[0xF0] = 'd';  // đ
  t[0xC8] = 'C';  // Č
  t[0xC6] = 'C';  // Ć
  t[0x8A] = 'S';  // Š
  t[0x8E] = 'Z';  // Ž
  t[0xD0] = 'D';  // Đ
  for (int i = 0; i < 256; ++i) t[i] = kUpper[t[i]];
  return t;
}

constexpr std::array<uint8_t, 256> kUpperYu = MakeYuTable();

std::string MapBytes(std::string_view bytes, const std::array<uint8_t, 256>& table) {
  std::string out(bytes.size(), '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    out[i] = static_cast<char>(table[static_cast<uint8_t>(bytes[i])]);
  return out;
}

}  // namespace

char32_t CodePointOfCp1250(unsigned char byte) { return byte < 0x80 ? byte : kHighHalf[byte - 0x80]; }

int Cp1250OfCodePoint(char32_t cp) { return ByteOf(cp); }

std::string Cp1250ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    AppendUtf8(b < 0x80 ? b : kHighHalf[b - 0x80], &out);
  }
  return out;
}

bool Utf8ToCp1250(std::string_view utf8, std::string* out, size_t* bad_pos) {
  out->clear();
  out->reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    size_t start = i;
    char32_t cp;
    int byte = DecodeUtf8(utf8, &i, &cp) ? ByteOf(cp) : -1;
    if (byte < 0) {
      if (bad_pos) *bad_pos = start;
      return false;
    }
    out->push_back(static_cast<char>(byte));
  }
  return true;
}

char UpperChar(char c) { return static_cast<char>(kUpper[static_cast<uint8_t>(c)]); }

std::string Upper(std::string_view bytes) { return MapBytes(bytes, kUpper); }

void UpperInPlace(std::string* bytes) {
  for (char& c : *bytes) c = UpperChar(c);
}

std::string UpperYu(std::string_view bytes) { return MapBytes(bytes, kUpperYu); }

void UpperYuInPlace(std::string* bytes) {
  for (char& c : *bytes) c = static_cast<char>(kUpperYu[static_cast<uint8_t>(c)]);
}

}  // namespace tornel::runtime
