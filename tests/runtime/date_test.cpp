/*
 * Checks the date functions, whose day numbers match Julian day numbers, such as 2451545 for 1
 * January 2000. DateFromYmd returns kEmptyDate for days that do not exist and for years outside 1
 * to 9999, and YmdFromDate turns a number back into its parts. Dtos and Stod use the eight-digit
 * year-month-day form, blank for an empty date, FormatDate writes day.month.year, and ParseDate
 * reads dotted dates with an epoch window for two-digit years.
 */
#include "runtime/date.h"

#include <gtest/gtest.h>

namespace tornel::runtime {
namespace {

TEST(DateTest, KnownJulianDayNumbers) {
  EXPECT_EQ(DateFromYmd(2000, 1, 1), 2451545);
  EXPECT_EQ(DateFromYmd(1970, 1, 1), 2440588);
  EXPECT_EQ(DateFromYmd(1, 1, 1), 1721426);
  EXPECT_EQ(DateFromYmd(9999, 12, 31), 5373484);
}

// Leap years follow the Gregorian rule: 1900 and 2100 have no 29 February, while 2000 and 2024 do.
TEST(DateTest, DateFromYmdRejectsDaysThatDoNotExist) {
  struct Case {
    int y, m, d;
    bool valid;
  } cases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
      {2100, 2, 29, false}, {2024, 4, 30, true},  {2024, 4, 31, false}, {2024, 12, 31, true},
      {2024, 13, 1, false}, {2024, 0, 1, false},  {2024, 1, 0, false},  {0, 1, 1, false},
      {10000, 1, 1, false}, {-1, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    EXPECT_EQ(DateFromYmd(c.y, c.m, c.d) != kEmptyDate, c.valid);
  }
}

// Walks every day of eight centuries: day numbers must run without gaps and
// convert back to the same year, month and day.
TEST(DateTest, ConsecutiveDaysHaveConsecutiveNumbers) {
  // The eight centuries include 1700, 1800, 1900 and 2100 as non-leap centuries and 1600 and 2000
  // as leap ones, so both rules are walked.
  int32_t expected = DateFromYmd(1600, 1, 1);
  for (int y = 1600; y < 2400; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= DaysInMonth(y, m); ++d) {
        ASSERT_EQ(DateFromYmd(y, m, d), expected) << y << "-" << m << "-" << d;
        int yy, mm, dd;
        ASSERT_TRUE(YmdFromDate(expected, &yy, &mm, &dd));
        // Packing each date into one number compares all three parts in a single check.
        ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d);
        ++expected;
      }
    }
  }
}

TEST(DateTest, DaysInMonth) {
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 9), 30);
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
  int y, m, d;
  // The parts are read after the call, so YmdFromDate must set them to 0 when it returns false.
  EXPECT_FALSE(YmdFromDate(kEmptyDate, &y, &m, &d));
  EXPECT_EQ(y + m + d, 0);
}

TEST(DateTest, DtosAndStod) {
  EXPECT_EQ(Dtos(DateFromYmd(2024, 3, 5)), "20240305");
  EXPECT_EQ(Dtos(DateFromYmd(1, 1, 1)), "00010101");
  EXPECT_EQ(Dtos(kEmptyDate), "        ");
  // Day numbers outside years 1-9999 (reachable by date arithmetic) have no
  // eight-digit form.
  EXPECT_EQ(Dtos(1), "        ");
  EXPECT_EQ(Dtos(DateFromYmd(9999, 12, 31) + 1), "        ");

  // Stod takes exactly eight digits of a real date; blanks, an empty text and 00000000 give
  // kEmptyDate.
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"20240305", DateFromYmd(2024, 3, 5)},
      {"20240229", DateFromYmd(2024, 2, 29)},
      {"        ", kEmptyDate},
      {"", kEmptyDate},
      {"20230229", kEmptyDate},
      {"2024035", kEmptyDate},
      {"202403051", kEmptyDate},
      {"2024-3-5", kEmptyDate},
      {"00000000", kEmptyDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Stod(c.text), c.want);
  }
}

TEST(DateTest, FormatDate) {
  EXPECT_EQ(FormatDate(DateFromYmd(2024, 3, 5)), "05.03.2024");
  EXPECT_EQ(FormatDate(kEmptyDate), "");
}

// Two-digit years fall in the hundred years starting at the epoch: with 1950, 49 becomes 2049 and
// 50 stays 1950. Blank text or bare dots give kEmptyDate with ok true.
TEST(DateTest, ParseDate) {
  struct Case {
    const char* text;
    int epoch;
    bool ok;
    int32_t want;
  } cases[] = {
      {"15.03.2024", 2000, true, DateFromYmd(2024, 3, 15)},
      {"5.3.2024", 2000, true, DateFromYmd(2024, 3, 5)},
      {"15.03.24", 2000, true, DateFromYmd(2024, 3, 15)},
      {"29.02.00", 2000, true, DateFromYmd(2000, 2, 29)},
      {"01.01.99", 2000, true, DateFromYmd(2099, 1, 1)},
      {"01.01.99", 1950, true, DateFromYmd(1999, 1, 1)},
      {"01.01.49", 1950, true, DateFromYmd(2049, 1, 1)},
      {"01.01.50", 1950, true, DateFromYmd(1950, 1, 1)},
      {"", 2000, true, kEmptyDate},
      {"   ", 2000, true, kEmptyDate},
      {"  .  .    ", 2000, true, kEmptyDate},
      {"31.02.2024", 2000, false, kEmptyDate},
      {"29.02.1900", 2000, false, kEmptyDate},
      {"15.03", 2000, false, kEmptyDate},
      {"15.03.", 2000, false, kEmptyDate},
      {"aa.03.2024", 2000, false, kEmptyDate},
      {"15.03.20245", 2000, false, kEmptyDate},
      {"15/03/2024", 2000, false, kEmptyDate},
      {"1.1.99999999999999", 2000, false, kEmptyDate},
      {"99999999999999.1.2024", 2000, false, kEmptyDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' epoch " << c.epoch);
    // ok starts as the opposite of the expected flag, so the check passes only if ParseDate writes
    // it.
    bool ok = !c.ok;
    EXPECT_EQ(ParseDate(c.text, &ok, c.epoch), c.want);
    EXPECT_EQ(ok, c.ok);
  }
}

}  // namespace
}  // namespace tornel::runtime
