/*
 * Converts UTF-8 to Windows-1250, turning each character the code page lacks into one "?" and
 * converting the rest after it.
 */
#include "maintenance/texts.h"

#include "runtime/text.h"

namespace tornel::maintenance {

std::string Cp(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    std::string part;
    size_t bad = 0;
    // On failure, `part` holds the text converted before offset `bad`, and the loop resumes after
    // that character.
    if (runtime::Utf8ToCp1250(utf8, &part, &bad)) return out + part;
    out += part + "?";
    size_t skip = 1;  // the lead byte and its continuation bytes
    while (bad + skip < utf8.size() && (static_cast<unsigned char>(utf8[bad + skip]) & 0xC0) == 0x80) ++skip;
    utf8.remove_prefix(bad + skip);
  }
  return out;
}

std::string Lines(std::initializer_list<std::string_view> utf8_lines) {
  std::string out;
  bool first = true;
  for (std::string_view l : utf8_lines) {
    // The separator goes only between lines: there is no trailing CRLF, and an empty list gives
    // "".
    if (!first) out += "\r\n";
    out += Cp(l);
    first = false;
  }
  return out;
}

}  // namespace tornel::maintenance
