// Key bytes of index orders and the collation they are compared with.
//
// Key bytes of a value, for key length L and key decimals d:
//   character, memo  the string cut or padded with blanks to L
//   date             YYYYMMDD; the empty date gives 8 blanks
//   logical          "T" or "F" padded with blanks to L
//   numeric          the number as stored in a numeric field of width L with
//                    d decimals, leading blanks turned to "0"; in a negative
//                    number "-" becomes "," and every digit c after it the
//                    character 92 - c, so negatives sort first and in reverse
//                    order of magnitude (-12 -> "00,+*" for L = 5)
//
// Collation: bytes compare by weight, the first differing weight deciding;
// accented letters weigh as their plain letters, so equal weights on
// different bytes count as equal. Comparing weight sequences is the same as
// skipping the identical prefix and then comparing weights.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/value.h"

namespace tornel::storage {

// The weight of every byte.
extern const uint8_t kCollationWeight[256];

// Key bytes of `v` for an order with key length `len` and `dec` decimals.
// False when the value's type cannot make a key (nil, array).
bool KeyBytesFromValue(const runtime::Value& v, uint32_t len, uint32_t dec, std::string* out);

// Turns the text of a numeric field (blanks, "-", digits, ".") into key bytes in place.
void NumericTextToKey(char* p, size_t n);

// Compares the first n bytes of a and b by weight: <0, 0, >0.
inline int CollateCompare(const char* a, const char* b, size_t n) {
  size_t i = 0;
  // Identical bytes weigh the same: skip them eight at a time.
  while (i + 8 <= n) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
    i += 8;
  }
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    int wa = kCollationWeight[static_cast<uint8_t>(a[i])];
    int wb = kCollationWeight[static_cast<uint8_t>(b[i])];
    if (wa != wb) return wa - wb;
  }
  return 0;
}

// The weight of every byte of `key`, for sorting by memcmp.
void ToWeights(const char* key, size_t n, uint8_t* out);

}  // namespace tornel::storage
