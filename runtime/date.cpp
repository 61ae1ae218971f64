/*
 * Converts calendar dates to and from Julian day numbers, which serve as date values with 0 for
 * the empty date. Dates are also turned into the texts "YYYYMMDD" and "dd.mm.yyyy" and read back
 * from them. Every reader goes through DateFromYmd, so dates that do not exist and years outside
 * 1..9999 are turned away in one place. YmdFromDate is the inverse and refuses day numbers of 0 or
 * below.
 */
#include "runtime/date.h"

#include <cstring>
#include <ctime>

namespace tornel::runtime {

namespace {
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool ReadDigits(std::string_view s, int* out) {
  // Nine digits are at most 999,999,999, which fits an int.
  if (s.empty() || s.size() > 9) return false;  // more would overflow int
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}
}  // namespace

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

int32_t DateFromYmd(int y, int m, int d) {
  // A bad month is also rejected here, because DaysInMonth returns 0 for it.
  if (y < 1 || y > 9999 || d < 1 || d > DaysInMonth(y, m)) return kEmptyDate;
  // Gregorian calendar to Julian day number (Fliegel & Van Flandern).
  int a = (14 - m) / 12;
  int yy = y + 4800 - a;
  int mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

bool YmdFromDate(int32_t jd, int* y, int* m, int* d) {
  if (jd <= 0) {
    *y = *m = *d = 0;
    return false;
  }
  // 64-bit arithmetic, so that products such as 146097*b cannot overflow for large day numbers.
  int64_t a = static_cast<int64_t>(jd) + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t dd = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * dd / 4;
  int64_t mm = (5 * e + 2) / 153;
  *d = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
  *m = static_cast<int>(mm + 3 - 12 * (mm / 10));
  *y = static_cast<int>(100 * b + dd - 4800 + mm / 10);
  return true;
}

std::string Dtos(int32_t date) {
  char buf[8];
  DtosInto(date, buf);
  return std::string(buf, 8);
}

void DtosInto(int32_t date, char* buf) {
  int y, m, d;
  // Day numbers whose year falls outside 1..9999 print as blanks, like the empty date.
  if (!YmdFromDate(date, &y, &m, &d) || y < 1 || y > 9999) {
    std::memset(buf, ' ', 8);
    return;
  }
  buf[0] = static_cast<char>('0' + y / 1000);
  buf[1] = static_cast<char>('0' + y / 100 % 10);
  buf[2] = static_cast<char>('0' + y / 10 % 10);
  buf[3] = static_cast<char>('0' + y % 10);
  buf[4] = static_cast<char>('0' + m / 10);
  buf[5] = static_cast<char>('0' + m % 10);
  buf[6] = static_cast<char>('0' + d / 10);
  buf[7] = static_cast<char>('0' + d % 10);
}

int32_t Stod(std::string_view s) {
  int y, m, d;
  if (s.size() != 8 || !ReadDigits(s.substr(0, 4), &y) || !ReadDigits(s.substr(4, 2), &m) ||
      !ReadDigits(s.substr(6, 2), &d))
    return kEmptyDate;
  return DateFromYmd(y, m, d);
}

std::string FormatDate(int32_t date) {
  int y, m, d;
  if (!YmdFromDate(date, &y, &m, &d)) return "";
  std::string s = Dtos(date);
  return s.substr(6, 2) + "." + s.substr(4, 2) + "." + s.substr(0, 4);
}

int32_t ParseDate(std::string_view text, bool* ok, int epoch) {
  *ok = true;
  std::string compact;
  for (char c : text)
    if (c != ' ') compact += c;
  // ".." is what the blank mask "  .  .    " leaves once its spaces are removed.
  if (compact.empty() || compact == "..") return kEmptyDate;
  *ok = false;
  size_t p1 = compact.find('.');
  size_t p2 = p1 == std::string::npos ? p1 : compact.find('.', p1 + 1);
  if (p2 == std::string::npos) return kEmptyDate;
  int d, m, y;
  std::string_view sv(compact);
  std::string_view ys = sv.substr(p2 + 1);
  // The year must be 1 to 4 digits; an empty part, as in "1.1.", fails with *ok false.
  if (!ReadDigits(sv.substr(0, p1), &d) || !ReadDigits(sv.substr(p1 + 1, p2 - p1 - 1), &m) ||
      !ReadDigits(ys, &y) || ys.size() > 4)
    return kEmptyDate;
  // Example: epoch 1950 gives century 1900, so "49" becomes 1949, which is below 1950 and moves to
  // 2049; a one-digit "5" with epoch 2000 gives 2005.
  if (ys.size() <= 2) {
    int century = epoch / 100 * 100;
    y += century;
    if (y < epoch) y += 100;
  }
  int32_t jd = DateFromYmd(y, m, d);
  *ok = jd != kEmptyDate;
  return jd;
}

int32_t Today() {
  time_t t = time(nullptr);
  struct tm tmv;
  // localtime_r is the POSIX thread-safe form that fills the caller's struct.
  localtime_r(&t, &tmv);
  return DateFromYmd(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
}

}  // namespace tornel::runtime
