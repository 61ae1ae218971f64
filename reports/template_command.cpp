/*
 * Runs the command-line form "tornel template ID [--cells FILE] --pdf OUT.pdf": it checks the
 * arguments, converts the id to Windows-1250 and reads an optional cells file with one cell per
 * line. It then swaps console dialogs in, draws the template into a printer of its own between
 * BeginRun and EndRun, and writes the PDF. The exit status is 2 for bad usage, 1 for any failure
 * and 0 for success.
 */
#include "reports/template_command.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/startup.h"
#include "data/schema.h"
#include "print/printer.h"
#include "reports/template_engine.h"
#include "runtime/text.h"
#include "storage/rdd.h"
#include "ui/dialogs.h"

namespace tornel::reports {
namespace {

constexpr char kTemplateTable[] = "Data/PrintReport.dbf";
constexpr char kUsage[] = "usage: tornel template ID [--cells FILE] --pdf OUT.pdf\n";

struct Arguments {
  std::string id, cells, pdf;
};

// Flags may come in any order and a repeated flag keeps its last value. A second bare word, an
// unknown flag or a flag with no value fails: "A --pdf x.pdf" parses, while "A B --pdf x.pdf" does
// not.
bool ParseArguments(const std::vector<std::string>& args, Arguments* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--cells" || a == "--pdf") && i + 1 < args.size()) {
      (a == "--cells" ? out->cells : out->pdf) = args[++i];
    } else if (!a.empty() && a[0] != '-' && out->id.empty()) {
      out->id = a;
    } else {
      return false;
    }
  }
  return !out->id.empty() && !out->pdf.empty();
}

// Replaces every two-character "\n" by CR LF.
std::string LineBreaks(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    // "a\nb" becomes "a", CR LF, "b"; a backslash at the very end is copied as it is.
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
      out += "\r\n";
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

// Draws and writes; the tables are open.
int Draw(const Arguments& a, const std::string& id, const std::vector<std::string>& cells, std::FILE* err) {
  if (!std::filesystem::exists(kTemplateTable)) {
    // The database is set up only when the template table file is missing.
    app::StartupResult r = app::DBINIT(0);
    if (!r.ok) {
      std::fprintf(err, "tornel: the database is not ready: %s\n", runtime::Cp1250ToUtf8(r.message).c_str());
      return 1;
    }
  }
  if (!storage::DBUSEAREA(/*new_area=*/true, data::kDriver, kTemplateTable, data::kPrintReportAlias,
                          /*shared=*/true, /*read_only=*/true) ||
      !storage::USED()) {
    std::fprintf(err, "tornel: cannot open the template table %s\n", kTemplateTable);
    return 1;
  }
  TableTemplates source;
  std::string padded = id;
  // Ids are padded with blanks to 20 characters, the width they are looked up at; longer ids are
  // kept whole. "RACUN" becomes those five letters followed by 15 blanks.
  padded.resize(std::max<size_t>(padded.size(), 20), ' ');
  if (source.Records(padded).empty()) {
    std::fprintf(err, "tornel: unknown template id \"%s\"\n", a.id.c_str());
    return 1;
  }
  print::Printer printer;
  ReportOptions options;
  options.title = std::string();  // the template id
  PRINTREPORT(printer, source, cells, id, options);
  print::PdfResult written = printer.ToPdf(a.pdf);
  // A failed write leaves no file of its own, and an earlier OUT.pdf as it was.
  if (!written.ok) {
    std::fprintf(err, "tornel: cannot write %s: %s\n", a.pdf.c_str(), written.error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Each line is converted from UTF-8 to Windows-1250 on its own, and its number is reported if it
// fails. A final newline adds no empty cell, while an empty line in the middle does:
// "a\r\n\r\nb\n" gives "a", "", "b". Empty text gives no cells.
bool ParseCells(const std::string& text, std::vector<std::string>* cells, int* bad_line) {
  cells->clear();
  // Editors on Windows start a UTF-8 file with a byte-order mark; it is no
  // part of the first cell.
  size_t from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  int line_no = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++line_no;
    std::string cp1250;
    if (!runtime::Utf8ToCp1250(line, &cp1250)) {
      *bad_line = line_no;
      return false;
    }
    cells->push_back(LineBreaks(cp1250));
    from = end + 1;
  }
  return true;
}

int TemplateCommand(const std::vector<std::string>& args, std::FILE* err) {
  Arguments a;
  if (!ParseArguments(args, &a)) {
    std::fputs(kUsage, err);
    return 2;
  }
  std::string id;
  // An id that Windows-1250 cannot hold cannot match any template, so it is reported as unknown.
  if (!runtime::Utf8ToCp1250(a.id, &id)) {
    std::fprintf(err, "tornel: unknown template id \"%s\"\n", a.id.c_str());
    return 1;
  }
  std::vector<std::string> cells;
  if (!a.cells.empty()) {
    std::ifstream in(a.cells, std::ios::binary);
    if (!in) {
      std::fprintf(err, "tornel: cannot read the cells file %s\n", a.cells.c_str());
      return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int bad_line = 0;
    if (!ParseCells(text, &cells, &bad_line)) {
      std::fprintf(err, "tornel: %s line %d holds a character Windows-1250 lacks\n", a.cells.c_str(), bad_line);
      return 1;
    }
  }
  ui::ConsoleDialogs console;
  // The earlier dialog service is put back after the run, whatever status Draw returns.
  ui::DialogService* previous = ui::SetDialogs(&console);
  app::InstallErrorHandler();
  app::BeginRun();
  int status = Draw(a, id, cells, err);
  app::EndRun();
  ui::SetDialogs(previous);
  return status;
}

}  // namespace tornel::reports
