// The preview window driven as a user would, without a display: the
// preview event, paging and the page box, zoom buttons, printing through a
// recording print service and the export to PDF with its folder dialog.
#include "reports/fpreview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ini.h"
#include "tests/app/app_test_util.h"
#include "tests/data/db_test_util.h"
#include "ui/headless/headless.h"

namespace tornel::reports {
namespace {

namespace fs = std::filesystem;
using runtime::Value;

std::string Slurp(const std::string& path) { return app::test::ReadBytes(path); }

class FPreviewTest : public ::testing::Test {
 protected:
  FPreviewTest() {
    fs::create_directory("PDF");
    main_.SetBounds(10, 20, 1000, 700);
    window_.InstallOnPreview();
  }

  // Records `pages` pages (each with its number on it) titled `title`, and
  // raises the preview event as a finished report does.
  void Document(int pages, const std::string& title, int orientation = 0) {
    printer_.SetTitle(title);
    printer_.SetOrientation(orientation);
    printer_.BeginDoc();
    for (int i = 1; i <= pages; ++i) {
      printer_.NewPage();
      printer_.DrawText("Strana " + std::to_string(i), print::MmBox{20, 20, 100, 30}, print::kAlignLeft);
    }
    printer_.EndDoc();
    printer_.Preview();
  }
  // Clicks the export button; the warning is closed and the folder dialog
  // answered with `folder` (nullopt: cancelled).
  void Export(std::optional<std::string> folder) {
    ui_.dialogs().QueueResult(ui::kResultOk);
    ui_.dialogs().QueueText(std::move(folder));
    ui_.Click(window_.PDF);
    EXPECT_EQ(ui_.dialogs().pending_answers(), 0u);
  }
  std::string Indicator() const { return window_.eTBStrana->Text(); }
  // What the dialogs showed, as "what/kind: text".
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& d : ui_.dialogs().shown()) out.push_back(d.what + "/" + std::to_string(d.kind) + ": " + d.text);
    return out;
  }

  data::test::WorkingFolder dir_;
  app::test::ScopedProgramFile program_{dir_.path() + "/tornel"};
  mutable ui::HeadlessBinding ui_;
  print::RecordingPrintService service_;
  print::Printer printer_{&service_};
  ui::Form main_{"FTORNEL"};
  TFPREVIEW window_{printer_, &main_};
};

TEST_F(FPreviewTest, ThePreviewEventShowsTheWindowInThePlaceOfTheMainWindow) {
  EXPECT_EQ(window_.Caption(), "Tornel by Korvex - [Pregled]");
  EXPECT_FALSE(window_.Visible());
  Document(5, "KarticaKorisnika");
  ASSERT_TRUE(window_.Visible());
  EXPECT_EQ(Indicator(), "Strana 1 od 5");
  EXPECT_EQ(window_.Left(), 10);
  EXPECT_EQ(window_.Top(), 20);
  EXPECT_EQ(window_.Width(), 1000);
  EXPECT_EQ(window_.Height(), 700);
  // The preview fills the window under the tool bar, and follows it.
  ui::TPreview* p = window_.Preview;
  EXPECT_EQ(p->Top(), 45);
  EXPECT_EQ(p->Width(), 1000);
  EXPECT_EQ(p->Height(), 700 - 45);
  window_.SetBounds(0, 0, 640, 480);
  EXPECT_EQ(p->Width(), 640);
  EXPECT_EQ(p->Height(), 480 - 45);
  EXPECT_TRUE(p->Focused());
  // The tool bar lines its buttons up to the page box.
  EXPECT_EQ(window_.Stampaj->Left(), 8);
  EXPECT_EQ(window_.Divider23->Left() + window_.Divider23->Width(), window_.eTBStrana->Left());
  // Every tool button tells what it does.
  EXPECT_EQ(window_.Stampaj->Hint(), "Stampa dokumenta");
  EXPECT_EQ(window_.PDF->Hint(), "Izvoz u PDF format");
  EXPECT_EQ(window_.UvecanaStrana->Hint(), "Uvecan pregled strane");

  // The next document starts on its first page again, the zoom kept.
  ui_.Click(window_.StandardnaStrana);
  ui_.Click(window_.PoslednjaStrana);
  Document(2, "ZaduzenjeRacuni");
  EXPECT_EQ(Indicator(), "Strana 1 od 2");
  EXPECT_EQ(p->Zoom(), 1);
  EXPECT_EQ(p->Layout().scroll_y, 1);
}

