// The system's printers, as the printer canvas sees them: their names, the
// print dialog, and print jobs into which recorded pages are played. The
// window toolkit's binding implements it (ui/qt); tests use
// RecordingPrintService.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "print/emf.h"

namespace tornel::print {

// What the print dialog offers and what the user chose in it.
struct PrintChoice {
  std::string printer;
  int from_page = 1, to_page = 1;  // 1-based, inclusive
  int copies = 1;
  bool collate = true;
};

// The device a job prints on: paper code (0: custom size), orientation
// (0 portrait, 1 landscape), the custom size in mm, one copy per job;
// how many sheets the job will print (every copy counted), for its
// progress.
struct JobSetup {
  std::string printer;
  std::string title;
  int paper = 4;
  int orientation = 0;
  double width_mm = 0, height_mm = 0;
  int sheets = 0;
};

class PrintJob {
 public:
  virtual ~PrintJob() = default;
  // Plays one recorded page onto a new sheet: the page's units mapped onto
  // the printer's physical page, shifted by its physical margins.
  virtual void PrintPage(const Metafile& page, int orientation) = 0;
  // Ends the job; false with *error when the system refused it, false
  // with *error empty when the user cancelled it (nothing to report).
  virtual bool End(std::string* error) = 0;
};

class PrintService {
 public:
  virtual ~PrintService() = default;
  virtual std::vector<std::string> PrinterNames() = 0;
  virtual std::string DefaultPrinter() = 0;
  // Shows the print dialog with `offer` filled in; nullopt when cancelled.
  virtual std::optional<PrintChoice> ShowPrintDialog(const PrintChoice& offer) = 0;
  // Opens a job; nullptr with *error holding the system's error text when
  // the printer cannot be opened.
  virtual std::unique_ptr<PrintJob> StartJob(const JobSetup& setup, std::string* error) = 0;
};

// A print service for tests: printers and dialog answers given in advance,
// every job and printed page recorded.
class RecordingPrintService : public PrintService {
 public:
  struct Sheet {
    const Metafile* page;
    int orientation;
  };
  struct Job {
    JobSetup setup;
    std::vector<Sheet> sheets;
    bool ended = false;
  };

  std::vector<std::string> printers{"Printer A", "Printer B"};
  std::string default_printer = "Printer A";
  std::optional<PrintChoice> dialog_answer;  // unset: the offer is accepted as it is
  bool cancel_dialog = false;
  std::string start_error;  // non-empty: StartJob fails with this text

  std::vector<PrintChoice> dialog_offers;  // what each dialog showed
  std::vector<Job> jobs;

  std::vector<std::string> PrinterNames() override { return printers; }
  std::string DefaultPrinter() override { return default_printer; }
  std::optional<PrintChoice> ShowPrintDialog(const PrintChoice& offer) override;
  std::unique_ptr<PrintJob> StartJob(const JobSetup& setup, std::string* error) override;
};

}  // namespace tornel::print
