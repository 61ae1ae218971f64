/*
 * Tests MaskedEdit, a field that edits a runtime Value through a picture, by replaying keystrokes
 * and checking the resulting text, value, cursor and selection. Play turns a key script into calls
 * on the edit. RunCases builds a fresh edit for each table row, sets the picture and then the
 * value, and compares the outcome. Separate tests cover the change callback, read-only mode, a
 * picture given after the value, the numeric templates used without a picture, and what Exit does
 * to the text when the field is left.
 */
#include "ui/masked_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/date.h"

namespace tornel::ui {
namespace {

using runtime::Value;

// Short builders keep the case tables readable; EmptyDate wraps the runtime's empty date, which
// the date cases expect for blank or impossible input.
Value N(double v) { return Value::Numeric(v); }
Value D(int y, int m, int d) { return Value::Date(runtime::DateFromYmd(y, m, d)); }
Value C(const char* s) { return Value::Character(s); }
Value L(bool b) { return Value::Logical(b); }
Value EmptyDate() { return Value::Date(runtime::kEmptyDate); }

// Plays `keys` on `e`: plain characters are typed; {ALL} selects the whole
// text, {SELn} selects n characters from the cursor, {HOME} {END} {LEFT}
// {RIGHT} move, {BS} {DEL} delete, {INS} toggles insert mode.
void Play(MaskedEdit& e, const std::string& keys) {
  // Characters outside braces are typed one by one; a brace starts a named key that runs up to the
  // next closing brace.
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k] != '{') {
      e.Char(keys[k]);
      continue;
    }
    size_t close = keys.find('}', k);
    std::string tok = keys.substr(k + 1, close - k - 1);
    // Setting k to the closing brace lets the loop's ++k resume just after it.
    k = close;
    // Tokens are compared whole, so {SEL3} keeps the cursor where it is and selects three
    // characters from it; an unknown name fails the test rather than being skipped.
    if (tok == "ALL") e.SelectAll();
    else if (tok.rfind("SEL", 0) == 0) e.Select(e.sel_start(), std::stoi(tok.substr(3)));
    else if (tok == "HOME") e.Home();
    else if (tok == "END") e.End();
    else if (tok == "LEFT") e.Left();
    else if (tok == "RIGHT") e.Right();
    else if (tok == "BS") e.Backspace();
    else if (tok == "DEL") e.Delete();
    else if (tok == "INS") e.ToggleInsert();
    else ADD_FAILURE() << "unknown key " << tok;
  }
}

// Rows are filled positionally. A cursor of -1 skips the cursor check, and selected defaults to 0,
// so every row also checks that nothing is left selected unless it says otherwise.
struct KeyCase {
  const char* what;
  Value initial;
  const char* keys;
  const char* text;   // expected text
  Value value;        // expected value
  int cursor = -1;    // expected cursor, -1: not checked
  int selected = 0;   // expected selection length
};

// Each row gets its own MaskedEdit, so no row can leak cursor, selection or insert mode into the
// next; the trace names the picture, the row and its key script.
void RunCases(const char* picture, const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(picture) + ": " + c.what + " [" + c.keys + "]");
    MaskedEdit e;
    // The picture is set before the value so the value is formatted under it;
    // PictureAssignedAfterTheValue covers the reverse order.
    e.SetPicture(picture);
    e.SetValue(c.initial);
    Play(e, c.keys);
    EXPECT_EQ(e.text(), c.text);
    // The value's type code is printed as a character to show which kind of value the edit
    // produced.
    EXPECT_EQ(e.value(), c.value) << "type " << static_cast<char>(e.type());
    if (c.cursor >= 0) {
      EXPECT_EQ(e.sel_start(), c.cursor);
    }
    EXPECT_EQ(e.sel_length(), c.selected);
  }
}

// A three-digit field: "{ALL}123{HOME}9" inserts 9 at the front, pushing the digits right, so the
// last one falls past the width and the text is "912".
TEST(MaskedEditKeysTest, IntegerCode999) {
  RunCases("999", {
      {"shown without leading blanks", N(0), "", "0", N(0), 0},
      {"selected text replaced", N(0), "{ALL}001", "001", N(1), 3},
      {"at most three digits", N(0), "{ALL}1234", "123", N(123), 3},
      {"unsigned field refuses minus", N(0), "{ALL}-5", "5", N(5), 1},
      {"plus ignored", N(0), "{ALL}+7", "7", N(7), 1},
      {"letter refused, selection kept", N(0), "{ALL}a", "0", N(0), 0, 1},
      {"insertion cuts to the width", N(0), "{ALL}123{HOME}9", "912", N(912), 1},
      {"backspace empties", N(0), "{END}{BS}", "", N(0), 0},
      {"delete closes the gap", N(0), "{ALL}12{LEFT}{DEL}", "1", N(1), 1},
  });
}

