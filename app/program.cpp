/*
 * Holds the program's path and the values derived from it, plus the process-wide Globals. The
 * executable path is read from /proc/self/exe once and can be overridden, and ProgramDir and
 * IniFile derive from it. InitGlobals fills the run's unique id and start time from the clock and
 * sets the fixed option lists.
 */
#include "app/program.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/date.h"
#include "runtime/value.h"

namespace tornel::app {

namespace {

std::string RunningExecutable() {
  std::string buf(4096, '\0');
  // readlink adds no terminating zero and returns the length; one byte is kept spare, and a
  // failure or empty result falls back to the link path itself.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "/proc/self/exe";
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string& ProgramFileSlot() {
  static std::string path = RunningExecutable();
  return path;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

const std::string& ProgramFile() { return ProgramFileSlot(); }

// "/usr/bin/tornel" gives "/usr/bin", "/tornel" gives "/", and a bare name gives ".".
std::string ProgramDir() {
  const std::string& f = ProgramFile();
  size_t slash = f.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return f.substr(0, slash);
}

void SetProgramFile(const std::string& path) { ProgramFileSlot() = path; }

// "/opt/t/tornel" gives "/opt/t/tornel.ini".
std::string IniFile() { return ProgramFile() + ".ini"; }

Globals& G() {
  static Globals g;
  return g;
}

std::string CuniqidText(double seconds_since_midnight) {
  // Milliseconds since midnight as trimmed integer text: 12:34:56.78 is 45296.78 s, giving
  // "45296780".
  return Trim(runtime::FormatNumber(seconds_since_midnight * 1000, 10, 0));
}

std::string StartTimeText(const std::tm& t) {
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return runtime::FormatDate(runtime::DateFromYmd(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday)) + " " +
         hms;
}

void InitGlobals() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  localtime_r(&tv.tv_sec, &t);
  // Seconds since midnight to the hundredth, as the run-time clock gives them.
  double seconds = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec + (tv.tv_usec / 10000) / 100.0;

  Globals& g = G();
  g.cuniqid = CuniqidText(seconds);
  g.cstarttime = StartTimeText(t);
  g.atipugovora = {
      "Ugovor za odr\x9e" "avanje",
      "Investicioni ugovor",
      "za sve ugovore",
      "za ugovore za odr\x9e" "avanje",
      "za investicione ugovore",
  };
  g.atipstampe = {
      "ra\xe8un sa nalogom za sva lica",
      "ra\xe8un za pravna - nalog za fizi\xe8ka lica",
      "nalog za uplatu za sva lica",
  };
  g.ldelntxonexit = false;
}

}  // namespace tornel::app
