/*
 * Compiles a small expression language into a tree of ExprNode and evaluates it against an
 * ExprContext. The language has fields, literals, + and -, comparisons, $, .AND./.OR./.NOT. and
 * six functions. Compile checks the length and then tokenizes. The tokens are views into the
 * Expr's own copy of the text, and a recursive-descent Parser builds the tree from them, bounding
 * both recursion and tree height. Eval walks the tree; a wrong operand type becomes a BASE
 * argument error through RaiseError and yields nil when the handler defaults it. KeyPlan lets a
 * caller build index keys without Eval by matching a concatenation of fields, UPPER/UPPERYU of a
 * field and STRZERO(field, n).
 */
#include "runtime/expr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/date.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace tornel::runtime {

// The compiled tree. Operators of one precedence level that repeat (a + b -
// c, x .AND. y .AND. z) form one node with many operands, which keeps the
// tree shallow and lets a concatenation grow one string.
class ExprNode {
 public:
  // The op decides which of the fields below a node uses; the others keep their defaults.
  enum class Op : uint8_t {
    kLiteral,
    kField,
    kAddChain,  // kids_[0] followed by + or - kids_[k], see minus_
    kNeg,
    kNot,
    kAnd,
    kOr,
    kCompare,
    kContains,
    kStr,
    kStrZero,
    kUpper,
    kUpperYu,
    kDtos,
    kDeleted,
  };
  enum class Cmp : uint8_t { kEq, kExactEq, kNe, kLt, kLe, kGt, kGe };
  struct FunctionInfo {
    const char* name;
    Op op;
    int min_args, max_args;
    int sub_code;  // of the argument error it raises
  };

  explicit ExprNode(Op op) : op_(op) {}

  Value Eval(ExprContext& ctx) const;

  Op op_;
  Cmp cmp_ = Cmp::kEq;
  // Index returned by ExprScope::FindField; -1 on nodes that are not fields.
  int field_ = -1;
  // The longest path down to a leaf; Make refuses trees taller than kMaxNesting, which bounds the
  // recursion depth of Eval.
  int height_ = 1;
  // Set only on function calls; points into kFunctions for the name and sub code used in argument
  // errors.
  const FunctionInfo* func_ = nullptr;
  std::string op_text_;  // comparison operator as written, for error reports
  Value literal_;
  std::vector<std::unique_ptr<ExprNode>> kids_;
  // Entry 0 is always false, so indexes line up with kids_.
  std::vector<bool> minus_;  // kAddChain: kid k is subtracted

 private:
  Value EvalAddChain(ExprContext& ctx) const;
  Value EvalLogic(ExprContext& ctx) const;
  Value EvalCompare(ExprContext& ctx) const;
  Value EvalStr(ExprContext& ctx) const;
  Value EvalCase(ExprContext& ctx) const;
};

namespace {

using Cmp = ExprNode::Cmp;
using Op = ExprNode::Op;
using FunctionInfo = ExprNode::FunctionInfo;

// ---------------------------------------------------------------------------
// Tokens

enum class Tok : uint8_t {
  kEnd,
  kIdent,
  kNumber,
  kString,  // text excludes the quotes
  kTrue,
  kFalse,
  kAnd,
  kOr,
  kNot,  // ! and .NOT.
  kLParen,
  kRParen,
  kComma,
  kPlus,
  kMinus,
  kEq,       // =
  kExactEq,  // ==
  kNe,       // != <> #
  kLt,
  kLe,
  kGt,
  kGe,
  kDollar,
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string_view text;
  // Column() turns this into a 1-based column for messages.
  size_t pos = 0;  // byte offset in the source
};

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Column(size_t pos) { return " at column " + std::to_string(pos + 1); }

std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// Printable ASCII is quoted, any other byte is shown in hex: '@' gives "'@'" and byte 0x80 gives
// "byte 0x80".
std::string DescribeByte(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return Quote(std::string_view(&c, 1));
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 15];
}

