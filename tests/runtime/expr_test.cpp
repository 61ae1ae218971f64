/*
 * Tests the expression compiler and evaluator against FakeRecord, which is both the scope
 * Expr::Compile looks field names up in and the context Eval reads field values and the deleted
 * flag from. A compiled expression can be evaluated many times, so changes to the record between
 * calls show in its results. Errors raised during Eval go to the ScopedErrorHandler in place:
 * ErrorLog answers kDefault, which yields nil, while a kAbort answer makes Eval throw FatalError.
 * A text that does not compile gives a null pointer and an error message naming the offending
 * token or limit.
 */
#include "runtime/expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/date.h"
#include "runtime/error.h"

namespace tornel::runtime {
namespace {

// One record of a table with a field of every type the compiler meets.
class FakeRecord : public ExprScope, public ExprContext {
 public:
  // The order of Add fixes the field indexes: SKUPSTAN is 0, BROJ 1 and NAPOMENA 19, as
  // SingleField expects. Numeric values take value, width and decimals, which str shows: IZNOS
  // prints as 1234.500 in 15 characters.
  FakeRecord() {
    Add("SKUPSTAN", Value::Character("001"));
    Add("BROJ", Value::Numeric(7, 3, 0));
    Add("SLOVO", Value::Character("b"));
    Add("PVID", Value::Character("00"));
    Add("GODINA", Value::Character("2024"));
    Add("MESEC", Value::Character("03"));
    Add("STANBROJ", Value::Numeric(12, 3, 0));
    Add("STANSLOVO", Value::Character("a"));
    Add("STANPVID", Value::Character("01"));
    Add("UGOVBROJ", Value::Character("    15"));
    Add("UGOVOZNAKA", Value::Character("ab "));
    Add("PNB", Value::Character("15-ab-12a-2024-03"));
    Add("VLASNIK", Value::Character("\xD0or\xF0\x65vi\xE6 \x8A\x65\x9A" "a"));  // Đorđević Šeša
    Add("NAZIV", Value::Character("Zgrada abc"));
    Add("IZNOS", Value::Numeric(1234.5, 15, 3));
    Add("NEG", Value::Numeric(-5.25, 10, 2));
    Add("DATUM", Value::Date(DateFromYmd(2024, 3, 15)));
    Add("PRAZAN", Value::Date(kEmptyDate));
    Add("AKTIVAN", Value::Logical(true));
    Add("NAPOMENA", Value::Memo("memo"));
  }

  // Names are stored upper-case and matched exactly, so "skupstan" finds index 0 only because the
  // compiler passes the name upper-cased; -1 means no such field.
  int FindField(std::string_view upper_name) const override {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == upper_name) return static_cast<int>(i);
    return -1;
  }
  // at() throws std::out_of_range for an index outside the fields.
  Value FieldValue(int field) override { return values_.at(field); }
  bool Deleted() override { return deleted_; }

  // Public, so tests can flip it between two evaluations of one expression.
  bool deleted_ = false;

 private:
  void Add(std::string name, Value v) {
    names_.push_back(std::move(name));
    values_.push_back(std::move(v));
  }
  std::vector<std::string> names_;
  std::vector<Value> values_;
};

// The type letter comes first, so a numeric 7 never equals a character "7"; numbers are compared
// through std::to_string, which keeps six decimals.
std::string Show(const Value& v) {
  std::string s(1, TypeLetter(v.type()));
  if (v.IsString()) return s + " '" + v.AsString() + "'";
  if (v.IsNil()) return s;
  return s + " " + std::to_string(v.AsNumber());
}

// Every error that reaches the handler, answered with kDefault.
struct ErrorLog {
  std::vector<Error> errors;
  // The handler is in place for the ErrorLog's lifetime and records a copy of each error.
  ScopedErrorHandler handler{[this](Error& e) {
    errors.push_back(e);
    return ErrorAction::kDefault;
  }};
};

class ExprTest : public testing::Test {
 protected:
  // Reports a failed compile with its message but still returns the null pointer, so callers
  // ASSERT on it.
  std::unique_ptr<Expr> Compile(std::string_view text) {
    std::string error;
    auto e = Expr::Compile(text, record_, &error);
    EXPECT_TRUE(e) << text << ": " << error;
    return e;
  }

