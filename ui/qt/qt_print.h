// The print service on Qt: the system's printers (CUPS), the print dialog,
// and jobs that play recorded pages onto a QPrinter, one sheet a page, each
// sheet in its page's own orientation, a modal progress window counting
// the sheets with a button that stops the job.
//
// Errors come back as Windows-1250 text for the printer's "Error" box: no
// printer installed, a printer that is not there, a job the system refused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "print/print_service.h"

namespace tornel::ui::qt {

class QtPrintService : public print::PrintService {
 public:
  // REQUIRES: a QApplication exists while the service is used.
  QtPrintService() = default;

  // Sends every job to the PDF file `path` (UTF-8) through QPrinter's own
  // PDF output instead of a printer; empty: printers again.
  void SetOutputFile(std::string path) { output_file_ = std::move(path); }

  std::vector<std::string> PrinterNames() override;
  std::string DefaultPrinter() override;
  // The system's print dialog: printer, page range, copies, collation. A
  // "print to file" chosen there serves the next job.
  std::optional<print::PrintChoice> ShowPrintDialog(const print::PrintChoice& offer) override;
  std::unique_ptr<print::PrintJob> StartJob(const print::JobSetup& setup, std::string* error) override;

 private:
  std::string output_file_;
  std::string dialog_file_;  // a file chosen in the dialog, for the next job
};

}  // namespace tornel::ui::qt