// ".AND." and friends; `s` starts at the dot. Returns the token length, or 0.
size_t MatchDotWord(std::string_view s, Tok* kind) {
  static const struct {
    const char* word;
    Tok kind;
  } kWords[] = {{".AND.", Tok::kAnd}, {".OR.", Tok::kOr},   {".NOT.", Tok::kNot},
                {".T.", Tok::kTrue},  {".F.", Tok::kFalse}, {".Y.", Tok::kTrue},
                {".N.", Tok::kFalse}};
  for (const auto& w : kWords) {
    size_t n = std::strlen(w.word);
    if (s.size() < n) continue;
    bool same = true;
    for (size_t k = 0; k < n && same; ++k) same = UpperChar(s[k]) == w.word[k];
    if (same) {
      *kind = w.kind;
      return n;
    }
  }
  return 0;
}

// Tokens hold views into `s`, so `s` must outlive them; Compile passes the Expr's own text_.
bool Tokenize(std::string_view s, std::vector<Token>* out, std::string* error) {
  size_t i = 0;
  auto emit = [&](Tok kind, size_t len) {
    out->push_back({kind, s.substr(i, len), i});
    i += len;
  };
  while (i < s.size()) {
    char c = s[i];
    char n = i + 1 < s.size() ? s[i + 1] : '\0';
    // CR and LF count as blanks, so an expression may span lines.
    if (IsBlank(c)) {
      ++i;
    } else if (IsAlpha(c)) {
      size_t j = i + 1;
      while (j < s.size() && (IsAlpha(s[j]) || IsDigit(s[j]))) ++j;
      emit(Tok::kIdent, j - i);
    } else if (IsDigit(c) || (c == '.' && IsDigit(n))) {
      size_t j = i;
      while (j < s.size() && IsDigit(s[j])) ++j;
      // The point belongs to the number only when digits follow, so that
      // "1.AND.x" reads as 1 .AND. x.
      if (j + 1 < s.size() && s[j] == '.' && IsDigit(s[j + 1])) {
        ++j;
        while (j < s.size() && IsDigit(s[j])) ++j;
      }
      emit(Tok::kNumber, j - i);
    } else if (c == '"' || c == '\'') {
      // There are no escapes: a string ends at the next quote of the same kind, so a text holding
      // ' must be written in double quotes.
      size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos) {
        *error = "unterminated string" + Column(i);
        return false;
      }
      out->push_back({Tok::kString, s.substr(i + 1, close - i - 1), i});
      i = close + 1;
    } else if (c == '.') {
      Tok kind;
      size_t len = MatchDotWord(s.substr(i), &kind);
      if (len == 0) {
        *error = "unexpected '.'" + Column(i);
        return false;
      }
      emit(kind, len);
    } else if (c == '-' && n == '>') {
      *error = "alias '->' is not allowed" + Column(i);
      return false;
    } else if (c == ':' && n == '=') {
      *error = "assignment ':=' is not allowed" + Column(i);
      return false;
    } else if (c == '&') {
      *error = "macro '&' is not allowed" + Column(i);
      return false;
    } else if (c == '{') {
      *error = "code block '{' is not allowed" + Column(i);
      return false;
    } else if (c == '=' && n == '=') {
      emit(Tok::kExactEq, 2);
    } else if ((c == '!' && n == '=') || (c == '<' && n == '>')) {
      emit(Tok::kNe, 2);
    } else if (c == '<' && n == '=') {
      emit(Tok::kLe, 2);
    } else if (c == '>' && n == '=') {
      emit(Tok::kGe, 2);
    } else {
      Tok kind;
      switch (c) {
        case '(': kind = Tok::kLParen; break;
        case ')': kind = Tok::kRParen; break;
        case ',': kind = Tok::kComma; break;
        case '+': kind = Tok::kPlus; break;
        case '-': kind = Tok::kMinus; break;
        case '=': kind = Tok::kEq; break;
        case '#': kind = Tok::kNe; break;
        case '<': kind = Tok::kLt; break;
        case '>': kind = Tok::kGt; break;
        case '!': kind = Tok::kNot; break;
        case '$': kind = Tok::kDollar; break;
        default:
          *error = "unexpected " + DescribeByte(c) + Column(i);
          return false;
      }
      emit(kind, 1);
    }
  }
  // A closing kEnd token with empty text at the end; Take never moves past it, so the parser can
  // Peek at the end any number of times.
  out->push_back({Tok::kEnd, s.substr(s.size()), s.size()});
  return true;
}

