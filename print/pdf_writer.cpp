/*
 * Translates metafile records, page by page, into PDF objects and writes them out as one PDF file.
 * PdfDocument::Impl keeps every indirect object in a deque, numbered by its position. It turns
 * each record into content-stream operators through small formatting helpers and caches, and it
 * creates fonts and images as separate objects the first time they are used. Finished content,
 * font and image streams go to BackgroundPacker, which deflates them on worker threads while later
 * pages are translated. Calls run AddPage, then PlayPage for that page, repeated, then Save, which
 * waits for the packer and writes the objects, the cross-reference table and the trailer to a
 * PdfSink. WritePdfFile writes through a temporary file that replaces the target only on success.
 */
#include "print/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "print/codepage.h"
#include "print/pdf_objects.h"

namespace tornel::print {

namespace {

// Record coordinates divided by this give points, so 2048 units are one inch: 2048 units give 72
// points.
constexpr double kUnitsPerPoint = 2048.0 / 72.0;  // 28.4444...
// Distance of each Bézier control point from its curve's end, as a fraction of the radius, for the
// four quarter curves that Ellipse draws.
constexpr double kKappa = 0.5522847498;

// A paper code with its width and height in whole points, looked up by PaperPoints.
struct PaperPt {
  int code, w, h;
};
// Searched linearly by PaperPoints; a code missing from the table falls back there to 595 by 842.
constexpr PaperPt kPaperPoints[] = {
    {1, 612, 792},    {2, 612, 1008},   {3, 842, 1191},   {4, 595, 842},    {5, 420, 595},    {6, 729, 1032},
    {7, 516, 729},    {8, 1224, 1584},  {9, 1584, 2448},  {10, 2448, 3168}, {11, 792, 1224},  {12, 1224, 792},
    {13, 396, 612},   {14, 522, 756},   {15, 612, 936},   {16, 609, 780},   {17, 918, 1298},  {18, 649, 918},
    {19, 459, 649},   {20, 323, 459},   {21, 323, 649},   {22, 709, 1001},  {23, 499, 709},   {24, 499, 354},
    {25, 312, 624},   {26, 312, 652},   {27, 279, 540},   {28, 261, 468},   {29, 1071, 792},  {30, 612, 864},
    {31, 612, 936},
};

// Writes v with four decimals, '.' as the separator, no blanks, at `p`
// and returns the end (at most 22 bytes). Integer arithmetic: the content
// streams hold millions of these.
char* PutFixed4(double v, char* p) {
  // The two ASCII digits of 00 to 99 in order, so pair k starts at offset 2k and two digits take
  // one copy.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The bound keeps v * 10000 inside the int64_t range, so the cast below cannot overflow; values
  // outside it print as 0.0000.
  if (!(std::fabs(v) < 9e14)) v = 0;  // NaN and infinities too
  double scaled = v * 10000;
  // Rounds half away from zero to four decimals: -3.14159 scales to -31415.9 and becomes -31416,
  // printed as "-3.1416".
  int64_t n = static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
  uint64_t u = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
  if (n < 0) *p++ = '-';
  uint32_t frac;
  // The whole part's digits end at whole + 20; the copy is of a fixed 20
  // bytes (a few moves), of which only the digits count.
  char whole[40];
  // Digits are written backwards from the end of the 20-byte window, so q ends on the first digit.
  char* q = whole + 20;
  // Below this bound the whole part is at most 429496, written two digits at a time from kPairs;
  // for 31416, frac is 1416 and w is 3, written as a single digit.
  if (u < 0xFFFFFFFFu) {  // page coordinates: 32-bit arithmetic is enough
    uint32_t w = static_cast<uint32_t>(u);
    frac = w % 10000;
    w /= 10000;
    while (w >= 100) {
      q -= 2;
      std::memcpy(q, kPairs + 2 * (w % 100), 2);
      w /= 100;
    }
    if (w >= 10) {
      q -= 2;
      std::memcpy(q, kPairs + 2 * w, 2);
    } else {
      *--q = static_cast<char>('0' + w);
    }
  } else {
    // Larger magnitudes, up to about 9e18 once scaled, are written one digit at a time in 64 bits.
    frac = static_cast<uint32_t>(u % 10000);
    u /= 10000;
    do {
      *--q = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
  }
  // The copy is always 20 bytes, so the buffer needs room for 20 bytes after any sign even for a
  // short number; p then moves on by the real digit count only.
  std::memcpy(p, q, 20);
  p += whole + 20 - q;
  *p++ = '.';
  // The fraction always gets four digits, zero-padded: frac 5 prints as "0005".
  std::memcpy(p, kPairs + 2 * (frac / 100), 2);
  std::memcpy(p + 2, kPairs + 2 * (frac % 100), 2);
  return p + 4;
}

// Copies a string literal without its terminating NUL and returns the new end; the caller's buffer
// must have room.
template <size_t N>
char* PutText(const char (&text)[N], char* p) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// "x y w h re\r\n" (at most 98 bytes).
char* PutRect(double x, double y, double w, double h, char* p) {
  p = PutFixed4(x, p);
  *p++ = ' ';
  p = PutFixed4(y, p);
  *p++ = ' ';
  p = PutFixed4(w, p);
  *p++ = ' ';
  p = PutFixed4(h, p);
  return PutText(" re\r\n", p);
}

// Appends s with no length check: callers size their buffers by the limits noted in Text.
char* PutString(const std::string& s, char* p) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// 24 bytes cover the at most 22 that PutFixed4 writes, plus its fixed 20-byte copy after a sign.
void AppendFixed4(double v, std::string* out) {
  char buf[24];
  out->append(buf, PutFixed4(v, buf));
}

// "r g b op\r\n" of a GDI colour.
std::string ColorText(uint32_t c, const char* op) {
  char buf[96];
  // Each channel from 0 to 255 becomes a fraction from 0 to 1: 255 prints as 1.0000 and 128 as
  // 0.5020.
  char* p = PutFixed4(RedOf(c) / 255.0, buf);
  *p++ = ' ';
  p = PutFixed4(GreenOf(c) / 255.0, p);
  *p++ = ' ';
  p = PutFixed4(BlueOf(c) / 255.0, p);
  *p++ = ' ';
  std::string s(buf, p);
  s.append(op);
  s.append("\r\n");
  return s;
}

// The colour operators of the last colour asked for: pages set the same
// few colours over and over.
class ColorCache {
 public:
  explicit ColorCache(const char* op) : op_(op) {}
  // Rebuilds the text only when the colour differs from the last one asked for; the reference it
  // returns holds until a call with another colour.
  const std::string& Text(uint32_t c) {
    if (c != color_) {
      color_ = c;
      text_ = ColorText(c, op_);
    }
    return text_;
  }

 private:
  const char* op_;
  uint32_t color_ = 0xFFFFFFFFu;  // never a GDI colour: the top byte is 0
  std::string text_;
};

// Six capital letters naming a subset, the same for the same font and
// characters on every run.
std::string SubsetTag(std::string_view key, size_t subset_size) {
  // A 64-bit xor-and-multiply hash over the key bytes and then the subset size; nothing random
  // goes in, so equal inputs give equal tags.
  uint64_t h = 1469598103934665603ull;
  for (char c : key) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  h = (h ^ subset_size) * 1099511628211ull;
  std::string tag(6, 'A');
  // Each letter is the hash modulo 26, after which the hash is divided by 26, so the tag is six
  // base-26 digits taken from the low end.
  for (char& c : tag) {
    c = static_cast<char>('A' + h % 26);
    h /= 26;
  }
  return tag;
}

// A font of the document: one per face and style.
struct DocFont {
  // The face name with " Bold", " Italic" or " Bold Italic" appended, as SelectFont builds it;
  // fonts are reused by this key.
  std::string key;
  std::string resource;  // "F0", "F1", ...
  // Number of the font dictionary object, which each page's /Font references under `resource`.
  int dict_object = 0;
};

// An object of the metafile's object table.
struct GdiObject {
  // Says whether the pen, the brush or the font fields hold the object; kNone marks a slot that no
  // record has created.
  enum class Kind { kNone, kFont, kBrush, kPen } kind = Kind::kNone;
  EmrCreatePen pen;
  EmrCreateBrush brush;
  std::string face;
  int size = 0;
  bool bold = false, italic = false, underline = false, strikeout = false;
};

// Packs finished streams on worker threads while later pages are
// translated: deflating is most of the writer's work, and every stream is
// packed by itself, so with two processors two workers share it (the file is
// written in object order at the end whichever finishes first). Without a
// second processor, or when no thread can be started, streams are packed on
// the caller's thread when the file is written.
//
// Translating a page is several times faster than deflating it, so the
// caller waits while kMaxQueued streams are waiting, until half of them are
// packed: their buffers then come back through TakeSpentBuffer instead of
// every page taking fresh memory, a page is deflated while its bytes are
// still in the cache, and the threads wake each other only now and then.
class BackgroundPacker {
 public:
  // Destruction waits for the workers, so no thread outlives the streams it points into.
  ~BackgroundPacker() { Finish(); }

  // REQUIRES: *stream stays where it is and does not change until Finish.
  void Submit(PdfIndirect* stream) {
    // Threads start on the first submission, not at construction, so a document that submits
    // nothing starts none.
    if (!started_) Start();
    // Without workers the stream stays unpacked; AppendIndirect packs it in a copy when the file
    // is written.
    if (workers_.empty()) return;
    std::unique_lock<std::mutex> lock(mu_);
    // With kMaxQueued streams waiting, the caller sleeps until a worker has brought the queue down
    // to half.
    if (queue_.size() >= kMaxQueued) {
      caller_waits_ = true;
      room_.wait(lock, [&] { return queue_.size() <= kMaxQueued / 2; });
      caller_waits_ = false;
    }
    queue_.push_back(stream);
    // Only a sleeping worker needs waking; busy workers take the next stream when they loop back.
    if (workers_waiting_ > 0) cv_.notify_one();
  }

  // A buffer that held a packed stream's plain data, emptied, or an empty
  // string.
  std::string TakeSpentBuffer() {
    std::lock_guard<std::mutex> lock(mu_);
    // An empty result means the caller starts with a fresh buffer.
    if (spent_.empty()) return std::string();
    std::string b = std::move(spent_.back());
    spent_.pop_back();
    return b;
  }

  // Waits until every stream submitted is packed.
  void Finish() {
    // Also returns when no worker started or after an earlier Finish, so later calls do nothing.
    if (workers_.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Workers keep taking streams after done_ until the queue is empty, so every stream
      // submitted before this is packed by the time join returns.
      done_ = true;
      cv_.notify_all();
    }
    for (std::thread& w : workers_) w.join();
    workers_.clear();
  }

 private:
  void Start() {
    started_ = true;
    // hardware_concurrency may return 0 when it cannot tell, which is treated here as one
    // processor.
    unsigned cpus = std::thread::hardware_concurrency();
    if (cpus < 2) return;
    unsigned count = std::min(cpus, kMaxWorkers);
    try {
      for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // Whatever started carries the work; with none the caller packs.
    }
  }
  void Run() {
    for (;;) {
      PdfIndirect* s;
      {
        std::unique_lock<std::mutex> lock(mu_);
        // Counted so Submit notifies only when some worker is asleep.
        ++workers_waiting_;
        cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
        --workers_waiting_;
        // Reached only with done_ set and nothing left to pack, which ends the thread.
        if (queue_.empty()) return;
        s = queue_.front();
        queue_.pop_front();
        // Wakes the caller blocked in Submit once the queue is down to half.
        if (caller_waits_ && queue_.size() <= kMaxQueued / 2) room_.notify_one();
      }
      std::string spent;
      // Packing runs outside the lock, so the workers and the caller translating pages run side by
      // side.
      PackStream(s, &spent);
      // Only a buffer that still holds memory is worth keeping for reuse.
      if (spent.capacity() > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        // At most kMaxQueued + 2 buffers wait for reuse; any further one is freed when `spent`
        // goes out of scope.
        if (spent_.size() < kMaxQueued + 2) spent_.push_back(std::move(spent));
      }
    }
  }

  static constexpr size_t kMaxQueued = 8;
  static constexpr unsigned kMaxWorkers = 2;
  bool started_ = false;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;    // work for the workers, or the end
  std::condition_variable room_;  // room in the queue for the caller
  std::deque<PdfIndirect*> queue_;
  std::vector<std::string> spent_;
  bool done_ = false;
  int workers_waiting_ = 0;
  bool caller_waits_ = false;
};

}  // namespace

// Public wrapper over PutFixed4: 2.5 gives "2.5000".
std::string FormatFixed4(double v) {
  std::string s;
  AppendFixed4(v, &s);
  return s;
}

// Rounds to two decimals and drops ".00" from whole sizes: 12 gives "12", 10.5 gives "10.50" and
// 9.996 rounds to "10".
std::string FormatFontSize(double v) {
  char buf[48];
  double r = std::round(v * 100) / 100;
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 2);
  std::string s(buf, res.ptr);
  // The length check still lets "0.00" become "0".
  if (s.size() > 3 && s.compare(s.size() - 3, 3, ".00") == 0) s.resize(s.size() - 3);
  return s;
}

// Gives the paper size in points for a paper code; a code not in kPaperPoints gets 595 by 842.
void PaperPoints(int code, double* width, double* height) {
  for (const PaperPt& p : kPaperPoints)
    if (p.code == code) {
      *width = p.w;
      *height = p.h;
      return;
    }
  *width = 595;
  *height = 842;
}

class PdfDocument::Impl {
 public:
  explicit Impl(PdfOptions options);