// Worked example: in "1,234.50", HOME and five RIGHTs put the cursor on the point at index 5, so
// DEL there changes nothing. In "123,456.78" the cursor lands at index 6, {SEL3} covers "6.7", and
// DEL leaves "123,45.8" with the point kept.
TEST(MaskedEditKeysTest, PriceWithThousands) {
  RunCases("999,999.99", {
      {"value shown with separators", N(1234.5), "", "1,234.50", N(1234.5), 0},
      {"comma writes the decimal point", N(1234.5), "{ALL}1234,5", "1234.5", N(1234.5), 6},
      {"point typed", N(0), "{ALL}12.34", "12.34", N(12.34), 5},
      {"integer part full", N(0), "{ALL}1234567", "123456", N(123456), 6},
      {"decimal part full", N(0), "{ALL}1.234", "1.23", N(1.23), 4},
      {"comma jumps to the first decimal", N(1234.5), "{HOME},", "1,234.50", N(1234.5), 6},
      {"digit refused in full decimals", N(1234.5), "{HOME},7", "1,234.50", N(1234.5), 6},
      {"delete on the point ignored", N(1234.5), "{HOME}{RIGHT}{RIGHT}{RIGHT}{RIGHT}{RIGHT}{DEL}",
       "1,234.50", N(1234.5), 5},
      {"delete on a separator ignored", N(1234.5), "{HOME}{RIGHT}{DEL}", "1,234.50", N(1234.5), 1},
      {"backspace over the point only moves", N(1234.5), "{END}{LEFT}{LEFT}{BS}", "1,234.50",
       N(1234.5), 5},
      {"insertion that reaches the point jumps it", N(0), "{ALL}12.5{HOME}{RIGHT}{RIGHT}3", "123.5", N(123.5), 4},
      {"unsigned refuses minus", N(0), "{ALL}-", "0.00", N(0), 0, 4},
      {"delete of the first digit", N(1234.5), "{HOME}{DEL}", ",234.50", N(234.5), 0},
      {"point written inside digits keeps two decimals", N(0), "{ALL}1234{HOME}{RIGHT}.", "1.23", N(1.23), 2},
      {"deleted selection keeps the point", N(123456.78), "{HOME}{RIGHT}{RIGHT}{RIGHT}{RIGHT}{RIGHT}{RIGHT}{SEL3}{DEL}",
       "123,45.8", N(12345.8), 6},
      {"typed over a selection with the point", N(1234.5), "{HOME}{RIGHT}{RIGHT}{RIGHT}{RIGHT}{SEL3}9", "1,239.0",
       N(1239), 6},
      {"point written in a full integer part", N(0), "{ALL}123456{LEFT}{LEFT}{LEFT}.9", "123.45", N(123.45), 4},
  });
}

// Under an @E picture, the shown value uses points for thousands and a comma for decimals, and a
// typed point is also written as the comma.
TEST(MaskedEditKeysTest, EuropeanAmounts) {
  RunCases("@E 999,999.99", {
      {"shown with comma decimals", N(1234.5), "", "1.234,50", N(1234.5), 0},
      {"comma typed", N(0), "{ALL}1234,5", "1234,5", N(1234.5), 6},
      {"point typed writes the comma", N(0), "{ALL}1234.5", "1234,5", N(1234.5), 6},
  });
  // In "12.345.678,99", END then BS removes the last digit and 5 replaces it; the cursor ends at
  // 13, the full text length, because separators are only skipped.
  RunCases("@E 99,999,999.99", {
      {"zero", N(0), "", "0,00", N(0), 0},
      {"eight integer digits", N(0), "{ALL}12345678,99", "12345678,99", N(12345678.99), 11},
      {"separators take no position", N(12345678.99), "{END}{BS}5", "12.345.678,95",
       N(12345678.95), 13},
  });
}

// The # picture allows a sign, but a minus is accepted only at the first position, and a digit
// typed onto the minus is dropped.
TEST(MaskedEditKeysTest, SignedMillimetres) {
  RunCases("#99", {
      {"leading minus", N(0), "{ALL}-12", "-12", N(-12), 3},
      {"width reached", N(0), "{ALL}-123", "-12", N(-12), 3},
      {"minus put before digits", N(0), "{ALL}5{HOME}-", "-5", N(-5), 1},
      {"digit typed on the minus ignored", N(0), "{ALL}-{HOME}7", "-", N(0), 0},
      {"negative value shown", N(-5), "", "-5", N(-5), 0},
  });
  RunCases("-99.99", {
      {"signed field takes minus first", N(0), "{ALL}-1.5", "-1.5", N(-1.5), 4},
      {"minus only at the first position", N(0), "{ALL}1-", "1", N(1), 1},
  });
}

