#include "ui/qt/qt_print.h"

#include <QApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "print/printer.h"
#include "runtime/text.h"
#include "ui/qt/qt_preview.h"

namespace tornel::ui::qt {

namespace {

constexpr char kNoPrinter[] = "Nije prona\xF0" "en nijedan instalirani \x9Atampa\xE8.";
constexpr char kPrinterGone[] = "\x8Atampa\xE8 nije dostupan: ";
constexpr char kCannotStart[] = "\x8Atampa\xE8 ne mo\x9E" "e da primi dokument: ";
constexpr char kJobFailed[] = "\x8Atampanje nije uspelo: ";
constexpr char kPrinting[] = "\x8Atampanje";
constexpr char kPrintingSheet[] = "\x8Atampanje u toku: strana %1 od %2";
constexpr char kStop[] = "Prekini";

std::string Cp1250(const QString& s) {
  std::string out;
  runtime::Utf8ToCp1250(s.toStdString(), &out);
  return out;
}

QPageSize PaperOf(const print::JobSetup& setup) {
  const print::PaperSize* p = print::FindPaper(setup.paper);
  double w = p ? p->width_mm : setup.width_mm, h = p ? p->height_mm : setup.height_mm;
  if (!(w > 0) || !(h > 0)) w = 210, h = 297;
  return QPageSize(QSizeF(w, h), QPageSize::Millimeter);
}

QPageLayout::Orientation OrientationOf(int o) { return o == 1 ? QPageLayout::Landscape : QPageLayout::Portrait; }

// A job on a printer, or into a PDF file. The file is written under a
// temporary name beside it and takes its own name only when the job ended
// well: a failed job leaves no half-written file, and an earlier file of
// that name as it was.
//
// While it prints, a modal progress window counts the sheets (the program
// answers no other input meanwhile, so no second job can start) and offers
// to stop: a stopped job draws no further sheet (on a printer the sheets
// drawn before still print) and into a file leaves no file.
class QtPrintJob : public print::PrintJob {
 public:
  QtPrintJob(const print::JobSetup& setup, const std::string& file, const QString& printer)
      : printer_(QPrinter::HighResolution), file_(file), sheets_(setup.sheets) {
    if (!file.empty()) {
      static std::atomic<unsigned> counter{0};
      temp_ = file + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      printer_.setOutputFormat(QPrinter::PdfFormat);
      printer_.setOutputFileName(QString::fromStdString(temp_));
    } else {
      printer_.setPrinterName(printer);
    }
    printer_.setDocName(QString::fromStdString(runtime::Cp1250ToUtf8(setup.title)));
    printer_.setCopyCount(1);
    // The page's sheet is the whole paper: its units map onto the paper's
    // corner, not onto the printable area's.
    printer_.setFullPage(true);
    printer_.setPageSize(PaperOf(setup));
    printer_.setPageOrientation(OrientationOf(setup.orientation));
  }
  ~QtPrintJob() override {
    if (painter_.isActive()) painter_.end();
    if (!temp_.empty()) std::remove(temp_.c_str());
  }
  bool Valid() const { return printer_.isValid(); }

  void PrintPage(const print::Metafile& page, int orientation) override {
    if (failed_ || cancelled_) return;
    if (!Progress()) return;
    printer_.setPageOrientation(OrientationOf(orientation));
    if (!painter_.isActive()) {
      if (!painter_.begin(&printer_)) {
        failed_ = true;
        return;
      }
    } else if (!printer_.newPage()) {
      failed_ = true;
      return;
    }
    QRectF sheet = printer_.paperRect(QPrinter::DevicePixel);
    PaintPage(painter_, page, QRectF(0, 0, sheet.width(), sheet.height()));
    ++printed_;
  }

  bool End(std::string* error) override {
    progress_.reset();
    if (cancelled_) {
      if (painter_.isActive()) painter_.end();
      error->clear();
      return false;  // the temporary file goes with the job
    }
    bool ok = !failed_;
    if (painter_.isActive()) ok = painter_.end() && ok;
    if (printer_.printerState() == QPrinter::Error) ok = false;
    if (ok && !temp_.empty()) {
      ok = std::rename(temp_.c_str(), file_.c_str()) == 0;
      if (ok) temp_.clear();
    }
    if (!ok) {
      QString where = file_.empty() ? printer_.printerName() : QString::fromStdString(file_);
      *error = std::string(kJobFailed) + Cp1250(where);
    }
    return ok;
  }