  void AddPage(int paper, bool landscape);
  void PlayPage(const Metafile& page);
  bool Save(PdfSink* sink, std::string* error);

  // Notes on records and objects that were not translated, in the order met; they are kept even
  // when Save succeeds.
  std::vector<std::string> messages_;
  // Key of the first font whose file could not be had, set together with font_error_.
  std::string missing_font_;

 private:
  int AddObject(PdfIndirect object);
  PdfValue& Object(int number) { return objects_[number].value; }

  // Record translation; false ends the page.
  bool Play(const EmrRecord& r);
  void SelectObject(uint32_t index);
  void SelectFont(const GdiObject& f);
  int FontFor(const std::string& key, const GdiObject& f);
  void PenStrings();
  void FillColor(uint32_t color) { content_->append(fill_colors_.Text(color)); }
  const std::string& SizeText(int size);
  // The record x plus the current translation, in points from the left edge.
  double X(double x) const { return (x + tx_) / kUnitsPerPoint; }
  // PDF y grows upwards from the bottom while record y grows downwards, so y is flipped against
  // the page height: y 2048 on an 842-point page gives 770.
  double Y(double y) const { return page_h_ - (y + ty_) / kUnitsPerPoint; }
  void AppendRect(double x, double y, double w, double h);  // PDF coordinates
  void Rectangle(const RectL& r);
  void Ellipse(const RectL& r);
  void LineTo(const PointL& p);
  void Text(const EmrText& t);
  void Image(const EmrStretchBlt& b);
  bool Painted(bool* fill, bool* stroke) const;