// With no picture a date is edited in a fixed blank template. Digits skip over the separators and
// typed points are refused. A complete but impossible date keeps its text while its value reads as
// the empty date.
TEST(MaskedEditKeysTest, Dates) {
  RunCases("", {
      {"empty date", EmptyDate(), "", "  .  .    ", EmptyDate(), 0},
      {"digits pass the separators", EmptyDate(), "{ALL}31122018", "31.12.2018", D(2018, 12, 31), 10},
      {"typed points refused", EmptyDate(), "{ALL}31.12.2018", "31.12.2018", D(2018, 12, 31), 10},
      {"letter refused", EmptyDate(), "{ALL}3a", "3 .  .    ", EmptyDate(), 1},
      {"delete blanks a digit", D(2018, 12, 31), "{HOME}{DEL}", " 1.12.2018", D(2018, 12, 1), 0},
      {"backspace passes a separator", D(2018, 12, 31), "{HOME}{RIGHT}{RIGHT}{RIGHT}{BS}", "3 .12.2018",
       D(2018, 12, 3), 1},
      {"past the width refused", D(2018, 12, 31), "{END}5", "31.12.2018", D(2018, 12, 31), 10},
      {"impossible date reads empty", EmptyDate(), "{ALL}31022018", "31.02.2018", EmptyDate(), 10},
  });
}

// With no picture the field is as wide as the assigned text, and DEL pads the end with a blank. An
// empty assigned text leaves the length free, so DEL there shortens the text.
TEST(MaskedEditKeysTest, Characters) {
  RunCases("", {
      {"overwrite", C("abc"), "{HOME}x", "xbc", C("xbc"), 1},
      {"width of the assigned text", C("abc"), "{HOME}wxyz", "wxy", C("wxy"), 3},
      {"delete closes the gap", C("abc"), "{HOME}{DEL}", "bc ", C("bc "), 0},
      {"insert mode", C("abc"), "{INS}{HOME}x", "xab", C("xab"), 1},
      {"free when assigned empty", C(""), "abcd", "abcd", C("abcd"), 4},
      {"free delete", C(""), "ab{HOME}{DEL}", "b", C("b"), 0},
  });
  // Typed letters are stored in capitals, including a byte outside ASCII, and the cursor moves
  // past both typed characters.
  RunCases("@!", {
      {"upper case", C("abc"), "{HOME}x\x9a", "X\x8a" "c", C("X\x8a" "c"), 2},
  });
  RunCases("@A", {
      {"digit refused", C("ab"), "{HOME}1", "ab", C("ab"), 0},
      {"Windows-1250 letter refused", C("ab"), "{HOME}\xe8", "ab", C("ab"), 0},
      {"letter", C("ab"), "{HOME}Z", "Zb", C("Zb"), 1},
  });
  // An X template sets the width whatever the assigned text: a short value is padded with blanks
  // and a long one is cut.
  RunCases("XXX", {
      {"padded to the template", C("A"), "{HOME}{RIGHT}b", "Ab ", C("Ab "), 2},
      {"cut to the template", C("ABCD"), "", "ABC", C("ABC"), 0},
  });
  RunCases("99999", {
      {"digits only", C("11000"), "{HOME}a", "11000", C("11000"), 0},
      {"digit overwrites", C("11000"), "{HOME}2", "21000", C("21000"), 1},
  });
  // Each template position has its own rule: a letter first, a letter or digit second, and the
  // third position capitalises anything.
  RunCases("AN!", {
      {"letter, letter or digit, any in capitals", C("   "), "{HOME}a1x", "a1X", C("a1X"), 3},
      {"digit refused under A", C("   "), "{HOME}1", "   ", C("   "), 0},
  });
}

// With no picture a logical accepts t and y as true and is shown in capitals; a picture of Y
// accepts only yes or no letters.
TEST(MaskedEditKeysTest, Logicals) {
  RunCases("", {
      {"shown as F", L(false), "", "F", L(false), 0},
      {"t stored as T", L(false), "{HOME}t", "T", L(true), 1},
      {"y is true", L(false), "{HOME}y", "Y", L(true), 1},
      {"other letters refused", L(false), "{HOME}x", "F", L(false), 0},
  });
  RunCases("Y", {
      {"only yes or no", L(false), "{HOME}t", "F", L(false), 0},
      {"n stored as N", L(true), "{HOME}n", "N", L(false), 1},
  });
}

