// Program-wide state: where the program lives, what it is called, and the
// globals set at start that many windows read.
#pragma once

#include <string>
#include <vector>

namespace tornel::app {

constexpr char kProgramName[] = "Tornel";
constexpr char kVersion[] = "18.07";
constexpr char kVersionDate[] = "01.07.2018";

// The program file (the running executable) and its folder. Tests set them
// to a file in a temporary folder; the settings file and the error log live
// beside the program file.
const std::string& ProgramFile();
std::string ProgramDir();
void SetProgramFile(const std::string& path);
// The settings file: the program file's name + ".ini", beside it.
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

}  // namespace tornel::app
