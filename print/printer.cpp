/*
 * Records drawing calls, given in millimetres, as EMF records into one Metafile per page, then
 * plays the finished pages to a print service or writes them to a PDF file. BeginDoc opens a
 * document, each NewPage finishes the recording page and starts another, and EndDoc finishes the
 * last one. Font, pen and brush changes become create, select and delete records on handle slots
 * that restart on every page, and each page begins by creating all three from the current state.
 * Page size and orientation fix the millimetre-to-unit scale, and each page keeps the orientation
 * it had when it started. Print and ToPdf refuse to run while a document is open.
 */
#include "print/printer.h"

#include <algorithm>
#include <cmath>

#include "print/codepage.h"

namespace tornel::print {

namespace {

// Codes 1 to 31 in order, each with its width and height in millimetres; FindPaper looks entries
// up by their first field.
constexpr PaperSize kPapers[] = {
    {1, 1, 215.9, 279.4},   {2, 5, 215.9, 355.6},   {3, 8, 297, 420},        {4, 9, 210, 297},
    {5, 11, 148, 210},      {6, 12, 257, 364},      {7, 13, 182, 257},       {8, 24, 431.8, 558.8},
    {9, 25, 558.8, 863.6},  {10, 26, 863.6, 1117.6}, {11, 3, 279.4, 431.8},  {12, 4, 431.8, 279.4},
    {13, 6, 139.7, 215.9},  {14, 7, 184.1, 266.7},  {15, 14, 215.9, 330.2},  {16, 15, 215, 275},
    {17, 29, 324, 458},     {18, 30, 229, 324},     {19, 28, 162, 229},      {20, 31, 114, 162},
    {21, 32, 114, 229},     {22, 33, 250, 353},     {23, 34, 176, 250},      {24, 35, 176, 125},
    {25, 27, 110, 220},     {26, 36, 110, 230},     {27, 37, 98.4, 190.5},   {28, 38, 92, 165},
    {29, 39, 377.8, 279.4}, {30, 40, 215.9, 304.8}, {31, 41, 215.9, 330.2},
};

// Any NaN or infinite corner makes the drawing calls drop the shape without a record.
bool Finite(const MmBox& b) {
  return std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2);
}

// Truncates toward zero: millimetres to inches, times kUnitsPerInch.
int32_t ToUnits(double mm) { return static_cast<int32_t>(mm / 25.4 * kUnitsPerInch); }

// Rounded half away from zero, as lround rounds, without the library
// call. REQUIRES: |v| < 2^52, where the fraction of a double is exact.
int64_t RoundHalfAway(double v) {
  // The cast truncates toward zero, so the fraction has the sign of v: -2.5 gives whole -2 and
  // fraction -0.5, hence -3; 2.49 gives 2.
  int64_t whole = static_cast<int64_t>(v);
  double fraction = v - static_cast<double>(whole);
  return fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole;
}

// A coordinate in units, kept inside the range the records hold.
int32_t RoundUnits(double v) {
  // The clamp keeps the result inside int32_t and inside RoundHalfAway's precondition; NaN is
  // mapped to 0 first because clamp would pass it through.
  constexpr double kLimit = 1e9;
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(RoundHalfAway(std::clamp(v, -kLimit, kLimit)));
}

// Rectangles and bitmaps accept a box with its corners in either order; lines and text keep the
// order they are given.
RectL Normalized(RectL r) {
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  return r;
}

}  // namespace

// Points into the static table, so the pointer stays valid; 0 (custom size) and unknown codes give
// nullptr.
const PaperSize* FindPaper(int code) {
  for (const PaperSize& p : kPapers)
    if (p.code == code) return &p;
  return nullptr;
}

// Only an array of exactly four numbers (x1, y1, x2, y2) is accepted; any other shape gives
// nullopt rather than a partial box.
std::optional<MmBox> MmBoxFromValue(const runtime::Value& v) {
  if (!v.IsArray() || v.AsArray().size() != 4) return std::nullopt;
  const auto& a = v.AsArray();
  for (const runtime::Value& e : a)
    if (!e.IsNumeric()) return std::nullopt;
  return MmBox{a[0].AsNumber(), a[1].AsNumber(), a[2].AsNumber(), a[3].AsNumber()};
}

