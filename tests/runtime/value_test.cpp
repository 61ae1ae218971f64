#include "runtime/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tornel::runtime {
namespace {

TEST(FormatNumberTest, RoundsPadsAndOverflows) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int width, decimals;
    std::string want;
    bool fits;
  } cases[] = {
      {7, 3, 0, "  7", true},
      {123.456, 6, 2, "123.46", true},
      // Half away from zero on the decimal text, even where the binary value
      // lies just below the half.
      {1.005, 6, 2, "  1.01", true},
      {0.125, 5, 2, " 0.13", true},
      {-0.125, 6, 2, " -0.13", true},
      {2.5, 3, 0, "  3", true},
      {-2.5, 3, 0, " -3", true},
      {1234.5, 10, 3, "  1234.500", true},
      // A value that rounds to zero has no sign.
      {-0.004, 5, 2, " 0.00", true},
      {-0.4, 2, 0, " 0", true},
      // Rounding can carry into a new digit.
      {99.995, 6, 2, "100.00", true},
      {-99.5, 3, 0, "***", false},
      {1234.5, 6, 2, "******", false},
      {-5, 1, 0, "*", false},
      {kNan, 4, 0, "****", false},
      {kInf, 4, 1, "****", false},
      // Beyond 2^53 the digits come from the C library.
      {1e20, 25, 2, " 100000000000000000000.00", true},
      // Many decimals: zero padding longer than the integer digits.
      {0, 45, 40, "   0." + std::string(40, '0'), true},
      {5, 0, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " width " << c.width << " dec " << c.decimals);
    std::string out(c.width, '?');
    EXPECT_EQ(FormatNumber(c.v, c.width, c.decimals, out.data()), c.fits);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(FormatNumber(c.v, c.width, c.decimals), c.want);
  }
}

TEST(ParseNumberTest, ReadsDecimalText) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"  12.50", 12.5},     {"-3", -3},           {" - 3", -3},
      {" +4.25", 4.25},      {"", 0},              {"     ", 0},
      {"12abc", 12},         {"1.2.3", 1.2},       {".5", 0.5},
      {"0.1", 0.1},          {"-0.001", -0.001},   {"1234567.891", 1234567.891},
      {"0000042", 42},       {"123456789012345678", 123456789012345678.0},
      // Past 19 significant digits the rest only scales.
      {"12345678901234567890123", 1234567890123456789.0 * 1e4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNumber(c.text), c.want);
  }
}

// Numeric fields are written with FormatNumber and read back with
// ParseNumber; a stored value must come back as the same double.
TEST(ParseNumberTest, ReadsBackWhatFormatNumberWrote) {
  for (int k = -2000000; k <= 2000000; k += 997) {
    double v = k / 1000.0;
    std::string text = FormatNumber(v, 15, 3);
    ASSERT_EQ(ParseNumber(text), v) << text;
  }
}

TEST(ValueTest, NumericWidthFollowsTheIntegerDigits) {
  struct Case {
    double v;
    int decimals;
    int want_width;
  } cases[] = {
      {0, 0, 10},
      {-5, 0, 10},
      {1234567890, 0, 10},
      {12345678901, 0, 11},
      {-1234567890, 0, 11},
      {999999999999999, 0, 15},
      {1e15, 0, 16},
      {3.5, 2, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v);
    Value v = Value::Numeric(c.v, -1, c.decimals);
    EXPECT_EQ(v.width(), c.want_width);
    EXPECT_EQ(v.decimals(), c.decimals);
  }
  EXPECT_EQ(Value::Numeric(1, 15, 3).width(), 15);
}

TEST(ValueTest, EqualityNeedsTheSameType) {
  EXPECT_EQ(Value::Character("a"), Value::Character("a"));
  EXPECT_FALSE(Value::Character("a") == Value::Memo("a"));
  EXPECT_FALSE(Value::Numeric(1) == Value::Logical(true));
  EXPECT_FALSE(Value::Date(1) == Value::Numeric(1));
  EXPECT_EQ(Value(), Value());
  EXPECT_EQ(Value::Array({Value::Numeric(1), Value::Character("x")}),
            Value::Array({Value::Numeric(1), Value::Character("x")}));
}

}  // namespace
}  // namespace tornel::runtime
