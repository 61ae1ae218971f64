/*
 * Exercises how Printer records documents: paper sizes in units of 2048 per inch, the BeginDoc,
 * NewPage and EndDoc states, the records that start a page, drawing records, tool changes with
 * handle slots, text layout in EmrText records, preview views, and printing through
 * RecordingPrintService. Recorded takes the records one call appends to the current page, so most
 * tests run in fixtures that already have a document open with one page. PrintTest builds three
 * pages whose middle one is landscape and reads printed page numbers back from pointers into
 * pages().
 */
#include "print/printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "print/codepage.h"
#include "tests/print/print_test_util.h"

namespace tornel::print {
namespace {

using test::Cp;

std::vector<uint32_t> Types(const Metafile& m) {
  std::vector<uint32_t> out;
  for (const EmrRecord& r : m.records) out.push_back(r.type);
  return out;
}

// The records a drawing call added to the page being recorded.
template <class Draw>
std::vector<EmrRecord> Recorded(Printer& p, Draw draw) {
  // Needs a page being recorded: current_page() must not be null.
  size_t before = p.current_page()->records.size();
  draw();
  const auto& r = p.current_page()->records;
  return std::vector<EmrRecord>(r.begin() + static_cast<long>(before), r.end());
}

class PrinterTest : public testing::Test {
 protected:
  void SetUp() override {
    p_.BeginDoc();
    p_.NewPage();
  }
  Printer p_;
};

// Units are millimetres / 25.4 * 2048 truncated toward zero, and orientation 1 swaps width and
// height, for every paper code 1 to 31.
TEST(PageSizeTest, EveryPaperCodeInUnitsBothWays) {
  for (int code = 1; code <= 31; ++code) {
    SCOPED_TRACE(code);
    const PaperSize* paper = FindPaper(code);
    ASSERT_NE(paper, nullptr);
    Printer p;
    p.SetPageSize(code);
    int32_t w = static_cast<int32_t>(paper->width_mm / 25.4 * 2048);
    int32_t h = static_cast<int32_t>(paper->height_mm / 25.4 * 2048);
    EXPECT_EQ(p.page_width_units(), w);
    EXPECT_EQ(p.page_height_units(), h);
    p.SetOrientation(1);
    EXPECT_EQ(p.page_width_units(), h);
    EXPECT_EQ(p.page_height_units(), w);
  }
}

// 210 mm is 16932.28 units and 297 mm 23947.09, kept as 16932 and 23947.
TEST(PageSizeTest, A4IsTruncatedNotRounded) {
  Printer p;
  EXPECT_EQ(p.page_size(), 4);
  EXPECT_EQ(p.page_width_units(), 16932);
  EXPECT_EQ(p.page_height_units(), 23947);
  p.SetOrientation(1);
  EXPECT_EQ(p.page_width_units(), 23947);
  EXPECT_EQ(p.page_height_units(), 16932);
}

// The custom width and height apply only to paper code 0; 100 mm is 8062.99 units, truncated to
// 8062.
TEST(PageSizeTest, CustomSizeUsesPageWidthAndHeight) {
  Printer p;
  p.SetPageWidth(100);
  p.SetPageHeight(50.8);
  EXPECT_EQ(p.page_width_units(), 16932);  // still A4
  p.SetPageSize(0);
  EXPECT_EQ(p.page_width_units(), 8062);
  EXPECT_EQ(p.page_height_units(), 4096);
}

// Codes outside 1..31 are ignored, and so is any change while a document is open.
TEST(PageSizeTest, IgnoredWhileOpenAndForUnknownCodes) {
  Printer p;
  p.SetPageSize(32);
  p.SetPageSize(-1);
  EXPECT_EQ(p.page_size(), 4);
  p.BeginDoc();
  p.SetPageSize(3);
  EXPECT_EQ(p.page_size(), 4);
  p.EndDoc();
  p.SetPageSize(3);
  EXPECT_EQ(p.page_size(), 3);
}

TEST(DocumentTest, StateMachine) {
  Printer p;
  // Every call before BeginDoc is ignored.
  p.NewPage();  // closed: nothing
  p.EndDoc();
  EXPECT_FALSE(p.active());
  EXPECT_EQ(p.page_count(), 0);

  p.BeginDoc();
  EXPECT_TRUE(p.active());
  EXPECT_EQ(p.page_number(), 0);
  EXPECT_EQ(p.current_page(), nullptr);  // no page until NewPage
  p.NewPage();
  EXPECT_EQ(p.page_number(), 1);
  p.SetOrientation(1);
  p.NewPage();
  EXPECT_EQ(p.page_number(), 2);
  EXPECT_EQ(p.page_count(), 1);  // page 1 finished, page 2 being recorded
  p.BeginDoc();                  // open: nothing, the pages stay
  EXPECT_EQ(p.page_count(), 1);
  EXPECT_EQ(p.page_number(), 2);
  p.EndDoc();
  EXPECT_FALSE(p.active());
  EXPECT_EQ(p.page_count(), 2);
  EXPECT_EQ(p.page_orientations(), (std::vector<int>{0, 1}));
  // Each page is the sheet it started on, though the orientation changed
  // while page 1 was recorded: preview, print and PDF agree on its size.
  EXPECT_EQ(p.pages()[0].header().device, (PointL{16932, 23947}));
  EXPECT_EQ(p.pages()[1].header().device, (PointL{23947, 16932}));

  // BeginDoc on a closed printer drops the finished pages and restarts numbering.
  p.BeginDoc();  // the next document discards the pages
  EXPECT_EQ(p.page_count(), 0);
  EXPECT_EQ(p.page_number(), 0);
  p.EndDoc();
  EXPECT_EQ(p.page_count(), 0);  // ended without a page: no pages
}

// The font colour and non-transparent mode are set before the document, so the page opens with
// that text colour, a white opaque background, then the font, brush and pen each created and
// selected.
TEST(DocumentTest, PageStartsWithHeaderAndDrawingToolsEndsWithEof) {
  Printer p;
  Font f;
  f.color = 0x0000FF;
  p.SetFont(f);
  p.SetTransparent(false);
  p.BeginDoc();
  p.NewPage();
  p.EndDoc();
  const Metafile& m = p.pages().at(0);
  EXPECT_EQ(Types(m), (std::vector<uint32_t>{kEmrHeader, kEmrSetTextColor, kEmrSetBkColor, kEmrSetBkMode,
                                             kEmrExtCreateFontIndirectW, kEmrSelectObject, kEmrCreateBrushIndirect,
                                             kEmrSelectObject, kEmrCreatePen, kEmrSelectObject, kEmrEof}));
  EXPECT_EQ(std::get<EmrValue>(m.records[1].data).value, 0x0000FFu);
  EXPECT_EQ(std::get<EmrValue>(m.records[2].data).value, 0xFFFFFFu);
  EXPECT_EQ(std::get<EmrValue>(m.records[3].data).value, kBkOpaque);
  const EmrHeader& h = m.header();
  // The frame is in hundredths of a millimetre, the device size in units.
  EXPECT_EQ(h.frame, (RectL{0, 0, 21000, 29700}));
  EXPECT_EQ(h.device, (PointL{16932, 23947}));
  // The handle count includes slot 0 of the metafile itself.
  EXPECT_EQ(h.handles, 4u);  // metafile, font, brush, pen
  EXPECT_EQ(h.records, m.records.size());
  // The default pen is 6 units wide.
  EXPECT_EQ(std::get<EmrCreatePen>(m.records[8].data).width.x, 6);
}

// No record is added outside a page: before BeginDoc, before the first NewPage, or after EndDoc.
TEST_F(PrinterTest, DrawingOutsideAPageRecordsNothing) {
  Printer closed;
  closed.DrawLine({1, 1, 2, 2});
  closed.BeginDoc();
  closed.DrawBox({1, 1, 2, 2});  // open, but no page yet
  closed.DrawText("x", {1, 1, 20, 5}, kAlignLeft);
  closed.EndDoc();
  EXPECT_EQ(closed.page_count(), 0);

  p_.EndDoc();
  size_t records = p_.pages()[0].records.size();
  p_.DrawLine({1, 1, 2, 2});
  p_.DrawText("x", {1, 1, 20, 5}, kAlignLeft);
  EXPECT_EQ(p_.pages()[0].records.size(), records);
}

TEST_F(PrinterTest, MalformedBoxesDrawNothing) {
  const double nan = std::nan(""), inf = INFINITY;
  // A NaN or infinite coordinate in any of the four positions makes each drawing call record
  // nothing.
  const MmBox bad[] = {{nan, 1, 2, 3}, {1, nan, 2, 3}, {1, 2, inf, 3}, {1, 2, 3, -inf}};
  for (const MmBox& b : bad) {
    EXPECT_TRUE(Recorded(p_, [&] { p_.DrawLine(b); }).empty());
    EXPECT_TRUE(Recorded(p_, [&] { p_.DrawBox(b); }).empty());
    EXPECT_TRUE(Recorded(p_, [&] { p_.DrawShadow(b); }).empty());
    EXPECT_TRUE(Recorded(p_, [&] { p_.DrawText("x", b, kAlignLeft); }).empty());
  }
}

TEST(MmBoxTest, FromValueNeedsFourNumbers) {
  using runtime::Value;
  auto arr = [](std::vector<Value> v) { return Value::Array(std::move(v)); };
  auto n = [](double d) { return Value::Numeric(d); };
  // Only an array of exactly four numbers is accepted; a character, a missing element, a nil or a
  // non-array gives no box.
  std::optional<MmBox> ok = MmBoxFromValue(arr({n(1), n(2), n(3), n(4)}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->x2, 3);
  EXPECT_FALSE(MmBoxFromValue(arr({n(1), Value::Character("2"), n(3), n(4)})));
  EXPECT_FALSE(MmBoxFromValue(arr({n(1), n(2), n(3)})));
  EXPECT_FALSE(MmBoxFromValue(arr({n(1), n(2), n(3), Value()})));
  EXPECT_FALSE(MmBoxFromValue(n(1)));
}

TEST_F(PrinterTest, MillimetresToUnits) {
  double mm[] = {210, 297, 0, 25.4};
  EXPECT_EQ(p_.MillimeterToPrinter(mm), (std::vector<int32_t>{16932, 23947, 0, 2048}));
}

TEST_F(PrinterTest, LineIsMoveThenLineTo) {
  // The end points keep their order: 25.4 and 50.8 mm become 2048 and 4096 units.
  std::vector<EmrRecord> r = Recorded(p_, [&] { p_.DrawLine({25.4, 50.8, 0, 0}); });
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].type, kEmrMoveToEx);
  EXPECT_EQ(std::get<EmrPoint>(r[0].data).point, (PointL{2048, 4096}));
  EXPECT_EQ(r[1].type, kEmrLineTo);
  EXPECT_EQ(std::get<EmrPoint>(r[1].data).point, (PointL{0, 0}));
}

// The box is reordered so left is below right and top below bottom.
TEST_F(PrinterTest, BoxIsNormalisedRectangle) {
  std::vector<EmrRecord> r = Recorded(p_, [&] { p_.DrawBox({25.4, 50.8, 0, 0}); });
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, kEmrRectangle);
  EXPECT_EQ(std::get<EmrBox>(r[0].data).box, (RectL{0, 0, 2048, 4096}));
}