// Without a service printer_ stays empty; the scale is computed here so that XUnits works before
// the first page.
Printer::Printer(PrintService* service, FontCatalog* fonts)
    : service_(service), fonts_(fonts ? fonts : &SystemFonts()) {
  if (service_ != nullptr) printer_ = service_->DefaultPrinter();
  RecomputePageUnits();
}

// -- page set-up --

void Printer::RecomputePageUnits() {
  // Code 0 and codes missing from the table take the custom size; landscape swaps width and
  // height. mm_ keeps the exact size and units_ the truncated one.
  const PaperSize* p = FindPaper(page_size_);
  double w = p ? p->width_mm : custom_width_mm_, h = p ? p->height_mm : custom_height_mm_;
  if (orientation_ == 1) std::swap(w, h);
  mm_w_ = w;
  mm_h_ = h;
  units_w_ = ToUnits(w);
  units_h_ = ToUnits(h);
}

void Printer::SetPageSize(int code) {
  // The paper cannot change while a document is open, but orientation and custom size can; a page
  // takes them when it starts.
  if (open_ || (code != 0 && FindPaper(code) == nullptr)) return;
  page_size_ = code;
  RecomputePageUnits();
}

void Printer::SetOrientation(int orientation) {
  orientation_ = orientation == 1 ? 1 : 0;
  RecomputePageUnits();
}

void Printer::SetPageWidth(double mm) {
  // The negated comparison also rejects NaN.
  if (!(mm > 0) || !std::isfinite(mm)) return;
  custom_width_mm_ = mm;
  RecomputePageUnits();
}

void Printer::SetPageHeight(double mm) {
  if (!(mm > 0) || !std::isfinite(mm)) return;
  custom_height_mm_ = mm;
  RecomputePageUnits();
}

// Scales by truncated units over exact millimetres, so a coordinate equal to the sheet's width
// lands exactly on units_w_.
int32_t Printer::XUnits(double mm) const { return RoundUnits(mm * units_w_ / mm_w_); }
int32_t Printer::YUnits(double mm) const { return RoundUnits(mm * units_h_ / mm_h_); }

RectL Printer::BoxUnits(const MmBox& b) const { return RectL{XUnits(b.x1), YUnits(b.y1), XUnits(b.x2), YUnits(b.y2)}; }

std::vector<int32_t> Printer::MillimeterToPrinter(std::span<const double> mm) const {
  std::vector<int32_t> out;
  out.reserve(mm.size());
  // Even indexes are x and odd ones y, as in {x1, y1, x2, y2, ...}; an odd-length input ends with
  // an x.
  for (size_t i = 0; i < mm.size(); ++i) out.push_back(i % 2 == 0 ? XUnits(mm[i]) : YUnits(mm[i]));
  return out;
}

// -- drawing tools --

template <class T>
void Printer::Emit(uint32_t type, T&& data) {
  // Appends to the current page whether or not it is recording; the callers check Drawing() first.
  EmrRecord& r = current_.records.emplace_back();
  r.type = type;
  r.data.emplace<std::decay_t<T>>(std::forward<T>(data));
}

uint32_t Printer::AllocateHandle() {
  // Slot 0 is never handed out; the lowest freed slot is reused before a new one is added, and
  // max_slot_ keeps the highest slot used for the header's handle count.
  for (uint32_t i = 1; i < slots_.size(); ++i)
    if (!slots_[i]) {
      slots_[i] = true;
      return i;
    }
  if (slots_.empty()) slots_.push_back(true);  // slot 0 is the metafile's own
  slots_.push_back(true);
  max_slot_ = std::max<uint32_t>(max_slot_, static_cast<uint32_t>(slots_.size() - 1));
  return static_cast<uint32_t>(slots_.size() - 1);
}

void Printer::FreeHandle(uint32_t slot) {
  // Slot 0 means no object yet (as after StartPage), so nothing is deleted.
  if (slot == 0 || slot >= slots_.size()) return;
  Emit(kEmrDeleteObject, EmrHandle{slot});
  slots_[slot] = false;
}

