// Recorded pages on Qt, offscreen: a page played into an image puts ink
// where its text, rules and boxes are; the preview widget shows the page
// panel and scrolls; the print service prints through QPrinter's own PDF
// output, read back with pdftotext and pdfinfo.
#include "ui/qt/qt_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>

#include "print/printer.h"
#include "tests/print/print_test_util.h"
#include "tests/ui_qt/qt_test_app.h"
#include "ui/form.h"
#include "ui/qt/qt_print.h"

namespace tornel::ui::qt {
namespace {

using print::MmBox;
using print::test::Cp;

using test::App;

// A4 at 4 pixels a millimetre.
constexpr int kPx = 4;

bool Dark(QRgb c) { return qGray(c) < 128; }

// How many dark pixels the image has in the mm box.
int InkIn(const QImage& img, double x1, double y1, double x2, double y2) {
  int n = 0;
  for (int y = static_cast<int>(y1 * kPx); y < static_cast<int>(y2 * kPx); ++y)
    for (int x = static_cast<int>(x1 * kPx); x < static_cast<int>(x2 * kPx); ++x) n += Dark(img.pixel(x, y));
  return n;
}

TEST(PaintPageTest, InkWhereTheRecordsDraw) {
  App();
  print::Printer printer;
  printer.BeginDoc();
  printer.NewPage();
  print::Font big;
  big.size = 20;
  big.bold = true;
  printer.SetFont(big);
  const std::string text = Cp("IZVEŠTAJ O UPLATI");
  printer.DrawText(text, MmBox{20, 20, 190, 40}, print::kAlignLeft);
  printer.SetPen(print::Pen{24, 0, print::kPenSolid});
  printer.DrawLine(MmBox{20, 100, 190, 100});
  printer.SetPen(print::Pen{});
  printer.SetBrush(print::Brush{0x0000FF, print::kBrushSolid});  // red
  printer.DrawBox(MmBox{20, 150, 100, 200});
  printer.EndDoc();
  const print::Metafile& page = printer.pages()[0];

  QImage img(210 * kPx, 297 * kPx, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    PaintPage(p, page, QRectF(0, 0, img.width(), img.height()));
  }
  // The text: ink from its left edge to the end of its recorded advances,
  // none before it, none below its line.
  double end_mm = 20 + printer.TextWidth(text) * 25.4 / 2048;
  EXPECT_GT(InkIn(img, 20, 20, 40, 28), 100);
  EXPECT_GT(InkIn(img, end_mm - 8, 20, end_mm, 28), 20);
  EXPECT_EQ(InkIn(img, 0, 15, 19.5, 30), 0);
  EXPECT_EQ(InkIn(img, end_mm + 1, 15, 200, 30), 0);
  EXPECT_EQ(InkIn(img, 20, 30, 190, 90), 0);
  // The rule, about 0.3 mm thick, across its whole length.
  EXPECT_GT(InkIn(img, 20.5, 99.5, 189.5, 100.5), static_cast<int>(169 * kPx * 0.9));
  EXPECT_EQ(InkIn(img, 20, 101, 190, 110), 0);
  // The box: filled red inside a dark outline, white outside.
  EXPECT_EQ(img.pixel(60 * kPx, 175 * kPx), qRgb(255, 0, 0));
  EXPECT_TRUE(Dark(img.pixel(60 * kPx, 150 * kPx)));
  EXPECT_EQ(img.pixel(110 * kPx, 175 * kPx), qRgb(255, 255, 255));
  EXPECT_EQ(InkIn(img, 0, 205, 210, 297), 0);
}

TEST(PreviewWidgetTest, ShowsThePagePanelAndScrollsWithTheWheel) {
  App();
  QtBinding binding;
  print::Printer printer;
  printer.BeginDoc();
  printer.NewPage();
  printer.DrawBox(MmBox{10, 10, 200, 287});
  printer.EndDoc();
  Form form("FTEST");
  form.SetBounds(0, 0, 800, 600);
  auto* preview = form.Add<TPreview>("Preview");
  preview->SetBounds(0, 0, 800, 600);
  preview->Source(&printer.pages());
  form.Show();
  ControlWidget* w = binding.WidgetOf(preview);

  QImage shot = w->grab().toImage();
  const PreviewLayout& l = preview->Layout();
  EXPECT_EQ(shot.pixel(5, 5), ToQColor(kPreviewBackground).rgb());
  EXPECT_EQ(shot.pixel(l.page_left + 5, l.page_top + 5), qRgb(255, 255, 255));
  EXPECT_EQ(shot.pixel(l.page_left + l.page_width + 1, l.page_top + 10), ToQColor(kPreviewShadow).rgb());

  preview->ViewNormal();
  ASSERT_TRUE(preview->Layout().vbar);
  QWheelEvent wheel(QPointF(100, 100), w->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &wheel);
  EXPECT_EQ(preview->Layout().scroll_y, 61);
  // The vertical bar shows the position, the page and the range.
  auto bars = w->findChildren<QScrollBar*>();
  ASSERT_EQ(bars.size(), 2);
  QScrollBar* v = bars[0]->orientation() == Qt::Vertical ? bars[0] : bars[1];
  EXPECT_TRUE(v->isVisible());
  EXPECT_EQ(v->value(), 61);
  EXPECT_EQ(v->maximum(), preview->Layout().max_scroll_y);
  v->setValue(200);
  EXPECT_EQ(preview->Layout().scroll_y, 200);
}

TEST(ToolImageTest, EveryButtonOfThePreviewHasAPicture) {
  App();
  for (const char* name : {"TB_STAMPAJ", "TB_PDF", "TB_PRVASTRANA", "TB_PRETHODNASTRANA", "TB_SLEDECASTRANA",
                           "TB_POSLEDNJA", "TB_UMANJENASTRANA", "TB_STANDARDNASTRANA", "TB_UVECANASTRANA"}) {
    SCOPED_TRACE(name);
    QImage img(40, 38, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    EXPECT_TRUE(PaintToolImage(p, name, img.rect(), true));
    p.end();
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) ink += img.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(ink, 30);
  }
  QImage img(40, 38, QImage::Format_RGB32);
  QPainter p(&img);
  EXPECT_FALSE(PaintToolImage(p, "TB_NEPOZNATA", img.rect(), true));
}

TEST(QtPrintServiceTest, PrintsEveryPageInItsOrientationToAPdf) {
  App();
  REQUIRE_TOOL("pdftotext");
  REQUIRE_TOOL("pdfinfo");
  print::test::TempDir dir;
  QtPrintService service;
  service.SetOutputFile(dir.File("izlaz.pdf"));
  print::Printer printer(&service);
  printer.SetTitle("Racun");
  printer.BeginDoc();
  printer.NewPage();
  printer.DrawText(Cp("Račun primaoca"), MmBox{20, 20, 190, 30}, print::kAlignLeft);
  printer.SetOrientation(1);
  printer.NewPage();
  printer.DrawText(Cp("čćžšđ ČĆŽŠĐ"), MmBox{20, 20, 190, 30}, print::kAlignLeft);
  printer.EndDoc();
  printer.SetShowDialog(false);
  ASSERT_TRUE(printer.Print());

  auto text = print::test::RunCommand("pdftotext -layout " + dir.File("izlaz.pdf") + " -");
  ASSERT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("Račun primaoca"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("čćžšđ ČĆŽŠĐ"), std::string::npos) << text.out;
  auto info = print::test::RunCommand("pdfinfo -f 1 -l 2 " + dir.File("izlaz.pdf"));
  ASSERT_EQ(info.status, 0) << info.out;
  // A4 portrait, then A4 landscape; the job's name is the title.
  size_t first = info.out.find("595 x 842 pts");
  size_t second = info.out.find("842 x 595 pts");
  EXPECT_NE(first, std::string::npos) << info.out;
  EXPECT_NE(second, std::string::npos) << info.out;
  EXPECT_LT(first, second);
  EXPECT_NE(info.out.find("Racun"), std::string::npos) << info.out;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"izlaz.pdf"}));  // no temporary left
}

