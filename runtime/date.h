// Dates as day numbers: the Julian day number of the date, 0 for the empty
// date. 2000-01-01 is day 2451545.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tornel::runtime {

constexpr int32_t kEmptyDate = 0;

// 0 when the date does not exist (month 13, 30 February, year < 1 ...).
int32_t DateFromYmd(int year, int month, int day);
// False for the empty date (the outputs are then zero).
bool YmdFromDate(int32_t date, int* year, int* month, int* day);

// "YYYYMMDD", or 8 blanks for the empty date.
std::string Dtos(int32_t date);
// The same 8 characters written to `out`.
void DtosInto(int32_t date, char* out);
// Reads "YYYYMMDD"; blanks or anything that is no date give the empty date.
int32_t Stod(std::string_view text);

// "dd.mm.yyyy"; the empty date gives "".
std::string FormatDate(int32_t date);
// Reads "dd.mm.yyyy" or "dd.mm.yy" (two-digit years fall in epoch..epoch+99).
// An empty or blank text, or "  .  .    ", gives the empty date with *ok true;
// text that is no valid date gives the empty date with *ok false.
int32_t ParseDate(std::string_view text, bool* ok, int epoch = 2000);

// Today's date in local time.
int32_t Today();

// Days in the month (1-12) of the year; 0 for a bad month.
int DaysInMonth(int year, int month);

}  // namespace tornel::runtime