void Printer::SelectFont() {
  LogFontW lf;
  // A negative height asks for the character height: points over 72 inches times kUnitsPerInch.
  lf.height = -static_cast<int32_t>(std::lround(font_.size * static_cast<double>(kUnitsPerInch) / 72));
  lf.weight = font_.bold ? kFontWeightBold : kFontWeightNormal;
  lf.italic = font_.italic;
  lf.underline = font_.underline;
  lf.strike_out = font_.strikeout;
  // The face name is cut to 31 bytes of Windows-1250 before conversion to UTF-16.
  lf.face = Cp1250ToUtf16(std::string_view(font_.name).substr(0, 31));
  // The new object is created and selected before the old one is deleted, so a selected object is
  // never deleted; the old slot is still taken, so the new one differs from it.
  uint32_t old = font_slot_;
  font_slot_ = AllocateHandle();
  Emit(kEmrExtCreateFontIndirectW, EmrCreateFont{font_slot_, std::move(lf)});
  Emit(kEmrSelectObject, EmrHandle{font_slot_});
  FreeHandle(old);
}

void Printer::SelectPen() {
  uint32_t old = pen_slot_;
  pen_slot_ = AllocateHandle();
  Emit(kEmrCreatePen, EmrCreatePen{pen_slot_, pen_.style, PointL{pen_.width, 0}, pen_.color});
  Emit(kEmrSelectObject, EmrHandle{pen_slot_});
  FreeHandle(old);
}

void Printer::SelectBrush() {
  uint32_t old = brush_slot_;
  brush_slot_ = AllocateHandle();
  Emit(kEmrCreateBrushIndirect, EmrCreateBrush{brush_slot_, brush_.style, brush_.color, 0});
  Emit(kEmrSelectObject, EmrHandle{brush_slot_});
  FreeHandle(old);
}

void Printer::SetFont(const Font& font) {
  if (font == font_) return;
  // The cached font file follows only name, bold and italic; a change of size, underline or colour
  // keeps it.
  if (font.name != font_.name || font.bold != font_.bold || font.italic != font_.italic) {
    font_file_.reset();
    font_file_tried_ = false;
  }
  bool color_changed = font.color != font_.color;
  font_ = font;
  // Between pages only the state changes; StartPage emits it for the next page.
  if (!Drawing()) return;
  if (color_changed) Emit(kEmrSetTextColor, EmrValue{font_.color});
  SelectFont();
}

void Printer::SetPen(const Pen& pen) {
  if (pen == pen_) return;
  pen_ = pen;
  if (Drawing()) SelectPen();
}

void Printer::SetBrush(const Brush& brush) {
  if (brush == brush_) return;
  bool color_changed = brush.color != brush_.color;
  brush_ = brush;
  if (!Drawing()) return;
  // The background colour follows the brush colour and is emitted only when that colour changes.
  if (color_changed) Emit(kEmrSetBkColor, EmrValue{brush_.color});
  SelectBrush();
}

void Printer::SetTransparent(bool transparent) {
  if (transparent == transparent_) return;
  transparent_ = transparent;
  if (Drawing()) Emit(kEmrSetBkMode, EmrValue{transparent_ ? kBkTransparent : kBkOpaque});
}

// -- the document --

void Printer::StartPage() {
  current_ = Metafile{};
  // Pages of a document are alike: room for as many records as the last.
  current_.records.reserve(last_page_records_);
  // Handle slots restart on every page, since each page is a metafile of its own.
  slots_.clear();
  font_slot_ = pen_slot_ = brush_slot_ = 0;
  max_slot_ = 0;
  recording_ = true;
  // The page is the sheet as it is when the page starts, as its orientation
  // is: a later change of orientation belongs to the next page.
  EmrHeader header;
  // Bounds are inclusive, hence the -1; the frame is in hundredths of a millimetre.
  header.bounds = RectL{0, 0, units_w_ - 1, units_h_ - 1};
  header.frame = RectL{0, 0, static_cast<int32_t>(std::lround(mm_w_ * 100)),
                       static_cast<int32_t>(std::lround(mm_h_ * 100))};
  header.device = PointL{units_w_, units_h_};
  header.millimeters = PointL{static_cast<int32_t>(std::lround(mm_w_)), static_cast<int32_t>(std::lround(mm_h_))};
  Emit(kEmrHeader, header);
  Emit(kEmrSetTextColor, EmrValue{font_.color});
  Emit(kEmrSetBkColor, EmrValue{brush_.color});
  Emit(kEmrSetBkMode, EmrValue{transparent_ ? kBkTransparent : kBkOpaque});
  SelectFont();
  SelectBrush();
  SelectPen();
  ++page_number_;
  // Print and ToPdf use each page's orientation as it was when the page started.
  page_orientations_.push_back(orientation_);
}

