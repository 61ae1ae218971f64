#include "runtime/value.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tornel::runtime {

char TypeLetter(ValueType t) {
  switch (t) {
    case ValueType::kCharacter: return 'C';
    case ValueType::kNumeric: return 'N';
    case ValueType::kDate: return 'D';
    case ValueType::kLogical: return 'L';
    case ValueType::kMemo: return 'M';
    case ValueType::kArray: return 'A';
    default: return 'U';
  }
}

Value Value::Character(std::string bytes) {
  Value v;
  v.type_ = ValueType::kCharacter;
  v.str_ = std::move(bytes);
  return v;
}

Value Value::Memo(std::string bytes) {
  Value v;
  v.type_ = ValueType::kMemo;
  v.str_ = std::move(bytes);
  return v;
}

Value Value::Numeric(double d, int width, int decimals) {
  Value v;
  v.type_ = ValueType::kNumeric;
  v.num_ = d;
  if (decimals < 0) decimals = 0;
  if (width < 0) {
    width = 10;
    // Count the integer digits by comparison: log10() rounds 999999999999999
    // up to 15 and would give one digit too many.
    double ip = std::fabs(d) < 1e300 ? std::floor(std::fabs(d)) : 0;
    int digits = 1;
    for (double p = 10; p <= ip; p *= 10) ++digits;
    if (d < 0) ++digits;
    if (digits > width) width = digits;
    if (decimals > 0) width += decimals + 1;
  }
  v.width_ = static_cast<int16_t>(width > 32767 ? 32767 : width);
  v.decimals_ = static_cast<int16_t>(decimals > 32767 ? 32767 : decimals);
  return v;
}

Value Value::Date(int32_t day) {
  Value v;
  v.type_ = ValueType::kDate;
  v.num_ = day;
  return v;
}

Value Value::Logical(bool b) {
  Value v;
  v.type_ = ValueType::kLogical;
  v.num_ = b ? 1 : 0;
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.type_ = ValueType::kArray;
  v.arr_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return v;
}

bool Value::operator==(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case ValueType::kNil: return true;
    case ValueType::kCharacter:
    case ValueType::kMemo: return str_ == o.str_;
    case ValueType::kArray: return *arr_ == *o.arr_;
    default: return num_ == o.num_;
  }
}

namespace {
// Powers of ten that doubles hold exactly.
double Pow10(int n) {
  static const double kPow[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return n >= 0 && n <= 22 ? kPow[n] : std::pow(10.0, n);
}
}  // namespace

bool FormatNumber(double v, int width, int decimals, char* out) {
  if (width <= 0) return true;
  if (decimals < 0) decimals = 0;
  bool ok = std::isfinite(v) && decimals < 64;
  char buf[400];
  int n = 0;
  if (ok) {
    // Round half away from zero on the decimal text of the value: scale by a
    // power of ten and nudge by a relative epsilon so that 0.125 stored as
    // 0.12499999... still rounds up, as a person writing it would expect.
    double scale = Pow10(decimals);
    double a = std::fabs(v) * scale;
    if (a < 9e15) {
      // The scaled value is an exact integer: write its digits directly.
      uint64_t ia = static_cast<uint64_t>(std::floor(a * (1 + 4 * 2.220446049250313e-16) + 0.5));
      // Up to 16 integer digits plus zero padding to decimals + 1 (< 65).
      char digits[80];
      int nd = 0;
      do {
        digits[nd++] = static_cast<char>('0' + ia % 10);
        ia /= 10;
      } while (ia);
      bool neg = v < 0 && !(nd == 1 && digits[0] == '0');
      while (nd < decimals + 1) digits[nd++] = '0';
      if (neg) buf[n++] = '-';
      for (int k = nd - 1; k >= 0; --k) {
        buf[n++] = digits[k];
        if (k == decimals && decimals > 0) buf[n++] = '.';
      }
    } else {
      n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    }
    ok = n > 0 && n <= width;
  }
  if (!ok) {
    std::memset(out, '*', width);
    return false;
  }
  std::memset(out, ' ', width - n);
  std::memcpy(out + (width - n), buf, n);
  return true;
}

std::string FormatNumber(double v, int width, int decimals) {
  std::string s(width > 0 ? width : 0, ' ');
  if (width > 0) FormatNumber(v, width, decimals, s.data());
  return s;
}

double ParseNumber(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    neg = t[i] == '-';
    ++i;
    while (i < t.size() && t[i] == ' ') ++i;
  }
  // Accumulate digits as an integer and scale once: exact for every value a
  // numeric field of up to 19 significant digits can hold.
  uint64_t mant = 0;
  int digits = 0, frac = 0, extra_exp = 0;
  bool seen_point = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      if (digits < 19) {
        mant = mant * 10 + static_cast<uint64_t>(c - '0');
        if (mant) ++digits;
        if (seen_point) ++frac;
      } else if (!seen_point) {
        ++extra_exp;
      }
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  double r = static_cast<double>(mant);
  int exp = extra_exp - frac;
  if (exp > 0) r *= Pow10(exp);
  if (exp < 0) r /= Pow10(-exp);
  return neg ? -r : r;
}

}  // namespace tornel::runtime
