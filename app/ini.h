// The settings file: sections and keys of text values in Windows-1250.
//
// Value forms: numbers without blanks ("30"), dates "dd.mm.yyyy", logicals
// ".T." / ".F.", texts as they are. READINI converts by the kind of the
// default it is given; a missing file, section or key, or an empty value,
// gives the default unchanged. WRITEINI creates the file and the section
// when missing and keeps every other line as it was.
//
// A damaged file (binary garbage, lines without "=", a missing "]") is read
// as far as it makes sense and never fails.
//
// Sections and keys are found without regard to case ("[arhiva]" holds the
// section "Arhiva"); the first matching key of the first matching section
// counts. Blanks around keys and values are not part of them. New sections
// and keys are written as given, with the file's line end ("\r\n" in a new
// file); an existing key keeps its spelling and only its value changes.
//
// Conversion by the kind of the default: number -> the numeric value of
// the text ("abc" -> 0, "1.50" -> 1.5 with 2 decimals); date -> the text read
// as dd.mm.yyyy (not a date -> the empty date); logical -> true exactly
// when the text is ".T."; anything else -> the text unchanged.
#pragma once

#include <string>

#include "runtime/value.h"

namespace tornel::app {

// `file` empty: the program's settings file (IniFile()). Otherwise a file
// name in the program's folder, to which ".ini" is appended.
runtime::Value READINI(const std::string& section, const std::string& key,
                       const runtime::Value& def, const std::string& file = "");
// Rewrites the file atomically (a temporary file renamed over it) under a
// lock on the file, so a crash never leaves half a settings file and two
// running copies never lose each other's change. Line breaks inside the
// value are written as blanks. False when the file could not be written
// (it is then unchanged).
bool WRITEINI(const std::string& section, const std::string& key, const runtime::Value& value,
              const std::string& file = "");

// The text a value is written as.
std::string IniText(const runtime::Value& v);

// A whole-number setting (a count, a distance in pixels or millimetres):
// READINI's number, without its fraction, kept within low..high; `def` when
// it is missing or not a number. A hand-edited file may hold anything
// ("1e30", "-99999999999"), which must not reach the program as an int it
// cannot hold.
int READINIINT(const std::string& section, const std::string& key, int def, int low, int high,
               const std::string& file = "");

}  // namespace tornel::app