// ---------------------------------------------------------------------------
// Run-time helpers

// Argument error of the base runtime; the handler may default it to nil.
Value ArgError(int sub_code, std::string_view operation) {
  Error e;
  e.gen_code = kEgArg;
  e.subsystem = "BASE";
  e.sub_code = sub_code;
  e.operation = std::string(operation);
  e.flags = kCanDefault | kCanSubstitute;
  RaiseError(e);
  return Value();
}

// A memo is turned into a character value, so concatenations and case results are kCharacter.
Value AsCharacter(Value v) {
  if (v.type() == ValueType::kMemo) return Value::Character(std::move(v.MutableString()));
  return v;
}

// Fractional days are truncated toward zero: day 2451545 plus 1.9 gives 2451546. The empty date
// stays empty, and a result outside 0001-01-01..9999-12-31 gives the empty date.
int32_t ShiftDate(int32_t day, double days) {
  static const int32_t kFirst = DateFromYmd(1, 1, 1);
  static const int32_t kLast = DateFromYmd(9999, 12, 31);
  if (day == kEmptyDate) return kEmptyDate;
  double r = day + std::trunc(days);
  return r >= kFirst && r <= kLast ? static_cast<int32_t>(r) : kEmptyDate;
}

Value Plus(Value l, const Value& r) {
  if (l.IsString() && r.IsString()) {
    Value s = AsCharacter(std::move(l));
    s.MutableString().append(r.AsString());
    return s;
  }
  if (l.IsNumeric() && r.IsNumeric())
    return Value::Numeric(l.AsNumber() + r.AsNumber(), -1, std::max(l.decimals(), r.decimals()));
  if (l.IsDate() && r.IsNumeric()) return Value::Date(ShiftDate(l.AsDate(), r.AsNumber()));
  if (l.IsNumeric() && r.IsDate()) return Value::Date(ShiftDate(r.AsDate(), l.AsNumber()));
  return ArgError(1081, "+");
}

Value Minus(const Value& l, const Value& r) {
  if (l.IsNumeric() && r.IsNumeric())
    return Value::Numeric(l.AsNumber() - r.AsNumber(), -1, std::max(l.decimals(), r.decimals()));
  if (l.IsDate() && r.IsNumeric()) return Value::Date(ShiftDate(l.AsDate(), -r.AsNumber()));
  // Two dates subtract to a day count with no decimals.
  if (l.IsDate() && r.IsDate())
    return Value::Numeric(static_cast<double>(l.AsDate()) - r.AsDate(), -1, 0);
  return ArgError(1082, "-");
}

// Three-way string comparison where the left string equals every prefix of
// itself (so anything equals ""); a shorter left string is smaller.
int CompareStrings(std::string_view l, std::string_view r) {
  size_t n = std::min(l.size(), r.size());
  int c = n ? std::memcmp(l.data(), r.data(), n) : 0;
  if (c != 0) return c;
  return l.size() >= r.size() ? 0 : -1;
}

