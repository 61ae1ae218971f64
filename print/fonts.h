// Fonts for the printed page: which file serves a face (fontconfig), its
// metrics for the Windows-1250 codes (FreeType), and its subset for
// embedding (HarfBuzz).
//
// "Arial" resolves to the metric-compatible Liberation Sans and "Times New
// Roman" to Liberation Serif, so text measured here takes the width it takes
// with the faces the documents were designed with.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tornel::print {

// Where the file of a face lies. The system locator asks fontconfig; tests
// put their own in its place.
class FontLocator {
 public:
  virtual ~FontLocator() = default;
  // The path of the file that serves `face` in the style asked for; empty
  // when there is none.
  virtual std::string Locate(const std::string& face, bool bold, bool italic) = 0;
};
FontLocator& SystemFontLocator();

// One TrueType font file and its metrics. Lengths are in font units
// (units_per_em to the em); descent and bbox[1] are negative below the
// baseline.
struct FontFile {
  std::string path;
  std::string data;  // the whole file
  int units_per_em = 2048;
  int ascent = 0, descent = 0;
  std::array<int, 4> bbox{};  // x min, y min, x max, y max
  double italic_angle = 0;
  bool fixed_pitch = false;
  bool symbolic = false;  // a symbol font: its characters are not Unicode
  // Advance width of each Windows-1250 code; 0 for a code whose character
  // the font lacks (and for the undefined codes).
  std::array<uint16_t, 256> advance{};

  // The advance of `code` in a font whose em is `em` units, unrounded.
  double Advance(uint8_t code, double em) const { return advance[code] * em / units_per_em; }
};

// The fonts the process has opened, one per (face, bold, italic). Safe to
// share between threads.
class FontCatalog {
 public:
  // REQUIRES: *locator outlives the catalog; nullptr takes the system one.
  explicit FontCatalog(FontLocator* locator = nullptr);

  // The file serving the face, or nullptr with *error saying why (no file,
  // unreadable file, not a TrueType font). Failures are not cached.
  std::shared_ptr<const FontFile> Get(const std::string& face, bool bold, bool italic, std::string* error);

 private:
  FontLocator* locator_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const FontFile>> fonts_;
};
// The catalog of the system's fonts that the canvas and the PDF writer use
// unless given another.
FontCatalog& SystemFonts();

// Reads and measures a TrueType file. False with *error when it cannot be.
bool LoadFontFile(const std::string& path, FontFile* out, std::string* error);

// A subset of the TrueType font `font` holding the characters `unicodes`,
// their cmap entries and no layout tables or hinting. Glyph ids change; the
// subset is reached through its own cmap. False with *error when HarfBuzz
// cannot make one.
bool SubsetFont(std::string_view font, const std::vector<uint32_t>& unicodes, std::string* out,
                std::string* error);

}  // namespace tornel::print
