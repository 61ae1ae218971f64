/*
 * Finds, reads, measures and subsets TrueType font files. On a miss, FontCatalog::Get asks its
 * FontLocator (by default one backed by fontconfig) for a path. LoadFontFile then reads that whole
 * file and has FreeType measure it through Measure, and Get caches the result under a key built
 * from face and style. The process-wide locator and catalog are function statics, each with its
 * own mutex, and all FreeType calls go through one library object guarded by another mutex.
 * SubsetFont works with HarfBuzz on font bytes handed to it and does not touch the catalog.
 */
#include "print/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H
#include <hb-subset.h>
#include <hb.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "print/codepage.h"

namespace tornel::print {

namespace {

// Locator backed by fontconfig; one configuration is loaded lazily on first use and kept until the
// static is destroyed.
class FontconfigLocator : public FontLocator {
 public:
  ~FontconfigLocator() override {
    if (config_ != nullptr) FcConfigDestroy(config_);
  }
  std::string Locate(const std::string& face, bool bold, bool italic) override {
    std::lock_guard<std::mutex> lock(mu_);
    // FcInitLoadConfigAndFonts is costly; one configuration serves the process.
    if (config_ == nullptr) config_ = FcInitLoadConfigAndFonts();
    // When loading failed, config_ stays null, so the next call tries again and this one reports
    // no file.
    if (config_ == nullptr) return "";
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitution steps must run before FcFontMatch; they fill in the aliases and default
    // properties that matching relies on.
    FcConfigSubstitute(config_, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    // FcFontMatch returns the closest font it has, so the path may belong to a substituted family
    // rather than the exact one named.
    FcPattern* match = FcFontMatch(config_, pat, &result);
    std::string path;
    FcChar8* file = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
      path = reinterpret_cast<const char*>(file);
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pat);
    return path;
  }

 private:
  std::mutex mu_;
  FcConfig* config_ = nullptr;
};

struct FtLibrary {
  FT_Library lib = nullptr;
  // If initialisation fails, lib stays nullptr, which LoadFontFile checks before opening any face.
  FtLibrary() { FT_Init_FreeType(&lib); }
  ~FtLibrary() { FT_Done_FreeType(lib); }
};

bool ReadWholeFile(const std::string& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the font file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = std::move(ss).str();
  return true;
}

// Metrics of an open face into *out; false when it is not a TrueType font.
bool Measure(FT_Face face, FontFile* out, std::string* error) {
  // Called with a null buffer, FT_Load_Sfnt_Table only reports the table's length; a font without
  // a glyf table (e.g. CFF outlines) is refused.
  FT_ULong glyf_len = 0;
  if (!FT_IS_SFNT(face) || FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyf_len) != 0) {
    *error = "not a TrueType font: " + out->path;
    return false;
  }
  // A face that reports 0 units per em falls back to 2048 so that Advance never divides by zero.
  out->units_per_em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  out->ascent = face->ascender;
  out->descent = face->descender;
  out->bbox = {static_cast<int>(face->bbox.xMin), static_cast<int>(face->bbox.yMin),
               static_cast<int>(face->bbox.xMax), static_cast<int>(face->bbox.yMax)};
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
    out->italic_angle = post->italicAngle / 65536.0;
  out->fixed_pitch = FT_IS_FIXED_WIDTH(face);
  // A font without a Unicode charmap is treated as symbolic, and its Microsoft symbol charmap is
  // selected instead.
  out->symbolic = FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0;
  if (out->symbolic) FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL);
  for (int code = 32; code < 256; ++code) {
    char32_t cp = UnicodeOfCp1250(static_cast<uint8_t>(code));
    if (cp == 0) continue;
    // Symbol fonts place their characters at 0xF000 + code, so code 0x41 is looked up as U+F041;
    // other fonts are looked up by the code's Unicode value.
    FT_UInt gid = out->symbolic ? FT_Get_Char_Index(face, 0xF000 + code) : FT_Get_Char_Index(face, cp);
    FT_Fixed adv = 0;
    // FT_LOAD_NO_SCALE gives the advance in font units. A code with no glyph keeps whatever
    // advance held on entry, which is 0 in a fresh FontFile.
    if (gid != 0 && FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &adv) == 0)
      out->advance[code] = static_cast<uint16_t>(adv);
  }
  return true;
}

}  // namespace