TEST_F(FPreviewTest, PageButtonsStopAtTheFirstAndTheLastPage) {
  Document(5, "KarticaKorisnika");
  struct Step {
    ui::ToolButton* button;
    const char* shows;
  };
  const Step steps[] = {
      {window_.PrethodnaStrana, "Strana 1 od 5"}, {window_.SledecaStrana, "Strana 2 od 5"},
      {window_.SledecaStrana, "Strana 3 od 5"},   {window_.PoslednjaStrana, "Strana 5 od 5"},
      {window_.SledecaStrana, "Strana 5 od 5"},   {window_.PrethodnaStrana, "Strana 4 od 5"},
      {window_.PrvaStrana, "Strana 1 od 5"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.button->Name());
    EXPECT_TRUE(ui_.Click(s.button));
    EXPECT_EQ(Indicator(), s.shows);
  }
  // Keys on the preview page too, and the indicator follows.
  ui_.Key(window_.Preview, ui::Key::kEnd);
  EXPECT_EQ(Indicator(), "Strana 5 od 5");
}

TEST_F(FPreviewTest, ThePageBoxTakesANumberAndRestoresTheIndicatorOnLeaving) {
  Document(5, "KarticaKorisnika");
  ui_.Click(window_.SledecaStrana);
  ASSERT_TRUE(ui_.Focus(window_.eTBStrana));
  EXPECT_EQ(window_.eTBStrana->Text().substr(0, 1), "2");
  EXPECT_EQ(window_.eTBStrana->SelLength(), static_cast<int>(window_.eTBStrana->Text().size()));
  // More than the page count: the page stays.
  ui_.Type(window_.eTBStrana, "9");
  ui_.Key(window_.eTBStrana, ui::Key::kEnter);
  EXPECT_EQ(window_.Preview->Page(), 2);
  ui_.Focus(window_.Preview);
  EXPECT_EQ(Indicator(), "Strana 2 od 5");
  // Two digits over the selected number, and letters refused.
  ui_.Focus(window_.eTBStrana);
  ui_.Type(window_.eTBStrana, "0x4");
  ui_.Key(window_.eTBStrana, ui::Key::kEnter);
  EXPECT_EQ(window_.Preview->Page(), 4);
  // A page button meanwhile: the box still shows only the number.
  ui_.Click(window_.SledecaStrana);
  EXPECT_EQ(window_.eTBStrana->Text().substr(0, 2), "5 ");
  ui_.Focus(window_.Preview);
  EXPECT_EQ(Indicator(), "Strana 5 od 5");
}

// The zoom buttons on a portrait and a landscape page as the printer
// recorded them, in the 1000 x 655 preview under the tool bar (17-pixel
// scroll bars): the page panel's place and size, the bars and how far they
// scroll.
TEST_F(FPreviewTest, ZoomButtonsLayOutPortraitAndLandscapePages) {
  printer_.SetTitle("Mesano");
  printer_.BeginDoc();
  printer_.NewPage();
  printer_.SetOrientation(1);
  printer_.NewPage();
  printer_.EndDoc();
  printer_.Preview();
  ui::TPreview* p = window_.Preview;
  ASSERT_EQ(p->Width(), 1000);
  ASSERT_EQ(p->Height(), 655);
  struct Case {
    int page;
    ui::ToolButton* button;
    int zoom, left, top, width, height;
    bool hbar, vbar;
    int max_x, max_y;
  } cases[] = {
      // Whole page: the portrait page fits the height, centred across.
      {1, window_.UmanjenaStrana, 0, 50 + 254, 50, 392, 555, false, false, 1, 1},
      // Page width: too tall, so a vertical bar, and the width less the bar.
      {1, window_.StandardnaStrana, 1, 50, 50, 883, 1248, false, true, 1, 1348 - 655 + 1},
      // Enlarged: 1.5 times that width, both bars.
      {1, window_.UvecanaStrana, 2, 50, 50, 1324, 1872, true, true, 1424 - 983 + 1, 1972 - 638 + 1},
      // Whole page: the landscape page fitted to the width would be too tall,
      // so it fits the height and is centred across.
      {2, window_.UmanjenaStrana, 0, 50 + 58, 50, 784, 555, false, false, 1, 1},
      {2, window_.StandardnaStrana, 1, 50, 50, 883, 624, false, true, 1, 724 - 655 + 1},
      // Enlarged: twice the width of zoom 1.
      {2, window_.UvecanaStrana, 2, 50, 50, 1766, 1248, true, true, 1866 - 983 + 1, 1348 - 638 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " zoom " << c.zoom);
    p->Page(c.page);
    ui_.Click(c.button);
    EXPECT_EQ(p->Zoom(), c.zoom);
    const ui::PreviewLayout& l = p->Layout();
    EXPECT_EQ(l.page_left, c.left);
    EXPECT_EQ(l.page_top, c.top);
    EXPECT_EQ(l.page_width, c.width);
    EXPECT_EQ(l.page_height, c.height);
    EXPECT_EQ(l.shadow, 2 + 2 * c.zoom);
    EXPECT_EQ(l.hbar, c.hbar);
    EXPECT_EQ(l.vbar, c.vbar);
    EXPECT_EQ(l.max_scroll_x, c.max_x);
    EXPECT_EQ(l.max_scroll_y, c.max_y);
  }
}

