/*
 * Converts between Windows-1250 bytes, Unicode and the glyph names PDF uses. The
 * byte-to-code-point mapping itself comes from the runtime text module. This file turns that
 * module's U+FFFD for an undefined byte into 0, and builds the byte-string conversions on top of
 * it. Glyph names come from one table for printable ASCII, shared by both encodings, plus a
 * 128-entry table per encoding for the high half. So Windows-1250 and WinAnsiEncoding names agree
 * on codes 32..126 and differ only from 0x80 up.
 */
#include "print/codepage.h"

#include "runtime/text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tornel::print {

namespace {

// Glyph names of the printable ASCII codes 32..126.
constexpr const char* kAscii[95] = {
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "colon", "semicolon", "less", "equal", "greater", "question", "at",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "braceleft", "bar", "braceright", "asciitilde",
};

// Glyph names of the Windows-1250 codes 0x80..0xFF, indexed by code - 0x80 in Cp1250GlyphName;
// ".notdef" marks a code without a character.
constexpr const char* kCp1250High[128] = {
    "Euro", ".notdef", "quotesinglbase", ".notdef", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
    ".notdef", "perthousand", "Scaron", "guilsinglleft", "Sacute", "Tcaron", "Zcaron", "Zacute",
    ".notdef", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
    ".notdef", "trademark", "scaron", "guilsinglright", "sacute", "tcaron", "zcaron", "zacute",
    "space", "caron", "breve", "Lslash", "currency", "Aogonek", "brokenbar", "section",
    "dieresis", "copyright", "Scedilla", "guillemotleft", "logicalnot", "hyphen", "registered", "Zdotaccent",
    "degree", "plusminus", "ogonek", "lslash", "acute", "mu", "paragraph", "periodcentered",
    "cedilla", "aogonek", "scedilla", "guillemotright", "Lcaron", "hungarumlaut", "lcaron", "zdotaccent",
    "Racute", "Aacute", "Acircumflex", "Abreve", "Adieresis", "Lacute", "Cacute", "Ccedilla",
    "Ccaron", "Eacute", "Eogonek", "Edieresis", "Ecaron", "Iacute", "Icircumflex", "Dcaron",
    "Dcroat", "Nacute", "Ncaron", "Oacute", "Ocircumflex", "Ohungarumlaut", "Odieresis", "multiply",
    "Rcaron", "Uring", "Uacute", "Uhungarumlaut", "Udieresis", "Yacute", "Tcommaaccent", "germandbls",
    "racute", "aacute", "acircumflex", "abreve", "adieresis", "lacute", "cacute", "ccedilla",
    "ccaron", "eacute", "eogonek", "edieresis", "ecaron", "iacute", "icircumflex", "dcaron",
    "dcroat", "nacute", "ncaron", "oacute", "ocircumflex", "ohungarumlaut", "odieresis", "divide",
    "rcaron", "uring", "uacute", "uhungarumlaut", "udieresis", "yacute", "tcommaaccent", "dotaccent",
};

// WinAnsiEncoding, codes 0x80..0xFF; the five codes it leaves unused are
// given as .notdef.
constexpr const char* kWinAnsiHigh[128] = {
    "Euro", ".notdef", "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
    "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", ".notdef", "Zcaron", ".notdef",
    ".notdef", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
    "tilde", "trademark", "scaron", "guilsinglright", "oe", ".notdef", "zcaron", "Ydieresis",
    "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
    "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters",
    "questiondown",
    "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
    "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
    "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
    "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
    "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
};

}  // namespace

char32_t UnicodeOfCp1250(uint8_t code) {
  // The runtime reports an undefined byte as U+FFFD; it becomes 0 here so callers, such as the
  // font measuring loop, can skip it with a test for 0.
  char32_t cp = runtime::CodePointOfCp1250(code);
  return cp == 0xFFFD ? 0 : cp;
}

// Passes the runtime's answer through unchanged, so -1 (no byte holds the code point) reaches
// callers as is.
int Cp1250OfUnicode(char32_t cp) { return runtime::Cp1250OfCodePoint(cp); }

const char* Cp1250GlyphName(uint8_t code) {
  // Codes 0..31 and 127 fall through to ".notdef". Printable ASCII indexes kAscii from 32, so 'A'
  // (65) reads kAscii[33], which is "A".
  if (code >= 32 && code < 127) return kAscii[code - 32];
  // A uint8_t at or above 0x80 gives an index of 0..127, always inside the 128-entry table; 0x80
  // reads entry 0.
  return code >= 0x80 ? kCp1250High[code - 0x80] : ".notdef";
}

const char* WinAnsiGlyphName(uint8_t code) {
  // Same split as Cp1250GlyphName: the ASCII names are shared, and only the high half differs
  // between the two encodings.
  if (code >= 32 && code < 127) return kAscii[code - 32];
  return code >= 0x80 ? kWinAnsiHigh[code - 0x80] : ".notdef";
}

std::u16string Cp1250ToUtf16(std::string_view bytes) {
  // Each byte yields exactly one UTF-16 unit, so the output is sized to the input and filled by
  // index.
  std::u16string out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(bytes[i]);
    // Bytes below 0x80, control bytes included, are their own code point and skip the table
    // lookup.
    if (c < 0x80) {
      out[i] = c;
      continue;
    }
    char32_t cp = UnicodeOfCp1250(c);
    // An undefined byte comes back from UnicodeOfCp1250 as 0 and is turned back into U+FFFD here,
    // so a NUL in the output only ever comes from a 0x00 byte.
    out[i] = static_cast<char16_t>(cp == 0 ? 0xFFFD : cp);
  }
  return out;
}

std::string Utf16ToCp1250(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate with a following unit consumes that unit too, so U+1F600 (D83D DE00) yields
    // one '?' rather than two.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) ++i;  // a pair: outside the code page
    // Any surrogate unit is sent straight to '?' without a lookup; other units go through
    // Cp1250OfUnicode, whose -1 also becomes '?'.
    int b = cp >= 0xD800 && cp < 0xE000 ? -1 : Cp1250OfUnicode(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

}  // namespace tornel::print
