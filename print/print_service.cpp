#include "print/print_service.h"

namespace tornel::print {

namespace {

class RecordingJob : public PrintJob {
 public:
  explicit RecordingJob(RecordingPrintService::Job* job) : job_(job) {}
  void PrintPage(const Metafile& page, int orientation) override { job_->sheets.push_back({&page, orientation}); }
  bool End(std::string*) override {
    job_->ended = true;
    return true;
  }

 private:
  RecordingPrintService::Job* job_;
};

}  // namespace

std::optional<PrintChoice> RecordingPrintService::ShowPrintDialog(const PrintChoice& offer) {
  dialog_offers.push_back(offer);
  if (cancel_dialog) return std::nullopt;
  return dialog_answer ? *dialog_answer : offer;
}

std::unique_ptr<PrintJob> RecordingPrintService::StartJob(const JobSetup& setup, std::string* error) {
  if (!start_error.empty()) {
    *error = start_error;
    return nullptr;
  }
  jobs.push_back(Job{setup, {}, false});
  // The job's address stays valid while no other job starts: jobs are
  // played one at a time.
  return std::make_unique<RecordingJob>(&jobs.back());
}

}  // namespace tornel::print