TEST_F(FPreviewTest, PrintingAsksForThePrinterUnlessTheSettingSaysNo) {
  Document(3, "Racun");
  ui_.Click(window_.Stampaj);
  ASSERT_EQ(service_.dialog_offers.size(), 1u);
  EXPECT_EQ(service_.dialog_offers[0].to_page, 3);
  ASSERT_EQ(service_.jobs.size(), 1u);
  EXPECT_EQ(service_.jobs[0].sheets.size(), 3u);
  EXPECT_EQ(service_.jobs[0].setup.title, "Racun");

  ASSERT_TRUE(app::WRITEINI("Stampa", "Izbor stampaca", Value::Logical(false)));
  ui_.Click(window_.Stampaj);
  EXPECT_EQ(service_.dialog_offers.size(), 1u);
  EXPECT_EQ(service_.jobs.size(), 2u);

  // A printer that cannot be opened is reported by the printer's owner.
  std::vector<std::string> errors;
  printer_.SetOnMessage([&](const std::string& title, const std::string& text) { errors.push_back(title + ": " + text); });
  service_.start_error = "Nema \x9Atampa\xE8" "a.";
  ui_.Click(window_.Stampaj);
  EXPECT_EQ(errors, (std::vector<std::string>{"Error: Nema \x9Atampa\xE8" "a."}));
}

TEST(PdfWorkingFileTest, BlanksAndSlashesBecomeUnderscores) {
  EXPECT_EQ(PdfWorkingFile("Kartica korisnika 1/2"), "PDF/Kartica_korisnika_1_2.pdf");
  EXPECT_EQ(PdfWorkingFile("a\\b c"), "PDF/a_b_c.pdf");
  EXPECT_EQ(PdfWorkingFile("ZaduzenjeRacuni"), "PDF/ZaduzenjeRacuni.pdf");
  EXPECT_EQ(PdfWorkingFile(""), "PDF/Dokument.pdf");
}

TEST_F(FPreviewTest, ExportWithACancelledFolderDialogLeavesTheWorkingFile) {
  Document(2, "Kartica korisnika 1/2");
  Export(std::nullopt);
  EXPECT_EQ(Shown(), (std::vector<std::string>{
                         "Wait/4: Kreiranje PDF fajla. Molim sa\xE8" "ekajte...",
                         "MessageDlg/1: " + PdfExportWarning(),
                         "FolderDialog/0: Odaberite lokaciju za snimanje PDF fajla:",
                     }));
  EXPECT_EQ(ui_.dialogs().open_waits(), 0);
  std::string pdf = Slurp("PDF/Kartica_korisnika_1_2.pdf");
  EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.4");
  EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
  // The warning has five lines, the first "PAŽNJA:".
  std::string w = PdfExportWarning();
  EXPECT_EQ(w.substr(0, 9), "PA\x8E" "NJA:\r\n");
  int lines = 1;
  for (size_t at = w.find("\r\n"); at != std::string::npos; at = w.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 5);
}

