// The maintenance texts are written in the sources as UTF-8 and shown in
// Windows-1250; paths from the file system are UTF-8 too.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tornel::maintenance {

// UTF-8 -> Windows-1250; a character the code page lacks becomes "?".
std::string Cp(std::string_view utf8);
// The lines joined by "\r\n", in Windows-1250.
std::string Lines(std::initializer_list<std::string_view> utf8_lines);

}  // namespace tornel::maintenance
