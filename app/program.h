// Program-wide state: where the program lives, what it is called, and the
// globals set at start that many windows read.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace tornel::app {

constexpr char kProgramName[] = "Tornel";
constexpr char kVersion[] = "18.07";
constexpr char kVersionDate[] = "01.07.2018";
// The application title: the program's name and its maker.
constexpr char kApplicationTitle[] = "Tornel by Korvex";

// The program file (the running executable, read from /proc/self/exe) and
// its folder (without a trailing "/"; "/" for the root). Tests set them to a
// file in a temporary folder; the settings file and the error log live
// beside the program file.
const std::string& ProgramFile();
std::string ProgramDir();
void SetProgramFile(const std::string& path);
// The settings file: the program file's name + ".ini", beside it (the
// program file "tornel" uses "tornel.ini").
std::string IniFile();

// Globals of one run (Windows-1250 texts).
struct Globals {
  std::string cuniqid;       // CUNIQID: milliseconds since midnight at start, as text
  std::string cstarttime;    // CSTARTTIME: "dd.mm.yyyy hh:mm:ss"
  std::vector<std::string> atipugovora;  // ATIPUGOVORA (5 texts)
  std::vector<std::string> atipstampe;   // ATIPSTAMPE (3 texts)
  bool ldelntxonexit = false;            // LDELNTXONEXIT
};
Globals& G();
// Sets the globals as at start, from the current time.
void InitGlobals();

// The forms of the start globals: CUNIQID from the seconds since midnight
// (milliseconds, width 10 without decimals, trimmed: 45296.78 -> "45296780");
// CSTARTTIME "dd.mm.yyyy hh:mm:ss" from a local time.
std::string CuniqidText(double seconds_since_midnight);
std::string StartTimeText(const std::tm& t);

}  // namespace tornel::app