int CompareNumbers(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

int CmpSubCode(Cmp c) {
  switch (c) {
    case Cmp::kExactEq: return 1070;
    case Cmp::kEq: return 1071;
    case Cmp::kNe: return 1072;
    case Cmp::kLt: return 1073;
    case Cmp::kLe: return 1074;
    case Cmp::kGt: return 1075;
    case Cmp::kGe: return 1076;
  }
  return 1071;
}

bool CmpHolds(Cmp op, int c) {
  switch (op) {
    case Cmp::kEq:
    case Cmp::kExactEq: return c == 0;
    case Cmp::kNe: return c != 0;
    case Cmp::kLt: return c < 0;
    case Cmp::kLe: return c <= 0;
    case Cmp::kGt: return c > 0;
    case Cmp::kGe: return c >= 0;
  }
  return false;
}

// Strings are handled before this point; other types must match exactly and are then compared
// through AsNumber.
bool IsScalarOfType(const Value& v, ValueType t) {
  return v.type() == t && (t == ValueType::kNumeric || t == ValueType::kDate ||
                           t == ValueType::kLogical || t == ValueType::kNil);
}

// A width or decimals argument as an int; false when it is no number.
bool CountArg(const Value& v, int* out) {
  if (!v.IsNumeric()) return false;
  double d = v.AsNumber();
  // NaN becomes 0, and the value is clamped to ±1e6 before the cast, so the cast stays in int
  // range.
  if (std::isnan(d)) d = 0;
  *out = static_cast<int>(std::trunc(std::clamp(d, -1e6, 1e6)));
  return true;
}

constexpr int kMaxStrWidth = 1024;
constexpr int kMaxNesting = 200;
constexpr size_t kMaxText = 4096;

// Looked up by upper-case name; the argument counts are checked at parse time, so Eval can index
// kids_ without checks.
constexpr ExprNode::FunctionInfo kFunctions[] = {
    {"STRZERO", Op::kStrZero, 2, 3, 1099}, {"STR", Op::kStr, 1, 3, 1099},
    {"UPPER", Op::kUpper, 1, 1, 1102},     {"UPPERYU", Op::kUpperYu, 1, 1, 1102},
    {"DTOS", Op::kDtos, 1, 1, 1120},       {"DELETED", Op::kDeleted, 0, 0, 0},
};

}  // namespace

Value ExprNode::Eval(ExprContext& ctx) const {
  switch (op_) {
    case Op::kLiteral: return literal_;
    case Op::kField: return ctx.FieldValue(field_);
    case Op::kAddChain: return EvalAddChain(ctx);
    case Op::kNeg: {
      Value v = kids_[0]->Eval(ctx);
      if (!v.IsNumeric()) return ArgError(1080, "-");
      return Value::Numeric(-v.AsNumber(), -1, v.decimals());
    }
    case Op::kNot: {
      Value v = kids_[0]->Eval(ctx);
      if (!v.IsLogical()) return ArgError(1077, ".NOT.");
      return Value::Logical(!v.AsLogical());
    }
    case Op::kAnd:
    case Op::kOr: return EvalLogic(ctx);
    case Op::kCompare: return EvalCompare(ctx);
    case Op::kContains: {
      Value l = kids_[0]->Eval(ctx);
      Value r = kids_[1]->Eval(ctx);
      if (!l.IsString() || !r.IsString()) return ArgError(1109, "$");
      const std::string& needle = l.AsString();
      // The left operand is searched for in the right one; an empty left operand gives .F.
      return Value::Logical(!needle.empty() && r.AsString().find(needle) != std::string::npos);
    }
    case Op::kStr:
    case Op::kStrZero: return EvalStr(ctx);
    case Op::kUpper:
    case Op::kUpperYu: return EvalCase(ctx);
    case Op::kDtos: {
      Value v = kids_[0]->Eval(ctx);
      if (!v.IsDate()) return ArgError(func_->sub_code, func_->name);
      return Value::Character(Dtos(v.AsDate()));
    }
    case Op::kDeleted: return Value::Logical(ctx.Deleted());
  }
  return Value();
}

Value ExprNode::EvalAddChain(ExprContext& ctx) const {
  // Operands are taken left to right: x + y - z is (x + y) - z.
  Value acc = kids_[0]->Eval(ctx);
  for (size_t k = 1; k < kids_.size(); ++k) {
    Value r = kids_[k]->Eval(ctx);
    // Keys are long concatenations: append in place, without moving `acc`.
    if (!minus_[k] && acc.type() == ValueType::kCharacter && r.IsString())
      acc.MutableString().append(r.AsString());
    else
      acc = minus_[k] ? Minus(acc, r) : Plus(std::move(acc), r);
  }
  return acc;
}

