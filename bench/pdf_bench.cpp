// PDF benchmark: a 1,000-page document of invoices as the charges window
// prints them (the invoice template "RN_UPL", the cut line "uCL" and the
// payment slip "UPL" on every sheet, with full cell lists) drawn by the
// template engine, recorded on the printer canvas and written to PDF;
// beside cairo's PDF surface drawing the same texts, lines and boxes with
// the same fonts (taken from our recorded pages before timing), and beside
// zlib alone compressing our own streams.
//
// Usage: pdf_bench [pages] [output folder]
//
// Targets: our total (record + write) <= cairo's; our total <= 1.25 x the
// zlib-alone time; our file <= 2.5 x cairo's file.
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <map>

#include "bench/invoice_document.h"
#include "print/codepage.h"
#include "print/printer.h"
#include "reports/template_engine.h"
#include "runtime/text.h"

#ifdef TORNEL_HAVE_CAIRO
#include <cairo-pdf.h>
#include <cairo.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using tornel::print::MmBox;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Processor time of the whole process (every thread), in seconds.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The best of kRuns runs, by wall time; the processor time of that run.
constexpr int kRuns = 3;
struct Timing {
  double wall = 1e30, cpu = 0;
  template <class Body>
  void Measure(Body body) {
    for (int i = 0; i < kRuns; ++i) {
      auto t = Clock::now();
      double c = CpuSeconds();
      body();
      double w = Seconds(t);
      if (w < wall) {
        wall = w;
        cpu = CpuSeconds() - c;
      }
    }
  }
};

// One drawing operation for cairo, in points from the top-left corner.
struct Op {
  enum Kind { kLine, kBox, kText } kind = kLine;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // line ends; box or clip corners
  double x = 0, y = 0;    // text: the top-left of its first character
  double width = 0;       // pen width
  uint32_t color = 0;     // GDI colour
  std::string text;       // UTF-8
  std::string face;
  int size = 8;
  bool bold = false, italic = false;
};

Op MakeOp(Op::Kind kind, double x1, double y1, double x2, double y2) {
  Op op;
  op.kind = kind;
  op.x1 = x1;
  op.y1 = y1;
  op.x2 = x2;
  op.y2 = y2;
  return op;
}

// The operations of a recorded page: what cairo draws to make that page.
std::vector<Op> PageOps(const tornel::print::Metafile& page) {
  using namespace tornel::print;
  constexpr double kPt = 72.0 / 2048;
  std::map<uint32_t, EmrCreateFont> fonts;
  std::map<uint32_t, EmrCreatePen> pens;
  EmrCreateFont font;
  EmrCreatePen pen;
  uint32_t text_color = 0;
  PointL pos;
  std::vector<Op> ops;
  for (const EmrRecord& r : page.records) {
    switch (r.type) {
      case kEmrExtCreateFontIndirectW: {
        const auto& f = std::get<EmrCreateFont>(r.data);
        fonts[f.handle] = f;
        break;
      }
      case kEmrCreatePen: {
        const auto& p = std::get<EmrCreatePen>(r.data);
        pens[p.handle] = p;
        break;
      }
      case kEmrSelectObject: {
        uint32_t h = std::get<EmrHandle>(r.data).handle;
        if (fonts.count(h)) font = fonts[h];
        if (pens.count(h)) pen = pens[h];
        break;
      }
      case kEmrSetTextColor: text_color = std::get<EmrValue>(r.data).value; break;
      case kEmrMoveToEx: pos = std::get<EmrPoint>(r.data).point; break;
      case kEmrLineTo: {
        PointL to = std::get<EmrPoint>(r.data).point;
        ops.push_back(MakeOp(Op::kLine, pos.x * kPt, pos.y * kPt, to.x * kPt, to.y * kPt));
        ops.back().width = pen.width.x * kPt;
        ops.back().color = pen.color;
        break;
      }
      case kEmrRectangle: {
        RectL b = std::get<EmrBox>(r.data).box;
        ops.push_back(MakeOp(Op::kBox, b.left * kPt, b.top * kPt, b.right * kPt, b.bottom * kPt));
        ops.back().width = pen.width.x * kPt;
        ops.back().color = pen.color;
        break;
      }
      case kEmrExtTextOutW: {
        const auto& t = std::get<EmrText>(r.data);
        Op op = MakeOp(Op::kText, t.clip.left * kPt, t.clip.top * kPt, t.clip.right * kPt, t.clip.bottom * kPt);
        op.x = t.reference.x * kPt;
        op.y = t.reference.y * kPt;
        op.color = text_color;
        op.text = tornel::runtime::Cp1250ToUtf8(Utf16ToCp1250(t.text));
        for (char16_t u : font.font.face) op.face.push_back(static_cast<char>(u));
        op.size = static_cast<int>(-font.font.height * 72.0 / 2048 + 0.5);
        op.bold = font.font.weight == kFontWeightBold;
        op.italic = font.font.italic != 0;
        ops.push_back(std::move(op));
        break;
      }
      default: break;
    }
  }
  return ops;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The decompressed data of every deflated stream of a PDF.
std::vector<std::string> InflatedStreams(const std::string& pdf) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = pdf.find("/FlateDecode", at)) != std::string::npos;) {
    size_t begin = pdf.find("stream\r\n", at) + 8, end = pdf.find("\r\nendstream", begin);
    std::string plain;
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.data() + begin));
    z.avail_in = static_cast<uInt>(end - begin);
    char buf[65536];
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      plain.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    out.push_back(std::move(plain));
    at = end;
  }
  return out;
}

