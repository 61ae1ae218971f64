// The printer canvas: the drawing surface of every printed document.
//
// Nothing is drawn on a printer while a document is built: each page is
// recorded (emf.h). When the document has ended, its pages can be previewed,
// printed or written to PDF, as often as wanted, until the next BeginDoc.
// Drawing coordinates are millimetres from the top-left corner of the
// sheet; the canvas works in units of 1/2048 inch.
//
// Document states and the calls that move between them:
//
//        BeginDoc              NewPage                 NewPage
//   closed ------> open, no page ------> open, page 1 ------> open, page 2 ...
//     ^                |                      |
//     +----- EndDoc ---+----------------------+  (the page being recorded is kept)
//
//   1. BeginDoc while open does nothing; otherwise it discards every page.
//   2. NewPage and EndDoc do nothing while closed.
//   3. Drawing does nothing unless a page is being recorded.
//   4. Preview, Print and ToPdf do nothing while open.
//
// All calls on one thread (the user interface's).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "print/emf.h"
#include "print/fonts.h"
#include "print/pdf_writer.h"
#include "print/print_service.h"
#include "runtime/value.h"

namespace tornel::print {

inline constexpr int kUnitsPerInch = 2048;

struct PaperSize {
  int code;      // PageSize
  int windows;   // the system's paper number
  double width_mm, height_mm;
};
// The paper of code `code` (1..31); nullptr for other codes (0 is custom).
const PaperSize* FindPaper(int code);

struct Font {
  std::string name = "Arial";
  int size = 8;  // points
  uint32_t color = 0;
  bool bold = false, italic = false, underline = false, strikeout = false;
  bool operator==(const Font&) const = default;
};
struct Pen {
  int width = 6;  // canvas units
  uint32_t color = 0;
  uint32_t style = kPenSolid;
  bool operator==(const Pen&) const = default;
};
struct Brush {
  uint32_t color = 0xFFFFFF;
  uint32_t style = kBrushSolid;
  bool operator==(const Brush&) const = default;
};

enum TextAlignment : int { kAlignLeft = 0, kAlignRight = 2, kAlignCenter = 6, kAlignJustify = 16384 };

// A rectangle or a line: (x1, y1) to (x2, y2) in mm.
struct MmBox {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// The box an array value of four numbers gives; nullopt when it is not an
// array of four numbers.
std::optional<MmBox> MmBoxFromValue(const runtime::Value& array);

// Told when Preview runs: scroll to the top-left and show page 1.
class PreviewView {
 public:
  virtual ~PreviewView() = default;
  virtual void ResetView() = 0;
};

class Printer {
 public:
  // REQUIRES: *service and *fonts outlive the printer. Without a service
  // there are no printers and Print does nothing; without a catalog the
  // system's fonts are used.
  explicit Printer(PrintService* service = nullptr, FontCatalog* fonts = nullptr);

  // -- page set-up --
  int page_size() const { return page_size_; }
  void SetPageSize(int code);  // ignored while a document is open or for an unknown code
  int orientation() const { return orientation_; }
  void SetOrientation(int orientation);  // 0 portrait, 1 landscape
  double page_width_mm() const { return custom_width_mm_; }
  double page_height_mm() const { return custom_height_mm_; }
  void SetPageWidth(double mm);   // used by page size 0
  void SetPageHeight(double mm);
  // The sheet in canvas units (landscape: width and height swapped).
  int32_t page_width_units() const { return units_w_; }
  int32_t page_height_units() const { return units_h_; }

  const std::string& title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }
  bool show_dialog() const { return show_dialog_; }
  void SetShowDialog(bool show) { show_dialog_ = show; }
  bool transparent() const { return transparent_; }
  void SetTransparent(bool transparent);
  // The application title written as the PDF's producer and creator.
  void SetApplicationTitle(std::string title) { app_title_ = std::move(title); }

  // -- drawing tools; a change is recorded at once on the page being recorded --
  const Font& font() const { return font_; }
  void SetFont(const Font& font);
  const Pen& pen() const { return pen_; }
  void SetPen(const Pen& pen);
  const Brush& brush() const { return brush_; }
  void SetBrush(const Brush& brush);

  // -- the document --
  bool active() const { return open_; }
  int page_number() const { return page_number_; }  // the page being recorded
  int page_count() const { return static_cast<int>(pages_.size()); }
  const std::vector<Metafile>& pages() const { return pages_; }
  const std::vector<int>& page_orientations() const { return page_orientations_; }
  // The page being recorded; nullptr when none is.
  const Metafile* current_page() const { return recording_ ? &current_ : nullptr; }

  void BeginDoc();
  void NewPage();
  void EndDoc();