TEST_F(PrinterTest, ShadowIsTwoBlackStripsAndRestoresTheTools) {
  Pen pen{12, 0x808080, kPenDash};
  Brush brush{0x00FF00, kBrushSolid};
  p_.SetPen(pen);
  p_.SetBrush(brush);
  std::vector<EmrRecord> r = Recorded(p_, [&] { p_.DrawShadow({25.4, 25.4, 50.8, 50.8}); });
  std::vector<RectL> strips;
  for (const EmrRecord& rec : r)
    if (rec.type == kEmrRectangle) strips.push_back(std::get<EmrBox>(rec.data).box);
  // One strip runs down the right edge from just below the top, the other along the bottom from
  // just right of the left edge, both reaching 81 units past the box.
  const int32_t mm1 = 81, a = 2048, b = 4096;  // 1 mm = 80.6 units
  EXPECT_EQ(strips, (std::vector<RectL>{{b, a + mm1, b + mm1, b + mm1}, {a + mm1, b, b + mm1, b + mm1}}));
  // Drawn with a black brush and a pen that draws nothing.
  bool black_brush = false, null_pen = false;
  for (const EmrRecord& rec : r) {
    if (auto* br = std::get_if<EmrCreateBrush>(&rec.data)) black_brush |= br->color == 0;
    if (auto* pe = std::get_if<EmrCreatePen>(&rec.data)) null_pen |= pe->style == kPenNull;
  }
  EXPECT_TRUE(black_brush);
  EXPECT_TRUE(null_pen);
  // The caller's pen and brush are set again afterwards, the pen being recreated third from the
  // end.
  EXPECT_EQ(p_.pen(), pen);
  EXPECT_EQ(p_.brush(), brush);
  EXPECT_EQ(std::get<EmrCreatePen>(r[r.size() - 3].data).style, kPenDash);  // the pen selected again last
}

