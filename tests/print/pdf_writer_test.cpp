/*
 * Exercises the PDF writer at every level: number and name formatting, serialising single PDF
 * objects and deflating streams, the object layout and cross-reference table of whole documents,
 * turning recorded page records into content-stream operators, font encoding and subsetting, write
 * failures, and page ranges. Documents are drawn through a Printer, written into a PdfMemorySink
 * with FixedOptions so the bytes repeat, and read back with ObjectText, Streams, Content and
 * CheckXref. The object numbers asserted follow one order: 1 catalog, 2 info, 3 page tree, then
 * for each page its page, resources and contents objects, followed by the objects of any font or
 * image that page uses first.
 */
#include "print/pdf_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <map>

#include "print/codepage.h"
#include "print/pdf_objects.h"
#include "print/printer.h"
#include "tests/print/print_test_util.h"

namespace tornel::print {
namespace {

using test::Cp;
using test::FixedOptions;
using test::Streams;

// Collects a pointer to every finished page and writes them with their orientations and the paper
// code into memory. A failed write fails the calling test but still returns whatever the sink
// holds.
std::string ToPdf(const Printer& p, PdfOptions o = FixedOptions()) {
  std::vector<const Metafile*> pages;
  for (const Metafile& m : p.pages()) pages.push_back(&m);
  PdfMemorySink sink;
  PdfResult r = WritePdf(&sink, pages, p.page_orientations(), p.page_size(), o);
  EXPECT_TRUE(r.ok) << r.error;
  return sink.data();
}

// The text between "N 0 obj\r\n" and "\r\nendobj" of object n.
std::string ObjectText(const std::string& pdf, int n) {
  // The leading CRLF keeps object 1 from matching inside "11 0 obj". An absent object gives an
  // empty string; if no "endobj" follows, the length passed to substr is huge and the rest of the
  // file is returned.
  std::string head = "\r\n" + std::to_string(n) + " 0 obj\r\n";
  size_t at = pdf.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  return pdf.substr(at, pdf.find("\r\nendobj", at) - at);
}

// Checks the cross-reference table against the file: every in-use entry
// points at its own "N 0 obj", startxref at "xref".
void CheckXref(const std::string& pdf) {
  // rfind takes the last startxref, the one that ends the file.
  size_t sx = pdf.rfind("startxref\r\n");
  ASSERT_NE(sx, std::string::npos);
  // Skips the 11 bytes of "startxref\r\n"; stoul stops at the CR after the offset digits.
  size_t xref = std::stoul(pdf.substr(sx + 11));
  ASSERT_EQ(pdf.compare(xref, 6, "xref\r\n"), 0);
  size_t at = xref + 6;
  // The single subsection must start at object 0, and its count includes free entry 0.
  ASSERT_EQ(pdf.compare(at, 2, "0 "), 0);
  size_t count = std::stoul(pdf.substr(at + 2));
  at = pdf.find("\r\n", at) + 2;
  // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a space, a
  // flag and CRLF; entry 0 is the free head with generation 65535.
  ASSERT_EQ(pdf.substr(at, 20), "0000000000 65535 f\r\n");
  for (size_t i = 1; i < count; ++i) {
    // Entry i starts 20 * i bytes after entry 0.
    std::string line = pdf.substr(at + 20 * i, 20);
    ASSERT_EQ(line.substr(10), " 00000 n\r\n") << i;
    size_t off = std::stoul(line.substr(0, 10));
    // The header is the digits plus 8 bytes of " 0 obj\r\n", e.g. 10 bytes for object 12.
    EXPECT_EQ(pdf.substr(off, std::to_string(i).size() + 8), std::to_string(i) + " 0 obj\r\n") << i;
  }
  // The trailer must directly follow the last entry, so count covers every entry written.
  EXPECT_EQ(pdf.compare(at + 20 * count, 18, "trailer\r\n<<\r\n/Size"), 0);
  // /Size equals the entry count, the catalog is object 1 and the info dictionary object 2.
  EXPECT_NE(pdf.find("/Size " + std::to_string(count) + "\r\n/Root 1 0 R\r\n/Info 2 0 R\r\n>>"), std::string::npos);
  EXPECT_TRUE(pdf.ends_with("\r\n%%EOF\r\n"));
}

// The orientation is set before BeginDoc so the single page starts on that sheet; the returned
// Printer is closed.
Printer OnePage(std::function<void(Printer&)> draw, int orientation = 0) {
  Printer p;
  p.SetOrientation(orientation);
  p.BeginDoc();
  p.NewPage();
  draw(p);
  p.EndDoc();
  return p;
}

// Rounds to four decimals (595.27559 gives 595.2756) and prints tiny negatives as "0.0000",
// without a minus sign.
TEST(PdfFormatTest, FourDecimalsWithoutLocale) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0, "0.0000"},        {1.5, "1.5000"},   {-3, "-3.0000"}, {595.27559, "595.2756"},
               {-0.00001, "0.0000"}, {1e-5, "0.0000"}, {12345.67891, "12345.6789"}};
  // The name is copied into a string at once, because a later setlocale call may overwrite the
  // buffer it returns.
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  std::string restore = saved ? saved : "C";
  // Tries decimal-comma locales; if neither is installed the checks still run and only the failure
  // note changes.
  bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr || std::setlocale(LC_NUMERIC, "sr_RS.UTF-8");
  for (const Case& c : cases) EXPECT_EQ(FormatFixed4(c.v), c.text) << c.v << (comma ? " (decimal comma locale)" : "");
  std::setlocale(LC_NUMERIC, restore.c_str());
}