void Printer::FinishPage() {
  if (!recording_) return;
  Emit(kEmrEof, EmrEmpty{});
  // The header is always the first record; the count includes slot 0 and the EOF record.
  EmrHeader& h = std::get<EmrHeader>(current_.records.front().data);
  h.handles = max_slot_ + 1;
  h.records = static_cast<uint32_t>(current_.records.size());
  // The next page reserves room for as many records as this one had.
  last_page_records_ = current_.records.size();
  pages_.push_back(std::move(current_));
  current_ = Metafile{};
  recording_ = false;
}

void Printer::BeginDoc() {
  // Earlier pages are discarded; no page records until NewPage starts one.
  if (open_) return;
  current_ = Metafile{};
  recording_ = false;
  pages_.clear();
  page_orientations_.clear();
  page_number_ = 0;
  open_ = true;
}

void Printer::NewPage() {
  if (!open_) return;
  // FinishPage does nothing when no page is recording, so the first NewPage after BeginDoc starts
  // page 1.
  FinishPage();
  StartPage();
}

void Printer::EndDoc() {
  if (!open_) return;
  FinishPage();
  open_ = false;
}

// -- drawing --

void Printer::DrawLine(const MmBox& line) {
  if (!Drawing() || !Finite(line)) return;
  Emit(kEmrMoveToEx, EmrPoint{PointL{XUnits(line.x1), YUnits(line.y1)}});
  Emit(kEmrLineTo, EmrPoint{PointL{XUnits(line.x2), YUnits(line.y2)}});
}

void Printer::DrawBox(const MmBox& box) {
  if (!Drawing() || !Finite(box)) return;
  Emit(kEmrRectangle, EmrBox{Normalized(BoxUnits(box))});
}

void Printer::DrawShadow(const MmBox& box) {
  if (!Drawing() || !Finite(box)) return;
  // A one-millimetre shadow to the right and below, shifted down and right by 1 mm: box
  // (10,10)-(50,30) gives strips (50,11)-(51,31) and (11,30)-(51,31).
  double l = std::min(box.x1, box.x2), r = std::max(box.x1, box.x2);
  double t = std::min(box.y1, box.y2), b = std::max(box.y1, box.y2);
  Pen old_pen = pen_;
  Brush old_brush = brush_;
  // Filled without an outline: a black brush and a pen that draws nothing.
  SetPen(Pen{0, 0, kPenNull});
  SetBrush(Brush{0, kBrushSolid});
  Emit(kEmrRectangle, EmrBox{BoxUnits(MmBox{r, t + 1, r + 1, b + 1})});
  Emit(kEmrRectangle, EmrBox{BoxUnits(MmBox{l + 1, b, r + 1, b + 1})});
  // Restoring differs from the black brush and null pen, so new objects are created again.
  SetBrush(old_brush);
  SetPen(old_pen);
}

void Printer::DrawBitmap(const MmBox& box, int width, int height, std::vector<uint8_t> rgb) {
  if (!Drawing() || !Finite(box) || width <= 0 || height <= 0) return;
  // A 2 × 3 image needs exactly 18 bytes; any other size drops the bitmap.
  if (rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) return;
  Emit(kEmrStretchBlt, EmrStretchBlt{Normalized(BoxUnits(box)), width, height, std::move(rgb)});
}

const FontFile* Printer::CurrentFontFile() const {
  // Loaded once per name and style; a failure is cached as nullptr too, so it is not retried until
  // SetFont changes the font, and its error text is discarded.
  if (!font_file_tried_) {
    std::string error;
    font_file_ = fonts_->Get(font_.name, font_.bold, font_.italic, &error);
    font_file_tried_ = true;
  }
  return font_file_.get();
}

