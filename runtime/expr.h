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
// with a message; nothing is ever looked up outside this list.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

class Expr {
 public:
  // Compiles `text` (Windows-1250 bytes). On failure returns nullptr and
  // sets *error to a one-line reason naming the offending token.
  static std::unique_ptr<Expr> Compile(std::string_view text, const ExprScope& scope,
                                       std::string* error);
  ~Expr();

  // Evaluates against the current record. A type mismatch at run time (a
  // string added to a number, ...) raises an argument error (subsystem
  // "BASE") through RaiseError(); when the handler defaults it, the result
  // is nil.
  Value Eval(ExprContext& ctx) const;

  const std::string& text() const { return text_; }
  // When the whole expression is one field name: its number, else -1.
  int single_field() const { return single_field_; }

 private:
  Expr() = default;
  std::string text_;
  int single_field_ = -1;
  std::unique_ptr<ExprNode> root_;
};

}  // namespace tornel::runtime
