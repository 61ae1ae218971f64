// The program's dynamic value: nil, character, numeric, date, logical, memo
// or array. Character and memo values hold Windows-1250 bytes.
//
// A numeric value carries its display width and decimals the way a field or
// a literal gave them (N(15,3) -> 15, 3); computed numbers take width 10 and
// the decimals of their operands. Index keys and str() use these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tornel::runtime {

enum class ValueType : uint8_t { kNil, kCharacter, kNumeric, kDate, kLogical, kMemo, kArray };

// One letter per type as the runtime's valtype() names them: U C N D L M A.
char TypeLetter(ValueType t);

class Value {
 public:
  Value() = default;  // nil

  static Value Character(std::string bytes);
  static Value Memo(std::string bytes);
  // width < 0: 10 (or more when the integer part needs it); decimals < 0: 0.
  static Value Numeric(double v, int width = -1, int decimals = -1);
  static Value Date(int32_t day);
  static Value Logical(bool b);
  static Value Array(std::vector<Value> items);

  ValueType type() const { return type_; }
  bool IsNil() const { return type_ == ValueType::kNil; }
  bool IsString() const { return type_ == ValueType::kCharacter || type_ == ValueType::kMemo; }
  bool IsNumeric() const { return type_ == ValueType::kNumeric; }
  bool IsDate() const { return type_ == ValueType::kDate; }
  bool IsLogical() const { return type_ == ValueType::kLogical; }
  bool IsArray() const { return type_ == ValueType::kArray; }

  // REQUIRES: the matching type.
  const std::string& AsString() const { return str_; }
  std::string& MutableString() { return str_; }
  double AsNumber() const { return num_; }
  int width() const { return width_; }
  int decimals() const { return decimals_; }
  int32_t AsDate() const { return static_cast<int32_t>(num_); }
  bool AsLogical() const { return num_ != 0; }
  const std::vector<Value>& AsArray() const { return *arr_; }

  bool operator==(const Value& o) const;

 private:
  ValueType type_ = ValueType::kNil;
  int16_t width_ = 0;
  int16_t decimals_ = 0;
  double num_ = 0;  // number, day number or 0/1
  std::string str_;
  std::shared_ptr<const std::vector<Value>> arr_;
};

// Number <-> text as numeric fields and keys store them.
//
// FormatNumber writes v right-justified in `width` with `decimals` decimals,
// rounded half away from zero; returns false (and fills `out` with '*') when
// it does not fit. A negative value has "-" before its digits; a value that
// rounds to zero is written without sign.
bool FormatNumber(double v, int width, int decimals, char* out);
std::string FormatNumber(double v, int width, int decimals);

// Reads decimal text with optional leading blanks and sign; stops at the
// first character that does not belong to the number. Blank text is 0.
double ParseNumber(std::string_view text);

}  // namespace tornel::runtime