int32_t Printer::FontEmUnits() const {
  // The same scale as SelectFont's height, but rounded with RoundHalfAway.
  return static_cast<int32_t>(RoundHalfAway(font_.size * static_cast<double>(kUnitsPerInch) / 72));
}

const std::array<double, 256>& Printer::AdvancesOf(const FontFile* file, double em) const {
  // A small ring cache keyed by file and em. A miss overwrites the next slot in turn, so a
  // returned reference stays valid only until a later miss reuses its slot.
  for (const AdvanceTable& t : advance_tables_)
    if (t.file == file && t.em == em) return t.advance;
  AdvanceTable& t = advance_tables_[next_advance_table_];
  next_advance_table_ = (next_advance_table_ + 1) % advance_tables_.size();
  // Without a font file every character is half an em wide.
  for (int c = 0; c < 256; ++c) t.advance[c] = file ? file->Advance(static_cast<uint8_t>(c), em) : em / 2;
  t.file = file;
  t.em = em;
  return t.advance;
}

std::vector<int32_t> Printer::Advances(std::string_view text, int32_t* width) const {
  const std::array<double, 256>& advance = AdvancesOf(CurrentFontFile(), FontEmUnits());
  std::vector<int32_t> dx(text.size());
  // Each character ends where the running total, rounded, ends; the
  // rounding errors do not add up along the line.
  double pos = 0;
  int32_t placed = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    pos += advance[static_cast<uint8_t>(text[i])];
    // Past 1e15 RoundHalfAway's precondition no longer holds, so lround is used. With advances of
    // 10.4 the ends are 10, 21 and 31, so dx is 10, 11, 10 and the width is 31, where rounding
    // each advance would give 30.
    int32_t end = static_cast<int32_t>(std::fabs(pos) < 1e15 ? RoundHalfAway(pos) : std::lround(pos));
    dx[i] = end - placed;
    placed = end;
  }
  *width = placed;
  return dx;
}

int32_t Printer::TextWidth(std::string_view text) const {
  int32_t width = 0;
  Advances(text, &width);
  return width;
}

void Printer::DrawText(std::string_view text, const MmBox& box, int alignment) {
  // Empty text, an unknown alignment or a box whose units come out inverted draw nothing.
  if (!Drawing() || !Finite(box) || text.empty()) return;
  if (alignment != kAlignLeft && alignment != kAlignRight && alignment != kAlignCenter &&
      alignment != kAlignJustify)
    return;
  RectL clip = BoxUnits(box);
  if (clip.right < clip.left || clip.bottom < clip.top) return;
  if (alignment == kAlignJustify) {
    // Trailing blanks are dropped so they take no spare room; all-blank text draws nothing.
    size_t end = text.find_last_not_of(' ');
    if (end == std::string_view::npos) return;
    text = text.substr(0, end + 1);
  }
  int32_t width = 0;
  std::vector<int32_t> dx = Advances(text, &width);
  int32_t room = clip.right - clip.left;
  int32_t x = clip.left;
  if (alignment == kAlignRight) {
    x = clip.right - width;
  } else if (alignment == kAlignCenter) {
    // Room 100 and width 35 give x = left + 32. Text wider than the room starts left of the box
    // and is clipped on both sides.
    x = clip.left + static_cast<int32_t>(std::floor((room - width) / 2.0));
  } else if (alignment == kAlignJustify && width < room) {
    int32_t blanks = static_cast<int32_t>(std::count(text.begin(), text.end(), ' '));
    if (blanks > 0) {
      // Spare 7 over 3 blanks gives each 2 and rest 1: the first blank gets 3 and the others 2.
      // Text that already fills the room stays left-aligned.
      int32_t spare = room - width, each = spare / blanks, rest = spare % blanks;
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ' ') dx[i] += each + (rest-- > 0 ? 1 : 0);
      width = room;
    }
  }
  const FontFile* file = CurrentFontFile();
  int32_t em = FontEmUnits();
  // The cell height is the font's ascent minus descent scaled to em units, or one em without a
  // font file; the bounds stay inside both the box and that cell.
  int32_t cell = file ? static_cast<int32_t>(std::lround((file->ascent - file->descent) * static_cast<double>(em) /
                                                         file->units_per_em))
                      : em;
  EmrText t;
  t.bounds = RectL{std::max(x, clip.left), clip.top, std::min(x + width, clip.right),
                   std::min(clip.top + cell, clip.bottom)};
  t.reference = PointL{x, clip.top};
  t.text = Cp1250ToUtf16(text);
  // Without transparency the text background is filled.
  t.options = kEtoClipped | (transparent_ ? 0 : kEtoOpaque);
  t.clip = clip;
  t.dx = std::move(dx);
  Emit(kEmrExtTextOutW, std::move(t));
}