TEST_F(PrinterTest, ToolChangesAreRecordedAtOnceAndReuseSlots) {
  Font f = p_.font();
  // Setting an equal font records nothing.
  std::vector<EmrRecord> same = Recorded(p_, [&] { p_.SetFont(f); });
  EXPECT_TRUE(same.empty());

  f.size = 10;
  f.bold = true;
  f.color = 0x808080;
  std::vector<EmrRecord> r = Recorded(p_, [&] { p_.SetFont(f); });
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].type, kEmrSetTextColor);
  const auto& cf = std::get<EmrCreateFont>(r[1].data);
  // The height is the negative point size in units: 10 * 2048 / 72 = 284.4, giving -284.
  EXPECT_EQ(cf.font.height, -284);  // 10 * 2048 / 72 = 284.4
  EXPECT_EQ(cf.font.weight, kFontWeightBold);
  EXPECT_EQ(cf.font.face, u"Arial");
  EXPECT_EQ(r[2].type, kEmrSelectObject);
  EXPECT_EQ(std::get<EmrHandle>(r[2].data).handle, cf.handle);
  // The new font is created and selected before the old one is deleted, so its slot is freed last.
  EXPECT_EQ(r[3].type, kEmrDeleteObject);
  uint32_t freed = std::get<EmrHandle>(r[3].data).handle;
  EXPECT_NE(freed, cf.handle);

  std::vector<EmrRecord> pen = Recorded(p_, [&] { p_.SetPen(Pen{18, 0, kPenDot}); });
  // The next object created takes the freed slot.
  EXPECT_EQ(std::get<EmrCreatePen>(pen[0].data).handle, freed);  // the lowest free slot
  p_.EndDoc();
  // Five slots, because the new font was created while the old one still held its own.
  EXPECT_EQ(p_.pages()[0].header().handles, 5u);
}

