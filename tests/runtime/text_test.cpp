/*
 * Checks the text helpers against outside references: conversion between single-byte text and
 * UTF-8, byte-wise upper-casing, and UpperYu folding. The conversion test takes its expected
 * answers from the system iconv WINDOWS-1250 converter, and the case test from towupper under
 * C.UTF-8; each skips when its reference is missing. IsUndefined lists the bytes expected to have
 * no mapping. Those bytes become U+FFFD on the way out and are left out of the round trip. The
 * offset test checks two things: the position reported for the first bad input, and that the
 * output equals the conversion of the text before it.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cwctype>
#include <string>

namespace tornel::runtime {
namespace {

// The converter must refuse exactly these bytes and accept all others, so a byte wrongly added or
// missing here fails the first test.
const unsigned char kUndefined[] = {0x81, 0x83, 0x88, 0x90, 0x98};

bool IsUndefined(int b) {
  for (unsigned char u : kUndefined)
    if (u == b) return true;
  return false;
}

// Converts one byte with the C library's converter; false when it refuses.
bool IconvByte(iconv_t cd, unsigned char byte, std::string* out) {
  char in[1] = {static_cast<char>(byte)};
  char buf[8];
  char* src = in;
  char* dst = buf;
  size_t in_left = 1, out_left = sizeof buf;
  // All-null arguments reset the converter's shift state, so one byte's conversion cannot affect
  // the next.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // (size_t)-1 is iconv's failure return, as for a byte with no mapping.
  if (iconv(cd, &src, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) return false;
  // dst has moved past the bytes written, so [buf, dst) is exactly the UTF-8 output.
  out->assign(buf, dst);
  return true;
}

// Every byte against the system converter as a known-answer source.
TEST(TextTest, Cp1250ToUtf8MatchesTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1250");
  // iconv_open returns (iconv_t)-1 when the pair is unsupported, so the test skips rather than
  // fails.
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no WINDOWS-1250 converter";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string want;
    bool defined = IconvByte(cd, static_cast<unsigned char>(b), &want);
    EXPECT_EQ(defined, !IsUndefined(b));
    // A byte with no mapping must turn into the three-byte replacement sequence rather than be
    // dropped.
    if (!defined) want = "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_EQ(Cp1250ToUtf8(std::string(1, static_cast<char>(b))), want);
  }
  iconv_close(cd);
}

TEST(TextTest, EveryDefinedByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (!IsUndefined(b)) all.push_back(static_cast<char>(b));
  std::string back;
  ASSERT_TRUE(Utf8ToCp1250(Cp1250ToUtf8(all), &back));
  EXPECT_EQ(back, all);
}

TEST(TextTest, Utf8ToCp1250ReportsTheOffendingOffset) {
  struct Case {
    const char* name;
    std::string utf8;
    size_t bad_pos;
  } cases[] = {
      {"replacement char", "ab\xEF\xBF\xBD", 2},  // the undefined bytes' stand-in
      {"C1 control", "x\xC2\x81", 1},
      {"CJK", "\xE4\xB8\xAD", 0},
      {"emoji", "ok \xF0\x9F\x98\x80", 3},
      {"stray continuation", "\x80", 0},
      {"truncated 2-byte", "ab\xC3", 2},
      {"truncated euro", "a\xE2\x82", 1},
      {"bad continuation", "\xC3\x28", 0},
      {"overlong slash", "\xC0\xAF", 0},
      {"overlong 3-byte", "\xE0\x80\xAF", 0},
      {"surrogate", "\xED\xA0\x80", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"5-byte lead", "\xF8\x88\x80\x80\x80", 0},
      {"after valid text", "\xC5\xA1\xC4\x8D\xFF", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // No case expects 999, so a failure that never writes the position is caught.
    size_t pos = 999;
    EXPECT_FALSE(Utf8ToCp1250(c.utf8, &out, &pos));
    EXPECT_EQ(pos, c.bad_pos);
    std::string before;
    // The partial output must equal the valid prefix converted alone: "ab\xC3" fails at 2, so out
    // must equal the conversion of "ab".
    ASSERT_TRUE(Utf8ToCp1250(c.utf8.substr(0, c.bad_pos), &before));
    EXPECT_EQ(out, before);
  }
  std::string out;
  // The explicit length 6 keeps the embedded NUL, which passes through as a byte, while the
  // three-byte sequence becomes the single byte 0x80.
  ASSERT_TRUE(Utf8ToCp1250(std::string("a\0b\xE2\x82\xAC", 6), &out));
  EXPECT_EQ(out, std::string("a\0b\x80", 4));
}

TEST(TextTest, UpperMapsEveryLowerCaseLetter) {
  struct Case {
    unsigned char lower, upper;
  } cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E},
      {0x9F, 0x8F}, {0xB3, 0xA3}, {0xB9, 0xA5}, {0xBA, 0xAA}, {0xBE, 0xBC}, {0xBF, 0xAF},
      {0xE0, 0xC0}, {0xE8, 0xC8}, {0xF0, 0xD0}, {0xF6, 0xD6}, {0xF8, 0xD8}, {0xFE, 0xDE},
      // Not lower-case letters with a capital in the code page: unchanged.
      {0xF7, 0xF7}, {0xFF, 0xFF}, {0xB5, 0xB5}, {0xDF, 0xDF}, {'A', 'A'},   {'5', '5'},
      {0x8A, 0x8A}, {0xC8, 0xC8}, {'{', '{'},   {'`', '`'},
  };
  for (const Case& c : cases) {
    // int{} makes the byte print as a number instead of a raw character.
    SCOPED_TRACE(testing::Message() << std::hex << int{c.lower});
    EXPECT_EQ(static_cast<unsigned char>(UpperChar(static_cast<char>(c.lower))), c.upper);
  }
  EXPECT_EQ(Upper("abc \x9A\xE8\xF0 XYZ 09"), "ABC \x8A\xC8\xD0 XYZ 09");
  // The literal is split because 'd' is a hex digit and would otherwise extend the \xF3 escape.
  std::string s = "\xB3\xF3" "dka";
  UpperInPlace(&s);
  EXPECT_EQ(s, "\xA3\xD3" "DKA");
}

// The whole table against the C library's Unicode case mapping: a byte
// changes exactly when its character has a capital the code page holds.
TEST(TextTest, UpperAgreesWithUnicodeCaseMapping) {
  // mbtowc and towupper follow LC_CTYPE, which is set back to "C" at the end so later tests see
  // the default.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  // Byte 0 is skipped because mbtowc returns 0 for the null character, which would fail the
  // ASSERT_GT.
  for (int b = 1; b < 256; ++b) {
    if (IsUndefined(b)) continue;
    SCOPED_TRACE(b);
    std::string utf8 = Cp1250ToUtf8(std::string(1, static_cast<char>(b)));
    wchar_t wc;
    ASSERT_GT(std::mbtowc(&wc, utf8.data(), utf8.size()), 0);
    wchar_t up = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wc)));
    std::string want(1, static_cast<char>(b));
    // Only a changed character sets a new expectation: its capital, converted back. A capital that
    // the conversion refuses leaves the byte expected unchanged.
    if (up != wc) {
      char buf[8];
      int n = std::wctomb(buf, up);
      std::string mapped;
      if (n > 0 && Utf8ToCp1250(std::string(buf, n), &mapped)) want = mapped;
    }
    EXPECT_EQ(Upper(std::string(1, static_cast<char>(b))), want);
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST(TextTest, UpperYuFoldsSerbianLettersToOneLetterEach) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"small", "\xE8\xE6\x9A\x9E\xF0", "CCSZD"},
      {"capital", "\xC8\xC6\x8A\x8E\xD0", "CCSZD"},
      {"name", "\xD0or\xF0\x65vi\xE6 \x8A\xE6\x65pan", "DORDEVIC SCEPAN"},
      {"other letters only in capitals", "\xF5\xB3\xE9z", "\xD5\xA3\xC9Z"},
      {"no letters", "12-3 ", "12-3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copying and in-place forms must agree on every case.
    EXPECT_EQ(UpperYu(c.in), c.want);
    std::string s = c.in;
    UpperYuInPlace(&s);
    EXPECT_EQ(s, c.want);
  }
}

}  // namespace
}  // namespace tornel::runtime