// -- output --

void Printer::AttachView(PreviewView* view) {
  // Attaching a view twice keeps one entry.
  if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void Printer::DetachView(PreviewView* view) { std::erase(views_, view); }

void Printer::Preview() {
  // Views are reset before the callback runs.
  if (open_) return;
  for (PreviewView* v : views_) v->ResetView();
  if (on_preview_) on_preview_();
}

void Printer::SetService(PrintService* service) {
  service_ = service;
  // A new service resets the chosen printer to that service's default.
  printer_ = service_ ? service_->DefaultPrinter() : std::string();
}

std::vector<std::string> Printer::Printers() const {
  return service_ ? service_->PrinterNames() : std::vector<std::string>{};
}

bool Printer::Print() {
  // Refused while recording, without a service, or with no pages.
  if (open_ || service_ == nullptr || pages_.empty()) return false;
  int count = page_count();
  PrintChoice choice{printer_, 1, count, 1, true};
  if (show_dialog_) {
    std::optional<PrintChoice> answer = service_->ShowPrintDialog(choice);
    if (!answer) return false;
    choice = *answer;
  }
  // A reversed range from the dialog is swapped and clamped to 1..count, and copies is at least 1.
  int from = std::clamp(std::min(choice.from_page, choice.to_page), 1, count);
  int to = std::clamp(std::max(choice.from_page, choice.to_page), 1, count);
  int copies = std::max(choice.copies, 1);
  // The dialog's printer serves this job only; printer_ stays as it was.
  JobSetup setup{choice.printer, title_,           page_size_,
                 orientation_,   custom_width_mm_, custom_height_mm_,
                 (to - from + 1) * copies};
  std::string error;
  std::unique_ptr<PrintJob> job = service_->StartJob(setup, &error);
  if (!job) {
    if (on_message_) on_message_("Error", error);
    return false;
  }
  auto print = [&](int p) { job->PrintPage(pages_[p - 1], page_orientations_[p - 1]); };
  // Collated, three pages print as 1 2 3 1 2 3; otherwise as 1 1 2 2 3 3.
  if (choice.collate) {
    for (int c = 0; c < copies; ++c)
      for (int p = from; p <= to; ++p) print(p);
  } else {
    for (int p = from; p <= to; ++p)
      for (int c = 0; c < copies; ++c) print(p);
  }
  if (!job->End(&error)) {
    // An empty error means the user cancelled, which is not reported.
    if (on_message_ && !error.empty()) on_message_("Error", error);
    return false;
  }
  return true;
}

PdfResult Printer::ToPdf(const std::string& path, int first, int last, std::function<void(int, int)> progress,
                         PdfOptions options) const {
  PdfResult result;
  if (open_) {
    result.error = "a document is being recorded";
    return result;
  }
  if (path.empty()) {
    result.error = "no file name";
    return result;
  }
  int count = page_count();
  if (last < 0) last = count;
  // last < 0 means the last page; a reversed range is swapped and clamped, so first 5 and last 2
  // with 3 pages give pages 2 to 3.
  if (first > last) std::swap(first, last);
  first = std::max(first, 1);
  last = std::min(last, count);
  std::vector<const Metafile*> pages;
  std::vector<int> orientations;
  for (int p = first; p <= last; ++p) {
    pages.push_back(&pages_[p - 1]);
    orientations.push_back(page_orientations_[p - 1]);
  }
  // These fields come from the printer's state; the caller's other options, such as creation_date
  // and subset_fonts, are kept.
  options.producer = app_title_;
  options.title = title_;
  options.fonts = fonts_;
  options.progress = std::move(progress);
  options.custom_width_mm = custom_width_mm_;
  options.custom_height_mm = custom_height_mm_;
  return WritePdfFile(path, pages, orientations, page_size_, options);
}

}  // namespace tornel::print