  // -- drawing, in mm; outside a page or with a coordinate that is not a
  //    finite number, nothing is drawn --
  void DrawLine(const MmBox& line);
  void DrawBox(const MmBox& box);
  void DrawShadow(const MmBox& box);
  // One line of Windows-1250 text clipped to `box`, its top at the box's top.
  // `alignment` is a TextAlignment; any other value draws nothing, as does
  // an empty text or a box whose right or bottom edge lies before its left
  // or top edge.
  void DrawText(std::string_view text, const MmBox& box, int alignment);
  // A 24-bit picture (rows top-down, 3 bytes a pixel: red, green, blue).
  void DrawBitmap(const MmBox& box, int width, int height, std::vector<uint8_t> rgb);
  // mm to canvas units, elements alternately horizontal and vertical.
  std::vector<int32_t> MillimeterToPrinter(std::span<const double> mm) const;

  // The width of `text` in canvas units with the current font.
  int32_t TextWidth(std::string_view text) const;

  // -- output of the last document --
  void SetOnPreview(std::function<void()> on_preview) { on_preview_ = std::move(on_preview); }
  void AttachView(PreviewView* view);
  void DetachView(PreviewView* view);
  // Resets the attached views and runs the preview event.
  void Preview();

  // Prints through `service` from now on (nullptr: none); the chosen
  // printer becomes its default printer. REQUIRES: *service outlives its use.
  void SetService(PrintService* service);
  std::vector<std::string> Printers() const;
  const std::string& printer_name() const { return printer_; }
  void SetPrinterName(std::string name) { printer_ = std::move(name); }
  // Shown when a printer cannot be opened: (title "Error", the system's text).
  void SetOnMessage(std::function<void(const std::string& title, const std::string& text)> on_message) {
    on_message_ = std::move(on_message);
  }
  // Prints the pages through the print service, with its dialog when
  // show_dialog(). False when nothing was printed or the job was cancelled
  // while it printed (no message then).
  bool Print();

  // Writes pages first..last (put in order and limited to the page count;
  // last < 0: the last page) to the PDF file `path`. An empty path writes
  // nothing. `progress` is called with (page, count) before each page and
  // with (0, 0) at the end. `options` fixes what tests need fixed; its
  // producer, title, fonts and progress are filled in here.
  PdfResult ToPdf(const std::string& path, int first = 1, int last = -1,
                  std::function<void(int, int)> progress = nullptr, PdfOptions options = {}) const;

 private:
  void RecomputePageUnits();
  int32_t XUnits(double mm) const;
  int32_t YUnits(double mm) const;
  RectL BoxUnits(const MmBox& box) const;
  bool Drawing() const { return open_ && recording_; }

  // Appends a record, its payload built in place.
  template <class T>
  void Emit(uint32_t type, T&& data);
  uint32_t AllocateHandle();
  void FreeHandle(uint32_t slot);
  void SelectFont();
  void SelectPen();
  void SelectBrush();
  // The text's character advances in units, and its width.
  std::vector<int32_t> Advances(std::string_view text, int32_t* width) const;
  void StartPage();
  void FinishPage();
  // The file of the current font (nullptr when there is none); owned by
  // font_file_.
  const FontFile* CurrentFontFile() const;
  int32_t FontEmUnits() const;

  PrintService* service_;
  FontCatalog* fonts_;

  int page_size_ = 4;
  int orientation_ = 0;
  double custom_width_mm_ = 210, custom_height_mm_ = 297;
  int32_t units_w_ = 0, units_h_ = 0;
  double mm_w_ = 210, mm_h_ = 297;  // the sheet in mm, as oriented
  std::string title_;
  bool show_dialog_ = true;
  bool transparent_ = true;
  std::string app_title_ = "Tornel";

  Font font_;
  Pen pen_;
  Brush brush_;

  bool open_ = false;
  bool recording_ = false;
  int page_number_ = 0;
  Metafile current_;
  size_t last_page_records_ = 0;
  std::vector<Metafile> pages_;
  std::vector<int> page_orientations_;
  // Object table of the page being recorded: which slots are in use, and the
  // slots of the selected font, pen and brush.
  std::vector<bool> slots_;
  uint32_t font_slot_ = 0, pen_slot_ = 0, brush_slot_ = 0;
  uint32_t max_slot_ = 0;
  mutable std::shared_ptr<const FontFile> font_file_;  // of font_; reset when the face changes
  mutable bool font_file_tried_ = false;
  // The advance of every code in a font file at an em, as FontFile::Advance
  // gives it, for the last few fonts used (documents switch between a
  // handful). The files are the catalog's and live as long as it.
  struct AdvanceTable {
    const FontFile* file = nullptr;
    double em = -1;
    std::array<double, 256> advance{};
  };
  const std::array<double, 256>& AdvancesOf(const FontFile* file, double em) const;
  mutable std::array<AdvanceTable, 4> advance_tables_{};
  mutable size_t next_advance_table_ = 0;

  std::function<void()> on_preview_;
  std::vector<PreviewView*> views_;
  std::string printer_;
  std::function<void(const std::string&, const std::string&)> on_message_;
};

}  // namespace tornel::print