 private:
  // Shows the sheet about to be printed in the progress window; false when
  // the user stopped the job.
  bool Progress() {
    if (sheets_ <= 0) return true;
    if (!progress_) {
      // Over the window that printed, so it stays in front of it.
      progress_ = std::make_unique<QProgressDialog>(QApplication::activeWindow());
      progress_->setWindowTitle(QString::fromStdString(runtime::Cp1250ToUtf8(kPrinting)));
      progress_->setCancelButtonText(QString::fromStdString(kStop));
      progress_->setWindowModality(Qt::ApplicationModal);
      progress_->setAutoClose(false);
      progress_->setAutoReset(false);
      progress_->setMinimumDuration(0);
      progress_->setRange(0, sheets_);
      label_ = QString::fromStdString(runtime::Cp1250ToUtf8(kPrintingSheet));
    }
    progress_->setLabelText(label_.arg(std::min(printed_ + 1, sheets_)).arg(sheets_));
    // A modal progress window handles the events waiting, the stop button's
    // click among them.
    progress_->setValue(std::min(printed_, sheets_));
    if (progress_->wasCanceled()) cancelled_ = true;
    return !cancelled_;
  }

  QPrinter printer_;
  QPainter painter_;
  bool failed_ = false;
  bool cancelled_ = false;
  std::string file_;  // the PDF file of the job; empty: a printer
  std::string temp_;  // where it is written until the job ends well
  int sheets_;        // the sheets the job prints; 0: unknown, no progress window
  int printed_ = 0;
  std::unique_ptr<QProgressDialog> progress_;
  QString label_;
};

}  // namespace

std::vector<std::string> QtPrintService::PrinterNames() {
  std::vector<std::string> out;
  for (const QString& n : QPrinterInfo::availablePrinterNames()) out.push_back(Cp1250(n));
  return out;
}

std::string QtPrintService::DefaultPrinter() { return Cp1250(QPrinterInfo::defaultPrinterName()); }

std::optional<print::PrintChoice> QtPrintService::ShowPrintDialog(const print::PrintChoice& offer) {
  QPrinter printer(QPrinter::HighResolution);
  if (!offer.printer.empty()) printer.setPrinterName(QString::fromStdString(runtime::Cp1250ToUtf8(offer.printer)));
  printer.setCopyCount(std::max(offer.copies, 1));
  printer.setCollateCopies(offer.collate);
  printer.setFromTo(offer.from_page, offer.to_page);
  QPrintDialog dialog(&printer);
  dialog.setMinMax(1, std::max(offer.to_page, 1));
  dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies |
                    QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  print::PrintChoice choice = offer;
  dialog_file_.clear();
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
    dialog_file_ = printer.outputFileName().toStdString();
  choice.printer = Cp1250(printer.printerName());
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    choice.from_page = printer.fromPage();
    choice.to_page = printer.toPage();
  } else {
    choice.from_page = 1;
    choice.to_page = offer.to_page;
  }
  choice.copies = std::max(printer.copyCount(), 1);
  choice.collate = printer.collateCopies();
  return choice;
}

std::unique_ptr<print::PrintJob> QtPrintService::StartJob(const print::JobSetup& setup, std::string* error) {
  std::string file = !output_file_.empty() ? output_file_ : dialog_file_;
  dialog_file_.clear();
  QString name = QString::fromStdString(runtime::Cp1250ToUtf8(setup.printer));
  if (file.empty()) {
    QStringList names = QPrinterInfo::availablePrinterNames();
    if (names.isEmpty()) {
      *error = kNoPrinter;
      return nullptr;
    }
    if (name.isEmpty()) name = QPrinterInfo::defaultPrinterName();
    if (name.isEmpty()) name = names.front();
    if (!names.contains(name)) {
      *error = std::string(kPrinterGone) + setup.printer;
      return nullptr;
    }
  }
  auto job = std::make_unique<QtPrintJob>(setup, file, name);
  if (!job->Valid()) {
    *error = std::string(kCannotStart) + (file.empty() ? setup.printer : Cp1250(QString::fromStdString(file)));
    return nullptr;
  }
  return job;
}

}  // namespace tornel::ui::qt