TEST_F(FPreviewTest, ExportMovesThePdfToTheChosenFolderAndOverwritesTheEarlierOne) {
  fs::create_directory("izvoz");
  const std::string folder = dir_.path() + "/izvoz";
  const std::string target = folder + "/Kartica_korisnika_1_2.pdf";
  Document(1, "Kartica korisnika 1/2");
  Export(folder);
  EXPECT_NE(Slurp(target).find("/Count 1"), std::string::npos);
  EXPECT_FALSE(fs::exists("PDF/Kartica_korisnika_1_2.pdf"));
  EXPECT_EQ(Shown().back(), "Open/0: " + target);

  // Again with a longer document: the file in the folder is the new one.
  Document(3, "Kartica korisnika 1/2");
  ui_.dialogs().clear();
  Export(folder + "/");
  EXPECT_NE(Slurp(target).find("/Count 3"), std::string::npos);
  EXPECT_EQ(Shown().back(), "Open/0: " + target);
  for (const std::string& s : Shown()) EXPECT_EQ(s.find("MessageDlg/2"), std::string::npos) << s;

  // The PDF folder itself: the file stays where it is and opens.
  ui_.dialogs().clear();
  Export(dir_.path() + "/PDF");
  EXPECT_NE(Slurp("PDF/Kartica_korisnika_1_2.pdf").find("/Count 3"), std::string::npos);
  EXPECT_EQ(Shown().back(), "Open/0: " + dir_.path() + "/PDF/Kartica_korisnika_1_2.pdf");
}

TEST_F(FPreviewTest, AFolderThatCannotTakeTheFileIsNamedInTheError) {
  app::test::WriteBytes("datoteka", "x");
  const std::string folder = dir_.path() + "/datoteka/podfolder";  // under a file: never writable
  Document(1, "Racun");
  Export(folder);
  EXPECT_EQ(Shown().back(), "MessageDlg/2: Nije uspelo snimanje fajla na odabranu lokaciju!\r\n(lokacija: " +
                                folder + "/)");
  // Nothing opened; the PDF waits in the working folder.
  for (const std::string& s : Shown()) EXPECT_EQ(s.find("Open/"), std::string::npos) << s;
  EXPECT_TRUE(fs::exists("PDF/Racun.pdf"));
}

TEST_F(FPreviewTest, AWorkingFileThatCannotBeWrittenEndsTheExportWithAnError) {
  fs::remove("PDF");
  app::test::WriteBytes("PDF", "not a folder");
  Document(1, "Racun");
  ui_.Click(window_.PDF);
  EXPECT_EQ(Shown().back(), "MessageDlg/2: Nije uspelo kreiranje PDF fajla!\r\n(fajl: PDF/Racun.pdf)");
  EXPECT_EQ(ui_.dialogs().open_waits(), 0);
  EXPECT_EQ(Slurp("PDF"), "not a folder");
}

class NoFontFiles : public print::FontLocator {
 public:
  std::string Locate(const std::string&, bool, bool) override { return ""; }
};

// A font without a file: the export says which, and leaves no PDF.
TEST(FPreviewFontTest, AMissingFontIsNamedInTheError) {
  data::test::WorkingFolder dir;
  app::test::ScopedProgramFile program{dir.path() + "/tornel"};
  ui::HeadlessBinding ui;
  NoFontFiles locator;
  print::FontCatalog fonts(&locator);
  print::Printer printer(nullptr, &fonts);
  TFPREVIEW window(printer, nullptr);
  window.InstallOnPreview();
  printer.SetTitle("Racun");
  printer.BeginDoc();
  printer.NewPage();
  printer.DrawText("Iznos", print::MmBox{20, 20, 100, 30}, print::kAlignLeft);
  printer.EndDoc();
  printer.Preview();
  ui.dialogs().QueueResult(ui::kResultOk);
  ui.Click(window.PDF);
  ASSERT_FALSE(ui.dialogs().shown().empty());
  EXPECT_EQ(ui.dialogs().shown().back().text,
            "Nije uspelo kreiranje PDF fajla!\r\n(fajl: PDF/Racun.pdf)\r\n(nije prona\xF0" "en font: Arial)");
  EXPECT_EQ(ui.dialogs().open_waits(), 0);
  EXPECT_TRUE(fs::is_empty("PDF"));
}

}  // namespace
}  // namespace tornel::reports
