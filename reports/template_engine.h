// PRINTREPORT: draws one print template onto the printer canvas.
//
// A template is the list of records of one RId in the template table (see
// data/templates.h for the fields): lines, boxes, fixed texts and data cells
// in mm from an origin the caller gives. The caller fills the data cells,
// draws band after band and advances its origin by the returned bottom:
//
//   double y = PRINTREPORT(printer, source, header, "dH_KK", {.end_doc = false});
//   for (...) y = PRINTREPORT(printer, source, row, "dR_KK",
//                             {.begin_doc = false, .end_doc = false, .new_page = false, .origin_y = y});
//   PRINTREPORT(printer, source, {}, kEndOfDocument,
//               {.begin_doc = false, .end_doc = true, .new_page = false});
//
// The engine keeps no state between calls: the document (open or not, the
// page, the orientation) lives in the printer, the band position in the caller.
// Texts are Windows-1250 bytes; a cell holding "\r\n" prints as several lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/templates.h"
#include "print/printer.h"

namespace tornel::reports {

// The template that has no records and only ends the document.
inline constexpr char kEndOfDocument[] = "KrajDokumenta";
// The two fixed texts of the page footer.
inline constexpr char kFooterProgram[] = "Software: Tornel by Korvex";
inline constexpr char kFooterWeb[] = "www.korvex.rs";

// Where the engine finds the records of a template.
class TemplateSource {
 public:
  virtual ~TemplateSource() = default;
  // The records whose RId equals `padded_id` (blank-padded to 20), in
  // physical order; empty when there are none.
  virtual std::vector<data::TemplateRow> Records(const std::string& padded_id) = 0;
};

// The rows of INITPRINTREPORT, without a table.
class BuiltinTemplates final : public TemplateSource {
 public:
  std::vector<data::TemplateRow> Records(const std::string& padded_id) override;
};

// The template table open under alias MC in the current workspace. Reading
// goes to the top of MC and skips to the template, as the program always
// has; the area selected before the call is selected again afterwards. No
// records when MC is not open.
class TableTemplates final : public TemplateSource {
 public:
  std::vector<data::TemplateRow> Records(const std::string& padded_id) override;
};

// The arguments of PRINTREPORT after the data and the template id.
struct ReportOptions {
  bool begin_doc = true;    // set up and begin the document (no-op when open)
  bool end_doc = true;      // end the document and run the preview after drawing
  bool new_page = true;     // start a new page, with its footer, before drawing
  double origin_x = 0;      // mm added to every x
  double origin_y = 0;      // mm added to every y
  bool page_number = true;  // "Strana n" in the footer
  // The print job's title: unset "PrintReport"; empty the trimmed id.
  std::optional<std::string> title;
  bool footer = true;       // the footer line and its two texts
};

// Draws template `template_id` (padded to 20 before matching) with the cells
// `data` (cell n is data[n - 1]) and returns origin_y + OY + OH of its last
// record, or 0 when the template has no records (the document steps still
// run). REQUIRES: printer and source live for the call.
double PRINTREPORT(print::Printer& printer, TemplateSource& source, const std::vector<std::string>& data,
                   const std::string& template_id, const ReportOptions& options = {});

// The number at the start of `text` as the runtime's VAL reads it: leading
// blanks skipped, then an optional sign, digits and one decimal point; 0
// when there is none.
double Val(const std::string& text);

}  // namespace tornel::reports