// Only the operands reached are type-checked: .F. .AND. 5 gives .F. without an error.
Value ExprNode::EvalLogic(ExprContext& ctx) const {
  const bool is_and = op_ == Op::kAnd;
  for (const auto& kid : kids_) {
    Value v = kid->Eval(ctx);
    if (!v.IsLogical()) return ArgError(is_and ? 1078 : 1079, is_and ? ".AND." : ".OR.");
    // Stop at the first operand that decides the result.
    if (v.AsLogical() != is_and) return v;
  }
  return Value::Logical(is_and);
}

Value ExprNode::EvalCompare(ExprContext& ctx) const {
  Value l = kids_[0]->Eval(ctx);
  Value r = kids_[1]->Eval(ctx);
  int c;
  if (l.IsString() && r.IsString()) {
    // "==" compares strings whole; "=" and the other operators use CompareStrings' prefix rule.
    if (cmp_ == Cmp::kExactEq) return Value::Logical(l.AsString() == r.AsString());
    c = CompareStrings(l.AsString(), r.AsString());
  } else if (IsScalarOfType(l, r.type())) {
    c = CompareNumbers(l.AsNumber(), r.AsNumber());
  } else {
    return ArgError(CmpSubCode(cmp_), op_text_);
  }
  return Value::Logical(CmpHolds(cmp_, c));
}

// str(n[, len[, dec]]) and strzero(n, len[, dec]).
Value ExprNode::EvalStr(ExprContext& ctx) const {
  Value n = kids_[0]->Eval(ctx);
  if (!n.IsNumeric()) return ArgError(func_->sub_code, func_->name);
  // Without a length argument the width is the number's own, or that of a fresh numeric value when
  // it has none.
  int width = n.width() > 0 ? n.width() : Value::Numeric(n.AsNumber(), -1, n.decimals()).width();
  int decimals = n.decimals();
  if (kids_.size() > 1) {
    if (!CountArg(kids_[1]->Eval(ctx), &width) || width < 1 || width > kMaxStrWidth)
      return ArgError(func_->sub_code, func_->name);
    // A length argument alone drops the decimals to 0; a third argument sets them again, clamped
    // to 0..1024.
    decimals = 0;
  }
  if (kids_.size() > 2) {
    if (!CountArg(kids_[2]->Eval(ctx), &decimals)) return ArgError(func_->sub_code, func_->name);
    decimals = std::clamp(decimals, 0, kMaxStrWidth);
  }
  std::string s = FormatNumber(n.AsNumber(), width, decimals);
  if (op_ == Op::kStrZero) {
    // Blanks become zeros and a minus sign moves to the front: a text "  -5" becomes "-005".
    size_t sign = s.find('-');
    std::replace(s.begin(), s.end(), ' ', '0');
    if (sign != std::string::npos) {
      s[sign] = '0';
      s[0] = '-';
    }
  }
  return Value::Character(std::move(s));
}

// upper(s) and upperyu(s), changing the argument's own bytes.
Value ExprNode::EvalCase(ExprContext& ctx) const {
  Value v = kids_[0]->Eval(ctx);
  if (!v.IsString()) return ArgError(func_->sub_code, func_->name);
  // A memo is converted first, so the result is always kCharacter.
  if (v.type() == ValueType::kMemo) v = Value::Character(std::move(v.MutableString()));
  if (op_ == Op::kUpper)
    UpperInPlace(&v.MutableString());
  else
    UpperYuInPlace(&v.MutableString());
  return v;
}

// ---------------------------------------------------------------------------
// Parser: recursive descent, one function per precedence level.
//
//   or      := and { .OR. and }
//   and     := not { .AND. not }
//   not     := ( ! | .NOT. ) not | compare
//   compare := add { cmp-op add }
//   add     := unary { ( + | - ) unary }
//   unary   := - unary | primary
//   primary := number | string | logical | field | name ( [or {, or}] ) | ( or )

