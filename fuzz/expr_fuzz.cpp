// Compiles arbitrary bytes as an expression against a small table and, when
// they compile, evaluates them on one record. Every run-time error is
// defaulted, so any exception, crash or hang is a fault of the compiler or
// the evaluator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/date.h"
#include "runtime/error.h"
#include "runtime/expr.h"

namespace {

using tornel::runtime::Value;

class Record : public tornel::runtime::ExprScope, public tornel::runtime::ExprContext {
 public:
  Record() {
    Add("NAZIV", Value::Character("Zgrada \x8A\x9A\xE8\xF0"));
    Add("BROJ", Value::Numeric(42, 3, 0));
    Add("IZNOS", Value::Numeric(-1234.567, 15, 3));
    Add("DATUM", Value::Date(tornel::runtime::DateFromYmd(2024, 2, 29)));
    Add("PRAZAN", Value::Date(tornel::runtime::kEmptyDate));
    Add("AKTIVAN", Value::Logical(true));
    Add("NAPOMENA", Value::Memo("memo"));
    Add("PRAZNO", Value::Character(""));
  }

  int FindField(std::string_view upper_name) const override {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == upper_name) return static_cast<int>(i);
    return -1;
  }
  Value FieldValue(int field) override { return values_.at(static_cast<size_t>(field)); }
  bool Deleted() override { return false; }

 private:
  void Add(const char* name, Value v) {
    names_.emplace_back(name);
    values_.push_back(std::move(v));
  }
  std::vector<std::string> names_;
  std::vector<Value> values_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Record record;
  static tornel::runtime::ScopedErrorHandler handler(
      [](tornel::runtime::Error&) { return tornel::runtime::ErrorAction::kDefault; });
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto expr = tornel::runtime::Expr::Compile(text, record, &error);
  if (!expr) {
    if (error.empty()) __builtin_trap();  // a failure must say why
    return 0;
  }
  expr->Eval(record);
  return 0;
}
