/*
 * Builds the byte weight table that index keys are collated with and turns runtime values into
 * fixed-length key bytes. KeyBytesFromValue fills a blank buffer for each value type and passes
 * numeric text to NumericTextToKey; kCollationWeight and ToWeights give the weights that
 * comparisons and the sorter use.
 */
#include "storage/ntx_key.h"

#include <cstring>

#include "runtime/date.h"

namespace tornel::storage {

namespace {
// Computed at compile time: bytes up to 78 keep their value, later ranges move up by one or two,
// and several bytes above 191 take the weight of a lower byte, so CollateCompare counts them
// equal.
struct WeightTable {
  uint8_t w[256];
  constexpr WeightTable() : w() {
    for (int b = 0; b < 256; ++b) {
      int v;
      if (b <= 78) v = b;
      else if (b <= 110) v = b + 1;
      else if (b <= 191) v = b + 2;
      else if (b <= 197) v = 65;
      else if (b == 198) v = 200;
      else if (b == 199) v = 201;
      else if (b <= 203) v = 69;
      else if (b <= 207) v = 73;
      else if (b == 208) v = 210;
      else if (b == 209) v = 79;
      else if (b <= 214) v = 80;
      else if (b == 215) v = 216;
      else if (b == 216) v = 217;
      else if (b <= 220) v = 86;
      else if (b == 221) v = 90;
      else if (b == 222) v = 223;
      else if (b == 223) v = 224;
      else if (b <= 229) v = 98;
      else if (b == 230) v = 231;
      else if (b == 231) v = 232;
      else if (b <= 235) v = 102;
      else if (b <= 239) v = 106;
      else if (b == 240) v = 241;
      else if (b == 241) v = 112;
      else if (b <= 246) v = 113;
      else if (b <= 248) v = 248;
      else if (b <= 252) v = 119;
      else if (b == 253) v = 123;
      else if (b == 254) v = 254;
      else v = 123;
      w[b] = static_cast<uint8_t>(v);
    }
  }
};
constexpr WeightTable kTable;
}  // namespace

// The macros expand the 256 entries of kTable in four blocks of 64, so the array is
// constant-initialized.
const uint8_t kCollationWeight[256] = {
#define W(i) kTable.w[i]
#define W8(i) W(i), W(i + 1), W(i + 2), W(i + 3), W(i + 4), W(i + 5), W(i + 6), W(i + 7)
#define W64(i) W8(i), W8(i + 8), W8(i + 16), W8(i + 24), W8(i + 32), W8(i + 40), W8(i + 48), W8(i + 56)
    W64(0), W64(64), W64(128), W64(192)
#undef W64
#undef W8
#undef W
};

// Comparing these weights with memcmp orders keys the same way CollateCompare does; out must hold
// n bytes.
void ToWeights(const char* key, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = kCollationWeight[static_cast<uint8_t>(key[i])];
}

// Trace on the text " -9.5": the blank becomes '0', '-' becomes ',', and the digits after it
// become '#' and an apostrophe while '.' is kept, giving "0,#.'".
void NumericTextToKey(char* p, size_t n) {
  bool neg = false;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == ' ') {
      p[i] = '0';
    } else if (p[i] == '-') {
      p[i] = ',';
      neg = true;
    } else if (neg && p[i] >= '0' && p[i] <= '9') {
      // Digits '0'..'9' become bytes 44..35, which reverses their order, so a larger magnitude
      // gives a smaller key.
      p[i] = static_cast<char>(92 - p[i]);
    }
  }
}

bool KeyBytesFromValue(const runtime::Value& v, uint32_t len, uint32_t dec, std::string* out) {
  using runtime::ValueType;
  // Every case starts from len blanks, so short strings and dates end up blank padded, and a type
  // that cannot make a key leaves blanks in *out.
  out->assign(len, ' ');
  switch (v.type()) {
    case ValueType::kCharacter:
    case ValueType::kMemo: {
      const std::string& s = v.AsString();
      std::memcpy(out->data(), s.data(), s.size() < len ? s.size() : len);
      return true;
    }
    case ValueType::kDate: {
      std::string d = runtime::Dtos(v.AsDate());
      std::memcpy(out->data(), d.data(), d.size() < len ? d.size() : len);
      return true;
    }
    case ValueType::kLogical:
      // A key length of zero leaves the key empty.
      if (len) (*out)[0] = v.AsLogical() ? 'T' : 'F';
      return true;
    case ValueType::kNumeric:
      runtime::FormatNumber(v.AsNumber(), static_cast<int>(len), static_cast<int>(dec), out->data());
      NumericTextToKey(out->data(), len);
      return true;
    default:
      return false;
  }
}

}  // namespace tornel::storage
