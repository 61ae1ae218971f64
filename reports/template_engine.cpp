/*
 * Draws one print template onto a Printer, record by record, and returns where it ends so the
 * caller can place the next band below it. PRINTREPORT pads the id and asks a TemplateSource for
 * the rows: the built-in list, or the table open under MC. Depending on ReportOptions it then sets
 * up and begins the document, resets the font and pen, and starts a page with its footer. It then
 * draws every row and, last, ends the document and previews it. The kind of each row is OId
 * upper-cased and padded to two characters. The kind picks the pen and font and what is drawn,
 * repeated over a grid of ORR+1 rows by OCR+1 columns.
 */
#include "reports/template_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "data/schema.h"
#include "storage/rdd.h"

namespace tornel::reports {
namespace {

using data::TemplateRow;
using print::MmBox;
using print::Printer;

// Ids are blank-padded to this width on both sides of the comparison, so "dH_KK" matches a stored
// RId that has trailing blanks.
constexpr size_t kIdWidth = 20;
constexpr uint32_t kBlack = 0;
constexpr uint32_t kGrey = 0x808080;  // RGB 128,128,128
constexpr int kDefaultFontSize = 8;
// One LW unit of line weight in pen units: LW 2 gives a width of 12, and LW 0 or less is raised to
// 1 in SelectPen, giving 6.
constexpr int kPenUnitsPerWeight = 6;

// Longer ids are kept whole, so an id over 20 characters matches only a record whose RId has the
// same length.
std::string PadId(std::string id) {
  if (id.size() < kIdWidth) id.append(kIdWidth - id.size(), ' ');
  return id;
}

// Strips trailing spaces only; tabs and other blanks stay.
std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Upper-cases byte by byte with std::toupper, so the result for bytes above 127 follows the
// current C locale.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Plain substring test; the letters of a kind are tested this way, so "BT" counts as holding both
// B and T.
bool Has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

// "Strana " and the page number as the picture "999" shows it, trimmed.
std::string PageText(int page) { return "Strana " + (page > 999 || page < -99 ? std::string("***") : std::to_string(page)); }

// Step 4: the tools every call starts from.
void ResetTools(Printer& printer) {
  // Starts from the printer's current font, so the name set in PRINTREPORT (Arial) is kept; only
  // size, colour and style are reset.
  print::Font font = printer.font();
  font.size = kDefaultFontSize;
  font.color = kBlack;
  font.bold = font.italic = font.underline = font.strikeout = false;
  printer.SetFont(font);
  printer.SetPen(print::Pen{/*width=*/kPenUnitsPerWeight, kBlack, print::kPenSolid});
}

// Step 5: the footer of the page just started.
void DrawFooter(Printer& printer, bool footer, bool page_number) {
  // Orientation 1 is landscape, as PRINTREPORT sets it from the first record's PL.
  const bool landscape = printer.orientation() == 1;
  // The right edge and the footer line are fixed mm positions on an A4 page; the text box lies 1
  // to 6 mm below the line, starting 8 mm from the left.
  const double right = landscape ? 289 : 202;
  const double line_y = landscape ? 203 : 290;
  const MmBox box{8, line_y + 1, right, line_y + 6};
  if (footer) {
    // The footer leaves the pen and font grey, and the font at 6 points; every record kind that
    // draws lines holds L or B and every text kind holds T or D, so each record selects again what
    // it uses.
    print::Pen pen = printer.pen();
    pen.color = kGrey;
    printer.SetPen(pen);
    printer.DrawLine(MmBox{8, line_y, right, line_y});
    print::Font font = printer.font();
    font.color = kGrey;
    font.size = 6;
    printer.SetFont(font);
    printer.DrawText(kFooterProgram, box, print::kAlignLeft);
    printer.DrawText(kFooterWeb, box, print::kAlignRight);
  }
  // Drawn even without the footer, in the font current at that point: 8-point black after
  // ResetTools, or 6-point grey after the footer texts.
  if (page_number) printer.DrawText(PageText(printer.page_number()), box, print::kAlignCenter);
}

// Step 6.1: the pen of a record whose kind holds L or B.
void SelectPen(Printer& printer, const TemplateRow& row) {
  // "HD" is tested before "H" and "D", so a style holding both gives dash-dot rather than plain
  // dash; C selects the null pen, so lines draw nothing visible.
  const std::string ls = Upper(row.ls);
  uint32_t style = print::kPenSolid;
  if (Has(ls, "HD")) {
    style = print::kPenDashDot;
  } else if (Has(ls, "H")) {
    style = print::kPenDash;
  } else if (Has(ls, "D")) {
    style = print::kPenDot;
  } else if (Has(ls, "C")) {
    style = print::kPenNull;
  }
  // Example: LW 3 with LS "hg" gives width 18, grey, dashed; the G test uses the upper-cased
  // style, so a lower-case g also counts.
  printer.SetPen(print::Pen{kPenUnitsPerWeight * std::max(row.lw, 1), Has(ls, "G") ? kGrey : kBlack, style});
}

// TFS 0 means the default of 8 points; DrawObjectText uses the same size for its line spacing.
int FontSize(const TemplateRow& row) { return row.tfs == 0 ? kDefaultFontSize : row.tfs; }

// Step 6.2: the font of a record whose kind holds T or D.
void SelectFont(Printer& printer, const TemplateRow& row) {
  // B, I, U and S are read case-insensitively from the upper-cased copy; the font name is left as
  // it is.
  const std::string ts = Upper(row.ts);
  print::Font font = printer.font();
  font.size = FontSize(row);
  font.color = Has(row.ts, "G") ? kGrey : kBlack;  // only an upper-case G
  font.bold = Has(ts, "B");
  font.italic = Has(ts, "I");
  font.underline = Has(ts, "U");
  font.strikeout = Has(ts, "S");
  printer.SetFont(font);
}

// Any other value, lower-case letters included, aligns left; DrawRecord passes TA already trimmed.
int Alignment(const std::string& ta) {
  if (ta == "C") return print::kAlignCenter;
  if (ta == "R") return print::kAlignRight;
  return print::kAlignLeft;
}

// The text of a text or data object at repetition k.
std::string ObjectText(const TemplateRow& row, const std::string& kind, int k, const std::vector<std::string>& data) {
  // A T object prints its Txt as stored, less its trailing blanks.
  std::string text = TrimRight(row.txt);
  if (!Has(kind, "D")) return text;
  // A D object reads its Txt as a 1-based cell number.
  const double value = Val(text);
  // A zero, negative or non-numeric Txt prints itself instead of a cell.
  if (!(value > 0)) return text;
  // Whole cell numbers, compared as doubles: a stored number too large for
  // an integer is simply past the data.
  const double cell = std::trunc(value) + static_cast<double>(k) * row.orrs;
  // Example: Txt "3", ORRS 2: repetition k=0 takes cell 3 (data[2]) and k=1 takes cell 5
  // (data[4]); a cell beyond data.size() prints empty, and Txt "2.7" truncates to cell 2.
  if (cell < 1 || cell > static_cast<double>(data.size())) return std::string();
  return data[static_cast<size_t>(cell) - 1];
}

// A text in `box`, line by line at each CR LF; each line moves the top down
// by half the font size less 0.5 mm, the bottom stays.
void DrawObjectText(Printer& printer, const std::string& text, MmBox box, int alignment, int font_size) {
  // Example: at 8 points each further line starts 3.5 mm lower.
  const double advance = font_size / 2.0 - 0.5;
  size_t from = 0;
  for (;;) {
    const size_t crlf = text.find("\r\n", from);
    printer.DrawText(std::string_view(text).substr(from, crlf == std::string::npos ? std::string::npos : crlf - from),
                     box, alignment);
    if (crlf == std::string::npos) break;
    // Only the top edge moves, so later lines get an ever smaller box whose bottom stays put.
    box.y1 += advance;
    from = crlf + 2;
  }
}

// Step 6.3 and 6.4: one record with its repetitions.
void DrawRecord(Printer& printer, const TemplateRow& row, const std::vector<std::string>& data, double origin_x,
                double origin_y) {
  // Padding makes one-letter kinds compare as "T ", "D ", "L " and "B " below.
  std::string kind = Upper(row.oid);
  if (kind.size() < 2) kind.append(2 - kind.size(), ' ');
  if (Has(kind, "L") || Has(kind, "B")) SelectPen(printer, row);
  if (Has(kind, "T") || Has(kind, "D")) SelectFont(printer, row);

  const std::string ta = TrimRight(row.ta);
  // For right-aligned records the OXX offset is applied leftwards.
  const double s = ta == "R" ? -1 : 1;
  const double x = origin_x + row.ox + row.oxx * s;
  const double y = origin_y + row.oy + row.oyy;
  // Width and height of one repetition's cell are OW and OH less the inner offsets.
  const double w = row.ow - row.oxx;
  const double h = row.oh - row.oyy;
  const bool text_kind = kind == "T " || kind == "D " || kind == "BT" || kind == "BD";

  // k counts repetitions row by row, k = r*(OCR+1)+c, and feeds ObjectText's cell stepping.
  int k = 0;
  for (int r = 0; r <= row.orr; ++r) {
    for (int c = 0; c <= row.ocr; ++c, ++k) {
      if (kind == "L ") {
        // The end point is origin plus w and h, without OX or OXX. Example: origin 0, OX 10, OW
        // 50, OY 5, OH 5, no inner offsets: a line from (10,5) to (50,5), and column c=1 shifts
        // both ends by 40 mm.
        const double x2 = origin_x + w, y2 = origin_y + h;
        const double dx = c * (x2 - x), dy = r * (y2 - y);
        printer.DrawLine(MmBox{x + dx, y + dy, x2 + dx, y2 + dy});
      } else if (kind == "LH") {
        // One horizontal line per row, at y + r*h and w long; repeated columns redraw the same
        // line.
        printer.DrawLine(MmBox{x, y + r * h, x + w, y + r * h});
      } else if (kind == "LV") {
        printer.DrawLine(MmBox{x + c * w, y, x + c * w, y + h});
      } else if (kind == "BL") {
        // The frame is the same for every repetition; it does not step with r or c.
        printer.DrawLine(MmBox{x, y, x + w, y});
        printer.DrawLine(MmBox{x + w, y, x + w, y + h});
        printer.DrawLine(MmBox{x, y + h, x + w, y + h});
        printer.DrawLine(MmBox{x, y, x, y + h});
      }
      // The box of repetition (r, c), stepped by one cell width and height per column and row.
      const MmBox cell{x + c * w, y + r * h, x + w + c * w, y + h + r * h};
      if (kind == "B " || kind == "BT" || kind == "BD") printer.DrawBox(cell);
      if (text_kind) DrawObjectText(printer, ObjectText(row, kind, k, data), cell, Alignment(ta), FontSize(row));
    }
  }
}

}  // namespace

// Example: "  -12.5x" gives -12.5, "1.2.3" gives 1.2 and "abc" gives 0. scale is 0 until the point
// is seen and then holds the place value of the next digit: 1, then 0.1, 0.01 and so on.
double Val(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  double sign = 1;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? -1 : 1;
  double value = 0, scale = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    // A second point fails this test and is not a digit, so reading stops there.
    if (ch == '.' && scale == 0) {
      scale = 1;
    } else if (ch >= '0' && ch <= '9') {
      if (scale == 0) {
        value = value * 10 + (ch - '0');
      } else {
        scale /= 10;
        value += (ch - '0') * scale;
      }
    } else {
      break;
    }
  }
  return sign * value;
}