#ifdef TORNEL_HAVE_CAIRO
void DrawWithCairo(const std::vector<std::vector<Op>>& pages, const std::string& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  auto color = [&](uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
  };
  for (const auto& ops : pages) {
    for (const Op& op : ops) {
      switch (op.kind) {
        case Op::kLine:
          color(op.color);
          cairo_set_line_width(cr, op.width);
          cairo_move_to(cr, op.x1, op.y1);
          cairo_line_to(cr, op.x2, op.y2);
          cairo_stroke(cr);
          break;
        case Op::kBox:
          cairo_rectangle(cr, op.x1, op.y1, op.x2 - op.x1, op.y2 - op.y1);
          cairo_set_source_rgb(cr, 1, 1, 1);
          cairo_fill_preserve(cr);
          color(op.color);
          cairo_set_line_width(cr, op.width);
          cairo_stroke(cr);
          break;
        case Op::kText:
          cairo_select_font_face(cr, op.face.c_str(), op.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                 op.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
          cairo_set_font_size(cr, op.size);
          cairo_save(cr);
          cairo_rectangle(cr, op.x1, op.y1, op.x2 - op.x1, op.y2 - op.y1);
          cairo_clip(cr);
          color(op.color);
          cairo_move_to(cr, op.x, op.y + op.size - 1);
          cairo_show_text(cr, op.text.c_str());
          cairo_restore(cr);
          break;
      }
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}
#endif

}  // namespace

using bench::CachedTemplates;
using bench::Cp1250;
using bench::DrawDocument;
using bench::InvoiceCells;
using bench::SlipCells;

int main(int argc, char** argv) {
  int page_count = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (page_count < 1) page_count = 1;
  std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  // The canvas takes Windows-1250 text; the cells are converted before timing.
  std::vector<std::vector<std::string>> invoices, slips;
  for (int n = 0; n < page_count; ++n) {
    invoices.push_back(Cp1250(InvoiceCells(n)));
    slips.push_back(Cp1250(SlipCells(n)));
  }
  CachedTemplates templates;

  // Fonts opened once before timing, as a running program has them.
  std::string warm_error;
  for (bool bold : {false, true}) tornel::print::SystemFonts().Get("Arial", bold, false, &warm_error);

  tornel::print::Printer printer;
  std::string ours = folder + "/pdf_bench_ours.pdf";
  Timing record, write;
  tornel::print::PdfResult r;
  std::vector<std::vector<Op>> pages;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    double c0 = CpuSeconds();
    DrawDocument(printer, templates, invoices, slips);
    double rec_wall = Seconds(t0), rec_cpu = CpuSeconds() - c0;
    auto t1 = Clock::now();
    double c1 = CpuSeconds();
    r = printer.ToPdf(ours);
    double wr_wall = Seconds(t1), wr_cpu = CpuSeconds() - c1;
    if (rec_wall + wr_wall < record.wall + write.wall) {
      record = Timing{rec_wall, rec_cpu};
      write = Timing{wr_wall, wr_cpu};
    }
    if (run == 0)
      for (const tornel::print::Metafile& m : printer.pages()) pages.push_back(PageOps(m));
    printer.BeginDoc();  // drop the pages before the next run
    printer.EndDoc();
  }
  if (!r.ok) {
    std::fprintf(stderr, "pdf_bench: %s\n", r.error.c_str());
    return 1;
  }
  size_t texts = 0, lines = 0, boxes = 0;
  for (const auto& ops : pages)
    for (const Op& op : ops) (op.kind == Op::kText ? texts : op.kind == Op::kLine ? lines : boxes)++;
  std::printf("pdf_bench: %d sheets of RN_UPL + uCL + UPL, %.1f text items, %.1f lines and %.1f boxes a page\n",
              page_count, static_cast<double>(texts) / page_count, static_cast<double>(lines) / page_count,
              static_cast<double>(boxes) / page_count);
  double ours_s = record.wall + write.wall, ours_cpu = record.cpu + write.cpu;
  size_t ours_bytes = std::filesystem::file_size(ours);

  // zlib alone: deflating the content and font streams of our file again,
  // one deflate state reset between streams (cheaper than compress2 each).
  std::vector<std::string> streams = InflatedStreams(ReadFile(ours));
  size_t raw = 0;
  for (const std::string& s : streams) raw += s.size();
  size_t packed = 0;
  Timing zlib;
  zlib.Measure([&] {
    packed = 0;
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::string out;
    for (const std::string& s : streams) {
      deflateReset(&z);
      out.resize(deflateBound(&z, static_cast<uLong>(s.size())));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
      z.avail_in = static_cast<uInt>(s.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      packed += z.total_out;
    }
    deflateEnd(&z);
  });

  std::printf("(best of %d runs; processor time of all threads in brackets)\n", kRuns);
  std::printf("ours:  record %.3f s [%.3f] + write %.3f s [%.3f] = %.3f s [%.3f], %zu bytes (%.1f KB a page)\n",
              record.wall, record.cpu, write.wall, write.cpu, ours_s, ours_cpu, ours_bytes,
              ours_bytes / 1024.0 / page_count);
  std::printf("zlib alone: %.3f s [%.3f] deflating %zu streams, %.1f MB -> %.1f MB\n", zlib.wall, zlib.cpu,
              streams.size(), raw / 1e6, packed / 1e6);
  std::printf("  ours / zlib alone: %.2f [%.2f] (target <= 1.25)\n", ours_s / zlib.wall, ours_cpu / zlib.cpu);

#ifdef TORNEL_HAVE_CAIRO
  std::string theirs = folder + "/pdf_bench_cairo.pdf";
  Timing cairo;
  cairo.Measure([&] { DrawWithCairo(pages, theirs); });
  size_t cairo_bytes = std::filesystem::file_size(theirs);
  std::printf("cairo: %.3f s [%.3f], %zu bytes (%.1f KB a page)\n", cairo.wall, cairo.cpu, cairo_bytes,
              cairo_bytes / 1024.0 / page_count);
  std::printf("  ours / cairo time: %.2f [%.2f] (target <= 1.00)\n", ours_s / cairo.wall, ours_cpu / cairo.cpu);
  std::printf("  ours / cairo size: %.2f (target <= 2.50)\n", static_cast<double>(ours_bytes) / cairo_bytes);
#else
  std::printf("cairo: not built in (libcairo2-dev missing)\n");
#endif
  return 0;
}
