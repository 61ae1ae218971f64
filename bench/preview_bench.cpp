// Preview and printing benchmark: the invoice document of pdf_bench (2,000
// sheets by default) recorded, shown in the real preview window offscreen,
// paged to the end and through, zoomed, scrolled with the wheel and by
// dragging at each zoom, exported to PDF from the window, and printed
// through the Qt print service into a PDF file. Prints the time and memory
// (resident and peak) of every step, and the painting done per step: a page
// change must paint one page once, whatever the page number.
//
// Usage: QT_QPA_PLATFORM=offscreen preview_bench [sheets] [work folder]
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bench/invoice_document.h"
#include "print/printer.h"
#include "reports/fpreview.h"
#include "runtime/text.h"
#include "ui/dialogs.h"
#include "ui/qt/qt_binding.h"
#include "ui/qt/qt_print.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == std::string(field) + ":") {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
    std::getline(in, key);
  }
  return 0;
}

void Report(const char* step, double seconds) {
  std::printf("%-44s %8.3f s   rss %7.1f MB   peak %7.1f MB\n", step, seconds, StatusMb("VmRSS"), StatusMb("VmHWM"));
  std::fflush(stdout);
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Prints through Qt into a PDF file with a fixed answer of the dialog.
class FixedDialogService : public tornel::ui::qt::QtPrintService {
 public:
  std::optional<tornel::print::PrintChoice> ShowPrintDialog(const tornel::print::PrintChoice& offer) override {
    tornel::print::PrintChoice c = offer;
    c.from_page = from;
    c.to_page = to < 0 ? offer.to_page : to;
    c.copies = copies;
    c.collate = collate;
    return c;
  }
  int from = 1, to = -1, copies = 1;
  bool collate = true;
};

// The bytes `r` takes in an enhanced-metafile file: the size the page
// would have on disk, beside what it takes in memory.
size_t EmfBytes(const tornel::print::EmrRecord& r) {
  using namespace tornel::print;
  struct Size {
    size_t operator()(const EmrEmpty&) const { return 8; }
    size_t operator()(const EmrHeader&) const { return 108; }
    size_t operator()(const EmrValue&) const { return 12; }
    size_t operator()(const EmrPoint&) const { return 16; }
    size_t operator()(const EmrBox&) const { return 24; }
    size_t operator()(const EmrHandle&) const { return 12; }
    size_t operator()(const EmrRestoreDc&) const { return 12; }
    size_t operator()(const EmrTransform&) const { return 36; }
    size_t operator()(const EmrCreatePen&) const { return 28; }
    size_t operator()(const EmrCreateBrush&) const { return 24; }
    size_t operator()(const EmrCreateFont&) const { return 104; }
    size_t operator()(const EmrText& t) const { return 76 + (2 * t.text.size() + 3) / 4 * 4 + 4 * t.dx.size(); }
    size_t operator()(const EmrStretchBlt& b) const { return 108 + 40 + b.rgb.size(); }
  };
  return std::visit(Size{}, r.data);
}

}  // namespace