// Matching rows are collected from anywhere in the built-in list, in its order, not only from one
// run.
std::vector<TemplateRow> BuiltinTemplates::Records(const std::string& padded_id) {
  std::vector<TemplateRow> out;
  for (const TemplateRow& row : data::INITPRINTREPORT())
    if (PadId(row.rid) == padded_id) out.push_back(row);
  return out;
}

std::vector<TemplateRow> TableTemplates::Records(const std::string& padded_id) {
  namespace st = storage;
  std::vector<TemplateRow> out;
  // Without MC open there are no records, and PRINTREPORT then returns 0.
  if (st::WS().FindAlias(data::kPrintReportAlias) == nullptr) return out;
  // Saved so that the selected area can be restored at the end.
  const int before = st::WS().current_number();
  st::DBSELECTAREA(data::kPrintReportAlias);
  auto field = [](const char* name) { return st::FIELDGET(st::FIELDPOS(name)); };
  auto text = [&](const char* name) { return field(name).AsString(); };
  auto number = [&](const char* name) { return field(name).AsNumber(); };
  // Numeric fields are truncated toward zero into the int fields of TemplateRow.
  auto whole = [&](const char* name) { return static_cast<int>(number(name)); };
  // A linear scan from the top finds the first record of the id; only the run of records that
  // directly follows it is read, so records of the same id placed after another id are left out.
  st::DBGOTOP();
  while (!st::EOF_() && PadId(text("RId")) != padded_id) st::DBSKIP(1);
  while (!st::EOF_() && PadId(text("RId")) == padded_id) {
    out.push_back(TemplateRow{text("RId"), text("OId"), text("Opis"), text("Txt"), whole("OX"), whole("OY"),
                              whole("OW"), whole("OH"), number("OXX"), number("OYY"), whole("OCR"), whole("OCRS"),
                              whole("ORR"), whole("ORRS"), text("TA"), whole("TFS"), text("TS"), whole("LW"),
                              text("LS"), field("PL").AsLogical()});
    st::DBSKIP(1);
  }
  st::DBSELECTAREA(before);
  return out;
}