  FakeRecord record_;
};

// Field and function names match in any case, strzero pads to the given width with zeros, and
// upperyu also drops the marks from letters, as the VLASNIK case shows.
TEST_F(ExprTest, KeyExpressions) {
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"SkupStan+strzero(Broj,3)+upper(Slovo)+PVID", "001007B00"},
      {"Godina+Mesec+SkupStan+strzero(StanBroj,3)+upper(StanSlovo)+StanPVID+UgovBroj+"
       "upper(UgovOznaka)",
       "202403001012A01    15AB "},
      {"upper(PNB)", "15-AB-12A-2024-03"},
      {"strzero(Broj,15)", "000000000000007"},
      {"upperyu(Vlasnik)", "DORDEVIC SESA"},
      {"strzero(Broj,3)+Slovo", "007b"},
      {"SKUPSTAN + DTOS(DATUM)", "00120240315"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Compile(c.text);
    ASSERT_TRUE(e);
    EXPECT_EQ(Show(e->Eval(record_)), Show(Value::Character(c.want)));
  }
}

// deleted() is read at each Eval, so one compiled expression answers differently as deleted_
// changes.
TEST_F(ExprTest, ForConditionsSeeTheDeletedFlag) {
  struct Case {
    const char* text;
    bool when_live, when_deleted;
  } cases[] = {
      {"!deleted()", true, false},
      {".NOT. DELETED() .AND. 'AB' $ upper(Naziv)", true, false},
      {".not. deleted() .and. 'XY' $ upper(Naziv)", false, false},
      {"deleted() .OR. Broj = 7", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Compile(c.text);
    ASSERT_TRUE(e);
    record_.deleted_ = false;
    EXPECT_EQ(Show(e->Eval(record_)), Show(Value::Logical(c.when_live)));
    record_.deleted_ = true;
    EXPECT_EQ(Show(e->Eval(record_)), Show(Value::Logical(c.when_deleted)));
  }
}

// Date arithmetic drops fractions, so 15 March minus 1.9 is 14 March; an empty date stays empty,
// and a sum past the last valid day gives an empty date. Operators need no spaces around them, as
// "1=1.AND..T." shows.
TEST_F(ExprTest, OperatorsAndPrecedence) {
  const Value kT = Value::Logical(true), kF = Value::Logical(false);
  struct Case {
    const char* text;
    Value want;
  } cases[] = {
      // String '=' is a prefix test; '==' is exact; '!=' '<>' '#' negate '='.
      {"'ABC' = 'AB'", kT},
      {"'AB' = 'ABC'", kF},
      {"'AB' = ''", kT},
      {"'' = 'AB'", kF},
      {"'ABC' == 'AB'", kF},
      {"'AB' == 'AB'", kT},
      {"'ABC' != 'AB'", kF},
      {"'AB' <> 'ABC'", kT},
      {"'AB' # 'ABC'", kT},
      {"'ABC' < 'ABD'", kT},
      {"'AB' < 'ABC'", kT},
      {"'ABC' > 'AB'", kF},
      {"'ABC' >= 'AB'", kT},
      {"'B' > 'A'", kT},
      {"'\x8A' > 'z'", kT},  // bytes compare unsigned
      {"Napomena = 'me'", kT},
      // Numbers, dates and logicals by value.
      {"1 < 2", kT},
      {"2 <= 2", kT},
      {"3 > 2.5", kT},
      {"Iznos = 1234.5", kT},
      {"Iznos == 1234.50", kT},
      {"Broj >= 8", kF},
      {"Datum > Prazan", kT},
      {"Datum - 1 < Datum", kT},
      {".F. < .T.", kT},
      {".t. = .Y.", kT},
      {".n. == .F.", kT},
      // $: left occurs in right; an empty left never does.
      {"'ab' $ 'xaby'", kT},
      {"'' $ 'abc'", kF},
      {"'z' $ 'abc'", kF},
      {"'AB' $ Napomena", kF},
      // .OR. < .AND. < .NOT. < comparison < + - < unary minus.
      {".T. .OR. .F. .AND. .F.", kT},
      {"!.T. .OR. .T.", kT},
      {"!1 = 2", kT},
      {".NOT. .T. .AND. .F.", kF},
      {"1 + 2 = 3 .AND. 'a' + 'b' == 'ab'", kT},
      {"1=1.AND..T.", kT},
      {"1 - 2 - 3", Value::Numeric(-4)},
      {"1 - (2 - 3)", Value::Numeric(2)},
      {"-2 + 3", Value::Numeric(1)},
      {"- -2", Value::Numeric(2)},
      {".5 + 1", Value::Numeric(1.5)},
      {"Broj + 1", Value::Numeric(8)},
      {"Iznos - Neg", Value::Numeric(1239.75)},
      // + and - on strings and dates.
      {"'a' + Napomena + 'b'", Value::Character("amemob")},
      {"Napomena + ''", Value::Character("memo")},
      {"Datum + 17", Value::Date(DateFromYmd(2024, 4, 1))},
      {"17 + Datum", Value::Date(DateFromYmd(2024, 4, 1))},
      {"Datum - 15", Value::Date(DateFromYmd(2024, 2, 29))},
      {"Datum - 1.9", Value::Date(DateFromYmd(2024, 3, 14))},
      {"Datum - Datum", Value::Numeric(0)},
      {"Datum - (Datum - 366)", Value::Numeric(366)},
      {"Prazan + 1", Value::Date(kEmptyDate)},
      {"Datum + 99999999", Value::Date(kEmptyDate)},
      {"Aktivan", kT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Compile(c.text);
    ASSERT_TRUE(e);
    EXPECT_EQ(Show(e->Eval(record_)), Show(c.want));
  }
}

// Without a width, str uses the field's width and decimals; a given width rounds (1234.5 becomes
// 1235 in 8), and too small a width is filled with asterisks. A literal keeps as many decimals as
// it was written with, and a sum keeps the larger count, so 1.50 + 2 shows 3.50. strzero places
// the sign before the zeros.
TEST_F(ExprTest, StrStrzeroUpperDtos) {
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"str(Broj)", "  7"},
      {"str(Iznos)", "       1234.500"},
      {"str(Iznos, 8)", "    1235"},
      {"str(Iznos, 8, 1)", "  1234.5"},
      {"str(12345, 3)", "***"},
      {"str(-5, 4)", "  -5"},
      {"str(12.50)", "        12.50"},  // a literal's decimals are its digits after the point
      {"str(1.50 + 2)", "         3.50"},
      {"str(Iznos + 1)", "      1235.500"},
      {"str(7 - 10)", "        -3"},
      {"strzero(-5, 4)", "-005"},
      {"strzero(Neg, 8, 2)", "-0005.25"},
      {"strzero(1234, 3)", "***"},
      {"strzero(0, 3)", "000"},
      {"upper('a\x9A\xE8z')", "A\x8A\xC8Z"},
      {"upper(Napomena)", "MEMO"},
      {"upperyu('\xF0')", "D"},
      {"dtos(Datum)", "20240315"},
      {"dtos(Prazan)", "        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Compile(c.text);
    ASSERT_TRUE(e);
    EXPECT_EQ(Show(e->Eval(record_)), Show(Value::Character(c.want)));
  }
}

// Every mismatch raises one argument error from BASE, with a code for its operator or function,
// allowing default and substitute; with kDefault the result is nil. Bad widths, 0 or 100000, count
// as argument errors of STR.
TEST_F(ExprTest, TypeMismatchRaisesAnArgumentErrorAndDefaultsToNil) {
  struct Case {
    const char* text;
    int sub_code;
    const char* operation;
  } cases[] = {
      {"'a' + 1", 1081, "+"},
      {"Datum + Datum", 1081, "+"},
      {"Aktivan + 1", 1081, "+"},
      {"'a' - 'b'", 1082, "-"},
      {"1 - Datum", 1082, "-"},
      {"1 == 'a'", 1070, "=="},
      {"1 = 'a'", 1071, "="},
      {"1 != 'a'", 1072, "!="},
      {"Datum # 1", 1072, "#"},
      {"1 < 'a'", 1073, "<"},
      {"1 <= .T.", 1074, "<="},
      {"Datum > 1", 1075, ">"},
      {"'a' >= 1", 1076, ">="},
      {".NOT. 1", 1077, ".NOT."},
      {"1 .AND. .T.", 1078, ".AND."},
      {".F. .OR. 'x'", 1079, ".OR."},
      {"-'a'", 1080, "-"},
      {"1 $ 'a'", 1109, "$"},
      {"str('a')", 1099, "STR"},
      {"str(1, 0)", 1099, "STR"},
      {"str(1, 100000)", 1099, "STR"},
      {"strzero(Broj, 'x')", 1099, "STRZERO"},
      {"strzero(Broj, 3, .T.)", 1099, "STRZERO"},
      {"upper(1)", 1102, "UPPER"},
      {"upperyu(Datum)", 1102, "UPPERYU"},
      {"dtos('20240101')", 1120, "DTOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Compile(c.text);
    ASSERT_TRUE(e);
    // Made inside the loop, so each case starts with no errors and removes its handler at the end.
    ErrorLog log;
    EXPECT_TRUE(e->Eval(record_).IsNil());
    ASSERT_EQ(log.errors.size(), 1u);
    const Error& err = log.errors[0];
    EXPECT_EQ(err.gen_code, kEgArg);
    EXPECT_EQ(err.subsystem, "BASE");
    EXPECT_EQ(err.sub_code, c.sub_code);
    EXPECT_EQ(err.operation, c.operation);
    EXPECT_EQ(err.flags, unsigned{kCanDefault | kCanSubstitute});
  }
}

// The nil from the first error reaches the second +, which raises again, giving two errors. .AND.
// and .OR. stop once the left side decides, so the ill-typed right sides raise nothing.
TEST_F(ExprTest, DefaultedNilFlowsOnAndShortCircuitSkipsErrors) {
  ErrorLog log;
  // The defaulted nil meets the next operator, which raises again.
  EXPECT_TRUE(Compile("('a' + 1) + 1")->Eval(record_).IsNil());
  EXPECT_EQ(log.errors.size(), 2u);
  log.errors.clear();
  EXPECT_EQ(Show(Compile(".F. .AND. 1")->Eval(record_)), Show(Value::Logical(false)));
  EXPECT_EQ(Show(Compile(".T. .OR. 'x' .OR. 1")->Eval(record_)), Show(Value::Logical(true)));
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(ExprTest, AbortAnswerThrows) {
  // Aborting makes Eval throw FatalError instead of returning nil.
  ScopedErrorHandler handler([](Error&) { return ErrorAction::kAbort; });
  auto e = Compile("Broj + Slovo");
  ASSERT_TRUE(e);
  EXPECT_THROW(e->Eval(record_), FatalError);
}

// Nesting is capped at 200 levels: 200 parentheses compile and 201 fail, and 300 unary operators
// or 300 chained comparisons reach the same cap. A 10004-character text fails on its length
// instead.
TEST_F(ExprTest, CompileFailuresNameTheToken) {
  const std::string deep_ok = std::string(200, '(') + "Broj" + std::string(200, ')');
  const std::string too_deep = std::string(201, '(') + "Broj" + std::string(201, ')');
  std::string many_nots, many_minus, compare_chain = "Broj";
  for (int i = 0; i < 300; ++i) {
    many_nots += "!";
    many_minus += "-";
    compare_chain += "=Broj";
  }
  struct Case {
    std::string text;
    const char* in_message;
  } cases[] = {
      {"FERASE('x')", "FERASE"},
      {"a->b", "->"},
      {"x := 1", ":="},
      {"&macro", "&"},
      {"{|| 1}", "{"},
      {"unknownfield", "unknownfield"},
      {"Broj + nepostoji", "nepostoji"},
      {"(Broj", ")"},
      {"Broj)", "')'"},
      {"upper(Slovo", ")"},
      {"upper(Slovo,)", "')'"},
      {"", "empty"},
      {"   ", "empty"},
      {"'abc", "unterminated"},
      {"Broj +", "end"},
      {"1 2", "'2'"},
      {"Broj * 2", "'*'"},
      {"Broj / 2", "'/'"},
      {".AN. Aktivan", "'.'"},
      {"[abc]", "'['"},
      {"Slovo = \x8A", "0x8A"},
      {"upper()", "UPPER"},
      {"upper(Slovo, Slovo)", "UPPER"},
      {"strzero(1)", "STRZERO"},
      {"str(1, 2, 3, 4)", "STR"},
      {"deleted(1)", "DELETED"},
      {"Broj(1)", "Broj"},
      {too_deep, "nested"},
      {many_nots + "Aktivan", "nested"},
      {many_minus + "Broj", "nested"},
      {compare_chain, "nested"},
      {std::string(5000, '(') + "Broj" + std::string(5000, ')'), "longer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::string error;
    EXPECT_EQ(Expr::Compile(c.text, record_, &error), nullptr);
    EXPECT_NE(error.find(c.in_message), std::string::npos) << error;
  }
  EXPECT_TRUE(Compile(deep_ok));
}

// A chain of + does not count as nesting: 801 terms, well past the cap, compile and sum to 7 * 801
// = 5607.
TEST_F(ExprTest, LongChainsAreNotNesting) {
  std::string sum = "Broj";
  for (int i = 0; i < 800; ++i) sum += "+Broj";
  auto e = Compile(sum);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Eval(record_).AsNumber(), 7 * 801);
}

// single_field gives the field index only when the whole text, spaces aside, is a bare field name;
// parentheses, operators, calls and literals give -1. text() keeps the text exactly as written,
// spaces included.
TEST_F(ExprTest, SingleField) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"Broj", 1}, {"  skupstan  ", 0}, {"NAPOMENA", 19}, {"(Broj)", -1},
      {"Broj+0", -1}, {"upper(Slovo)", -1}, {"'Broj'", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Compile(c.text);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->single_field(), c.want);
    EXPECT_EQ(e->text(), c.text);
  }
}

}  // namespace
}  // namespace tornel::runtime