namespace {

using NodePtr = std::unique_ptr<ExprNode>;

// Uses next_ as the index of the next token and nesting_ as the recursion count; error_ keeps the
// first failure.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, const ExprScope& scope)
      : tokens_(tokens), scope_(scope) {}

  NodePtr Parse(std::string* error) {
    NodePtr root = ParseOr();
    // Tokens left after a complete expression, as in "a b", are an error at the first of them.
    if (root && Peek().kind != Tok::kEnd) root = Fail(Unexpected(Peek()));
    if (!root) *error = error_;
    return root;
  }

 private:
  const Token& Peek() const { return tokens_[next_]; }
  const Token& Take() { return tokens_[next_ < tokens_.size() - 1 ? next_++ : next_]; }

  // Only the first message is kept, since later failures are side effects of it; returns null so
  // callers stop.
  NodePtr Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return nullptr;
  }

  static std::string Unexpected(const Token& t) {
    if (t.kind == Tok::kEnd) return "unexpected end of expression";
    if (t.kind == Tok::kString) return "unexpected string" + Column(t.pos);
    return "unexpected " + Quote(t.text) + Column(t.pos);
  }

  // Counts one level of nesting; false (with the error set) past the limit.
  bool Enter() {
    if (++nesting_ <= kMaxNesting) return true;
    Fail("expression nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return false;
  }
  void Leave() { --nesting_; }

  NodePtr Make(Op op, std::vector<NodePtr> kids) {
    auto node = std::make_unique<ExprNode>(op);
    int h = 0;
    for (const auto& k : kids) h = std::max(h, k->height_);
    node->height_ = h + 1;
    node->kids_ = std::move(kids);
    if (node->height_ > kMaxNesting)
      return Fail("expression nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return node;
  }

  // A single operand is returned as it is; repeated operators become one node with many kids.
  NodePtr ParseChain(Op op, Tok joiner, NodePtr (Parser::*operand)()) {
    NodePtr first = (this->*operand)();
    if (!first || Peek().kind != joiner) return first;
    std::vector<NodePtr> kids;
    kids.push_back(std::move(first));
    while (Peek().kind == joiner) {
      Take();
      NodePtr next = (this->*operand)();
      if (!next) return nullptr;
      kids.push_back(std::move(next));
    }
    return Make(op, std::move(kids));
  }

  NodePtr ParseOr() { return ParseChain(Op::kOr, Tok::kOr, &Parser::ParseAnd); }
  NodePtr ParseAnd() { return ParseChain(Op::kAnd, Tok::kAnd, &Parser::ParseNot); }

  NodePtr ParseNot() {
    if (Peek().kind != Tok::kNot) return ParseCompare();
    Take();
    if (!Enter()) return nullptr;
    NodePtr operand = ParseNot();
    Leave();
    if (!operand) return nullptr;
    std::vector<NodePtr> kids;
    kids.push_back(std::move(operand));
    return Make(Op::kNot, std::move(kids));
  }

  static bool ComparisonOf(Tok t, Cmp* cmp) {
    switch (t) {
      case Tok::kEq: *cmp = Cmp::kEq; return true;
      case Tok::kExactEq: *cmp = Cmp::kExactEq; return true;
      case Tok::kNe: *cmp = Cmp::kNe; return true;
      case Tok::kLt: *cmp = Cmp::kLt; return true;
      case Tok::kLe: *cmp = Cmp::kLe; return true;
      case Tok::kGt: *cmp = Cmp::kGt; return true;
      case Tok::kGe: *cmp = Cmp::kGe; return true;
      default: return false;
    }
  }

  // Left-associative: a = b = c compares (a = b) with c, and $ shares this level.
  NodePtr ParseCompare() {
    NodePtr left = ParseAdd();
    Cmp cmp = Cmp::kEq;
    while (left && (ComparisonOf(Peek().kind, &cmp) || Peek().kind == Tok::kDollar)) {
      const Token& op = Take();
      NodePtr right = ParseAdd();
      if (!right) return nullptr;
      std::vector<NodePtr> kids;
      kids.push_back(std::move(left));
      kids.push_back(std::move(right));
      left = Make(op.kind == Tok::kDollar ? Op::kContains : Op::kCompare, std::move(kids));
      if (left) {
        left->cmp_ = cmp;
        left->op_text_ = std::string(op.text);
      }
    }
    return left;
  }

  NodePtr ParseAdd() {
    NodePtr first = ParseUnary();
    if (!first || (Peek().kind != Tok::kPlus && Peek().kind != Tok::kMinus)) return first;
    std::vector<NodePtr> kids;
    std::vector<bool> minus{false};
    kids.push_back(std::move(first));
    while (Peek().kind == Tok::kPlus || Peek().kind == Tok::kMinus) {
      minus.push_back(Take().kind == Tok::kMinus);
      NodePtr next = ParseUnary();
      if (!next) return nullptr;
      kids.push_back(std::move(next));
    }
    NodePtr chain = Make(Op::kAddChain, std::move(kids));
    if (chain) chain->minus_ = std::move(minus);
    return chain;
  }

  // Unary minus binds tighter than + and -, and "- -1" nests two kNeg nodes.
  NodePtr ParseUnary() {
    if (Peek().kind != Tok::kMinus) return ParsePrimary();
    Take();
    if (!Enter()) return nullptr;
    NodePtr operand = ParseUnary();
    Leave();
    if (!operand) return nullptr;
    std::vector<NodePtr> kids;
    kids.push_back(std::move(operand));
    return Make(Op::kNeg, std::move(kids));
  }

  NodePtr Literal(Value v) {
    auto node = std::make_unique<ExprNode>(Op::kLiteral);
    node->literal_ = std::move(v);
    return node;
  }

  NodePtr ParsePrimary() {
    const Token& t = Take();
    switch (t.kind) {
      case Tok::kNumber: {
        size_t point = t.text.find('.');
        // The decimals are the digits written after the point: "1.50" has 2.
        int decimals = point == std::string_view::npos ? 0 : static_cast<int>(t.text.size() - point - 1);
        return Literal(Value::Numeric(ParseNumber(t.text), -1, decimals));
      }
      case Tok::kString: return Literal(Value::Character(std::string(t.text)));
      case Tok::kTrue: return Literal(Value::Logical(true));
      case Tok::kFalse: return Literal(Value::Logical(false));
      case Tok::kLParen: {
        if (!Enter()) return nullptr;
        NodePtr inner = ParseOr();
        Leave();
        if (!inner) return nullptr;
        if (Peek().kind != Tok::kRParen) return Fail("missing ')' for '('" + Column(t.pos));
        Take();
        return inner;
      }
      case Tok::kIdent:
        // A name followed by '(' is a call; otherwise it is a field, so a function name without
        // parentheses is looked up as a field.
        if (Peek().kind == Tok::kLParen) return ParseCall(t);
        return ParseField(t);
      default: return Fail(Unexpected(t));
    }
  }

  NodePtr ParseField(const Token& name) {
    int field = scope_.FindField(Upper(name.text));
    if (field < 0) return Fail("unknown field " + Quote(name.text) + Column(name.pos));
    auto node = std::make_unique<ExprNode>(Op::kField);
    node->field_ = field;
    return node;
  }

  NodePtr ParseCall(const Token& name) {
    std::string upper = Upper(name.text);
    const FunctionInfo* info = nullptr;
    for (const auto& f : kFunctions)
      if (upper == f.name) info = &f;
    if (!info) return Fail("unknown function " + Quote(name.text) + Column(name.pos));
    Take();  // (
    if (!Enter()) return nullptr;
    std::vector<NodePtr> args;
    // An empty argument list is allowed, as DELETED() needs.
    if (Peek().kind != Tok::kRParen) {
      while (true) {
        NodePtr arg = ParseOr();
        if (!arg) return nullptr;
        args.push_back(std::move(arg));
        if (Peek().kind != Tok::kComma) break;
        Take();
      }
    }
    Leave();
    if (Peek().kind != Tok::kRParen) return Fail("missing ')' after the arguments of " + Quote(name.text));
    Take();
    int count = static_cast<int>(args.size());
    // Example: "STR()" fails with "STR takes 1 to 3 argument(s), not 0".
    if (count < info->min_args || count > info->max_args) {
      std::string expected = std::to_string(info->min_args);
      if (info->max_args != info->min_args) expected += " to " + std::to_string(info->max_args);
      return Fail(std::string(info->name) + " takes " + expected + " argument(s), not " +
                  std::to_string(count) + Column(name.pos));
    }
    NodePtr node = Make(info->op, std::move(args));
    if (node) node->func_ = info;
    return node;
  }

  const std::vector<Token>& tokens_;
  const ExprScope& scope_;
  size_t next_ = 0;
  int nesting_ = 0;
  std::string error_;
};

}  // namespace