// -- text --

class TextTest : public PrinterTest {
 protected:
  // Expects exactly one record and copies it into last_, so the returned reference outlives the
  // local vector; with no record it returns an empty EmrText.
  const EmrText& DrawOne(std::string_view text, const MmBox& box, int alignment) {
    std::vector<EmrRecord> r = Recorded(p_, [&] { p_.DrawText(text, box, alignment); });
    EXPECT_EQ(r.size(), 1u);
    last_ = r.empty() ? EmrText{} : std::get<EmrText>(r[0].data);
    return last_;
  }
  static int32_t Sum(const std::vector<int32_t>& dx) { return std::accumulate(dx.begin(), dx.end(), 0); }
  EmrText last_;
};

TEST_F(TextTest, AlignmentGeometry) {
  const MmBox box{20, 30, 120, 36};
  // The box edges are 20 mm and 120 mm in units; the top, 30 mm, is 2419.
  const int32_t left = 1613, right = 9675;  // 20 mm and 120 mm in units
  struct Case {
    const char* text;
    int alignment;
  } cases[] = {
      {"Iznos", kAlignLeft},   {"Iznos", kAlignRight},   {"Iznos", kAlignCenter},
      {"1,234.50", kAlignRight}, {"Račun primaoca", kAlignCenter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.alignment);
    std::string text = Cp(c.text);
    const EmrText& t = DrawOne(text, box, c.alignment);
    int32_t width = Sum(t.dx);
    // The per-character advances add up to the text's measured width, one advance per character.
    EXPECT_EQ(width, p_.TextWidth(text));
    EXPECT_GT(width, 0);
    EXPECT_EQ(t.dx.size(), t.text.size());
    EXPECT_EQ(t.reference.y, 2419);  // the box's top
    EXPECT_EQ(t.clip, (RectL{left, 2419, right, 2903}));
    switch (c.alignment) {
      case kAlignLeft: EXPECT_EQ(t.reference.x, left); break;
      case kAlignRight: EXPECT_EQ(t.reference.x + width, right); break;
      case kAlignCenter:
        // Centred text leaves equal space on both sides, within one unit.
        EXPECT_LE(std::abs((t.reference.x - left) - (right - (t.reference.x + width))), 1);
        break;
    }
    EXPECT_EQ(t.bounds.left, t.reference.x);
    EXPECT_EQ(t.bounds.right, t.reference.x + width);
  }
}