FontLocator& SystemFontLocator() {
  static FontconfigLocator locator;
  return locator;
}

bool LoadFontFile(const std::string& path, FontFile* out, std::string* error) {
  // The path is stored first so error messages from Measure can name the file.
  out->path = path;
  if (path.empty()) {
    *error = "no font file";
    return false;
  }
  if (!ReadWholeFile(path, &out->data, error)) return false;
  static FtLibrary ft;
  static std::mutex ft_mu;  // one FT_Library is not safe to share between threads
  std::lock_guard<std::mutex> lock(ft_mu);
  FT_Face face = nullptr;
  // FT_New_Memory_Face reads from out->data without copying it; the face is closed before
  // returning, while out->data is still intact.
  if (ft.lib == nullptr ||
      FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(out->data.data()),
                         static_cast<FT_Long>(out->data.size()), 0, &face) != 0) {
    *error = "not a font file FreeType can open: " + path;
    return false;
  }
  bool ok = Measure(face, out, error);
  FT_Done_Face(face);
  return ok;
}

// A null locator selects the process-wide fontconfig locator.
FontCatalog::FontCatalog(FontLocator* locator) : locator_(locator ? locator : &SystemFontLocator()) {}

std::shared_ptr<const FontFile> FontCatalog::Get(const std::string& face, bool bold, bool italic,
                                                 std::string* error) {
  // Key examples: "Arial|BI", "Arial|B", "Arial|I", "Arial|".
  std::string key = face + (bold ? "|B" : "|") + (italic ? "I" : "");
  // The lock is held through locating and loading, so two threads asking for the same face load it
  // only once.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  std::string path = locator_->Locate(face, bold, italic);
  // Nothing is stored on failure, so a later call looks the face up again.
  if (path.empty()) {
    *error = "no font file serves the face \"" + face + "\"";
    return nullptr;
  }
  auto font = std::make_shared<FontFile>();
  if (!LoadFontFile(path, font.get(), error)) return nullptr;
  fonts_.emplace(key, font);
  return font;
}

FontCatalog& SystemFonts() {
  static FontCatalog catalog;
  return catalog;
}

bool SubsetFont(std::string_view font, const std::vector<uint32_t>& unicodes, std::string* out,
                std::string* error) {
  // The blob reads `font` in place, so those bytes must stay valid until hb_face_destroy at the
  // end. Dropping the blob reference right away is fine because the face holds its own.
  hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  bool ok = false;
  if (input != nullptr) {
    hb_set_t* chars = hb_subset_input_unicode_set(input);
    for (uint32_t u : unicodes) hb_set_add(chars, u);
    // The PDF reaches glyphs through the cmap only; shaping tables and
    // hinting are of no use to it.
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "DSIG", "hdmx", "LTSH", "VDMX"})
      hb_set_add(drop, hb_tag_from_string(tag, 4));
    // NOTDEF_OUTLINE keeps the outline of glyph 0, so characters missing from the subset still
    // draw the font's .notdef shape.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    if (hb_face_t* sub = hb_subset_or_fail(face, input)) {
      // The subset face is serialized into a blob, and its bytes are copied into *out before both
      // are released.
      hb_blob_t* result = hb_face_reference_blob(sub);
      unsigned len = 0;
      const char* data = hb_blob_get_data(result, &len);
      if (data != nullptr && len > 0) {
        out->assign(data, len);
        ok = true;
      }
      hb_blob_destroy(result);
      hb_face_destroy(sub);
    }
    hb_subset_input_destroy(input);
  }
  hb_face_destroy(face);
  if (!ok) *error = "the font could not be subset";
  return ok;
}

}  // namespace tornel::print