  PdfOptions options_;
  FontCatalog* fonts_;
  // [0] is the free-list head. A deque: objects stay where they are as
  // more are added, for content_ and the packer.
  std::deque<PdfIndirect> objects_;
  BackgroundPacker packer_;  // declared after objects_: finishes before they go
  // Numbers of the catalog, info and pages objects, which the constructor makes 1, 2 and 3.
  int catalog_ = 0, info_ = 0, pages_ = 0;
  std::vector<DocFont> doc_fonts_;
  std::string font_error_;
  int image_counter_ = 0;

  // The current page.
  int page_ = 0, resources_ = 0, contents_ = 0;
  double page_h_ = 842;
  // Points at the data of the current page's content stream; AddPage moves it to each new stream.
  std::string* content_ = nullptr;
  std::vector<int> page_fonts_;  // indexes into doc_fonts_ in the page's /Font

  // Translation state, reset for every page.
  PointL pos_;
  double tx_ = 0, ty_ = 0;
  // Translations pushed by SaveDc and popped by RestoreDc.
  std::vector<std::pair<double, double>> saved_;
  uint32_t brush_style_ = kBrushSolid, brush_color_ = 0xFFFFFF;
  uint32_t pen_style_ = kPenSolid, pen_color_ = 0;
  int32_t pen_width_ = 1;
  // Index into doc_fonts_ of the selected font, or -1 for none; Text draws nothing without one.
  int font_ = -1;
  // In points, as computed from the recorded height when the font was created.
  int font_size_ = 12;
  bool underline_ = false, strikeout_ = false;
  uint32_t text_color_ = 0, bk_color_ = 0xFFFFFF, bk_mode_ = kBkOpaque, text_align_ = 0;
  // Indexed by record handle and grown to fit any handle a record names.
  std::vector<GdiObject> table_;
  // "dx 0.0000 Td\r\n" of each advance below kCachedAdvances units, made
  // when first needed: most characters move on by one of a few advances.
  static constexpr int32_t kCachedAdvances = 4096;
  struct Advance {
    char text[31];
    uint8_t length = 0;
  };
  // Gets kCachedAdvances entries on the first text; entry dx holds the operator text for advance
  // dx once its length is nonzero.
  std::vector<Advance> advance_text_;
  ColorCache fill_colors_{"rg"};
  ColorCache stroke_colors_{"RG"};
  // The pen operators of the last pen stroked, and that pen.
  std::string pen_text_;
  int32_t pen_text_width_ = -1;
  uint32_t pen_text_style_ = 0, pen_text_color_ = 0;
  std::vector<std::string> size_text_;  // FormatFontSize of each size met
  std::string text_bytes_;              // the text being translated, in Windows-1250
  // Size of the previous page's content, used to reserve memory for the next page.
  size_t last_content_size_ = 0;
};

// Uses options_.fonts when one is given, and SystemFonts() otherwise.
PdfDocument::Impl::Impl(PdfOptions options)
    : options_(std::move(options)), fonts_(options_.fonts ? options_.fonts : &SystemFonts()) {
  // Object numbers are positions in objects_, so this placeholder makes the first real object
  // number 1.
  objects_.emplace_back();  // entry 0: the free-list head
  PdfIndirect catalog;
  catalog.value.Set("Type", PdfValue::Name("Catalog"));
  catalog_ = AddObject(std::move(catalog));

  std::string date;
  if (options_.creation_date) {
    date = *options_.creation_date;
  } else {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Local time; the date written carries no time zone.
    localtime_r(&now, &tm);
    char buf[32];
    // The PDF date form D:YYYYMMDDHHmmSS.
    std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%S", &tm);
    date = buf;
  }
  PdfIndirect info;
  // Producer and Creator both take options_.producer, converted to a text string.
  info.value.Set("Producer", PdfValue::String(PdfTextString(options_.producer)));
  info.value.Set("CreationDate", PdfValue::String(date));
  info.value.Set("Creator", PdfValue::String(PdfTextString(options_.producer)));
  info.value.Set("Title", PdfValue::String(PdfTextString(options_.title)));
  info_ = AddObject(std::move(info));

  PdfIndirect pages;
  pages.value.Set("Type", PdfValue::Name("Pages"));
  pages.value.Set("Kids", PdfValue::Array());
  pages.value.Set("Count", PdfValue::Integer(0));
  pages_ = AddObject(std::move(pages));
  // The pages object is made after the catalog, so the catalog's /Pages entry can only be set now.
  Object(catalog_).Set("Pages", PdfValue::Reference(pages_));
}

int PdfDocument::Impl::AddObject(PdfIndirect object) {
  objects_.push_back(std::move(object));
  return static_cast<int>(objects_.size() - 1);
}

void PdfDocument::Impl::AddPage(int paper, bool landscape) {
  double w = 0, h = 0;
  if (paper == 0) {
    // Custom paper goes from millimetres to points, rounded: 210 mm gives 595.28, so 595.
    w = std::round(options_.custom_width_mm / 25.4 * 72);
    h = std::round(options_.custom_height_mm / 25.4 * 72);
  } else {
    PaperPoints(paper, &w, &h);
  }
  // The swap comes before page_h_ is taken, so y flipping uses the landscape height.
  if (landscape) std::swap(w, h);
  page_h_ = h;

  if (contents_ != 0) {  // the last page is finished
    // Read before Submit, because once submitted a worker may replace the data with its deflated
    // form.
    last_content_size_ = objects_[contents_].data.size();
    // The previous page gets no more operators, so its stream goes to the packer; content_ still
    // points into it until it is moved to the new stream.
    packer_.Submit(&objects_[contents_]);
  }
  // Page, resources and contents get consecutive numbers, in that order.
  page_ = AddObject(PdfIndirect{});
  PdfValue& kids = *Object(pages_).Find("Kids");
  kids.items().push_back(PdfValue::Reference(page_));
  // Count is set to the length of Kids after every page.
  Object(pages_).Set("Count", PdfValue::Integer(static_cast<int64_t>(kids.items().size())));

  PdfIndirect resources;
  resources.value.Set("Font", PdfValue::Dictionary());
  resources.value.Set("XObject", PdfValue::Dictionary());
  resources.value.Set("ProcSet",
                      PdfValue::Array({PdfValue::Name("PDF"), PdfValue::Name("Text"), PdfValue::Name("ImageC")}));
  resources_ = AddObject(std::move(resources));
  PdfIndirect contents;
  contents.is_stream = true;
  contents_ = AddObject(std::move(contents));

  PdfValue& page = Object(page_);
  page.Set("Type", PdfValue::Name("Page"));
  page.Set("Parent", PdfValue::Reference(pages_));
  page.Set("MediaBox", PdfValue::Array({PdfValue::Integer(0), PdfValue::Integer(0),
                                        PdfValue::Integer(static_cast<int64_t>(w)),
                                        PdfValue::Integer(static_cast<int64_t>(h))}));
  page.Set("Resources", PdfValue::Reference(resources_));
  page.Set("Contents", PdfValue::Array({PdfValue::Reference(contents_)}));

  content_ = &objects_[contents_].data;
  *content_ = packer_.TakeSpentBuffer();
  // Reserves the previous page's size plus one eighth: 80000 bytes last time reserve 90000.
  content_->reserve(last_content_size_ + last_content_size_ / 8);
  // Font resources belong to a page, so fonts used again must be registered again.
  page_fonts_.clear();
  // Every page's records set up their own state; nothing carries over.
  pos_ = PointL{};
  tx_ = ty_ = 0;
  saved_.clear();
  brush_style_ = kBrushSolid;
  brush_color_ = 0xFFFFFF;
  pen_style_ = kPenSolid;
  pen_color_ = 0;
  pen_width_ = 1;
  // With font_ at -1, the next SelectFont registers its font in this page's /Font even when the
  // previous page had it selected.
  font_ = -1;
  font_size_ = 12;
  underline_ = strikeout_ = false;
  text_color_ = 0;
  // Handles do not carry over; selecting a handle the page did not create gives a message.
  table_.clear();
}

// Plays records in order until one returns false; the rest of that page is skipped.
void PdfDocument::Impl::PlayPage(const Metafile& page) {
  for (const EmrRecord& r : page.records)
    if (!Play(r)) break;
}

bool PdfDocument::Impl::Play(const EmrRecord& r) {
  switch (r.type) {
    case kEmrHeader:
      // The header's handle count sizes the object table, which never shrinks.
      if (auto* h = std::get_if<EmrHeader>(&r.data)) table_.resize(std::max<size_t>(table_.size(), h->handles));
      return true;
    case kEmrSetBkMode: bk_mode_ = std::get<EmrValue>(r.data).value; return true;
    case kEmrSetTextAlign: text_align_ = std::get<EmrValue>(r.data).value; return true;
    case kEmrSetTextColor: text_color_ = std::get<EmrValue>(r.data).value; return true;
    case kEmrSetBkColor: bk_color_ = std::get<EmrValue>(r.data).value; return true;
    case kEmrMoveToEx: pos_ = std::get<EmrPoint>(r.data).point; return true;
    // Clipping records are accepted and have no effect.
    case kEmrIntersectClipRect:
    case kEmrExtSelectClipRgn: return true;
    case kEmrSaveDc: saved_.emplace_back(tx_, ty_); return true;
    case kEmrRestoreDc:
      // Only a restore of the latest save is done; other values, or a restore with nothing saved,
      // leave the translation as it is.
      if (std::get<EmrRestoreDc>(r.data).relative == -1 && !saved_.empty()) {
        std::tie(tx_, ty_) = saved_.back();
        saved_.pop_back();
      }
      return true;
    case kEmrModifyWorldTransform: {
      const XForm& x = std::get<EmrTransform>(r.data).xform;
      // The matrix's offsets replace the current translation; the rest of the matrix is not used.
      tx_ = x.dx;
      ty_ = x.dy;
      return true;
    }
    case kEmrSelectObject: SelectObject(std::get<EmrHandle>(r.data).handle); return true;
    case kEmrCreatePen: {
      const auto& p = std::get<EmrCreatePen>(r.data);
      // A handle beyond the table grows it, so every handle a record names has a slot.
      if (p.handle >= table_.size()) table_.resize(p.handle + 1);
      table_[p.handle] = GdiObject{GdiObject::Kind::kPen, p, {}, {}, 0, false, false, false, false};
      return true;
    }
    case kEmrCreateBrushIndirect: {
      const auto& b = std::get<EmrCreateBrush>(r.data);
      if (b.handle >= table_.size()) table_.resize(b.handle + 1);
      table_[b.handle] = GdiObject{GdiObject::Kind::kBrush, {}, b, {}, 0, false, false, false, false};
      return true;
    }
    case kEmrExtCreateFontIndirectW: {
      const auto& f = std::get<EmrCreateFont>(r.data);
      if (f.handle >= table_.size()) table_.resize(f.handle + 1);
      GdiObject o;
      o.kind = GdiObject::Kind::kFont;
      // Keeps only the low byte of each UTF-16 unit of the face name.
      for (char16_t u : f.font.face) o.face.push_back(static_cast<char>(u & 0xFF));
      // Rounded: 10 points are recorded as height -284, which is 9.98 points.
      o.size = static_cast<int>(std::lround(-static_cast<double>(f.font.height) * 72 / 2048));
      // Bold only when the weight equals kFontWeightBold exactly.
      o.bold = f.font.weight == kFontWeightBold;
      o.italic = f.font.italic != 0;
      o.underline = f.font.underline != 0;
      o.strikeout = f.font.strike_out != 0;
      table_[f.handle] = std::move(o);
      return true;
    }
    case kEmrEllipse: Ellipse(std::get<EmrBox>(r.data).box); return true;
    case kEmrRectangle: Rectangle(std::get<EmrBox>(r.data).box); return true;
    case kEmrLineTo: LineTo(std::get<EmrPoint>(r.data).point); return true;
    case kEmrStretchBlt: Image(std::get<EmrStretchBlt>(r.data)); return true;
    case kEmrExtTextOutW: Text(std::get<EmrText>(r.data)); return true;
    // Records that change nothing in the output; accepting them lets the page go on.
    case kEmrSetBrushOrgEx: case kEmrEof: case kEmrSetPolyFillMode: case kEmrSetRop2:
    case kEmrSetStretchBltMode: case kEmrSetMetaRgn: case kEmrSetWorldTransform: case kEmrDeleteObject:
    case kEmrSelectPalette: case kEmrSetMiterLimit: case kEmrGdiComment: case kEmrSetLayout:
      return true;
    default:
      // Any other record type is reported and ends the page.
      messages_.push_back("PDF Code " + std::to_string(r.type));
      return false;
  }
}

void PdfDocument::Impl::SelectObject(uint32_t index) {
  // A flagged handle names a stock object; of these only the white brush, the black pen, the null
  // pen and the two fonts are known, and the fonts leave the current font as it is.
  if (index & kStockObject) {
    switch (index & ~kStockObject) {
      case kStockWhiteBrush:
        brush_style_ = kBrushSolid;
        brush_color_ = 0xFFFFFF;
        return;
      case kStockBlackPen:
        pen_width_ = 1;
        pen_style_ = kPenSolid;
        pen_color_ = 0;
        return;
      case kStockNullPen:
        pen_style_ = kPenNull;
        return;
      case kStockSystemFont:
      case kStockDeviceDefaultFont: return;
    }
    messages_.push_back("stock object " + std::to_string(index & ~kStockObject) + " is not translated");
    return;
  }
  // A handle outside the table, or one that no record created, gives a message and changes
  // nothing.
  if (index >= table_.size() || table_[index].kind == GdiObject::Kind::kNone) {
    messages_.push_back("object " + std::to_string(index) + " selected but never created");
    return;
  }
  const GdiObject& o = table_[index];
  switch (o.kind) {
    case GdiObject::Kind::kFont: SelectFont(o); break;
    case GdiObject::Kind::kBrush:
      brush_style_ = o.brush.style;
      brush_color_ = o.brush.color;
      break;
    case GdiObject::Kind::kPen:
      // Only the x of the pen width is used, in record units.
      pen_width_ = o.pen.width.x;
      pen_style_ = o.pen.style;
      pen_color_ = o.pen.color;
      break;
    case GdiObject::Kind::kNone: break;
  }
}

void PdfDocument::Impl::SelectFont(const GdiObject& f) {
  // The key joins the face and the style, for example face "Sans" bold and italic gives "Sans Bold
  // Italic".
  std::string key = f.face;
  if (f.bold && f.italic) {
    key += " Bold Italic";
  } else if (f.bold) {
    key += " Bold";
  } else if (f.italic) {
    key += " Italic";
  }
  int index = -1;
  // A linear search; each key is in doc_fonts_ once, since FontFor runs only when none matches.
  for (size_t i = 0; i < doc_fonts_.size(); ++i)
    if (doc_fonts_[i].key == key) index = static_cast<int>(i);
  // -1 when the font file cannot be had: the previous font stays selected and Save fails later.
  if (index < 0) index = FontFor(key, f);
  // Each font goes into a page's /Font once, under its resource name, the first time the page
  // selects it.
  if (index >= 0 && index != font_) {
    if (std::find(page_fonts_.begin(), page_fonts_.end(), index) == page_fonts_.end()) {
      page_fonts_.push_back(index);
      Object(resources_).Find("Font")->Set(doc_fonts_[index].resource,
                                           PdfValue::Reference(doc_fonts_[index].dict_object));
    }
    font_ = index;
  }
  // Size and decorations change even when the font could not be had.
  font_size_ = f.size;
  underline_ = f.underline;
  strikeout_ = f.strikeout;
}

// Creates the font `key`: dictionary, descriptor and font file. -1 when its
// file cannot be had; Save then fails.
int PdfDocument::Impl::FontFor(const std::string& key, const GdiObject& f) {
  std::string error;
  std::shared_ptr<const FontFile> file = fonts_->Get(f.face, f.bold, f.italic, &error);
  if (!file) {
    // Only the first failure is kept, in both font_error_ and missing_font_.
    if (font_error_.empty()) {
      font_error_ = "font \"" + key + "\": " + error;
      missing_font_ = key;
    }
    return -1;
  }
  std::vector<uint32_t> unicodes;
  // Every character a Windows-1250 byte from space up can hold; bytes for which UnicodeOfCp1250
  // gives 0 add nothing.
  for (int c = 32; c < 256; ++c)
    if (char32_t u = UnicodeOfCp1250(static_cast<uint8_t>(c))) unicodes.push_back(u);
  std::string font_data, subset_error;
  // Subsetting is tried only when asked for and only for fonts that are not symbolic; when it
  // fails the whole file is embedded.
  bool subset = options_.subset_fonts && !file->symbolic && SubsetFont(file->data, unicodes, &font_data, &subset_error);
  const std::string& embedded = subset ? font_data : file->data;
  // A subset's name gets the tag and "+": tag ABCDEF with key "Sans Bold" gives "ABCDEF+Sans
  // Bold".
  std::string base = subset ? SubsetTag(key, unicodes.size()) + "+" + key : key;

  DocFont doc;
  doc.key = key;
  // Resource names follow the document font index, so the third font is F2.
  doc.resource = "F" + std::to_string(doc_fonts_.size());
  // Dictionary, descriptor and font file get consecutive numbers; the first two are filled in
  // below through Object.
  doc.dict_object = AddObject(PdfIndirect{});
  int descriptor = AddObject(PdfIndirect{});
  PdfIndirect stream;
  stream.is_stream = true;
  // Length1 gives the length of the font data before deflating, which /Length of a packed stream
  // no longer shows.
  stream.value.Set("Length1", PdfValue::Integer(static_cast<int64_t>(embedded.size())));
  stream.data = embedded;
  int font_file = AddObject(std::move(stream));
  // Submitted at once, as the font data does not change afterwards.
  packer_.Submit(&objects_[font_file]);

  // Font units to thousandths of an em: an advance of 1229 in a 2048-unit em gives 600.
  auto scaled = [&](double v) { return PdfValue::Integer(std::lround(v * 1000 / file->units_per_em)); };
  PdfValue differences = PdfValue::Array();
  // /Differences lists, as code and name pairs, only the codes from 128 up whose Windows-1250
  // glyph name differs from the WinAnsi one.
  for (int c = 128; c < 256; ++c) {
    const char* name = Cp1250GlyphName(static_cast<uint8_t>(c));
    if (std::strcmp(name, WinAnsiGlyphName(static_cast<uint8_t>(c))) == 0) continue;
    differences.items().push_back(PdfValue::Integer(c));
    differences.items().push_back(PdfValue::Name(name));
  }
  PdfValue encoding = PdfValue::Dictionary();
  encoding.Set("Type", PdfValue::Name("Encoding"));
  encoding.Set("BaseEncoding", PdfValue::Name("WinAnsiEncoding"));
  encoding.Set("Differences", std::move(differences));
  PdfValue widths = PdfValue::Array();
  // 224 widths, for codes 32 to 255; a fixed-pitch font gives every code the advance of the space.
  for (int c = 32; c < 256; ++c)
    widths.items().push_back(scaled(file->fixed_pitch ? file->advance[' '] : file->advance[c]));

  PdfValue& dict = Object(doc.dict_object);
  dict.Set("Type", PdfValue::Name("Font"));
  dict.Set("Subtype", PdfValue::Name("TrueType"));
  dict.Set("BaseFont", PdfValue::Name(base));
  dict.Set("FontDescriptor", PdfValue::Reference(descriptor));
  dict.Set("Encoding", std::move(encoding));
  dict.Set("FirstChar", PdfValue::Integer(32));
  dict.Set("LastChar", PdfValue::Integer(255));
  dict.Set("Widths", std::move(widths));
  dict.Set("Name", PdfValue::Name(doc.resource));

  PdfValue& desc = Object(descriptor);
  desc.Set("Type", PdfValue::Name("FontDescriptor"));
  desc.Set("FontName", PdfValue::Name(base));
  // As the PDF font flags define them, 4 marks a symbolic font and 32 a non-symbolic one.
  desc.Set("Flags", PdfValue::Integer(file->symbolic ? 4 : 32));
  desc.Set("FontBBox", PdfValue::Array({scaled(file->bbox[0]), scaled(file->bbox[1]), scaled(file->bbox[2]),
                                        scaled(file->bbox[3])}));
  desc.Set("ItalicAngle", PdfValue::Integer(std::lround(file->italic_angle)));
  desc.Set("Ascent", scaled(file->ascent));
  desc.Set("Descent", scaled(file->descent));
  desc.Set("CapHeight", PdfValue::Integer(666));
  desc.Set("StemV", PdfValue::Integer(87));
  desc.Set("FontFile2", PdfValue::Reference(font_file));

  doc_fonts_.push_back(std::move(doc));
  return static_cast<int>(doc_fonts_.size() - 1);
}

// Whether the current brush fills and the current pen strokes.
bool PdfDocument::Impl::Painted(bool* fill, bool* stroke) const {
  *fill = brush_style_ != kBrushNull;
  *stroke = pen_style_ != kPenNull;
  return *fill || *stroke;
}

void PdfDocument::Impl::PenStrings() {
  // The operators are rebuilt only when width, style or colour differ from the pen last built, and
  // appended on every call.
  if (pen_width_ != pen_text_width_ || pen_style_ != pen_text_style_ || pen_color_ != pen_text_color_) {
    pen_text_width_ = pen_width_;
    pen_text_style_ = pen_style_;
    pen_text_color_ = pen_color_;
    pen_text_.clear();
    // Width in points: a pen 1 unit wide gives 0.0352.
    AppendFixed4(pen_width_ / kUnitsPerPoint, &pen_text_);
    pen_text_.append(" w\r\n");
    pen_text_.append(stroke_colors_.Text(pen_color_));
    switch (pen_style_) {
      case kPenSolid:
      case 6: pen_text_.append("[] 0 d\r\n"); break;
      case kPenDash: pen_text_.append("[4 4] 0 d\r\n"); break;
      case kPenDot: pen_text_.append("[1 1] 0 d\r\n"); break;
      case kPenDashDot: pen_text_.append("[4 1 1 1] 0 d\r\n"); break;
      case kPenDashDotDot: pen_text_.append("[4 1 1 1 1 1] 0 d\r\n"); break;
      // Other styles add no dash operator, so whatever dash pattern this page's content last set
      // stays in force.
      default: break;
    }
  }
  content_->append(pen_text_);
}

// Caches FormatFontSize for sizes 0 to 4096; any other size gets the shared empty string, and Text
// formats that size itself.
const std::string& PdfDocument::Impl::SizeText(int size) {
  static const std::string kOdd;
  if (size < 0 || size > 4096) return kOdd;
  if (static_cast<size_t>(size) >= size_text_.size()) size_text_.resize(size + 1);
  std::string& s = size_text_[size];
  if (s.empty()) s = FormatFontSize(size);
  return s;
}

void PdfDocument::Impl::AppendRect(double x, double y, double w, double h) {
  char buf[128];
  // 128 bytes cover the at most 98 that PutRect writes.
  content_->append(buf, PutRect(x, y, w, h, buf));
}

void PdfDocument::Impl::Rectangle(const RectL& r) {
  bool fill, stroke;
  if (!Painted(&fill, &stroke)) return;
  if (stroke) PenStrings();
  if (fill) FillColor(brush_color_);
  // The height is negative because PDF y grows upwards, so the rectangle runs down from its top
  // edge.
  AppendRect(X(r.left), Y(r.top), (r.right - r.left) / kUnitsPerPoint, -(r.bottom - r.top) / kUnitsPerPoint);
  // B fills and strokes, f only fills, S only strokes; Painted has already returned when there is
  // neither.
  content_->append(fill && stroke ? "B\r\n" : fill ? "f\r\n" : "S\r\n");
}

void PdfDocument::Impl::Ellipse(const RectL& r) {
  bool fill, stroke;
  if (!Painted(&fill, &stroke)) return;
  if (stroke) PenStrings();
  if (fill) FillColor(brush_color_);
  // Centre and radii in points; the four curves go anticlockwise from the rightmost point back to
  // it.
  double cx = X((r.left + r.right) / 2.0), cy = Y((r.top + r.bottom) / 2.0);
  double rx = (r.right - r.left) / 2.0 / kUnitsPerPoint, ry = (r.bottom - r.top) / 2.0 / kUnitsPerPoint;
  double kx = kKappa * rx, ky = kKappa * ry;
  auto point = [&](double x, double y) {
    AppendFixed4(x, content_);
    content_->push_back(' ');
    AppendFixed4(y, content_);
    content_->push_back(' ');
  };
  point(cx + rx, cy);
  content_->append("m\r\n");
  // Each row holds two control points and then the curve's end point.
  const double curves[4][6] = {
      {cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry},
      {cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy},
      {cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry},
      {cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy},
  };
  for (const auto& c : curves) {
    for (int i = 0; i < 6; i += 2) point(c[i], c[i + 1]);
    content_->append("c\r\n");
  }
  content_->append(fill && stroke ? "B\r\n" : fill ? "f\r\n" : "S\r\n");
}

void PdfDocument::Impl::LineTo(const PointL& to) {
  // Draws from the current position to `to` as one stroked path, with no fill.
  if (pen_style_ == kPenNull) return;
  PenStrings();
  // Two points of at most 22 bytes each, plus the operators, fit in 128 bytes.
  char buf[128];
  char* p = PutFixed4(X(pos_.x), buf);
  *p++ = ' ';
  p = PutFixed4(Y(pos_.y), p);
  p = PutText(" m\r\n", p);
  p = PutFixed4(X(to.x), p);
  *p++ = ' ';
  p = PutFixed4(Y(to.y), p);
  p = PutText(" l\r\nS\r\n", p);
  content_->append(buf, p);
}

void PdfDocument::Impl::Text(const EmrText& t) {
  // Draws nothing when no font is selected or the text is empty.
  if (font_ < 0 || t.text.empty()) return;
  std::string& out = *content_;
  const double size = font_size_;
  // Six percent of the font size, in record units: a 10-point font gives about 17.07 units, which
  // extend the clip box and move the bars below the text.
  const double lowered = 0.06 * size * kUnitsPerPoint;
  // The translation is not applied to text.
  const RectL& box = (t.options & kEtoClipped) ? t.clip : t.bounds;
  text_bytes_.clear();
  for (size_t i = 0; i < t.text.size(); ++i) {
    char32_t cp = t.text[i];
    if (cp < 0x80) {
      text_bytes_.push_back(static_cast<char>(cp));
      continue;
    }
    // A high surrogate with a unit after it takes both, and the pair becomes one '?'.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < t.text.size()) ++i;  // a pair: outside the code page
    // Lone surrogates and characters with no Windows-1250 byte become '?'.
    int b = cp >= 0xD800 && cp < 0xE000 ? -1 : Cp1250OfUnicode(cp);
    text_bytes_.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  const std::string& size_text = SizeText(font_size_);
  // Only sizes that SizeText does not cache are formatted here, on each call.
  const std::string odd_size = size_text.empty() ? FormatFontSize(size) : std::string();
  const std::string& resource = doc_fonts_[font_].resource;
  const std::string& color = fill_colors_.Text(text_color_);
  // Everything goes to a buffer on the stack, appended in pieces: the
  // head is under 300 bytes, one placement at most 31 + 12 + 10.
  char buf[4096];
  char* p = buf;
  // Flushes while at least 64 bytes are still free, before the next placement is written.
  char* const flush_at = buf + sizeof buf - 64;
  p = PutText("q\r\n", p);
  // The clip runs from the box's top down to its bottom plus `lowered`; "W n" sets the clip
  // without painting, and q...Q undoes it after the text.
  p = PutRect(box.left / kUnitsPerPoint, page_h_ - box.top / kUnitsPerPoint, (box.right - box.left) / kUnitsPerPoint,
              -(box.bottom + lowered - box.top) / kUnitsPerPoint, p);
  p = PutText("W\r\nn\r\n", p);
  // Colour (3 components of at most 6 bytes), "F" + a number and a size
  // of at most 11 digits: well under 200 bytes.
  p = PutString(color, p);
  p = PutText("BT\r\n/", p);
  p = PutString(resource, p);
  *p++ = ' ';
  p = PutString(size_text.empty() ? odd_size : size_text, p);
  p = PutText(" Tf\r\n", p);
  const std::string& bytes = text_bytes_;
  if (advance_text_.empty()) advance_text_.resize(kCachedAdvances);
  // The first character at the reference point, its cell's top at the
  // point's y; each next one moved on by the advance of the one before.
  p = PutFixed4(t.reference.x / kUnitsPerPoint, p);
  *p++ = ' ';
  // For example, page height 842, size 10 and reference y 2048 give 842 - 10 - 72 + 1 = 761.
  p = PutFixed4(page_h_ - size - t.reference.y / kUnitsPerPoint + 1, p);
  p = PutText(" Td\r\n", p);
  // Each character gets its own Tj after a relative Td, so the recorded spacing is used and not
  // the font's widths.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (p > flush_at) {
      out.append(buf, p);
      p = buf;
    }
    if (i > 0) {
      // The advance of the previous character; a missing entry gives 0, which puts that character
      // on the one before.
      int32_t dx = i - 1 < t.dx.size() ? t.dx[i - 1] : 0;
      // Advances outside 0 to kCachedAdvances - 1, negative ones included, are formatted every
      // time.
      if (dx >= 0 && dx < kCachedAdvances) {
        Advance& cached = advance_text_[dx];
        if (cached.length == 0) {
          // Built once per advance: dx 284 gives "9.9844 0.0000 Td\r\n".
          char* e = PutFixed4(dx / kUnitsPerPoint, cached.text);
          e = PutText(" 0.0000 Td\r\n", e);
          cached.length = static_cast<uint8_t>(e - cached.text);
        }
        // A fixed-size copy is a few moves; only `length` bytes count.
        std::memcpy(p, cached.text, sizeof cached.text);
        p += cached.length;
      } else {
        p = PutFixed4(dx / kUnitsPerPoint, p);
        p = PutText(" 0.0000 Td\r\n", p);
      }
    }
    // "(c) Tj\r\n", the character escaped where it must be.
    *p++ = '(';
    char c = bytes[i];
    switch (c) {
      case '(': case ')': case '\\': *p++ = '\\'; *p++ = c; break;
      case '\b': *p++ = '\\'; *p++ = 'b'; break;
      case '\t': *p++ = '\\'; *p++ = 't'; break;
      case '\n': *p++ = '\\'; *p++ = 'n'; break;
      case '\f': *p++ = '\\'; *p++ = 'f'; break;
      case '\r': *p++ = '\\'; *p++ = 'r'; break;
      // Every other byte goes in as it is, those above 127 included.
      default: *p++ = c;
    }
    p = PutText(") Tj\r\n", p);
  }
  p = PutText("ET\r\nQ\r\n", p);
  out.append(buf, p);