double PRINTREPORT(Printer& printer, TemplateSource& source, const std::vector<std::string>& data,
                   const std::string& template_id, const ReportOptions& options) {
  const std::string id = PadId(template_id);
  const std::vector<TemplateRow> rows = source.Records(id);

  if (options.begin_doc) {
    // Landscape (1) only when the first record's PL is true.
    printer.SetOrientation(!rows.empty() && rows.front().pl ? 1 : 0);
    const std::string title = options.title.value_or("PrintReport");
    printer.SetTitle(title.empty() ? TrimRight(id) : title);
    printer.SetPageSize(4);  // A4
    print::Font font = printer.font();
    font.name = "Arial";
    printer.SetFont(font);
    printer.BeginDoc();
  }
  // Runs on every call, even without a new page, so each band starts from 8-point black plain text
  // and a one-unit solid black pen.
  ResetTools(printer);
  if (options.new_page) {
    printer.NewPage();
    // The footer is drawn only on a page started here.
    DrawFooter(printer, options.footer, options.page_number);
  }
  for (const TemplateRow& row : rows) DrawRecord(printer, row, data, options.origin_x, options.origin_y);
  if (options.end_doc) {
    printer.EndDoc();
    printer.Preview();
  }
  // A template with no records, such as kEndOfDocument, returns 0.
  if (rows.empty()) return 0;
  // The bottom comes from the last record, not the lowest one. Example: origin_y 40, last OY 10
  // and OH 6 give 56.
  return options.origin_y + rows.back().oy + rows.back().oh;
}

}  // namespace tornel::reports
