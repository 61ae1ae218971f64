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
#pragma once

#include <string>

#include "runtime/value.h"

namespace tornel::app {

// `file` empty: the program's settings file (IniFile()). Otherwise a file
// name in the program's folder, to which ".ini" is appended.
runtime::Value READINI(const std::string& section, const std::string& key,
                       const runtime::Value& def, const std::string& file = "");
void WRITEINI(const std::string& section, const std::string& key, const runtime::Value& value,
              const std::string& file = "");

// The text a value is written as.
std::string IniText(const runtime::Value& v);

}  // namespace tornel::app