  // Underline and strikeout are filled bars in the text colour, five percent of the size thick.
  if (underline_ || strikeout_) {
    const double bar = 0.05 * size * kUnitsPerPoint;
    const double bottom = t.bounds.bottom + lowered;
    auto filled = [&](double top) {
      out.append(fill_colors_.Text(text_color_));
      AppendRect(t.bounds.left / kUnitsPerPoint, page_h_ - top / kUnitsPerPoint,
                 (t.bounds.right - t.bounds.left) / kUnitsPerPoint, -bar / kUnitsPerPoint);
      out.append("f\r\n");
    };
    // The underline ends at the bottom of the bounds plus `lowered` and starts one bar above it.
    if (underline_) filled(bottom - bar);
    // The strikeout sits halfway between that bottom and the top of the bounds, moved down by a
    // tenth of the size.
    if (strikeout_) filled(bottom - (bottom - t.bounds.top) / 2 + 0.1 * size * kUnitsPerPoint);
  }
}

void PdfDocument::Impl::Image(const EmrStretchBlt& b) {
  // The pixels must be exactly width * height * 3 bytes; otherwise the bounds are drawn as a
  // rectangle with the current pen and brush.
  if (b.rgb.empty() || b.rgb.size() != static_cast<size_t>(b.width) * b.height * 3) {
    Rectangle(b.bounds);
    return;
  }
  // Names I0, I1 and so on count over the whole document, so no two clash in a page's /XObject.
  std::string name = "I" + std::to_string(image_counter_++);
  PdfIndirect image;
  image.is_stream = true;
  image.value.Set("Type", PdfValue::Name("XObject"));
  image.value.Set("Subtype", PdfValue::Name("Image"));
  image.value.Set("Name", PdfValue::Name(name));
  image.value.Set("Width", PdfValue::Integer(b.width));
  image.value.Set("Height", PdfValue::Integer(b.height));
  image.value.Set("BitsPerComponent", PdfValue::Integer(8));
  image.value.Set("ColorSpace", PdfValue::Name("DeviceRGB"));
  // The recorded rows run top-down; the matrix below (height negative)
  // shows the first row of the data at the bottom, so the rows go in
  // bottom-up, as a device-independent bitmap holds them.
  const size_t row = static_cast<size_t>(b.width) * 3;
  image.data.reserve(b.rgb.size());
  for (size_t y = static_cast<size_t>(b.height); y-- > 0;)
    image.data.append(reinterpret_cast<const char*>(b.rgb.data()) + y * row, row);
  int number = AddObject(std::move(image));
  // The rows are final, so the image goes to the packer at once.
  packer_.Submit(&objects_[number]);
  Object(resources_).Find("XObject")->Set(name, PdfValue::Reference(number));
  std::string& out = *content_;
  out.append("q\r\n");
  // cm maps the unit square onto the bounds: w wide, and h tall running down from the top edge.
  double w = (b.bounds.right - b.bounds.left) / kUnitsPerPoint, h = (b.bounds.bottom - b.bounds.top) / kUnitsPerPoint;
  AppendFixed4(w, &out);
  out.append(" 0 0 ");
  AppendFixed4(-h, &out);
  out.push_back(' ');
  AppendFixed4(b.bounds.left / kUnitsPerPoint, &out);
  out.push_back(' ');
  AppendFixed4(page_h_ - b.bounds.top / kUnitsPerPoint, &out);
  out.append(" cm\r\n/");
  out.append(name);
  out.append(" Do\r\nQ\r\n");
}