TEST_F(TextTest, JustifiedSpreadsTheSpareWidthOverTheBlanks) {
  // The natural width is measured without the trailing blanks, which justification drops.
  std::string text = Cp("Račun  primaoca broj   ");
  int32_t natural = p_.TextWidth(Cp("Račun  primaoca broj"));
  const EmrText& t = DrawOne(text, {20, 30, 120, 36}, kAlignJustify);
  EXPECT_EQ(t.text, u"Račun  primaoca broj");  // trailing blanks dropped
  EXPECT_EQ(t.reference.x, 1613);
  EXPECT_EQ(t.reference.x + Sum(t.dx), 9675);  // ends at the right edge
  // Only the blanks grew, each by the same amount give or take one unit.
  Printer plain;
  plain.BeginDoc();
  plain.NewPage();
  plain.DrawText(Cp("Račun  primaoca broj"), {20, 30, 120, 36}, kAlignLeft);
  const auto& base = std::get<EmrText>(plain.current_page()->records.back().data).dx;
  // The spare width is the box width less the natural width; it is shared by the three blanks (two
  // after the first word, one before the last), so each grows by spare / 3 or one unit more.
  int32_t spare = 9675 - 1613 - natural, lo = spare, hi = 0;
  for (size_t i = 0; i < t.dx.size(); ++i) {
    int32_t extra = t.dx[i] - base[i];
    if (t.text[i] == u' ') {
      lo = std::min(lo, extra);
      hi = std::max(hi, extra);
    } else {
      EXPECT_EQ(extra, 0) << i;
    }
  }
  EXPECT_EQ(lo, spare / 3);
  EXPECT_LE(hi - lo, 1);
}

// Text without blanks stays left-aligned, and text wider than the box keeps its natural advances.
TEST_F(TextTest, JustifiedWithoutBlanksOrTooWideIsLeftAligned) {
  const EmrText& one = DrawOne("Jedna", {20, 30, 120, 36}, kAlignJustify);
  EXPECT_EQ(one.reference.x, 1613);
  EXPECT_EQ(Sum(one.dx), p_.TextWidth("Jedna"));
  std::string wide = "vrlo dugacak tekst koji ne staje";
  const EmrText& w = DrawOne(wide, {20, 30, 30, 36}, kAlignJustify);
  EXPECT_EQ(Sum(w.dx), p_.TextWidth(wide));
}