// Whole sizes have no decimals; any other size has two, so 8.5 prints as "8.50".
TEST(PdfFormatTest, FontSizeDropsDotZeroZero) {
  EXPECT_EQ(FormatFontSize(8), "8");
  EXPECT_EQ(FormatFontSize(8.5), "8.50");
  EXPECT_EQ(FormatFontSize(10.25), "10.25");
  EXPECT_EQ(FormatFontSize(100), "100");
}

// Name bytes that are delimiters, '#', or outside printable ASCII become #xx (a space is #20);
// strings escape parentheses, backslashes and control characters.
TEST(PdfObjectTest, ValuesAsWritten) {
  struct Case {
    PdfValue v;
    const char* text;
  } cases[] = {
      {PdfValue::Integer(-12), "-12"},
      {PdfValue::Name("Arial Bold"), "/Arial#20Bold"},
      {PdfValue::Name("a#b%c(d)e/f<g>h[i]j{k}l"), "/a#23b#25c#28d#29e#2Ff#3Cg#3Eh#5Bi#5Dj#7Bk#7Dl"},
      {PdfValue::Name("\x7F\xC8"), "/#7F#C8"},
      {PdfValue::String("a(b)c\\d"), "(a\\(b\\)c\\\\d)"},
      {PdfValue::String("\b\t\n\f\r"), "(\\b\\t\\n\\f\\r)"},
      {PdfValue::Array({PdfValue::Integer(1), PdfValue::Name("X")}), "[1 /X ]"},
      {PdfValue::Array(), "[]"},
      {PdfValue::Reference(7), "7 0 R"},
  };
  for (const Case& c : cases) {
    std::string out;
    c.v.AppendTo(&out);
    EXPECT_EQ(out, c.text);
  }
  // A dictionary keeps insertion order, one key per CRLF line; setting an existing key swaps its
  // value where it stands.
  PdfValue d = PdfValue::Dictionary();
  d.Set("Type", PdfValue::Name("Page"));
  d.Set("Count", PdfValue::Integer(0));
  d.Set("Type", PdfValue::Name("Pages"));  // replaced in its place
  std::string out;
  d.AppendTo(&out);
  EXPECT_EQ(out, "<<\r\n/Type /Pages\r\n/Count 0\r\n>>");
}

TEST(PdfObjectTest, StreamsOver64BytesAreDeflated) {
  // 64 bytes is the largest length left plain; from 65 bytes on the stream is deflated.
  for (size_t len : {0u, 1u, 64u, 65u, 1000u}) {
    SCOPED_TRACE(len);
    PdfIndirect s;
    s.is_stream = true;
    s.value.Set("Length1", PdfValue::Integer(5));
    s.data = std::string(len, 'x');
    std::string out;
    AppendIndirect(9, s, &out);
    ASSERT_TRUE(out.starts_with("9 0 obj\r\n<<\r\n"));
    ASSERT_TRUE(out.ends_with("\r\nendstream\r\nendobj\r\n"));
    // Streams inflates deflated data, so in both cases the result must equal the original bytes.
    std::vector<std::string> data = Streams(out);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0], s.data);
    bool deflated = out.find("/Filter /FlateDecode\r\n/Length ") != std::string::npos;
    EXPECT_EQ(deflated, len > 64);
    // The body starts just after "stream\r\n" and ends at the CRLF before "endstream".
    size_t body = out.find("stream\r\n") + 8, end = out.rfind("\r\nendstream");
    size_t length = out.find("/Length ");
    ASSERT_NE(length, std::string::npos);
    // The /Length line is followed directly by the dictionary's own /Length1 entry and the closing
    // ">>".
    EXPECT_EQ(out.substr(out.find("\r\n", length)).substr(0, 18), "\r\n/Length1 5\r\n>>\r\n");
    // /Length must count the stored bytes, compressed or not.
    EXPECT_EQ(std::stoul(out.substr(length + 8)), end - body);
  }
}

// ASCII text passes through as it is; otherwise the string is FE FF followed by two big-endian
// bytes per character, 2 + 5 * 2 = 12 bytes for five letters.
TEST(PdfTextStringTest, NonAsciiTitleIsUtf16) {
  EXPECT_EQ(PdfTextString("Kartica"), "Kartica");
  EXPECT_EQ(PdfTextString(Cp("Šifra")), std::string("\xFE\xFF\x01\x60\x00i\x00" "f\x00r\x00" "a", 12));
}

