// The expression compiler for the expressions the program stores and
// evaluates: index keys, FOR conditions and grid columns.
//
// A text is compiled once against the field list of a table and evaluated
// per record. The language is deliberately small, because key and FOR texts
// come from files on a shared folder and must never run anything else:
//
//   field names (case-insensitive), "string" and 'string' literals,
//   numbers (12, 12.50), .T. .F. .Y. .N.,
//   +  on strings (concatenation) and numbers;  -  on numbers (also unary),
//   functions strzero(n, len[, dec]), upper(s), upperyu(s),
//             str(n[, len[, dec]]), dtos(d), deleted(),
//   !  .NOT.  .AND.  .OR.  $ (substring: a $ b is "a occurs in b"),
//   =  (prefix equality for strings)  ==  (exact)  !=  <>  #  <  <=  >  >=,
//   parentheses.
//
// Anything else (another function, an alias, an assignment) fails to compile
// with a message; nothing is ever looked up outside this list. A text longer
// than 4096 bytes, or nested deeper than 200 levels, fails to compile too.
//
// Evaluation rules:
//  1. String "=" compares the left string's first len(right) bytes with the
//     right one, so "ABC" = "AB" and anything = "" hold; "==" is exact; "!=",
//     "<>" and "#" negate "=". "<" ">" "<=" ">=" compare bytes unsigned, a
//     left string that starts with the right one counting as equal.
//  2. Numbers, dates and logicals compare by value (.F. < .T.).
//  3. number +- number keeps the larger decimals; date +- number is a date
//     (whole days; the empty date stays empty, a result outside the years
//     1-9999 is the empty date); date - date is the number of days.
//  4. .AND. and .OR. stop at the first operand that decides the result.
//  5. str() and strzero() take a width of 1 to 1024; strzero() turns the
//     padding into zeros with the sign in front: strzero(-5, 4) is "-005".
//  6. A wrong operand raises kEgArg in subsystem "BASE", flags kCanDefault |
//     kCanSubstitute, operation the operator or function name; sub-codes:
//     "==" 1070, "=" 1071, "!=" "<>" "#" 1072, "<" 1073, "<=" 1074, ">" 1075,
//     ">=" 1076, .NOT. 1077, .AND. 1078, .OR. 1079, unary "-" 1080, "+" 1081,
//     "-" 1082, STR and STRZERO 1099, UPPER and UPPERYU 1102, "$" 1109,
//     DTOS 1120. A defaulted error gives nil, which the next operator meets.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace tornel::runtime {

// What a compiled expression can name: the fields of one table.
class ExprScope {
 public:
  virtual ~ExprScope() = default;
  // Field number (0-based) of the field called `upper_name`, or -1.
  virtual int FindField(std::string_view upper_name) const = 0;
};

// What an evaluation reads: the current record.
class ExprContext {
 public:
  virtual ~ExprContext() = default;
  virtual Value FieldValue(int field) = 0;
  virtual bool Deleted() = 0;
};

class ExprNode;

// One piece of a key made only of fields joined by "+" (see Expr::KeyPlan).
struct KeyPiece {
  enum Kind { kField, kUpper, kUpperYu, kStrZero } kind;
  int field;      // 0-based field number
  int width = 0;  // kStrZero: the width
};

class Expr {
 public:
  // Compiles `text` (Windows-1250 bytes). On failure returns nullptr and
  // sets *error to a one-line reason naming the offending token. Field names
  // are resolved here, once: `scope` is not used after Compile() returns.
  static std::unique_ptr<Expr> Compile(std::string_view text, const ExprScope& scope,
                                       std::string* error);
  ~Expr();

  // Evaluates against the current record. A type mismatch at run time (a
  // string added to a number, ...) raises an argument error (subsystem
  // "BASE") through RaiseError(); when the handler defaults it, the result
  // is nil. Never changes the Expr, so one Expr may serve many records.
  Value Eval(ExprContext& ctx) const;

  const std::string& text() const { return text_; }
  // When the whole expression is one field name: its number, else -1.
  int single_field() const { return single_field_; }
  // When the expression is fields joined by "+", each a field, upper() or
  // upperyu() of a field, or strzero() of a field with a constant width:
  // true, with the pieces in order, so that a caller that knows the field
  // types can build the value straight from the record bytes.
  bool KeyPlan(std::vector<KeyPiece>* pieces) const;

 private:
  Expr() = default;
  std::string text_;
  int single_field_ = -1;
  std::unique_ptr<ExprNode> root_;
};

}  // namespace tornel::runtime