// Alignments 1 and 16 are not valid values; a reversed box, empty text or blanks alone under
// justification give no record.
TEST_F(TextTest, WhatDrawsNothing) {
  struct Case {
    const char* why;
    std::string text;
    MmBox box;
    int alignment;
  } cases[] = {
      {"empty text", "", {20, 30, 120, 36}, kAlignLeft},
      {"unknown alignment", "x", {20, 30, 120, 36}, 1},
      {"alignment 16", "x", {20, 30, 120, 36}, 16},
      {"right before left", "x", {120, 30, 20, 36}, kAlignLeft},
      {"bottom above top", "x", {20, 36, 120, 30}, kAlignLeft},
      {"justified blanks only", "   ", {20, 30, 120, 36}, kAlignJustify},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(Recorded(p_, [&] { p_.DrawText(c.text, c.box, c.alignment); }).empty());
  }
}

// Text is always clipped to its box, and painted opaque once transparency is turned off.
TEST_F(TextTest, OpaqueUnlessTransparent) {
  EXPECT_EQ(DrawOne("x", {1, 1, 9, 9}, kAlignLeft).options, kEtoClipped);
  p_.SetTransparent(false);
  EXPECT_EQ(DrawOne("x", {1, 1, 9, 9}, kAlignLeft).options, kEtoClipped | kEtoOpaque);
}

// Liberation Sans has the advance widths of the face it stands in for; at
// 8 points (em 228 units) "a" is 1139/2048 em and "W" 1933/2048 em.
TEST_F(TextTest, WidthsComeFromTheFontFile) {
  std::string error;
  auto file = SystemFonts().Get("Arial", false, false, &error);
  ASSERT_TRUE(file) << error;
  if (file->path.find("Liberation") == std::string::npos)
    GTEST_SKIP() << "Arial resolves to " << file->path << ", not Liberation Sans";
  // At 8 points the em is 8 * 2048 / 72 = 227.6, taken as 228 units, so "aaaa" is 4 * 1139 * 228 /
  // 2048 rounded.
  EXPECT_EQ(p_.TextWidth("aaaa"), std::lround(4 * 1139 * 228 / 2048.0));
  EXPECT_EQ(p_.TextWidth("W"), std::lround(1933 * 228 / 2048.0));
  Font times = p_.font();
  times.name = "Times New Roman";
  p_.SetFont(times);
  auto serif = SystemFonts().Get("Times New Roman", false, false, &error);
  ASSERT_TRUE(serif) << error;
  EXPECT_NE(serif->path.find("LiberationSerif"), std::string::npos) << serif->path;
  // A serif face must measure differently from the sans one.
  EXPECT_NE(p_.TextWidth("aaaa"), std::lround(4 * 1139 * 228 / 2048.0));
}

TEST_F(TextTest, SerbianLettersKeepTheirCodePoints) {
  const EmrText& t = DrawOne(Cp("čćžšđ ČĆŽŠĐ"), {1, 1, 100, 9}, kAlignLeft);
  // The Windows-1250 bytes are recorded as the matching UTF-16 characters, and each has a positive
  // width.
  EXPECT_EQ(t.text, u"čćžšđ ČĆŽŠĐ");
  for (size_t i = 0; i < t.dx.size(); ++i) EXPECT_GT(t.dx[i], 0) << i;
}

// -- preview and printing --

struct CountingView : PreviewView {
  int resets = 0;
  void ResetView() override { ++resets; }
};

// Attaching a view twice resets it once; Preview while the document is open does nothing; a
// detached view is no longer reset.
TEST(PreviewTest, ResetsViewsAndRaisesTheEventOnlyWhenClosed) {
  Printer p;
  CountingView a, b;
  int events = 0;
  p.AttachView(&a);
  p.AttachView(&b);
  p.AttachView(&a);
  p.SetOnPreview([&] { ++events; });
  p.BeginDoc();
  p.Preview();
  EXPECT_EQ(events, 0);
  p.EndDoc();
  p.Preview();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(a.resets, 1);
  EXPECT_EQ(b.resets, 1);
  p.DetachView(&b);
  p.Preview();
  EXPECT_EQ(b.resets, 1);
  EXPECT_EQ(a.resets, 2);
}