// The real print service into a PDF file, its dialog answered in advance.
class AnsweredPrintService : public QtPrintService {
 public:
  explicit AnsweredPrintService(print::PrintChoice answer) : answer_(std::move(answer)) {}
  std::optional<print::PrintChoice> ShowPrintDialog(const print::PrintChoice&) override { return answer_; }

 private:
  print::PrintChoice answer_;
};

// Pages "Strana 1".."Strana n", the even ones landscape.
void MixedDocument(print::Printer& printer, int n) {
  printer.BeginDoc();
  for (int i = 1; i <= n; ++i) {
    printer.SetOrientation(i % 2 == 0 ? 1 : 0);
    printer.NewPage();
    printer.DrawText("Strana " + std::to_string(i), MmBox{20, 20, 190, 30}, print::kAlignLeft);
  }
  printer.EndDoc();
}

// The page texts of a PDF in order, each with its sheet's size.
std::vector<std::string> Sheets(const std::string& pdf) {
  std::vector<std::string> out;
  auto info = print::test::RunCommand("pdfinfo " + pdf);
  int pages = 0;
  if (size_t at = info.out.find("Pages:"); at != std::string::npos) pages = std::atoi(info.out.c_str() + at + 6);
  for (int p = 1; p <= pages; ++p) {
    std::string n = std::to_string(p);
    auto text = print::test::RunCommand("pdftotext -f " + n + " -l " + n + " " + pdf + " -");
    auto size = print::test::RunCommand("pdfinfo -f " + n + " -l " + n + " " + pdf);
    std::string t = text.out.substr(0, text.out.find('\n'));
    out.push_back(t + (size.out.find("842 x 595 pts") != std::string::npos ? " L" : " P"));
  }
  return out;
}

