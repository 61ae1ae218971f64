/*
 * Builds and runs the print preview window and holds the helpers for its PDF export. The
 * constructor lays out a tool bar of buttons and a page box over a preview control that reads the
 * printer's page list directly, and it registers the window as one of the printer's views so that
 * Preview() resets the control. InstallOnPreview hooks the printer's preview event to show the
 * window. Page buttons and the page box move the control and then refresh the indicator. Export
 * writes a working PDF under the PDF folder, then moves it to a folder the user picks and opens it
 * there.
 */
#include "reports/fpreview.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/callstack.h"
#include "app/ini.h"
#include "app/program.h"
#include "app/shared.h"
#include "data/schema.h"
#include "reports/template_engine.h"
#include "runtime/text.h"
#include "ui/dialogs.h"

namespace tornel::reports {

namespace fs = std::filesystem;
using runtime::Value;

namespace {

// The tool bar: buttons 40 pixels wide from the indent on, separators 8,
// which puts the page box at 392.
constexpr int kToolBarHeight = 45;
constexpr int kIndent = 8;
constexpr int kButtonWidth = 40;
constexpr int kButtonHeight = 38;
constexpr int kDividerWidth = 8;

constexpr char kWaitText[] = "Kreiranje PDF fajla. Molim sa\xE8" "ekajte...";
constexpr char kFolderPrompt[] = "Odaberite lokaciju za snimanje PDF fajla:";
constexpr char kMoveFailed[] = "Nije uspelo snimanje fajla na odabranu lokaciju!";
constexpr char kWriteFailed[] = "Nije uspelo kreiranje PDF fajla!";
constexpr char kFontMissing[] = "nije prona\xF0" "en font: ";

// Windows-1250 text as a file name on disk.
fs::path DiskPath(const std::string& cp1250) { return fs::path(runtime::Cp1250ToUtf8(cp1250)); }

// Moves `from` onto `to`, replacing it. Within one file system that is one
// rename; across file systems the bytes are copied to a temporary file
// beside `to` that is then renamed over it, so a failure leaves the earlier
// `to` and the working file as they were.
bool MoveFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  // Any error other than a cross-device rename gives up at once, leaving both files untouched;
  // only a cross-device rename falls back to copying.
  if (ec != std::errc::cross_device_link) return false;
  fs::path tmp = to;
  tmp += ".tornel-tmp";
  if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(tmp, ec);
    return false;
  }
  fs::rename(tmp, to, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  // The copy is already in place, so a working file that cannot be removed still counts as moved.
  fs::remove(from, ec);
  return true;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Yields false both when the paths differ and when either one does not exist yet, since the
  // error code is then set; a target not yet on disk therefore falls through to MoveFile.
  return fs::equivalent(a, b, ec);
}

std::string Trimmed(const std::string& s) {
  // Only blanks are stripped, not tabs: "  a b " gives "a b", and all blanks give "".
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

print::Printer& PRINTER() {
  // Built on the first call and kept for the whole run. No service is given here, so Print does
  // nothing until SetService, and the printer's messages go to the error dialog with only an OK
  // button.
  static print::Printer* printer = [] {
    auto* p = new print::Printer();
    p->SetApplicationTitle(app::kApplicationTitle);
    p->SetOnMessage([](const std::string&, const std::string& text) {
      ui::Dialogs().MessageDlg(text, ui::MsgKind::kError, ui::kButtonsOk);
    });
    return p;
  }();
  return *printer;
}

std::string PdfWorkingFile(const std::string& title) {
  std::string name = title;
  // Blanks and both slashes are replaced so that the title cannot name a subfolder and the name
  // holds no "/", which the target name built in IzvozPDFClick relies on.
  for (char& c : name)
    if (c == ' ' || c == '/' || c == '\\') c = '_';
  // Without a title the file would be ".pdf", hidden from file lists.
  if (name.empty()) name = "Dokument";
  // For example, the title "Kartica korisnika 1/2" gives "PDF/Kartica_korisnika_1_2.pdf".
  return std::string(data::kPdfDir) + "/" + name + ".pdf";
}

std::string PdfExportWarning() {
  return "PA\x8E" "NJA:\r\n"
         "Rezultati kreiranja PDF fajla na razlii\xE8itim operativnim sistemima,\r\n"
         "iz tehni\xE8kih razloga, nisu uvek pouzdani. Preporu\xE8ujemo da za\r\n"
         "kreiranje PDF fajla koristite besplatan virtuelni PDF \x9Atampa\xE8 CUPS-PDF,\r\n"
         "koji mo\x9E" "ete preuzeti sa adrese https://www.cups-pdf.de/";
}

// ---------------------------------------------------------------- the window

TFPREVIEW::TFPREVIEW(print::Printer& printer, const ui::Form* main)
    : ui::Form("FPREVIEW"), printer_(printer), main_(main) {
  ROUTINE("TFPREVIEW:FPREVIEWONCREATE");
  Caption("Preview");
  // These are only the starting bounds; fPreviewOnShow takes the main window's place whenever one
  // was given.
  SetBounds(276, 160, 644, 71);

  ToolBar = Add<ui::ToolBar>("ToolBar");
  ToolBar->SetBounds(0, 0, Width(), kToolBarHeight);
  ToolBar->Indent(kIndent);
  ToolBar->ButtonWidth(kButtonWidth);
  ToolBar->ButtonHeight(kButtonHeight);
  Stampaj = Button("Stampaj", "Stampa dokumenta", "TB_STAMPAJ", &TFPREVIEW::StampajDokumentClick);
  PDF = Button("PDF", "Izvoz u PDF format", "TB_PDF", &TFPREVIEW::IzvozPDFClick);
  Divider21 = Divider("Divider21");
  PrvaStrana = Button("PrvaStrana", "Prva strana", "TB_PRVASTRANA", &TFPREVIEW::PrvaStranaClick);
  PrethodnaStrana = Button("PrethodnaStrana", "Prethodna strana", "TB_PRETHODNASTRANA",
                           &TFPREVIEW::PrethodnaStranaClick);
  SledecaStrana = Button("SledecaStrana", "Sledeca strana", "TB_SLEDECASTRANA", &TFPREVIEW::SledecaStranaClick);
  PoslednjaStrana = Button("PoslednjaStrana", "Poslednja strana", "TB_POSLEDNJA", &TFPREVIEW::PoslednjaStranaClick);
  Divider22 = Divider("Divider22");
  UmanjenaStrana = Button("UmanjenaStrana", "Pregled cele strane", "TB_UMANJENASTRANA",
                          &TFPREVIEW::UmanjenaStranaClick);
  StandardnaStrana = Button("StandardnaStrana", "Standardan pregled strane", "TB_STANDARDNASTRANA",
                            &TFPREVIEW::StandardnaStranaClick);
  UvecanaStrana = Button("UvecanaStrana", "Uvecan pregled strane", "TB_UVECANASTRANA",
                         &TFPREVIEW::UvecanaStranaClick);
  Divider23 = Divider("Divider23");

  eTBStrana = Add<ui::Edit>("eTBStrana", ToolBar);
  // The box starts at 392 = indent 8 + nine buttons of 40 + three dividers of 8, just after
  // Divider23.
  eTBStrana->SetBounds(392, 8, 120, 21);
  eTBStrana->SetAlignment(ui::Alignment::kCenter);
  eTBStrana->Caption("");
  eTBStrana->OnEnter = [this] { eTBStranaOnEnter(); };
  eTBStrana->OnExit = [this] { eTBStranaOnExit(); };
  eTBStrana->OnKeyDown = [this](ui::Key& key, unsigned shift) { eTBStranaOnKeyDown(key, shift); };

  // fPreviewOnCreate: the preview control and the title.
  Preview = Add<ui::TPreview>("Preview");
  // The control reads the printer's own page vector rather than a copy, so each new document is
  // shown without being handed over again.
  Preview->Source(&printer_.pages());
  Preview->OnPageChanged = [this] { SetPageIndicator(); };
  Caption(std::string(app::kApplicationTitle) + " - [Pregled]");
  // Once attached, Printer::Preview calls ResetView, which sends the control back to page 1,
  // top-left.
  printer_.AttachView(this);

  OnShow = [this] { fPreviewOnShow(); };
  OnResize = [this] { fPreviewOnResize(); };
  // Lays out the tool bar and the preview for the starting size before any resize event arrives.
  fPreviewOnResize();
}

TFPREVIEW::~TFPREVIEW() { printer_.DetachView(this); }

ui::ToolButton* TFPREVIEW::Button(const char* name, const char* hint, const char* image,
                                  void (TFPREVIEW::*click)()) {
  auto* b = Add<ui::ToolButton>(name, ToolBar);
  b->Hint(hint);
  b->ShowHint(true);
  b->ImageName(image);
  // The member pointer is captured by value and called on this window, so one helper serves every
  // button.
  b->OnClick = [this, click] { (this->*click)(); };
  return b;
}

ui::ToolButton* TFPREVIEW::Divider(const char* name) {
  auto* b = Add<ui::ToolButton>(name, ToolBar);
  b->Style(ui::ToolButtonStyle::kSeparator);
  b->Width(kDividerWidth);
  return b;
}

void TFPREVIEW::InstallOnPreview() {
  printer_.SetOnPreview([this] {
    SetWindowState(ui::WindowState::kNormal);
    // A window that is already visible is only raised; otherwise Show runs, and with it
    // fPreviewOnShow.
    if (Visible()) ui::CurrentBinding().Shown(*this);  // raised over the other windows
    else Show();
    SetPageIndicator();
  });
}

void TFPREVIEW::ResetView() { Preview->Reset(); }

void TFPREVIEW::fPreviewOnShow() {
  ROUTINE("TFPREVIEW:FPREVIEWONSHOW");
  if (main_) SetBounds(main_->Left(), main_->Top(), main_->Width(), main_->Height());
  SetPageIndicator();
  // The keys of the preview work at once.
  Preview->SetFocus();
}

void TFPREVIEW::fPreviewOnResize() {
  ToolBar->SetBounds(0, 0, ClientWidth(), kToolBarHeight);
  // The height is held at zero when the client area is shorter than the tool bar.
  Preview->SetBounds(0, ToolBar->Height(), ClientWidth(), std::max(ClientHeight() - ToolBar->Height(), 0));
}

void TFPREVIEW::SetPageIndicator() {
  // While the user types into the box it shows only the page number.
  if (eTBStrana->Focused()) eTBStranaOnEnter();
  else ShowIndicator();
}

void TFPREVIEW::ShowIndicator() {
  eTBStrana->Picture("");
  eTBStrana->Caption("Strana " + std::to_string(Preview->Page()) + " od " + std::to_string(Preview->Pages()));
}

void TFPREVIEW::PrvaStranaClick() {
  Preview->Page(1);
  SetPageIndicator();
}

void TFPREVIEW::PrethodnaStranaClick() {
  Preview->Page(Preview->Page() - 1);
  SetPageIndicator();
}

void TFPREVIEW::SledecaStranaClick() {
  Preview->Page(Preview->Page() + 1);
  SetPageIndicator();
}

void TFPREVIEW::PoslednjaStranaClick() {
  Preview->Page(Preview->Pages());
  SetPageIndicator();
}

void TFPREVIEW::UmanjenaStranaClick() { Preview->ViewFullSize(); }
void TFPREVIEW::StandardnaStranaClick() { Preview->ViewNormal(); }
void TFPREVIEW::UvecanaStranaClick() { Preview->ViewZoom(); }

void TFPREVIEW::eTBStranaOnEnter() {
  // Only the page number, selected so that typing replaces it; digits only.
  eTBStrana->Picture("");
  eTBStrana->Caption(std::to_string(Preview->Page()));
  eTBStrana->Picture("999999");
  eTBStrana->SelectAll();
}

void TFPREVIEW::eTBStranaOnExit() { ShowIndicator(); }

void TFPREVIEW::eTBStranaOnKeyDown(ui::Key& key, unsigned) {
  if (key != ui::Key::kEnter) return;
  Value typed = eTBStrana->Caption();
  // Text that Val cannot read as a number gives 0, which no page accepts. For example, typing 7
  // with five pages leaves the page where it was.
  double n = typed.IsString() ? Val(typed.AsString()) : typed.IsNumeric() ? typed.AsNumber() : 0;
  if (n >= 1 && n <= Preview->Pages()) Preview->Page(static_cast<int>(n));
  // Runs again so that the box shows the page actually in view, selected and ready for the next
  // entry.
  eTBStranaOnEnter();
}

void TFPREVIEW::StampajDokumentClick() {
  ROUTINE("TFPREVIEW:STAMPAJDOKUMENTCLICK");
  // The printer dialog is shown unless the "Izbor stampaca" setting under "Stampa" says otherwise;
  // its default is true. Print's result is not used, because the printer reports its own failures.
  printer_.SetShowDialog(app::READINI("Stampa", "Izbor stampaca", Value::Logical(true)).AsLogical());
  printer_.Print();
}

void TFPREVIEW::IzvozPDFClick() {
  ROUTINE("TFPREVIEW:IZVOZPDFCLICK");
  // The wait box stays open through the warning and the whole write, and is closed only after
  // ToPdf returns.
  int wait = app::MESSAGEDLG(kWaitText, ui::MsgKind::kPlain);
  const std::string work = PdfWorkingFile(printer_.title());
  app::MESSAGEDLG(PdfExportWarning(), ui::MsgKind::kWarning);
  std::error_code ec;
  // The folder is made at start; a user may have removed it since.
  fs::create_directories(data::kPdfDir, ec);
  ROUTINE_LINE();
  // The working name is Windows-1250 and is turned into UTF-8 for the file system; every page is
  // written.
  print::PdfResult written = printer_.ToPdf(runtime::Cp1250ToUtf8(work));
  ui::Dialogs().CloseWait(wait);
  if (!written.ok) {
    std::string text = std::string(kWriteFailed) + "\r\n(fajl: " + work + ")";
    if (!written.missing_font.empty()) text += "\r\n(" + std::string(kFontMissing) + written.missing_font + ")";
    app::MESSAGEDLG(text, ui::MsgKind::kError);
    return;
  }

  std::optional<std::string> chosen = ui::Dialogs().FolderDialog(kFolderPrompt);
  // If the user cancels or enters only blanks, the PDF stays as the working file.
  if (!chosen || Trimmed(*chosen).empty()) return;  // the PDF stays in the working folder's PDF
  std::string folder = *chosen;
  if (folder.back() != '/') folder += '/';
  // Drops everything up to the first "/", so "PDF/Kartica_korisnika_1_2.pdf" becomes
  // "Kartica_korisnika_1_2.pdf" inside the chosen folder.
  const std::string target = folder + work.substr(work.find('/') + 1);
  const fs::path from = DiskPath(work), to = DiskPath(target);
  // Chosen the working folder's PDF itself: the file is already there.
  ROUTINE_LINE();
  bool moved = SameFile(from, to) || MoveFile(from, to);
  // The target is checked once more, so a move that reported success but left no regular file is
  // still reported as a failure.
  if (!moved || !fs::is_regular_file(to, ec)) {
    app::MESSAGEDLG(std::string(kMoveFailed) + "\r\n(lokacija: " + folder + ")", ui::MsgKind::kError);
    return;
  }
  // Only a file that reached the chosen folder is opened there.
  ui::Dialogs().OpenDocument(target);
}

}  // namespace tornel::reports