bool PdfDocument::Impl::Save(PdfSink* sink, std::string* error) {
  // A font that could not be had fails the whole save before anything is written.
  if (!font_error_.empty()) {
    *error = font_error_;
    return false;
  }
  // A document without pages gets one page of paper code 4, not landscape.
  if (page_ == 0) AddPage(4, false);
  // The last page's content has no later AddPage to submit it.
  packer_.Submit(&objects_[contents_]);
  // Afterwards every submitted stream is packed; any left unpacked is packed in a copy by
  // AppendIndirect.
  packer_.Finish();

  std::string buf;
  uint64_t written = 0;
  // offsets[i] is the byte offset of object i from the start of the file; entry 0 stays 0 for the
  // free entry.
  std::vector<uint64_t> offsets(objects_.size(), 0);
  auto flush = [&](bool force) {
    // Writes once 1 MiB has gathered, or at the end when forced; an empty buffer writes nothing.
    if (buf.empty() || (!force && buf.size() < (1u << 20))) return true;
    written += buf.size();
    bool ok = sink->Write(buf, error);
    buf.clear();
    return ok;
  };
  buf.append("%PDF-1.4\r\n");
  for (size_t i = 1; i < objects_.size(); ++i) {
    // written + buf.size() is the position in the file, however much has already been flushed.
    offsets[i] = written + buf.size();
    AppendIndirect(static_cast<int>(i), objects_[i], &buf);
    if (!flush(false)) return false;
  }
  uint64_t xref = written + buf.size();
  buf.append("xref\r\n0 ");
  buf.append(std::to_string(objects_.size()));
  buf.append("\r\n");
  char line[32];
  // Object 0 is the head of the free list: offset 0, generation 65535, type f.
  std::snprintf(line, sizeof line, "%010u %05u f\r\n", 0u, 65535u);
  // Each entry is exactly 20 bytes: ten digits, a blank, five digits, a blank, the type letter,
  // then CR LF.
  buf.append(line, 20);
  for (size_t i = 1; i < objects_.size(); ++i) {
    std::snprintf(line, sizeof line, "%010llu %05u n\r\n", static_cast<unsigned long long>(offsets[i]), 0u);
    buf.append(line, 20);
  }
  PdfValue trailer = PdfValue::Dictionary();
  trailer.Set("Size", PdfValue::Integer(static_cast<int64_t>(objects_.size())));
  trailer.Set("Root", PdfValue::Reference(catalog_));
  trailer.Set("Info", PdfValue::Reference(info_));
  buf.append("trailer\r\n");
  trailer.AppendTo(&buf);
  buf.append("\r\nstartxref\r\n");
  // startxref gives the file offset of the "xref" keyword.
  buf.append(std::to_string(xref));
  buf.append("\r\n%%EOF\r\n");
  return flush(true);
}

