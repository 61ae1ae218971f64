// PDF benchmark: a 1,000-page document of invoice-like pages (about 150 text
// items and 30 rules a page) recorded on the printer canvas and written to
// PDF, beside cairo's PDF surface drawing the same text and lines with the
// same font, and beside zlib alone compressing our own content streams.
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

#include "print/printer.h"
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

// One drawn item, in mm, text in UTF-8.
struct Item {
  enum Kind { kText, kLine } kind;
  MmBox box;
  std::string text;
  int align = 0;
  int size = 8;
  bool bold = false;
};

// The items of invoice page n: a heading, the parties, 27 rows of 5 cells
// with a rule under each, totals.
std::vector<Item> InvoicePage(int n) {
  std::vector<Item> items;
  auto text = [&](double x1, double y1, double x2, double y2, std::string t, int align = 0, int size = 8,
                  bool bold = false) { items.push_back({Item::kText, {x1, y1, x2, y2}, std::move(t), align, size, bold}); };
  auto line = [&](double x1, double y1, double x2, double y2) {
    items.push_back({Item::kLine, {x1, y1, x2, y2}, "", 0, 8, false});
  };
  text(10, 10, 200, 18, "RAČUN ZA USLUGE br. " + std::to_string(100000 + n), 6, 14, true);
  text(10, 20, 100, 24, "Stambena zajednica Čukarička 12", 0, 9, true);
  text(10, 24, 100, 28, "Šifra plaćanja 289, poziv na broj 97 " + std::to_string(4000 + n));
  text(110, 20, 200, 24, "Korisnik: Đorđe Petrović-Žikić", 2, 9, true);
  text(110, 24, 200, 28, "Račun primaoca 160-0000000012345-67", 2);
  line(10, 32, 200, 32);
  const char* heads[] = {"Rb.", "Opis usluge", "Količina", "Cena", "Iznos"};
  const double cols[][2] = {{10, 20}, {22, 110}, {112, 135}, {137, 165}, {167, 200}};
  for (int c = 0; c < 5; ++c) text(cols[c][0], 34, cols[c][1], 38, heads[c], c == 1 ? 0 : 2, 8, true);
  line(10, 39, 200, 39);
  const char* services[] = {"Održavanje lifta", "Čišćenje stepeništa", "Električna energija zajedničkih prostorija",
                            "Tekuće održavanje", "Investiciono održavanje", "Upravljanje zgradom"};
  for (int r = 0; r < 27; ++r) {
    double y = 41 + r * 7;
    char amount[32];
    std::snprintf(amount, sizeof amount, "%d,%03d.%02d", (n + r) % 9 + 1, (n * 7 + r * 13) % 1000, r * 3 % 100);
    text(cols[0][0], y, cols[0][1], y + 4, std::to_string(r + 1) + ".", 2);
    text(cols[1][0], y, cols[1][1], y + 4, services[(n + r) % 6]);
    text(cols[2][0], y, cols[2][1], y + 4, std::to_string((r % 4) + 1), 2);
    text(cols[3][0], y, cols[3][1], y + 4, amount, 2);
    text(cols[4][0], y, cols[4][1], y + 4, amount, 2);
    line(10, y + 5, 200, y + 5);
  }
  line(10, 232, 200, 232);
  text(110, 234, 165, 239, "UKUPNO ZA UPLATU:", 2, 10, true);
  text(167, 234, 200, 239, "12,345.67", 2, 10, true);
  text(10, 246, 200, 251, "Uplatu izvršiti do 15. u mesecu na tekući račun upravnika zgrade.", 16384);
  text(10, 290, 200, 295, "Strana " + std::to_string(n + 1), 6, 6);
  return items;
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
void DrawWithCairo(const std::vector<std::vector<Item>>& pages, const std::string& path) {
  const double pt = 72 / 25.4;
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (const auto& items : pages) {
    for (const Item& it : items) {
      if (it.kind == Item::kLine) {
        cairo_set_line_width(cr, 6 / (2048.0 / 72));
        cairo_move_to(cr, it.box.x1 * pt, it.box.y1 * pt);
        cairo_line_to(cr, it.box.x2 * pt, it.box.y2 * pt);
        cairo_stroke(cr);
        continue;
      }
      cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL,
                             it.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, it.size);
      cairo_text_extents_t ext;
      cairo_text_extents(cr, it.text.c_str(), &ext);
      double x = it.box.x1 * pt, right = it.box.x2 * pt;
      if (it.align == 2) x = right - ext.x_advance;
      if (it.align == 6) x = (x + right - ext.x_advance) / 2;
      cairo_save(cr);
      cairo_rectangle(cr, it.box.x1 * pt, it.box.y1 * pt, right - it.box.x1 * pt, (it.box.y2 - it.box.y1) * pt);
      cairo_clip(cr);
      cairo_move_to(cr, x, it.box.y1 * pt + it.size - 1);
      cairo_show_text(cr, it.text.c_str());
      cairo_restore(cr);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  int page_count = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  std::vector<std::vector<Item>> pages;
  size_t texts = 0, lines = 0;
  for (int n = 0; n < page_count; ++n) {
    pages.push_back(InvoicePage(n));
    for (const Item& it : pages.back()) (it.kind == Item::kText ? texts : lines)++;
  }
  // The canvas takes Windows-1250 text; convert before timing.
  std::vector<std::vector<std::string>> cp1250(pages.size());
  for (size_t p = 0; p < pages.size(); ++p)
    for (const Item& it : pages[p]) {
      std::string s;
      tornel::runtime::Utf8ToCp1250(it.text, &s);
      cp1250[p].push_back(std::move(s));
    }
  std::printf("pdf_bench: %d pages, %.1f text items and %.1f rules a page\n", page_count,
              static_cast<double>(texts) / page_count, static_cast<double>(lines) / page_count);

  // Fonts opened once before timing, as a running program has them.
  std::string warm_error;
  for (bool bold : {false, true}) tornel::print::SystemFonts().Get("Arial", bold, false, &warm_error);

  tornel::print::Printer printer;
  std::string ours = folder + "/pdf_bench_ours.pdf";
  Timing record, write;
  tornel::print::PdfResult r;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    double c0 = CpuSeconds();
    printer.BeginDoc();
    for (size_t p = 0; p < pages.size(); ++p) {
      printer.NewPage();
      for (size_t i = 0; i < pages[p].size(); ++i) {
        const Item& it = pages[p][i];
        if (it.kind == Item::kLine) {
          printer.DrawLine(it.box);
          continue;
        }
        tornel::print::Font f = printer.font();
        f.size = it.size;
        f.bold = it.bold;
        printer.SetFont(f);
        printer.DrawText(cp1250[p][i], it.box, it.align);
      }
    }
    printer.EndDoc();
    double rec_wall = Seconds(t0), rec_cpu = CpuSeconds() - c0;
    auto t1 = Clock::now();
    double c1 = CpuSeconds();
    r = printer.ToPdf(ours);
    double wr_wall = Seconds(t1), wr_cpu = CpuSeconds() - c1;
    if (rec_wall + wr_wall < record.wall + write.wall) {
      record = Timing{rec_wall, rec_cpu};
      write = Timing{wr_wall, wr_cpu};
    }
    printer.BeginDoc();  // drop the pages before the next run
    printer.EndDoc();
  }
  if (!r.ok) {
    std::fprintf(stderr, "pdf_bench: %s\n", r.error.c_str());
    return 1;
  }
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