Expr::~Expr() = default;

std::unique_ptr<Expr> Expr::Compile(std::string_view text, const ExprScope& scope,
                                    std::string* error) {
  std::string ignored;
  // A null error pointer is allowed; messages then go to a local string.
  if (!error) error = &ignored;
  if (text.size() > kMaxText) {
    *error = "expression longer than " + std::to_string(kMaxText) + " bytes";
    return nullptr;
  }
  std::unique_ptr<Expr> expr(new Expr());
  // The tree's string literals are copies, but the tokens point into this copy.
  expr->text_ = std::string(text);
  std::vector<Token> tokens;
  if (!Tokenize(expr->text_, &tokens, error)) return nullptr;
  // Only the closing kEnd token means blank input.
  if (tokens.size() == 1) {
    *error = "empty expression";
    return nullptr;
  }
  expr->root_ = Parser(tokens, scope).Parse(error);
  if (!expr->root_) return nullptr;
  // Set only when the whole text is a single field token.
  if (tokens.size() == 2 && expr->root_->op_ == Op::kField) expr->single_field_ = expr->root_->field_;
  return expr;
}

Value Expr::Eval(ExprContext& ctx) const { return root_->Eval(ctx); }

// Example: "CODE + UPPER(NAME) + STRZERO(NUM, 5)" gives kField, kUpper and kStrZero with width 5.
// Any subtraction or other form returns false, and pieces may then hold the pieces matched before
// it.
bool Expr::KeyPlan(std::vector<KeyPiece>* pieces) const {
  pieces->clear();
  std::vector<const ExprNode*> parts;
  if (root_->op_ == Op::kAddChain) {
    for (size_t k = 0; k < root_->kids_.size(); ++k) {
      if (root_->minus_[k]) return false;
      parts.push_back(root_->kids_[k].get());
    }
  } else {
    parts.push_back(root_.get());
  }
  for (const ExprNode* n : parts) {
    const ExprNode* arg = n->kids_.empty() ? nullptr : n->kids_[0].get();
    bool field_arg = arg && arg->op_ == Op::kField;
    if (n->op_ == Op::kField) {
      pieces->push_back({KeyPiece::kField, n->field_});
    } else if ((n->op_ == Op::kUpper || n->op_ == Op::kUpperYu) && field_arg) {
      pieces->push_back({n->op_ == Op::kUpper ? KeyPiece::kUpper : KeyPiece::kUpperYu, arg->field_});
    } else if (n->op_ == Op::kStrZero && field_arg && n->kids_.size() == 2 &&
               n->kids_[1]->op_ == Op::kLiteral && n->kids_[1]->literal_.IsNumeric()) {
      double w = n->kids_[1]->literal_.AsNumber();
      // The width must be a whole number in 1..kMaxStrWidth, the range EvalStr accepts.
      if (w < 1 || w > kMaxStrWidth || w != static_cast<int>(w)) return false;
      pieces->push_back({KeyPiece::kStrZero, arg->field_, static_cast<int>(w)});
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace tornel::runtime