class PrintTest : public testing::Test {
 protected:
  void SetUp() override {
    p_.SetTitle("Kartica");
    p_.BeginDoc();
    for (int i = 0; i < 3; ++i) {
      p_.SetOrientation(i == 1 ? 1 : 0);
      p_.NewPage();
    }
    p_.EndDoc();
    p_.SetOnMessage([&](const std::string& title, const std::string& text) { messages_.push_back(title + ": " + text); });
  }
  std::vector<int> Printed(size_t job = 0) {
    std::vector<int> out;
    // A sheet's page number is its pointer's offset into pages(), plus one.
    for (const auto& s : service_.jobs.at(job).sheets) out.push_back(static_cast<int>(s.page - p_.pages().data()) + 1);
    return out;
  }
  RecordingPrintService service_;
  Printer p_{&service_};
  std::vector<std::string> messages_;
};

// Without a chosen answer the dialog is offered the whole range on the current printer; the sheets
// keep each page's own orientation.
TEST_F(PrintTest, DialogOffersEveryPageOnTheChosenPrinter) {
  ASSERT_TRUE(p_.Print());
  ASSERT_EQ(service_.dialog_offers.size(), 1u);
  EXPECT_EQ(service_.dialog_offers[0].printer, "Printer A");
  EXPECT_EQ(service_.dialog_offers[0].from_page, 1);
  EXPECT_EQ(service_.dialog_offers[0].to_page, 3);
  ASSERT_EQ(service_.jobs.size(), 1u);
  EXPECT_EQ(service_.jobs[0].setup.title, "Kartica");
  EXPECT_EQ(service_.jobs[0].setup.paper, 4);
  EXPECT_TRUE(service_.jobs[0].ended);
  EXPECT_EQ(Printed(), (std::vector<int>{1, 2, 3}));
  std::vector<int> orientations;
  for (const auto& s : service_.jobs[0].sheets) orientations.push_back(s.orientation);
  EXPECT_EQ(orientations, (std::vector<int>{0, 1, 0}));
}

TEST_F(PrintTest, CopiesCollatedOrNot) {
  struct Case {
    int from, to, copies;
    bool collate;
    std::vector<int> pages;
  } cases[] = {
      {1, 3, 2, true, {1, 2, 3, 1, 2, 3}},
      {1, 3, 2, false, {1, 1, 2, 2, 3, 3}},
      {2, 3, 1, true, {2, 3}},
      {3, 2, 1, true, {2, 3}},   // put in order
      {0, 9, 1, false, {1, 2, 3}},  // limited to the pages there are
      {2, 2, 0, true, {2}},      // at least one copy
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    service_.dialog_answer = PrintChoice{"Printer B", c.from, c.to, c.copies, c.collate};
    ASSERT_TRUE(p_.Print());
    EXPECT_EQ(Printed(i), c.pages);
    EXPECT_EQ(service_.jobs[i].setup.printer, "Printer B");
  }
  // A printer picked in the dialog serves only that job; the printer's own setting stays as it
  // was.
  EXPECT_EQ(p_.printer_name(), "Printer A");  // the dialog's choice served those jobs only
}

// A cancelled dialog makes Print return false and starts no job.
TEST_F(PrintTest, CancelledDialogPrintsNothing) {
  service_.cancel_dialog = true;
  EXPECT_FALSE(p_.Print());
  EXPECT_TRUE(service_.jobs.empty());
}

TEST_F(PrintTest, WithoutDialogPrintsAllOnce) {
  p_.SetShowDialog(false);
  ASSERT_TRUE(p_.Print());
  EXPECT_TRUE(service_.dialog_offers.empty());
  EXPECT_EQ(Printed(), (std::vector<int>{1, 2, 3}));
}

// The service's error text is shown through the message callback under the title "Error".
TEST_F(PrintTest, PrinterThatCannotBeOpenedShowsTheSystemText) {
  service_.start_error = "The printer is not available.";
  EXPECT_FALSE(p_.Print());
  EXPECT_EQ(messages_, (std::vector<std::string>{"Error: The printer is not available."}));
}

// Print refuses while a document is open, before any dialog.
TEST_F(PrintTest, NothingWhileADocumentIsOpen) {
  p_.BeginDoc();
  EXPECT_FALSE(p_.Print());
  EXPECT_TRUE(service_.dialog_offers.empty());
}

}  // namespace
}  // namespace tornel::print
