// Windows-1250 for the printed page: the code page's characters as Unicode
// code points and as the glyph names PDF uses, and the names of the PDF
// standard encoding WinAnsiEncoding that a font's /Differences start from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tornel::print {

// The Unicode code point of byte `code`; 0 for the five bytes the code page
// leaves undefined (0x81 0x83 0x88 0x90 0x98).
char32_t UnicodeOfCp1250(uint8_t code);
// The byte that holds `cp`, or -1 when the code page has none.
int Cp1250OfUnicode(char32_t cp);

// Glyph names (as in the Adobe Glyph List) of the codes 32..255: in
// Windows-1250 and in WinAnsiEncoding. ".notdef" for a code without a
// character.
const char* Cp1250GlyphName(uint8_t code);
const char* WinAnsiGlyphName(uint8_t code);

// Windows-1250 bytes -> UTF-16. The undefined bytes become U+FFFD.
std::u16string Cp1250ToUtf16(std::string_view bytes);
// UTF-16 -> Windows-1250 bytes; a character the code page lacks becomes '?'
// (as the system's conversion to the ANSI code page does).
std::string Utf16ToCp1250(std::u16string_view text);

}  // namespace tornel::print