TEST(QtPrintServiceTest, PrintsThePageRangeWithCopiesCollatedOrNotEachSheetInItsOrientation) {
  App();
  REQUIRE_TOOL("pdftotext");
  REQUIRE_TOOL("pdfinfo");
  print::test::TempDir dir;
  const std::vector<std::string> collated{"Strana 2 L", "Strana 3 P", "Strana 2 L", "Strana 3 P"};
  const std::vector<std::string> uncollated{"Strana 2 L", "Strana 2 L", "Strana 3 P", "Strana 3 P"};
  for (bool collate : {true, false}) {
    SCOPED_TRACE(collate);
    AnsweredPrintService service(print::PrintChoice{"", 3, 2, 2, collate});
    const std::string file = dir.File(collate ? "c.pdf" : "u.pdf");
    service.SetOutputFile(file);
    print::Printer printer(&service);
    MixedDocument(printer, 4);
    printer.SetShowDialog(true);
    ASSERT_TRUE(printer.Print());
    EXPECT_EQ(Sheets(file), collate ? collated : uncollated);
  }
  // The same pages written by our own PDF writer keep their orientations.
  print::Printer printer;
  MixedDocument(printer, 4);
  ASSERT_TRUE(printer.ToPdf(dir.File("w.pdf"), 2, 3).ok);
  EXPECT_EQ(Sheets(dir.File("w.pdf")), (std::vector<std::string>{"Strana 2 L", "Strana 3 P"}));
}

// What the print's progress window showed when the test looked during the
// job, and whether it was stopped then.
struct ProgressSeen {
  bool found = false, visible = false, modal = false;
  int maximum = 0;
  QString label;
};

// Looks at the progress window as soon as the job lets events through,
// and presses its stop button when `stop`.
void WatchProgress(ProgressSeen* seen, bool stop) {
  QTimer::singleShot(0, [seen, stop] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QProgressDialog*>(w);
      if (!d) continue;
      seen->found = true;
      seen->visible = d->isVisible();
      seen->modal = d->windowModality() == Qt::ApplicationModal;
      seen->maximum = d->maximum();
      seen->label = d->labelText();
      if (stop) d->cancel();
    }
  });
}

bool AnyProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QProgressDialog*>(w)) return true;
  return false;
}

TEST(QtPrintServiceTest, ALongJobShowsItsProgressAndCanBeStoppedLeavingNoFile) {
  App();
  print::test::TempDir dir;
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    AnsweredPrintService service(print::PrintChoice{"", 1, 6, 2, true});
    const std::string file = dir.File("izlaz.pdf");
    service.SetOutputFile(file);
    print::Printer printer(&service);
    std::vector<std::string> shown;
    printer.SetOnMessage([&](const std::string&, const std::string& text) { shown.push_back(text); });
    MixedDocument(printer, 6);
    printer.SetShowDialog(true);
    ProgressSeen seen;
    WatchProgress(&seen, stop);
    EXPECT_EQ(printer.Print(), !stop);
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.visible);
    EXPECT_TRUE(seen.modal);  // no second job can start from the window meanwhile
    EXPECT_EQ(seen.maximum, 12);  // six pages, two copies
    EXPECT_TRUE(seen.label.startsWith(QString::fromUtf8("Štampanje u toku: strana "))) << seen.label.toStdString();
    EXPECT_TRUE(seen.label.endsWith(" od 12")) << seen.label.toStdString();
    EXPECT_FALSE(AnyProgressWindow());
    EXPECT_TRUE(shown.empty());  // a stopped job is no error
    EXPECT_EQ(dir.Names(), stop ? std::vector<std::string>{} : std::vector<std::string>{"izlaz.pdf"});
    std::filesystem::remove(file);
  }
}

TEST(QtPrintServiceTest, AFileThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
  App();
  print::test::TempDir dir;
  QtPrintService service;
  const std::string file = dir.File("nema/izlaz.pdf");
  service.SetOutputFile(file);
  print::Printer printer(&service);
  std::vector<std::string> shown;
  printer.SetOnMessage([&](const std::string& title, const std::string& text) { shown.push_back(title + ": " + text); });
  printer.BeginDoc();
  printer.NewPage();
  printer.DrawText("Iznos", MmBox{20, 20, 190, 30}, print::kAlignLeft);
  printer.EndDoc();
  printer.SetShowDialog(false);
  EXPECT_FALSE(printer.Print());
  EXPECT_EQ(shown, (std::vector<std::string>{"Error: " + Cp("Štampanje nije uspelo: ") + file}));
  EXPECT_TRUE(dir.Names().empty());
}

TEST(QtPrintServiceTest, NoPrinterIsASerbianErrorNotACrash) {
  App();
  QtPrintService service;
  if (!service.PrinterNames().empty()) GTEST_SKIP() << "this machine has a printer";
  print::Printer printer(&service);
  std::vector<std::string> shown;
  printer.SetOnMessage([&](const std::string& title, const std::string& text) { shown.push_back(title + ": " + text); });
  printer.BeginDoc();
  printer.NewPage();
  printer.EndDoc();
  printer.SetShowDialog(false);
  EXPECT_FALSE(printer.Print());
  EXPECT_EQ(shown, (std::vector<std::string>{"Error: " + Cp("Nije pronađen nijedan instalirani štampač.")}));
}

}  // namespace
}  // namespace tornel::ui::qt
