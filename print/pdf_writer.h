// The PDF writer: recorded pages (emf.h) to a PDF 1.4 file.
//
// Each page's records are translated into content-stream operators; fonts
// are embedded as TrueType subsets and shared by every page that uses them.
// The file has one classic cross-reference table; objects are numbered in
// the order they are created:
//
//   1 catalog, 2 information dictionary, 3 page tree; then per page its page
//   dictionary, resource dictionary and content stream, with each font
//   (dictionary, descriptor, font file) and each image created where it is
//   first used.
//
// File layout (every line ends CR LF):
//
//   %PDF-1.4
//   N 0 obj ... endobj           for N = 1, 2, ... in order
//   xref / 0 SIZE / 20-byte entry per object, entry 0 the free-list head
//   trailer << /Size /Root /Info >> startxref OFFSET %%EOF
//
// Text is written in Windows-1250: each font has an encoding that starts
// from WinAnsiEncoding and names, in /Differences, the glyphs of every code
// where Windows-1250 has another character (Č, Ć, Đ, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/emf.h"
#include "print/fonts.h"

namespace tornel::print {

// Where the PDF bytes go.
class PdfSink {
 public:
  virtual ~PdfSink() = default;
  // False when the bytes could not be written; *error then says why.
  virtual bool Write(std::string_view bytes, std::string* error) = 0;
};

// Collects the bytes in memory.
class PdfMemorySink : public PdfSink {
 public:
  bool Write(std::string_view bytes, std::string*) override {
    data_.append(bytes);
    return true;
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

struct PdfOptions {
  std::string producer = "Tornel";  // /Producer and /Creator
  std::string title;                // /Title, Windows-1250
  // "D:YYYYMMDDHHMMSS"; unset: the local time when the document is created.
  // Tests fix it so that the output is the same bytes on every run.
  std::optional<std::string> creation_date;
  FontCatalog* fonts = nullptr;  // nullptr: SystemFonts()
  bool subset_fonts = true;      // false: embed whole font files
  double custom_width_mm = 210, custom_height_mm = 297;  // the sheet of paper code 0
  std::function<void(int page, int count)> progress;
};

struct PdfResult {
  bool ok = false;
  std::string error;  // when !ok
  // When !ok because a font's file could not be had: that font ("Arial
  // Bold"), for a message that names it.
  std::string missing_font;
  // What the translation met and skipped: records of a kind it does not
  // translate ("PDF Code 76"), stock objects it does not know.
  std::vector<std::string> messages;
};

// The page size in points of paper code `code` (1..31; unknown codes: A4).
void PaperPoints(int code, double* width, double* height);

class PdfDocument {
 public:
  explicit PdfDocument(PdfOptions options);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Starts a page of paper `paper`, swapped for landscape.
  void AddPage(int paper, bool landscape);
  // Translates one page's records onto the current page. A record of a kind
  // it does not translate ends the page's translation (a message is kept).
  // REQUIRES: AddPage was called.
  void PlayPage(const Metafile& page);

  // Writes the file. False with *error when a font cannot be embedded or
  // the sink fails.
  bool Save(PdfSink* sink, std::string* error);

  const std::vector<std::string>& messages() const;
  // The first font whose file could not be had; empty when none.
  const std::string& missing_font() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes `pages` (each with its orientation, 0 or 1) of paper `paper` to the
// file `path`. The bytes go to a temporary file beside it that is renamed to
// `path` only when all were written; on failure no file is left under
// either name.
PdfResult WritePdfFile(const std::string& path, const std::vector<const Metafile*>& pages,
                       const std::vector<int>& orientations, int paper, const PdfOptions& options);
// The same into a sink.
PdfResult WritePdf(PdfSink* sink, const std::vector<const Metafile*>& pages, const std::vector<int>& orientations,
                   int paper, const PdfOptions& options);

// Number formats of the content streams, independent of the locale: four
// decimals ("12.5000", "-3.0000"), and the font size with two decimals
// and ".00" dropped ("8", "8.50").
std::string FormatFixed4(double v);
std::string FormatFontSize(double v);

}  // namespace tornel::print