PdfDocument::PdfDocument(PdfOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
PdfDocument::~PdfDocument() = default;
void PdfDocument::AddPage(int paper, bool landscape) { impl_->AddPage(paper, landscape); }
void PdfDocument::PlayPage(const Metafile& page) { impl_->PlayPage(page); }
bool PdfDocument::Save(PdfSink* sink, std::string* error) { return impl_->Save(sink, error); }
const std::vector<std::string>& PdfDocument::messages() const { return impl_->messages_; }
const std::string& PdfDocument::missing_font() const { return impl_->missing_font_; }

// -- writing a document --

namespace {

// Writes to a file descriptor, closing it when destroyed.
class FdSink : public PdfSink {
 public:
  FdSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdSink() override { Close(nullptr); }
  // Loops until every byte is written: EINTR retries, and a short write goes on with the rest.
  bool Write(std::string_view bytes, std::string* error) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so it is reported as ENOSPC.
      if (n <= 0) {
        *error = "cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Closes only once: fd_ is -1 afterwards, so later calls and the destructor do nothing; with a
  // null `error` a failure is ignored.
  bool Close(std::string* error) {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && error != nullptr) {
      *error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

// Every page gets paper `paper`; orientation 1 means landscape, and pages beyond the end of
// `orientations` are not landscape.
PdfResult WritePdf(PdfSink* sink, const std::vector<const Metafile*>& pages, const std::vector<int>& orientations,
                   int paper, const PdfOptions& options) {
  PdfResult result;
  PdfDocument doc(options);
  int count = static_cast<int>(pages.size());
  for (int i = 0; i < count; ++i) {
    // progress gets the 1-based page number and the count before each page, then (0, 0) once all
    // are translated, before saving.
    if (options.progress) options.progress(i + 1, count);
    doc.AddPage(paper, i < static_cast<int>(orientations.size()) && orientations[i] == 1);
    doc.PlayPage(*pages[i]);
  }
  if (options.progress) options.progress(0, 0);
  result.ok = doc.Save(sink, &result.error);
  // missing_font is filled only on failure, and is empty when the failure had another cause.
  if (!result.ok) result.missing_font = doc.missing_font();
  // Messages are returned whether or not Save succeeded.
  result.messages = doc.messages();
  return result;
}

PdfResult WritePdfFile(const std::string& path, const std::vector<const Metafile*>& pages,
                       const std::vector<int>& orientations, int paper, const PdfOptions& options) {
  PdfResult result;
  if (path.empty()) {
    result.error = "no file name";
    return result;
  }
  static std::atomic<unsigned> counter{0};
  // The process id and a counter shared by the process make the temporary name differ between
  // processes and between calls.
  std::string temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // O_EXCL fails instead of reusing a file that exists; the umask reduces mode 0666.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Errors name the target path, not the temporary file.
    result.error = "cannot create " + path + ": " + std::strerror(errno);
    return result;
  }
  FdSink sink(fd, path);
  result = WritePdf(&sink, pages, orientations, paper, options);
  // Closing before the rename lets an error from close fail the write instead of replacing the
  // file.
  if (result.ok) result.ok = sink.Close(&result.error);
  // rename replaces `path` in one step, so `path` holds either its old contents or the complete
  // new file.
  if (result.ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    result.ok = false;
    result.error = "cannot write " + path + ": " + std::strerror(errno);
  }
  // On any failure the temporary file is closed and removed, and `path` is left as it was.
  if (!result.ok) {
    sink.Close(nullptr);
    ::unlink(temp.c_str());
  }
  return result;
}

}  // namespace tornel::print