// Ending a document with no page still gives one blank A4 page of 595 x 842 points; with no font
// in use its resources are empty and object 6 is an empty content stream.
TEST(PdfLayoutTest, EmptyDocumentIsOneEmptyA4Page) {
  Printer p;
  p.BeginDoc();
  p.EndDoc();
  std::string pdf = ToPdf(p);
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\r\n1 0 obj\r\n<<\r\n/Type /Catalog\r\n/Pages 3 0 R\r\n>>\r\nendobj\r\n"));
  EXPECT_EQ(ObjectText(pdf, 3), "<<\r\n/Type /Pages\r\n/Kids [4 0 R ]\r\n/Count 1\r\n>>");
  EXPECT_EQ(ObjectText(pdf, 4),
            "<<\r\n/Type /Page\r\n/Parent 3 0 R\r\n/MediaBox [0 0 595 842 ]\r\n/Resources 5 0 R\r\n"
            "/Contents [6 0 R ]\r\n>>");
  EXPECT_EQ(ObjectText(pdf, 5),
            "<<\r\n/Font <<\r\n>>\r\n/XObject <<\r\n>>\r\n/ProcSet [/PDF /Text /ImageC ]\r\n>>");
  EXPECT_EQ(ObjectText(pdf, 6), "<<\r\n/Length 0\r\n>>\r\nstream\r\n\r\nendstream");
  // The creation date is the one from FixedOptions and the title is empty because none was set.
  EXPECT_EQ(ObjectText(pdf, 2),
            "<<\r\n/Producer (Tornel)\r\n/CreationDate (D:20240131120000)\r\n/Creator (Tornel)\r\n/Title ()\r\n>>");
  CheckXref(pdf);
}

TEST(PdfLayoutTest, SameBytesOnEveryRunWithAFixedDate) {
  auto draw = [](Printer& p) { p.DrawText(Cp("Račun"), {10, 10, 50, 15}, kAlignLeft); };
  std::string a = ToPdf(OnePage(draw)), b = ToPdf(OnePage(draw));
  EXPECT_EQ(a, b);
  // Default options take the current date, so only the opening of that date string is checked.
  PdfOptions now;
  std::string c = ToPdf(OnePage(draw), now);
  EXPECT_NE(c.find("/CreationDate (D:20"), std::string::npos);
}