int main(int argc, char** argv) {
  int sheets = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (sheets < 2) sheets = 2;
  std::string folder = argc > 2 ? argv[2] : (fs::temp_directory_path() / "preview_bench").string();
  fs::create_directories(folder);
  if (::chdir(folder.c_str()) != 0) return 1;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int qargc = 1;
  static char arg0[] = "preview_bench";
  static char* qargv[] = {arg0, nullptr};
  auto* app = new QApplication(qargc, qargv);
  (void)app;

  tornel::ui::ScriptedDialogs dialogs;
  tornel::ui::SetDialogs(&dialogs);
  tornel::ui::qt::QtBinding binding;

  std::vector<std::vector<std::string>> invoices, slips;
  for (int n = 0; n < sheets; ++n) {
    invoices.push_back(bench::Cp1250(bench::InvoiceCells(n)));
    slips.push_back(bench::Cp1250(bench::SlipCells(n)));
  }
  bench::CachedTemplates templates;
  Report("start", 0);

  FixedDialogService service;
  tornel::print::Printer printer(&service);
  double rss_before = StatusMb("VmRSS");
  auto t = Clock::now();
  bench::DrawDocument(printer, templates, invoices, slips);
  Report("record", Seconds(t));
  double grown_kb = (StatusMb("VmRSS") - rss_before) * 1024 / sheets;
  size_t records = 0, chars = 0, emf = 0;
  for (const auto& page : printer.pages()) {
    records += page.records.size();
    for (const auto& r : page.records) {
      emf += EmfBytes(r);
      if (const auto* text = std::get_if<tornel::print::EmrText>(&r.data)) chars += text->text.size();
    }
  }
  std::printf("  %d pages, %.0f records and %.0f characters a page, sizeof(EmrRecord) %zu\n", printer.page_count(),
              static_cast<double>(records) / sheets, static_cast<double>(chars) / sheets,
              sizeof(tornel::print::EmrRecord));
  std::printf("  memory a page %.1f KB, the page as a metafile file %.1f KB (%.2fx)\n", grown_kb,
              emf / 1024.0 / sheets, grown_kb / (emf / 1024.0 / sheets));

  tornel::ui::Form main("FTORNEL");
  main.SetBounds(0, 0, 1024, 768);
  tornel::reports::TFPREVIEW window(printer, &main);
  window.InstallOnPreview();
  t = Clock::now();
  printer.Preview();
  QWidget* widget = binding.WidgetOf(window.Preview);
  PaintCounter counter;
  widget->installEventFilter(&counter);
  QApplication::processEvents();
  widget->repaint();
  Report("preview shown (page 1 painted)", Seconds(t));

  auto step = [&](const char* name, auto body) {
    counter.paints = 0;
    auto t0 = Clock::now();
    body();
    QApplication::processEvents();
    Report(name, Seconds(t0));
    std::printf("  paints: %d\n", counter.paints);
  };
  step("last page", [&] { window.PoslednjaStranaClick(); });
  step("first page", [&] { window.PrvaStranaClick(); });
  step("pages 1..100, one at a time", [&] {
    for (int i = 0; i < 99; ++i) {
      window.SledecaStranaClick();
      QApplication::processEvents();
    }
  });
  window.Preview->Page(sheets - 100);
  QApplication::processEvents();
  step("the last 100 pages, one at a time", [&] {
    for (int i = 0; i < 100; ++i) {
      window.SledecaStranaClick();
      QApplication::processEvents();
    }
  });
  std::printf("  page box: %s\n", window.eTBStrana->Text().c_str());
  // The window at the last page, to look at: "preview_bench_last.png".
  binding.WidgetOf(window.Preview)->window()->grab().save("preview_bench_last.png");
  for (int zoom = 0; zoom < 3; ++zoom) {
    char name[64];
    std::snprintf(name, sizeof name, "zoom %d", zoom);
    step(name, [&] { window.Preview->Zoom(zoom); });
    std::snprintf(name, sizeof name, "zoom %d: 20 wheel notches", zoom);
    step(name, [&] {
      for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(QPointF(200, 200), widget->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
        QApplication::processEvents();
      }
    });
    std::snprintf(name, sizeof name, "zoom %d: drag 40 moves", zoom);
    step(name, [&] {
      QPointF at(300, 300);
      QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(widget, &press);
      for (int i = 1; i <= 40; ++i) {
        QPointF to(300 - 5 * i, 300 - 5 * i);
        QMouseEvent move(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        QApplication::processEvents();
      }
      QPointF end(100, 100);
      QMouseEvent release(QEvent::MouseButtonRelease, end, widget->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QApplication::sendEvent(widget, &release);
    });
  }

  dialogs.QueueResult(tornel::ui::kResultOk);   // the warning
  dialogs.QueueText(std::nullopt);              // the folder dialog: the file stays in PDF/
  step("export to PDF from the window", [&] { window.IzvozPDFClick(); });
  for (const auto& d : dialogs.shown())
    std::printf("  dialog %s: %.60s\n", d.what.c_str(), tornel::runtime::Cp1250ToUtf8(d.text).c_str());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("PDF", ec))
    std::printf("  %s: %.1f MB\n", e.path().c_str(), fs::file_size(e.path()) / 1e6);

  service.SetOutputFile(folder + "/printed.pdf");
  printer.SetShowDialog(true);
  step("print all pages through QPrinter to PDF", [&] { printer.Print(); });
  std::printf("  printed.pdf: %.1f MB\n", fs::file_size(folder + "/printed.pdf", ec) / 1e6);
  service.from = 3;
  service.to = 5;
  service.copies = 2;
  service.collate = false;
  service.SetOutputFile(folder + "/range.pdf");
  step("print pages 3..5, 2 copies uncollated", [&] { printer.Print(); });
  std::fflush(stdout);
  std::_Exit(0);  // the QApplication is left to the system, as the tests do
}
