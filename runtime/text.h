// Windows-1250 text: conversion at the boundaries, case mapping and the
// letter folding used for searching.
//
// Stored and evaluated text is always Windows-1250 bytes; UTF-8 exists only
// where text enters or leaves the program (the command line, the window
// toolkit).
#pragma once

#include <string>
#include <string_view>

namespace tornel::runtime {

// Windows-1250 -> UTF-8. The five bytes the code page leaves undefined
// (0x81 0x83 0x88 0x90 0x98) come out as U+FFFD.
std::string Cp1250ToUtf8(std::string_view bytes);

// UTF-8 -> Windows-1250. Returns false when the text is not valid UTF-8 or
// holds a character the code page cannot hold; *bad_pos is then the byte
// offset of that character in `utf8` and *out holds the text before it.
bool Utf8ToCp1250(std::string_view utf8, std::string* out, size_t* bad_pos = nullptr);

// One character: the code point of a byte (U+FFFD for the five undefined
// ones), and the byte that holds a code point (-1 when none does).
char32_t CodePointOfCp1250(unsigned char byte);
int Cp1250OfCodePoint(char32_t cp);

// upper(): a-z and every Windows-1250 lower-case letter to its capital.
// ß, µ and ˙ have none and stay. The *InPlace forms change `bytes` itself.
std::string Upper(std::string_view bytes);
char UpperChar(char c);
void UpperInPlace(std::string* bytes);

// upperyu(): č ć š ž đ (either case) to c c s z d of the same case, then
// upper(). đ/Đ becomes one letter, D.
std::string UpperYu(std::string_view bytes);
void UpperYuInPlace(std::string* bytes);

}  // namespace tornel::runtime