// Paper 4 is A4 and paper 1 is 612 x 792 points; orientation 1 swaps width and height in the media
// box.
TEST(PdfLayoutTest, PaperCodesAndOrientationGiveTheMediaBox) {
  struct Case {
    int paper, orientation;
    const char* box;
  } cases[] = {{4, 0, "[0 0 595 842 ]"}, {4, 1, "[0 0 842 595 ]"}, {1, 0, "[0 0 612 792 ]"},
               {24, 0, "[0 0 499 354 ]"}, {29, 1, "[0 0 792 1071 ]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paper);
    Printer p;
    p.SetPageSize(c.paper);
    p.SetOrientation(c.orientation);
    p.BeginDoc();
    p.NewPage();
    p.EndDoc();
    EXPECT_NE(ObjectText(ToPdf(p), 4).find(std::string("/MediaBox ") + c.box), std::string::npos);
  }
}

// The orientation changed while page 1 is being recorded applies from page 2 on; page 1 keeps its
// portrait sheet.
TEST(PdfLayoutTest, EachPageKeepsItsOwnOrientation) {
  Printer p;
  p.BeginDoc();
  p.NewPage();
  p.SetOrientation(1);
  p.NewPage();
  p.EndDoc();
  std::string pdf = ToPdf(p);
  EXPECT_NE(ObjectText(pdf, 4).find("/MediaBox [0 0 595 842 ]"), std::string::npos);
  // page 1 has a font (7, 8, 9); page 2 is 10, 11, 12
  EXPECT_NE(ObjectText(pdf, 10).find("/MediaBox [0 0 842 595 ]"), std::string::npos);
  CheckXref(pdf);
}

// Page 2 switches to a bold font, so its font objects follow page 2's own three objects, and the
// font after F0 is named F1.
TEST(PdfLayoutTest, ObjectsNumberedByCreationFontsWhereFirstUsed) {
  Printer p;
  p.BeginDoc();
  p.NewPage();
  p.DrawText("a", {10, 10, 50, 15}, kAlignLeft);
  p.NewPage();
  Font bold = p.font();
  bold.bold = true;
  p.SetFont(bold);
  p.DrawText("b", {10, 10, 50, 15}, kAlignLeft);
  p.NewPage();
  p.EndDoc();
  std::string pdf = ToPdf(p);
  // 4 page, 5 resources, 6 contents, 7-9 Arial; 10-12 page 2, 13-15 Arial Bold; 16-18 page 3
  EXPECT_TRUE(ObjectText(pdf, 7).starts_with("<<\r\n/Type /Font\r\n/Subtype /TrueType\r\n/BaseFont /"));
  // A subset tag and '+' come before the face name in /BaseFont.
  EXPECT_NE(ObjectText(pdf, 7).find("+Arial\r\n/FontDescriptor 8 0 R\r\n/Encoding <<"), std::string::npos);
  EXPECT_NE(ObjectText(pdf, 8).find("/FontFile2 9 0 R"), std::string::npos);
  EXPECT_NE(ObjectText(pdf, 9).find("/Length1 "), std::string::npos);
  // The space in the face name is written as #20.
  EXPECT_NE(ObjectText(pdf, 13).find("+Arial#20Bold\r\n"), std::string::npos);
  EXPECT_NE(ObjectText(pdf, 13).find("/Name /F1\r\n"), std::string::npos);
  EXPECT_TRUE(ObjectText(pdf, 16).starts_with("<<\r\n/Type /Page\r\n"));
  // /Kids lists the pages in page order.
  EXPECT_NE(ObjectText(pdf, 3).find("/Kids [4 0 R 10 0 R 16 0 R ]\r\n/Count 3"), std::string::npos);
  CheckXref(pdf);
}

// Far more pages than wait for the packer at a time: each content stream
// is its own page's, in order, whichever thread deflated it, and the
// reused buffers carry nothing over from an earlier page.
TEST(PdfLayoutTest, ManyPagesKeepTheirOwnContent) {
  Printer p;
  p.BeginDoc();
  for (int i = 1; i <= 40; ++i) {
    p.NewPage();
    // A page much longer than the one before it, or much shorter.
    std::string text = "#" + std::to_string(i) + std::string(i % 2 ? 80 : 3, 'x');
    p.DrawText(text, {10, 10, 200, 15}, kAlignLeft);
  }
  p.EndDoc();
  std::string pdf = ToPdf(p);
  std::vector<std::string> pages;
  // Content streams are the only ones kept, picked by their BT operator.
  for (const std::string& s : Streams(pdf))
    if (s.find("BT\r\n") != std::string::npos) pages.push_back(s);
  ASSERT_EQ(pages.size(), 40u);
  for (int i = 1; i <= 40; ++i) {
    SCOPED_TRACE(i);
    const std::string& s = pages[i - 1];
    std::string digits = std::to_string(i);
    // Each character is shown by its own Tj, so the text reads as "#", then each digit in order.
    std::string first = "(#) Tj\r\n";
    size_t at = s.find(first);
    ASSERT_NE(at, std::string::npos);
    for (char d : digits) {
      // Searching past the previous hit keeps the digits in their order.
      at = s.find(std::string("(") + d + ") Tj\r\n", at + 1);
      ASSERT_NE(at, std::string::npos);
    }
    size_t xs = 0;
    for (size_t k = s.find("(x) Tj"); k != std::string::npos; k = s.find("(x) Tj", k + 1)) ++xs;
    EXPECT_EQ(xs, i % 2 ? 80u : 3u);
    // Every page's content ends by closing the text object and restoring the graphics state.
    EXPECT_TRUE(s.ends_with("ET\r\nQ\r\n"));
  }
  CheckXref(pdf);
}

// The font first used on page 1 is object 7, named F0 in the resources of both page 1 (object 5)
// and page 2 (object 11), and the file holds one font dictionary.
TEST(PdfLayoutTest, FontOnTwoPagesIsOneObjectInBothResources) {
  Printer p;
  p.BeginDoc();
  for (int i = 0; i < 2; ++i) {
    p.NewPage();
    p.DrawText("x", {10, 10, 50, 15}, kAlignLeft);
  }
  p.EndDoc();
  std::string pdf = ToPdf(p);
  EXPECT_NE(ObjectText(pdf, 5).find("/Font <<\r\n/F0 7 0 R\r\n>>"), std::string::npos);
  EXPECT_NE(ObjectText(pdf, 11).find("/Font <<\r\n/F0 7 0 R\r\n>>"), std::string::npos);
  size_t fonts = 0;
  for (size_t at = 0; (at = pdf.find("/Type /Font\r\n", at)) != std::string::npos; ++at) ++fonts;
  EXPECT_EQ(fonts, 1u);
}

// Windows-1250 codes where WinAnsiEncoding has another glyph must be named
// in /Differences, else č would show as è and Đ as Ð.
TEST(PdfFontTest, EncodingNamesEveryWindows1250Letter) {
  std::string pdf = ToPdf(OnePage([](Printer& p) { p.DrawText(Cp("čćžšđ ČĆŽŠĐ"), {10, 10, 90, 15}, kAlignLeft); }));
  std::string font = ObjectText(pdf, 7);
  EXPECT_NE(font.find("/Encoding <<\r\n/Type /Encoding\r\n/BaseEncoding /WinAnsiEncoding\r\n/Differences ["),
            std::string::npos);
  struct Case {
    int code;
    const char* name;
  } named[] = {{0xC8, "Ccaron"}, {0xE8, "ccaron"}, {0xC6, "Cacute"},  {0xE6, "cacute"},
               {0xD0, "Dcroat"}, {0xF0, "dcroat"}, {0x8C, "Sacute"},  {0xA3, "Lslash"},
               {0xDE, "Tcommaaccent"}, {0xFF, "dotaccent"}, {0x83, ".notdef"}};
  // Each /Differences entry reads "code /name ", so the code and the name must sit side by side.
  for (const Case& c : named)
    EXPECT_NE(font.find(std::to_string(c.code) + " /" + c.name + " "), std::string::npos) << c.name;
  // Š and Ž sit where WinAnsiEncoding has them too.
  for (int same : {0x8A, 0x9A, 0x8E, 0x9E, 0xC9, 0xDC})
    EXPECT_EQ(font.find(" " + std::to_string(same) + " /"), std::string::npos) << same;
  // Every code that differs is named.
  int differs = 0;
  // Counts the codes from 128 to 255 whose glyph names differ; one slash per entry means the list
  // holds exactly these codes and nothing more.
  for (int c = 128; c < 256; ++c)
    differs += std::string(Cp1250GlyphName(c)) != WinAnsiGlyphName(c);
  std::string diffs = font.substr(font.find("/Differences [") + 14);
  diffs = diffs.substr(0, diffs.find(']'));
  EXPECT_EQ(static_cast<int>(std::count(diffs.begin(), diffs.end(), '/')), differs);
}

// /Widths has 224 entries, one per code from 32 to 255, each the glyph advance scaled to 1000
// units per em and rounded.
TEST(PdfFontTest, WidthsAreOfTheWindows1250Characters) {
  std::string pdf = ToPdf(OnePage([](Printer& p) { p.DrawText("x", {10, 10, 90, 15}, kAlignLeft); }));
  std::string font = ObjectText(pdf, 7);
  size_t at = font.find("/Widths [");
  ASSERT_NE(at, std::string::npos);
  std::vector<int> widths;
  std::istringstream in(font.substr(at + 9, font.find(']', at) - at - 9));
  for (int w; in >> w;) widths.push_back(w);
  ASSERT_EQ(widths.size(), 224u);
  std::string error;
  auto file = SystemFonts().Get("Arial", false, false, &error);
  ASSERT_TRUE(file) << error;
  for (int code : {0x20, 0x41, 0x8A, 0xC8, 0xD0, 0xE8, 0xF0})
    EXPECT_EQ(widths[code - 32], std::lround(file->advance[code] * 1000.0 / file->units_per_em)) << code;
  EXPECT_GT(widths[0xE8 - 32], 0);
}

// The embedded subset holds, in its Unicode cmap, every character of the
// code page that the font has: the names of /Differences reach the glyphs.
TEST(PdfFontTest, SubsetHoldsEveryWindows1250CharacterOfTheFont) {
  std::string pdf = ToPdf(OnePage([](Printer& p) { p.DrawText(Cp("čćžšđ ČĆŽŠĐ"), {10, 10, 90, 15}, kAlignLeft); }));
  std::vector<std::string> fonts;
  for (const std::string& s : Streams(pdf))
    if (s.compare(0, 4, std::string("\x00\x01\x00\x00", 4)) == 0) fonts.push_back(s);
  ASSERT_EQ(fonts.size(), 1u);
  test::TempDir dir;
  test::WriteFile(dir.File("subset.ttf"), fonts[0]);
  FontFile subset, whole;
  std::string error;
  ASSERT_TRUE(LoadFontFile(dir.File("subset.ttf"), &subset, &error)) << error;
  auto file = SystemFonts().Get("Arial", false, false, &error);
  ASSERT_TRUE(file) << error;
  // The subset must be under half of the whole font file.
  EXPECT_LT(fonts[0].size(), file->data.size() / 2);
  // Every code from 32 to 255 keeps its advance in the subset, so the /Widths and the embedded
  // glyphs agree.
  for (int code = 32; code < 256; ++code) EXPECT_EQ(subset.advance[code], file->advance[code]) << code;
  for (uint8_t code : Cp("ČĆĐŠŽčćđšž")) EXPECT_GT(subset.advance[code], 0) << int(code);
}

// -- record translation --

std::string Content(const std::string& pdf, int page = 0) {
  // Returns the page-th stream, counted from 0, that does not start with the TrueType tag, or an
  // empty string when there are fewer.
  std::vector<std::string> s = Streams(pdf);
  // Content streams come first on their page; font files follow them.
  int seen = 0;
  for (const std::string& d : s)
    if (d.find("\x00\x01\x00\x00", 0, 4) != 0 && seen++ == page) return d;
  return "";
}

// Units are 2048 per inch and points 72 per inch, with y measured down from the top of the
// 842-point page: 25.4 mm is 72 points, so y 25.4 mm becomes 842 - 72 = 770.
TEST(PdfTranslateTest, LineAndBox) {
  std::string c = Content(ToPdf(OnePage([](Printer& p) {
    p.SetPen(Pen{12, 0x0000FF, kPenDash});
    p.DrawLine({0, 0, 25.4, 25.4});
    p.SetBrush(Brush{0x00FF00, kBrushSolid});
    p.DrawBox({25.4, 25.4, 50.8, 76.2});
  })));
  // A pen of 12 units is 12 * 72 / 2048 = 0.421875 points, written as 0.4219; colour 0x0000FF
  // gives red 1, so the low byte is red.
  EXPECT_NE(c.find("0.4219 w\r\n1.0000 0.0000 0.0000 RG\r\n[4 4] 0 d\r\n0.0000 842.0000 m\r\n72.0000 770.0000 l\r\nS\r\n"),
            std::string::npos)
      << c;
  // The box is written as x, y, width, height with a negative height because it grows downwards:
  // 50.8 mm tall gives -144; B fills and strokes.
  EXPECT_NE(c.find("0.0000 1.0000 0.0000 rg\r\n72.0000 770.0000 72.0000 -144.0000 re\r\nB\r\n"), std::string::npos)
      << c;
}

TEST(PdfTranslateTest, PenStylesGiveDashPatterns) {
  struct Case {
    uint32_t style;
    const char* dash;
  } cases[] = {{kPenSolid, "[] 0 d"},      {kPenDash, "[4 4] 0 d"},         {kPenDot, "[1 1] 0 d"},
               {kPenDashDot, "[4 1 1 1] 0 d"}, {kPenDashDotDot, "[4 1 1 1 1 1] 0 d"}};
  for (const Case& c : cases) {
    std::string content = Content(ToPdf(OnePage([&](Printer& p) {
      p.SetPen(Pen{6, 0, c.style});
      p.DrawLine({0, 0, 10, 10});
    })));
    EXPECT_NE(content.find(std::string("RG\r\n") + c.dash + "\r\n"), std::string::npos) << c.dash;
  }
}

// With the null pen, the line gives no segment and no width is set, and the box is filled only (f)
// rather than filled and stroked.
TEST(PdfTranslateTest, NullPenDrawsNoLineAndFillsWithoutOutline) {
  std::string c = Content(ToPdf(OnePage([](Printer& p) {
    p.SetPen(Pen{6, 0, kPenNull});
    p.DrawLine({0, 0, 10, 10});
    p.DrawBox({0, 0, 10, 10});
  })));
  EXPECT_EQ(c.find(" l\r\n"), std::string::npos);
  EXPECT_EQ(c.find(" w\r\n"), std::string::npos);
  EXPECT_NE(c.find(" re\r\nf\r\n"), std::string::npos);
}

TEST(PdfTranslateTest, ShadowIsTwoFilledBlackRectangles) {
  std::string c = Content(ToPdf(OnePage([](Printer& p) { p.DrawShadow({10, 10, 50, 20}); })));
  size_t first = c.find("0.0000 0.0000 0.0000 rg\r\n");
  ASSERT_NE(first, std::string::npos);
  // Exactly two 'f' characters in the whole stream means two fill operators and nothing else
  // spelling an f.
  EXPECT_EQ(std::count(c.begin(), c.end(), 'f'), 2);
}

TEST(PdfTranslateTest, EachCharacterPlacedBySelfParenthesisEscaped) {
  std::string c = Content(ToPdf(OnePage([](Printer& p) { p.DrawText("a(b", {25.4, 25.4, 100, 40}, kAlignLeft); })));
  // The clip rectangle starts at the box's top-left corner; its width comes from the unit values:
  // (8062 - 2048) * 72 / 2048 = 211.4648 points.
  EXPECT_NE(c.find("q\r\n72.0000 770.0000 211.4648 -"), std::string::npos) << c;
  EXPECT_NE(c.find("W\r\nn\r\n0.0000 0.0000 0.0000 rg\r\nBT\r\n/F0 8 Tf\r\n72.0000 763.0000 Td\r\n(a) Tj\r\n"),
            std::string::npos)
      << c;
  // Nine 'T' characters: three Td, three Tj, one Tf, BT and ET; the expression subtracts BT and
  // ET.
  EXPECT_EQ(std::count(c.begin(), c.end(), 'T') - 2 * 1, 2 * 3 + 1);  // 3 Td, 3 Tj, 1 Tf (and BT, ET)
  EXPECT_NE(c.find("(\\() Tj\r\n"), std::string::npos);
  EXPECT_TRUE(c.ends_with("(b) Tj\r\nET\r\nQ\r\n"));
  // No NUL byte may leak into the content stream.
  EXPECT_EQ(c.find('\0'), std::string::npos);
}

TEST(PdfTranslateTest, FontSizeInPointsAsDrawn) {
  // Whole point sizes from 5 to 30 come out as the same integer in Tf.
  for (int size = 5; size <= 30; ++size) {
    std::string c = Content(ToPdf(OnePage([&](Printer& p) {
      Font f = p.font();
      f.size = size;
      p.SetFont(f);
      p.DrawText("x", {10, 10, 100, 40}, kAlignLeft);
    })));
    EXPECT_NE(c.find("/F0 " + std::to_string(size) + " Tf\r\n"), std::string::npos) << size;
  }
}

TEST(PdfTranslateTest, UnderlineAndStrikeoutAreFilledBars) {
  std::string c = Content(ToPdf(OnePage([](Printer& p) {
    Font f = p.font();
    f.underline = f.strikeout = true;
    p.SetFont(f);
    p.DrawText("Iznos", {10, 10, 100, 40}, kAlignLeft);
  })));
  // The bars are drawn after the text object closes.
  size_t et = c.find("ET\r\nQ\r\n");
  ASSERT_NE(et, std::string::npos);
  std::string after = c.substr(et);
  EXPECT_EQ(std::count(after.begin(), after.end(), 'f'), 2);
  // Each bar is 0.05 of the 8-point size, 0.4 points, with a negative height as it grows
  // downwards.
  EXPECT_NE(after.find(" -0.4000 re\r\nf\r\n"), std::string::npos) << after;  // 0.05 x 8 pt
}

TEST(PdfTranslateTest, UnknownRecordEndsThePageWithAMessage) {
  Printer p = OnePage([](Printer& p) { p.DrawText("prvi", {10, 10, 100, 40}, kAlignLeft); });
  Metafile page = p.pages()[0];
  // Inserting before end() - 1 keeps the page's final EOF record last.
  page.records.insert(page.records.end() - 1, EmrRecord{76, EmrEmpty{}});
  Printer after = OnePage([](Printer& p) { p.DrawText("drugi", {10, 10, 100, 40}, kAlignLeft); });
  // begin() + 1 and end() - 1 skip the other page's header and EOF, so only its drawing records
  // are copied.
  page.records.insert(page.records.end() - 1, after.pages()[0].records.begin() + 1,
                      after.pages()[0].records.end() - 1);
  PdfMemorySink sink;
  PdfResult r = WritePdf(&sink, {&page}, {0}, 4, FixedOptions());
  ASSERT_TRUE(r.ok) << r.error;
  // Translation stops at the unknown record, with one message: the text drawn before it is there,
  // the text after it is not.
  EXPECT_EQ(r.messages, (std::vector<std::string>{"PDF Code 76"}));
  std::string c = Content(sink.data());
  EXPECT_NE(c.find("(p) Tj"), std::string::npos);
  EXPECT_EQ(c.find("(d) Tj"), std::string::npos);
}

TEST(PdfTranslateTest, StockObjectsAndSavedTranslations) {
  Printer p = OnePage([](Printer&) {});
  Metafile page = p.pages()[0];
  auto at_end = [&](EmrRecord r) { page.records.insert(page.records.end() - 1, std::move(r)); };
  // The stock black pen is translated; stock object 4 only adds a message.
  at_end({kEmrSelectObject, EmrHandle{kStockObject | kStockBlackPen}});
  at_end({kEmrSelectObject, EmrHandle{kStockObject | 4}});  // BLACK_BRUSH: not translated
  at_end({kEmrSaveDc, EmrEmpty{}});
  // The saved state is moved by 2048 units, one inch, so the first line runs from 72 to 144 points
  // at y 770.
  at_end({kEmrModifyWorldTransform, EmrTransform{XForm{1, 0, 0, 1, 2048, 2048}, 4}});
  at_end({kEmrMoveToEx, EmrPoint{{0, 0}}});
  at_end({kEmrLineTo, EmrPoint{{2048, 0}}});
  // Restoring drops that offset, so the second line starts at the page's top-left corner, 0, 842.
  at_end({kEmrRestoreDc, EmrRestoreDc{-1}});
  at_end({kEmrMoveToEx, EmrPoint{{0, 0}}});
  at_end({kEmrLineTo, EmrPoint{{2048, 0}}});
  at_end({kEmrEllipse, EmrBox{{0, 0, 2048, 2048}}});
  PdfMemorySink sink;
  PdfResult r = WritePdf(&sink, {&page}, {0}, 4, FixedOptions());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.messages, (std::vector<std::string>{"stock object 4 is not translated"}));
  std::string c = Content(sink.data());
  // The stock pen is 1 unit wide: 72 / 2048 = 0.0352 points.
  EXPECT_NE(c.find("0.0352 w\r\n0.0000 0.0000 0.0000 RG\r\n[] 0 d\r\n72.0000 770.0000 m\r\n144.0000 770.0000 l\r\n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("0.0000 842.0000 m\r\n72.0000 842.0000 l\r\n"), std::string::npos) << c;
  // The 72-point ellipse starts at the middle of its right side, y 842 - 36 = 806; the first
  // control point lies 36 * 0.5523 = 19.88 points above it.
  EXPECT_NE(c.find("72.0000 806.0000 m\r\n72.0000 825.8823 "), std::string::npos) << c;  // ellipse start, first curve
  // The ellipse is four Bézier curves and no other 'c' appears in the stream.
  EXPECT_EQ(std::count(c.begin(), c.end(), 'c'), 4);
}

TEST(PdfTranslateTest, ImagesBecomeXObjects) {
  Printer p = OnePage([](Printer& p) {
    // A 2 x 1 RGB image needs 6 bytes; the 2 x 2 one below would need 12 but has 3, so it is
    // dropped.
    p.DrawBitmap({10, 10, 20, 20}, 2, 1, {255, 0, 0, 0, 0, 255});
    p.DrawBitmap({10, 10, 20, 20}, 2, 2, {1, 2, 3});  // wrong size: nothing
  });
  std::string pdf = ToPdf(p);
  // 7-9: the font every page selects at its start
  EXPECT_NE(ObjectText(pdf, 5).find("/XObject <<\r\n/I0 10 0 R\r\n>>"), std::string::npos);
  EXPECT_NE(ObjectText(pdf, 10).find("/Type /XObject\r\n/Subtype /Image\r\n/Name /I0\r\n/Width 2\r\n/Height 1\r\n"
                                    "/BitsPerComponent 8\r\n/ColorSpace /DeviceRGB"),
            std::string::npos);
  std::string c = Content(pdf);
  // The image is placed with cm and shown with Do inside its own saved graphics state.
  EXPECT_NE(c.find(" cm\r\n/I0 Do\r\nQ\r\n"), std::string::npos);
  CheckXref(pdf);
}

// -- failures --

class NoSuchFontLocator : public FontLocator {
 public:
  // Points every face at a file that does not exist, so loading any font fails.
  std::string Locate(const std::string&, bool, bool) override { return "/nonexistent/font/Missing.ttf"; }
};

TEST(PdfFailureTest, MissingFontFileIsAnErrorAndLeavesNoFile) {
  NoSuchFontLocator locator;
  FontCatalog fonts(&locator);
  Printer p(nullptr, &fonts);
  p.BeginDoc();
  p.NewPage();
  p.DrawText("Iznos", {10, 10, 100, 20}, kAlignLeft);
  p.EndDoc();
  test::TempDir dir;
  std::string path = dir.File("out.pdf");
  PdfResult r = p.ToPdf(path, 1, -1, nullptr, FixedOptions());
  EXPECT_FALSE(r.ok);
  // The error names both the face and the path, and missing_font carries the face alone.
  EXPECT_NE(r.error.find("font \"Arial\""), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("/nonexistent/font/Missing.ttf"), std::string::npos) << r.error;
  EXPECT_EQ(r.missing_font, "Arial");
  // Nothing at all is written into the folder.
  EXPECT_TRUE(dir.Names().empty());
}

TEST(PdfFailureTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  std::string path = dir.File("out.pdf");
  test::WriteFile(path, "old");
  NoSuchFontLocator locator;
  FontCatalog fonts(&locator);
  Printer p(nullptr, &fonts);
  p.BeginDoc();
  p.NewPage();
  p.DrawText("x", {10, 10, 100, 20}, kAlignLeft);
  p.EndDoc();
  EXPECT_FALSE(p.ToPdf(path, 1, -1, nullptr, FixedOptions()).ok);
  // A failed write leaves an existing file untouched and no temporary file beside it.
  EXPECT_EQ(test::ReadFile(path), "old");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.pdf"}));
}

TEST(PdfFailureTest, UnwritablePathsAreErrors) {
  Printer p;
  p.BeginDoc();
  p.NewPage();
  p.EndDoc();
  test::TempDir dir;
  struct Case {
    std::string path, says;
  } cases[] = {
      {dir.File("no/such/folder/out.pdf"), "No such file or directory"},
      {dir.path(), ""},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PdfResult r = p.ToPdf(c.path, 1, -1, nullptr, FixedOptions());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.path), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
  }
  EXPECT_TRUE(dir.Names().empty());
  // Skipped as root, whom permissions do not stop.
  if (::geteuid() != 0) {
    // Read and search rights only, so no file can be created in the folder.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    PdfResult r = p.ToPdf(dir.File("out.pdf"), 1, -1, nullptr, FixedOptions());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Permission denied"), std::string::npos) << r.error;
  }
}

TEST(PdfFailureTest, EmptyNameOrOpenDocumentWritesNothing) {
  Printer p;
  p.BeginDoc();
  p.NewPage();
  test::TempDir dir;
  // ToPdf refuses while a document is still open, and refuses an empty path.
  EXPECT_FALSE(p.ToPdf(dir.File("open.pdf")).ok);
  p.EndDoc();
  EXPECT_FALSE(p.ToPdf("").ok);
  EXPECT_TRUE(dir.Names().empty());
}

TEST(PdfRangeTest, PagesPutInOrderAndLimitedWithProgress) {
  Printer p;
  p.BeginDoc();
  for (int i = 0; i < 4; ++i) p.NewPage();
  p.EndDoc();
  struct Case {
    int first, last, count;
  } cases[] = {{1, -1, 4}, {3, 1, 3}, {0, 99, 4}, {4, 4, 1}, {2, 3, 2}};
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    std::vector<std::pair<int, int>> calls;
    std::string path = dir.File("r.pdf");
    ASSERT_TRUE(p.ToPdf(path, c.first, c.last, [&](int a, int b) { calls.emplace_back(a, b); }, FixedOptions()).ok);
    EXPECT_NE(test::ReadFile(path).find("/Count " + std::to_string(c.count) + "\r\n"), std::string::npos);
    // Progress is reported once per page plus a final call; the first call is (1, count) and the
    // last (0, 0).
    ASSERT_EQ(calls.size(), static_cast<size_t>(c.count) + 1);
    EXPECT_EQ(calls.front(), std::make_pair(1, c.count));
    EXPECT_EQ(calls.back(), std::make_pair(0, 0));
  }
}

}  // namespace
}  // namespace tornel::print
