// The print preview window TFPREVIEW (FPREVIEW, "Tornel by Korvex -
// [Pregled]"): a tool bar over the preview control that shows the pages
// the printer recorded last. From it the user pages through them, zooms,
// prints them and exports them to PDF.
//
// The window is made once at start and reused. The printer's preview event
// (InstallOnPreview) brings it up after every document; the printer resets
// the preview control to page 1, top-left, before that.
//
// Export to PDF (IzvozPDFClick): the pages go to the working file
// PdfWorkingFile(title) in the working folder's "PDF", then, when the user
// picks a folder, are moved there (an earlier file of that name is
// replaced) and opened with the desktop's default program. Texts are
// Windows-1250; file names are UTF-8 on disk.
#pragma once

#include <string>

#include "print/printer.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/preview.h"

namespace tornel::reports {

// The program's printer, PRINTER: one for the run, printing through the
// service given to SetService (none until then). It reports a printer that
// cannot be used in the standard error box.
print::Printer& PRINTER();

class TFPREVIEW : public ui::Form, private print::PreviewView {
 public:
  // Builds the window (fPreviewOnCreate). `main`: the window whose place
  // and size the preview takes whenever it is shown; nullptr keeps its own.
  // REQUIRES: `printer` and `main` outlive the window.
  TFPREVIEW(print::Printer& printer, const ui::Form* main);
  ~TFPREVIEW() override;

  // Makes the printer's preview event bring this window up: normal state,
  // shown (raised when it is already up), the page indicator set.
  void InstallOnPreview();

  // Handlers under the window's own names.
  void fPreviewOnShow();
  void fPreviewOnResize();
  void PrvaStranaClick();
  void PrethodnaStranaClick();
  void SledecaStranaClick();
  void PoslednjaStranaClick();
  void UmanjenaStranaClick();
  void StandardnaStranaClick();
  void UvecanaStranaClick();
  void eTBStranaOnEnter();
  void eTBStranaOnExit();
  void eTBStranaOnKeyDown(ui::Key& key, unsigned shift);
  void StampajDokumentClick();
  void IzvozPDFClick();
  // The page box shows "Strana " + page + " od " + page count (only the
  // page number while it has the focus).
  void SetPageIndicator();

  ui::ToolBar* ToolBar;
  ui::ToolButton* Stampaj;
  ui::ToolButton* PDF;
  ui::ToolButton* Divider21;
  ui::ToolButton* PrvaStrana;
  ui::ToolButton* PrethodnaStrana;
  ui::ToolButton* SledecaStrana;
  ui::ToolButton* PoslednjaStrana;
  ui::ToolButton* Divider22;
  ui::ToolButton* UmanjenaStrana;
  ui::ToolButton* StandardnaStrana;
  ui::ToolButton* UvecanaStrana;
  ui::ToolButton* Divider23;
  ui::Edit* eTBStrana;
  ui::TPreview* Preview;

 private:
  void ResetView() override;
  void ShowIndicator();
  ui::ToolButton* Button(const char* name, const char* hint, const char* image, void (TFPREVIEW::*click)());
  ui::ToolButton* Divider(const char* name);

  print::Printer& printer_;
  const ui::Form* main_;
};

// The export's working file: "PDF/" + `title` with every blank, "/" and
// "\" made "_" + ".pdf" ("Kartica korisnika 1/2" ->
// "PDF/Kartica_korisnika_1_2.pdf"). An empty title is named "Dokument".
std::string PdfWorkingFile(const std::string& title);

// The five lines of the warning shown before every export.
std::string PdfExportWarning();

}  // namespace tornel::reports
