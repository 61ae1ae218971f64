// The template engine's geometry, read back from the recorded page records.
#include "reports/template_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "print/codepage.h"

namespace tornel::reports {
namespace {

using data::TemplateRow;
using print::EmrCreatePen;
using print::EmrText;
using print::Printer;

// A source holding the rows a test gives.
class RowsSource final : public TemplateSource {
 public:
  explicit RowsSource(std::vector<TemplateRow> rows) : rows_(std::move(rows)) {}
  // Returns copies of the rows whose id, padded with spaces to 20 characters, equals padded_id;
  // rows_ keep their unpadded ids, and an id over 20 characters is cut before the compare.
  std::vector<TemplateRow> Records(const std::string& padded_id) override {
    std::vector<TemplateRow> out;
    for (TemplateRow r : rows_) {
      r.rid.resize(20, ' ');
      if (r.rid == padded_id) out.push_back(r);
    }
    return out;
  }

 private:
  std::vector<TemplateRow> rows_;
};

// Builds a row under template id "t", with the given object kind, text and box in mm, and every
// inset, repetition, style and flag left zero, empty or false.
TemplateRow Row(std::string oid, std::string txt, int ox, int oy, int ow, int oh) {
  return TemplateRow{"t", std::move(oid), "", std::move(txt), ox, oy, ow, oh, 0, 0, 0, 0, 0, 0, "", 0, "", 0, "", false};
}

// Draws one band on a fresh page (no footer, no page number) and keeps the
// page being recorded.
struct Band {
  // With end_doc off the page stays current after PRINTREPORT, so records() can read what the band
  // drew.
  Printer printer;
  double bottom = 0;