// Only edits that change the text call on_change: the comma that only moves the cursor and the
// refused 7 call nothing, while typing "12" over the selection calls it once per character.
TEST(MaskedEditTest, ChangeFiresOnlyWhenTheTextChanges) {
  MaskedEdit e;
  e.SetPicture("999,999.99");
  e.SetValue(N(1234.5));
  int changes = 0;
  e.on_change = [&] { ++changes; };
  Play(e, "{HOME},");  // cursor jump only
  EXPECT_EQ(changes, 0);
  Play(e, "7");  // refused
  EXPECT_EQ(changes, 0);
  Play(e, "{ALL}12");
  EXPECT_EQ(changes, 2);
}

TEST(MaskedEditTest, ReadOnlyRefusesEverything) {
  MaskedEdit e;
  e.SetValue(C("abc"));
  // With read_only set, every typed, moved or deleted key leaves the text unchanged.
  e.read_only = true;
  Play(e, "{HOME}x{DEL}{END}{BS}");
  EXPECT_EQ(e.text(), "abc");
}

TEST(MaskedEditTest, PictureAssignedAfterTheValue) {
  MaskedEdit e;
  e.SetValue(N(1234.5));
  // Setting the picture reformats a value that is already set; the width of 9 comes from a
  // ten-character picture, and the decimal count from the digits after its point.
  e.SetPicture("999,999.99");
  EXPECT_EQ(e.text(), "1,234.50");
  EXPECT_EQ(e.width(), 9);
  EXPECT_EQ(e.decimals(), 2);
}

// Without a picture, the template follows the numeric value's own size and decimals, while the
// shown text has no leading blanks.
TEST(MaskedEditTest, DefaultNumericTemplates) {
  struct Case {
    Value v;
    const char* tmpl;
    const char* text;
  } cases[] = {
      {Value::Numeric(5), "99999999999", "5"},
      {Value::Numeric(5, 3, 0), "9999999999", "5"},
      {Value::Numeric(5.25, 15, 2), "999999999999.99", "5.25"},
      {Value::Numeric(5.25, 8, 2), "9999999999.99", "5.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    MaskedEdit e;
    e.SetValue(c.v);
    EXPECT_EQ(e.edit_template(), c.tmpl);
    EXPECT_EQ(e.text(), c.text);
  }
}

// An @S function given with digits has no effect, but the ! that follows it still capitalises
// typed letters.
TEST(MaskedEditTest, FunctionSWithDigitsIsIgnored) {
  MaskedEdit e;
  e.SetPicture("@S30! XX");
  e.SetValue(C("ab"));
  Play(e, "{HOME}q");
  EXPECT_EQ(e.text(), "Qb");
}

struct ExitCase {
  const char* what;
  const char* picture;
  Value initial;
  const char* keys;
  MaskedEdit::ExitResult result;
  const char* text;  // after leaving
  int selected;
};

// Exit either keeps the focus (kStay) with the whole text selected from position 0, or leaves
// (kLeave) after rewriting the text in its picture's form with nothing selected; an emptied number
// becomes 0 and a blank logical becomes F.
TEST(MaskedEditExitTest, Validation) {
  using R = MaskedEdit::ExitResult;
  const std::vector<ExitCase> cases = {
      {"impossible date keeps the focus", "", EmptyDate(), "{ALL}31022018", R::kStay, "31.02.2018", 10},
      {"half-typed date keeps the focus", "", EmptyDate(), "{ALL}12", R::kStay, "12.  .    ", 10},
      {"valid date leaves", "", EmptyDate(), "{ALL}28022018", R::kLeave, "28.02.2018", 0},
      {"empty date leaves", "", D(2018, 2, 1), "{ALL}{DEL}", R::kLeave, "  .  .    ", 0},
      {"blank logical becomes F", "", L(true), "{HOME}{DEL}", R::kLeave, "F", 0},
      {"number written again", "999,999.99", N(0), "{ALL}1234,5", R::kLeave, "1,234.50", 0},
      {"European number written again", "@E 999,999.99", N(0), "{ALL}1234,5", R::kLeave, "1.234,50", 0},
      {"half-deleted number tidied", "999,999.99", N(1234.5), "{HOME}{DEL}", R::kLeave, "234.50", 0},
      {"empty number becomes zero", "999", N(7), "{ALL}{DEL}", R::kLeave, "0", 0},
      {"text unchanged", "", C("ab "), "", R::kLeave, "ab ", 0},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.what);
    MaskedEdit e;
    e.SetPicture(c.picture);
    e.SetValue(c.initial);
    Play(e, c.keys);
    EXPECT_EQ(e.Exit(), c.result);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.sel_length(), c.selected);
    // Staying also puts the selection start back at 0, so the user retypes the field from its
    // beginning.
    if (c.result == R::kStay) {
      EXPECT_EQ(e.sel_start(), 0);
    }
  }
}

}  // namespace
}  // namespace tornel::ui