  Band(TemplateSource& source, const std::vector<std::string>& data, const std::string& id, double ox = 0,
       double oy = 0) {
    ReportOptions o;
    // With footer and page number off, the page holds only the band's own records, which the tests
    // index in drawing order.
    o.end_doc = false;
    o.footer = false;
    o.page_number = false;
    // The origin is added to every object's place: at (3, 4) an object at 10, 20 lands at 13, 24.
    o.origin_x = ox;
    o.origin_y = oy;
    bottom = PRINTREPORT(printer, source, data, id, o);
  }
  const std::vector<print::EmrRecord>& records() const { return printer.current_page()->records; }
  std::vector<EmrText> Texts() const {
    std::vector<EmrText> out;
    for (const auto& r : records())
      if (r.type == print::kEmrExtTextOutW) out.push_back(std::get<EmrText>(r.data));
    return out;
  }
  std::vector<EmrCreatePen> Pens() const {
    std::vector<EmrCreatePen> out;
    for (const auto& r : records())
      if (r.type == print::kEmrCreatePen) out.push_back(std::get<EmrCreatePen>(r.data));
    return out;
  }
  // The lines as (from, to) in units: each MOVETOEX with its LINETO.
  std::vector<print::RectL> Lines() const {
    std::vector<print::RectL> out;
    print::PointL from;
    // Each LineTo pairs with the latest MoveToEx before it; the points are kept as drawn and are
    // not reordered into a normalised rectangle.
    for (const auto& r : records()) {
      if (r.type == print::kEmrMoveToEx) from = std::get<print::EmrPoint>(r.data).point;
      if (r.type == print::kEmrLineTo) {
        print::PointL to = std::get<print::EmrPoint>(r.data).point;
        out.push_back(print::RectL{from.x, from.y, to.x, to.y});
      }
    }
    return out;
  }
  std::vector<print::RectL> Boxes() const {
    std::vector<print::RectL> out;
    for (const auto& r : records())
      if (r.type == print::kEmrRectangle) out.push_back(std::get<print::EmrBox>(r.data).box);
    return out;
  }
  // A box in mm as the canvas records it.
  print::RectL Units(double x1, double y1, double x2, double y2) const {
    std::vector<double> mm{x1, y1, x2, y2};
    // Uses the printer the band drew on, so the expected units go through the same mm conversion
    // as the engine's own.
    std::vector<int32_t> u = printer.MillimeterToPrinter(mm);
    return print::RectL{u[0], u[1], u[2], u[3]};
  }
};

// Turns CP1250 bytes into the UTF-16 text that the ExtTextOutW records carry.
std::u16string U16(const std::string& cp1250) { return print::Cp1250ToUtf16(cp1250); }

// uR is 5 mm tall at any origin, while KrajDokumenta and an id with no rows both return 0.
TEST(TemplateEngine, BandBottoms) {
  BuiltinTemplates builtin;
  struct Case {
    const char* id;
    double origin_y;
    double bottom;
  } cases[] = {
      {"uR", 40, 45},      {"uR", 0, 5},        {"dR_KK", 100, 107}, {"dT_KK", 100, 106},
      {"dH_KK", 0, 79},    {"dR_ENO", 12.5, 19.5}, {"uCL", 150, 151},
      {"KrajDokumenta", 50, 0}, {"no such template", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Band band(builtin, {"a", "b"}, c.id, 0, c.origin_y);
    EXPECT_DOUBLE_EQ(band.bottom, c.bottom);
  }
}

TEST(TemplateEngine, FreeLineIsFiveMillimetresAcrossTheSheet) {
  BuiltinTemplates builtin;
  Band band(builtin, {"Napomena"}, "uR", 0, 40);
  std::vector<EmrText> texts = band.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, u"Napomena");
  EXPECT_EQ(texts[0].clip, band.Units(5, 40, 205, 45));
  EXPECT_DOUBLE_EQ(band.bottom, 45);
}

TEST(TemplateEngine, RightAlignedInsetMovesTheBoxLeftAndNarrowsIt) {
  BuiltinTemplates builtin;
  Band band(builtin, {}, "UPL");
  for (const EmrText& t : band.Texts()) {
    if (t.text != u"NALOG ZA UPLATU") continue;
    // OX 5, OW 121, OXX 3, OYY 1, TA "R": 2..120 (6 mm inside 126), top 1.
    EXPECT_EQ(t.clip, band.Units(2, 1, 120, 8));
    EXPECT_EQ(t.bounds.right, t.clip.right);  // drawn against the right edge
    return;
  }
  FAIL() << "NALOG ZA UPLATU not drawn";
}

TEST(TemplateEngine, LeftInsetMovesTheLeftEdgeOnly) {
  RowsSource src({[] {
    TemplateRow r = Row("D ", "1", 10, 20, 50, 6);
    r.oxx = 2;
    r.oyy = 1.5;
    return r;
  }()});
  // The top is 4 + 20 + 1.5 = 25.5, while the bottom, 4 + 20 + 6 = 30, stays where the object
  // ends.
  Band band(src, {"x"}, "t", 3, 4);
  ASSERT_EQ(band.Texts().size(), 1u);
  // x 3 + 10 + 2, width 50 - 2: the right edge stays at the object's (63).
  EXPECT_EQ(band.Texts()[0].clip, band.Units(15, 25.5, 63, 30));
}

// Expected steps between lines: 3.5 mm at size 8, 4.5 at 10, 2.5 at 6, and size 0 steps like 8.
TEST(TemplateEngine, MultiLineCellAdvancesByHalfTheFontSize) {
  struct Case {
    int tfs;
    double advance;
  } cases[] = {{8, 3.5}, {0, 3.5}, {10, 4.5}, {6, 2.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tfs);
    TemplateRow r = Row("D ", "1", 5, 13, 55, 15);
    r.tfs = c.tfs;
    RowsSource src({r});
    Band band(src, {"prvi\r\ndrugi\r\ntreci"}, "t", 0, 100);
    std::vector<EmrText> t = band.Texts();
    ASSERT_EQ(t.size(), 3u);
    const char16_t* want[] = {u"prvi", u"drugi", u"treci"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(t[i].text, want[i]);
      // Only the top moves: at size 10 the third line starts at 113 + 2 * 4.5 = 122, yet every
      // line keeps the object's bottom, 100 + 13 + 15 = 128.
      EXPECT_EQ(t[i].clip, band.Units(5, 113 + i * c.advance, 60, 128)) << "line " << i;
    }
  }
}

// D objects read their text as a 1-based index into the data: "2" and " 2" draw "second", while
// "9", an empty text and a number past every list draw nothing; a text that is no positive index
// ("abc", "0", "-1") is drawn as written. T objects always draw their text, and BD and BT follow D
// and T.
TEST(TemplateEngine, DataLookupAndFixedText) {
  struct Case {
    const char* oid;
    const char* txt;
    std::u16string want;  // empty: nothing drawn
  } cases[] = {
      {"D ", "2", u"second"},  {"D ", "9", u""},       {"D ", "", u""},      {"D ", "abc", u"abc"},
      {"D ", "0", u"0"},       {"D ", "-1", u"-1"},    {"T ", "2", u"2"},    {"T ", "Fixed", u"Fixed"},
      {"BD", "1", u"first"},   {"BT", "1", u"1"},      {"D ", " 2", u"second"},
      // A cell number no data list reaches, as a hand-edited table may hold.
      {"D ", "99999999999999999999", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.oid) + "|" + c.txt);
    RowsSource src({Row(c.oid, c.txt, 10, 10, 40, 5)});
    Band band(src, {"first", "second"}, "t");
    std::vector<EmrText> t = band.Texts();
    if (c.want.empty()) {
      EXPECT_TRUE(t.empty());
    } else {
      ASSERT_EQ(t.size(), 1u);
      EXPECT_EQ(t[0].text, c.want);
    }
  }
}

TEST(TemplateEngine, RepetitionsDownwardsStepTheDataIndex) {
  // The invoice item column: cell 30, ORR 9, ORRS 4 -> cells 30, 34 ... 66.
  TemplateRow r = Row("D ", "30", 5, 80, 130, 5);
  r.oxx = 1;
  r.orr = 9;
  r.orrs = 4;
  RowsSource src({r});
  std::vector<std::string> cells(70);
  for (int i = 0; i < 70; ++i) cells[i] = "c" + std::to_string(i + 1);
  Band band(src, cells, "t");
  std::vector<EmrText> t = band.Texts();
  // ORR 9 gives ten draws, k from 0 to 9, each 5 mm lower than the last; inset 1 moves only the
  // left edge, from 5 to 6.
  ASSERT_EQ(t.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(t[k].text, U16("c" + std::to_string(30 + 4 * k)));
    EXPECT_EQ(t[k].clip, band.Units(6, 80 + 5 * k, 135, 85 + 5 * k));
  }
  // The return is the first repetition's bottom, 80 + 5, not the last one's at 130.
  EXPECT_DOUBLE_EQ(band.bottom, 85);
}

// Three columns by two rows, counted across first: k = 4 is row 1, column 1, boxed 30..50 across
// and 15..20 down, and with ORRS 1 it draws cell 5.
TEST(TemplateEngine, RepetitionsRightCountKAcrossColumnsThenRows) {
  TemplateRow r = Row("BD", "1", 10, 10, 20, 5);
  r.ocr = 2;
  r.orr = 1;
  r.orrs = 1;
  RowsSource src({r});
  Band band(src, {"1", "2", "3", "4", "5", "6"}, "t");
  std::vector<EmrText> t = band.Texts();
  std::vector<print::RectL> boxes = band.Boxes();
  ASSERT_EQ(t.size(), 6u);
  ASSERT_EQ(boxes.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const int row = k / 3, col = k % 3;
    EXPECT_EQ(t[k].text, U16(std::to_string(k + 1)));
    EXPECT_EQ(boxes[k], band.Units(10 + 20 * col, 10 + 5 * row, 30 + 20 * col, 15 + 5 * row));
  }
}

// With origin (3, 4): L reads OW and OH as its end point and repeats by end minus start; LH runs
// OW across and repeats down by OH; LV runs OH down and repeats across by OW; BL draws the box's
// top, right, bottom and left sides.
TEST(TemplateEngine, LineKinds) {
  struct Case {
    const char* name;
    TemplateRow row;
    std::vector<std::vector<double>> lines;  // mm, origin (3, 4)
  };
  auto with = [](TemplateRow r, int ocr, int orr) {
    r.ocr = ocr;
    r.orr = orr;
    return r;
  };
  Case cases[] = {
      {"L", Row("L ", "", 12, 8, 15, 11), {{15, 12, 18, 15}}},
      {"L repeated", with(Row("L ", "", 10, 10, 20, 30), 1, 1),
       {{13, 14, 23, 34}, {23, 14, 33, 34}, {13, 34, 23, 54}, {23, 34, 33, 54}}},
      {"LH", with(Row("LH", "", 5, 10, 200, 5), 0, 2), {{8, 14, 208, 14}, {8, 19, 208, 19}, {8, 24, 208, 24}}},
      {"LV", with(Row("LV", "", 130, 0, 10, 100), 2, 0), {{133, 4, 133, 104}, {143, 4, 143, 104}, {153, 4, 153, 104}}},
      {"BL", with(Row("BL", "", 10, 20, 30, 40), 1, 1),
       {{13, 24, 43, 24}, {43, 24, 43, 64}, {13, 64, 43, 64}, {13, 24, 13, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowsSource src({c.row});
    Band band(src, {}, "t", 3, 4);
    std::vector<print::RectL> got = band.Lines();
    // BL with 2 by 2 repetitions draws 16 lines, and only the first repetition's four are
    // compared.
    const size_t per_rep = std::string(c.name) == "BL" ? 4 : 1;
    ASSERT_EQ(got.size(), std::string(c.name) == "BL" ? 16u : c.lines.size() * per_rep);
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(got[i], band.Units(c.lines[i][0], c.lines[i][1], c.lines[i][2], c.lines[i][3])) << i;
  }
}

// H dashes and D dots; together they give dash-dot only in the order H then D. C is the null pen,
// G gives the 0x808080 colour in either case, and the width is 6 units per LW, with LW 0 counted
// as 1.
TEST(TemplateEngine, PenStyleLetters) {
  struct Case {
    const char* ls;
    int lw;
    uint32_t style, color;
    int width;
  } cases[] = {
      {"HDG", 1, print::kPenDashDot, 0x808080, 6}, {"H", 0, print::kPenDash, 0, 6},
      {"D", 2, print::kPenDot, 0, 12},             {"C", 3, print::kPenNull, 0, 18},
      {"", 0, print::kPenSolid, 0, 6},             {"hd", 1, print::kPenDashDot, 0, 6},
      {"g", 1, print::kPenSolid, 0x808080, 6},     {"DH", 1, print::kPenDash, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ls);
    TemplateRow r = Row("LH", "", 0, 0, 210, 1);
    r.ls = c.ls;
    r.lw = c.lw;
    RowsSource src({r});
    Band band(src, {}, "t");
    std::vector<EmrCreatePen> pens = band.Pens();
    ASSERT_FALSE(pens.empty());
    EXPECT_EQ(pens.back().style, c.style);
    EXPECT_EQ(pens.back().color, c.color);
    EXPECT_EQ(pens.back().width.x, c.width);
  }
}

// B, I, U and S work in either case, but only an upper-case G sets the colour; TFS 0 means size 8.
TEST(TemplateEngine, TextStyleLetters) {
  struct Case {
    const char* ts;
    int tfs;
    bool bold, italic, underline, strike;
    uint32_t color;
  } cases[] = {
      {"B", 12, true, false, false, false, 0},   {"IUS", 0, false, true, true, true, 0},
      {"G", 6, false, false, false, false, 0x808080}, {"g", 6, false, false, false, false, 0},
      {"biG", 10, true, true, false, false, 0x808080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ts);
    TemplateRow r = Row("T ", "x", 0, 0, 50, 5);
    r.ts = c.ts;
    r.tfs = c.tfs;
    RowsSource src({r});
    Band band(src, {}, "t");
    const print::Font& f = band.printer.font();
    EXPECT_EQ(f.size, c.tfs == 0 ? 8 : c.tfs);
    EXPECT_EQ(f.bold, c.bold);
    EXPECT_EQ(f.italic, c.italic);
    EXPECT_EQ(f.underline, c.underline);
    EXPECT_EQ(f.strikeout, c.strike);
    EXPECT_EQ(f.color, c.color);
  }
}

// The blank-kind row carries the landscape flag; the footer line ends 202 mm across at 290 down in
// portrait and 289 across at 203 down in landscape, and all three footer texts share one clip, 1
// to 6 mm below that line.
TEST(TemplateEngine, FooterPositionFollowsOrientation) {
  struct Case {
    bool landscape;
    double line_y, right;
  } cases[] = {{false, 290, 202}, {true, 203, 289}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.landscape);
    TemplateRow head = Row("  ", "", 0, 0, 0, 0);
    head.pl = c.landscape;
    RowsSource src({head});
    Printer printer;
    ReportOptions o;
    o.end_doc = false;
    PRINTREPORT(printer, src, {}, "t", o);
    EXPECT_EQ(printer.orientation(), c.landscape ? 1 : 0);
    std::vector<double> mm{8, c.line_y, c.right, c.line_y, 8, c.line_y + 1, c.right, c.line_y + 6};
    std::vector<int32_t> u = printer.MillimeterToPrinter(mm);
    std::vector<print::RectL> lines;
    std::vector<EmrText> texts;
    for (const auto& r : printer.current_page()->records) {
      // Only each line's end point is kept, so its start is not checked.
      if (r.type == print::kEmrLineTo) lines.push_back({0, 0, std::get<print::EmrPoint>(r.data).point.x,
                                                        std::get<print::EmrPoint>(r.data).point.y});
      if (r.type == print::kEmrExtTextOutW) texts.push_back(std::get<EmrText>(r.data));
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].right, u[2]);
    EXPECT_EQ(lines[0].bottom, u[3]);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, u"Software: Tornel by Korvex");
    EXPECT_EQ(texts[1].text, u"www.korvex.rs");
    EXPECT_EQ(texts[2].text, u"Strana 1");
    for (const EmrText& t : texts) EXPECT_EQ(t.clip, (print::RectL{u[4], u[5], u[6], u[7]}));
  }
}

TEST(TemplateEngine, PageNumberWithoutFooterAndPagesCount) {
  BuiltinTemplates builtin;
  Printer printer;
  ReportOptions o;
  o.end_doc = false;
  o.footer = false;
  PRINTREPORT(printer, builtin, {"x"}, "uR", o);
  // The second call joins the open document on a new page 2, whose number is drawn before the
  // band's text even with the footer off.
  o.begin_doc = false;
  PRINTREPORT(printer, builtin, {"y"}, "uR", o);
  std::vector<std::u16string> texts;
  for (const auto& r : printer.current_page()->records)
    if (r.type == print::kEmrExtTextOutW) texts.push_back(std::get<EmrText>(r.data).text);
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Strana 2", u"y"}));
  EXPECT_EQ(printer.font().size, 8);

  // kEndOfDocument with no new page and no new document returns 0, ends the document with its two
  // pages and fires the preview callback once.
  ReportOptions end;
  end.begin_doc = false;
  end.new_page = false;
  int previews = 0;
  printer.SetOnPreview([&] { ++previews; });
  EXPECT_EQ(PRINTREPORT(printer, builtin, {}, kEndOfDocument, end), 0);
  EXPECT_FALSE(printer.active());
  EXPECT_EQ(printer.page_count(), 2);
  EXPECT_EQ(previews, 1);
}

// No title gives PrintReport, an empty title gives the template id, and any other title is used as
// is.
TEST(TemplateEngine, Title) {
  BuiltinTemplates builtin;
  struct Case {
    std::optional<std::string> title;
    const char* want;
  } cases[] = {{std::nullopt, "PrintReport"}, {std::string(), "uR"}, {std::string("Kartica"), "Kartica"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Printer printer;
    ReportOptions o;
    o.title = c.title;
    PRINTREPORT(printer, builtin, {"x"}, "uR", o);
    EXPECT_EQ(printer.title(), c.want);
  }
}

// Every data object of the stored templates, drawn with a cell for every
// index, puts its cell's text at the object's place (insets applied) for
// each of its repetitions.
TEST(TemplateEngine, StoredTemplatesPlaceEveryCell) {
  BuiltinTemplates builtin;
  std::vector<std::string> cells;
  for (int i = 1; i <= 80; ++i) cells.push_back("c" + std::to_string(i));
  for (const char* id : {"UPL", "RN_UPL", "dH_KK", "dR_KK", "uH"}) {
    SCOPED_TRACE(id);
    Band band(builtin, cells, id, 0, 10);
    std::vector<EmrText> texts = band.Texts();
    std::string padded = id;
    padded.resize(20, ' ');
    int checked = 0;
    for (const TemplateRow& r : builtin.Records(padded)) {
      if (r.oid != "D " || Val(r.txt) <= 0) continue;
      // Right-aligned objects move left by OXX instead of right, the width shrinks by OXX either
      // way, and repetitions step down by h, the height left after the top inset.
      const double s = r.ta == "R" ? -1 : 1;
      const double x = r.ox + r.oxx * s, y = 10 + r.oy + r.oyy, w = r.ow - r.oxx, h = r.oh - r.oyy;
      for (int k = 0; k <= r.orr; ++k) {
        // Repetition k reads cell TXT + k * ORRS.
        const std::u16string want = U16("c" + std::to_string(static_cast<int>(Val(r.txt)) + k * r.orrs));
        const print::RectL clip = band.Units(x, y + k * h, x + w, y + h + k * h);
        bool found = false;
        for (const EmrText& t : texts) found = found || (t.text == want && t.clip == clip);
        EXPECT_TRUE(found) << r.opis << " cell " << r.txt << " repetition " << k;
        ++checked;
      }
    }
    // Makes sure each template had at least one data cell to check.
    EXPECT_GT(checked, 0);
  }
}

TEST(TemplateEngine, PaymentSlipFixedTexts) {
  BuiltinTemplates builtin;
  Band band(builtin, {}, "UPL");
  std::vector<std::u16string> texts;
  for (const EmrText& t : band.Texts()) texts.push_back(t.text);
  for (const char16_t* want : {u"NALOG ZA UPLATU", u"IZVE\u0160TAJ O UPLATI", u"\u0160ifra pla\u0107anja",
                               u"Ra\u010Dun primaoca", u"Poziv na broj"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end());
}

// Leading spaces are skipped, a sign and decimals are read, and reading stops at the first
// character that cannot continue the number; text with no number gives 0.
TEST(TemplateEngine, ValReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"30", 30}, {"  7", 7}, {"", 0}, {"abc", 0}, {"-3", -3}, {"2.5x", 2.5}, {"12 3", 12}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tornel::reports
