// Our PDFs through real checkers: qpdf, and poppler's pdffonts, pdftotext,
// pdfinfo and pdftoppm.
#include <gtest/gtest.h>

#include <sstream>

#include "print/printer.h"
#include "tests/print/print_test_util.h"

namespace tornel::print {
namespace {

using test::Cp;
using test::RunCommand;

// A payment slip and a landscape card, in the fonts the documents use.
void DrawSlip(Printer& p) {
  // LandscapePageIs842By595 checks this title through pdfinfo.
  p.SetTitle("NalogZaUplatu");
  p.BeginDoc();
  p.NewPage();
  // Each change of bold, italic or name below brings in another face; pdffonts lists four in all.
  Font f = p.font();
  f.size = 14;
  f.bold = true;
  p.SetFont(f);
  p.DrawText(Cp("IZVEŠTAJ O UPLATI"), {10, 10, 200, 18}, kAlignCenter);
  f.size = 8;
  f.bold = false;
  p.SetFont(f);
  p.DrawBox({10, 25, 200, 60});
  p.DrawShadow({10, 25, 200, 60});
  p.DrawText(Cp("Šifra plaćanja"), {12, 27, 100, 32}, kAlignLeft);
  p.DrawText("289", {100, 27, 198, 32}, kAlignRight);
  p.DrawLine({10, 33, 200, 33});
  f.italic = true;
  p.SetFont(f);
  p.DrawText(Cp("Račun primaoca"), {12, 35, 100, 40}, kAlignLeft);
  p.DrawText("160-0000000012345-67 (tekuci)", {100, 35, 198, 40}, kAlignRight);
  f.italic = false;
  f.name = "Times New Roman";
  p.SetFont(f);
  // Justified across the slip; TextComesBackWithSerbianLetters checks that both words come back
  // intact.
  p.DrawText(Cp("čćžšđ ČĆŽŠĐ"), {12, 45, 198, 50}, kAlignJustify);
  // The orientation is set before NewPage, so the second page is the landscape one.
  p.SetOrientation(1);
  p.NewPage();
  f.name = "Arial";
  p.SetFont(f);
  p.DrawText(Cp("Kartica korisnika — Đorđe Čolić"), {10, 10, 280, 18}, kAlignLeft);
  p.EndDoc();
}

// One font line of pdffonts: name type encoding emb sub uni object generation.
struct FontRow {
  std::string name, type, encoding, emb, sub;
};
// Parses pdffonts output into rows. A name can hold spaces, so the last seven words are the fixed
// columns and everything before them is the name. "ABCDEF+Arial Bold TrueType Custom yes yes yes
// 12 0" has nine words, so the name is w[0] and w[1] and the type is w[2].
std::vector<FontRow> FontRows(const std::string& pdffonts) {
  std::vector<FontRow> rows;
  std::istringstream in(pdffonts);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2) continue;  // the heading and its rule
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    // Fewer than eight words cannot hold a name plus the seven columns.
    if (w.size() < 8) continue;
    size_t k = w.size();
    std::string name = w[0];
    for (size_t i = 1; i + 7 < k; ++i) name += " " + w[i];
    rows.push_back({name, w[k - 7], w[k - 6], w[k - 5], w[k - 4]});
  }
  return rows;
}

// "ABCDEF+face": six capitals, a plus, the face.
bool IsSubsetName(const std::string& name, const std::string& face) {
  // "ABCDEF+Arial" passes: 12 characters is 5 + 7, with '+' at index 6.
  if (name.size() != face.size() + 7 || name[6] != '+' || name.compare(7, std::string::npos, face) != 0) return false;
  for (int i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return false;
  return true;
}

class PdfCheckersTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOL("qpdf");
    REQUIRE_TOOL("pdftotext");
    REQUIRE_TOOL("pdffonts");
    REQUIRE_TOOL("pdfinfo");
    REQUIRE_TOOL("pdftoppm");
  }
  // Writes the PDF into the test folder and expects success with no messages.
  std::string Write(const Printer& p, const std::string& name, PdfOptions o = test::FixedOptions()) {
    std::string path = dir_.File(name);
    PdfResult r = p.ToPdf(path, 1, -1, nullptr, o);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.messages.empty());
    return path;
  }
  test::TempDir dir_;
};

TEST_F(PdfCheckersTest, QpdfFindsNoErrors) {
  Printer p;
  DrawSlip(p);
  test::CommandResult r = RunCommand("qpdf --check " + Write(p, "slip.pdf"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
}

TEST_F(PdfCheckersTest, FontsAreEmbeddedSubsets) {
  Printer p;
  DrawSlip(p);
  test::CommandResult r = RunCommand("pdffonts " + Write(p, "slip.pdf"));
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<FontRow> rows = FontRows(r.out);
  // One row for each of the four faces DrawSlip uses.
  ASSERT_EQ(rows.size(), 4u) << r.out;
  const char* faces[] = {"Arial", "Arial Bold", "Arial Italic", "Times New Roman"};  // in order of first use
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(faces[i]);
    EXPECT_TRUE(IsSubsetName(rows[i].name, faces[i])) << rows[i].name;
    EXPECT_EQ(rows[i].type, "TrueType");
    EXPECT_EQ(rows[i].encoding, "Custom");
    EXPECT_EQ(rows[i].emb, "yes");
    EXPECT_EQ(rows[i].sub, "yes");
  }
}

TEST_F(PdfCheckersTest, WholeFontsWhenSubsettingIsOff) {
  Printer p;
  DrawSlip(p);
  PdfOptions o = test::FixedOptions();
  o.subset_fonts = false;
  std::string path = Write(p, "whole.pdf", o);
  std::vector<FontRow> rows = FontRows(RunCommand("pdffonts " + path).out);
  ASSERT_EQ(rows.size(), 4u);
  for (const FontRow& row : rows) {
    // A whole font has no six-letter prefix and plus sign.
    EXPECT_EQ(row.name.find('+'), std::string::npos) << row.name;
    EXPECT_EQ(row.emb, "yes");
    EXPECT_EQ(row.sub, "no");
  }
  EXPECT_EQ(RunCommand("qpdf --check " + path).status, 0);
}

TEST_F(PdfCheckersTest, TextComesBackWithSerbianLetters) {
  Printer p;
  DrawSlip(p);
  test::CommandResult r = RunCommand("pdftotext -enc UTF-8 " + Write(p, "slip.pdf") + " -");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* text : {"IZVEŠTAJ O UPLATI", "Šifra plaćanja", "Račun primaoca", "289",
                           "160-0000000012345-67 (tekuci)", "Đorđe Čolić"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  // Justified across the slip: the two words far apart, their letters intact.
  EXPECT_NE(r.out.find("čćžšđ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ČĆŽŠĐ"), std::string::npos) << r.out;
}

TEST_F(PdfCheckersTest, PagesRenderWithoutComplaint) {
  Printer p;
  DrawSlip(p);
  // A low resolution of 20 dpi is enough here, since only poppler's complaints matter.
  test::CommandResult r = RunCommand("pdftoppm -r 20 -png " + Write(p, "slip.pdf") + " " + dir_.File("page"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");  // poppler reports broken fonts and streams here
}

// The colour of pixel (x, y) of a binary PPM; black when it has none.
uint32_t PixelOf(const std::string& ppm, int x, int y) {
  // Reads the PPM header. tellg stops after the maximum value, and one whitespace byte separates
  // the header from the raster, which holds three bytes per pixel row by row. A wrong magic or a
  // pixel outside the image returns 0.
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  size_t at = static_cast<size_t>(in.tellg()) + 1 + (static_cast<size_t>(y) * w + x) * 3;
  if (magic != "P6" || x >= w || y >= h || at + 3 > ppm.size()) return 0;
  auto c = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(ppm[at + i])); };
  return c(0) << 16 | c(1) << 8 | c(2);
}

TEST_F(PdfCheckersTest, PicturesKeepTheirTopRowAtTheTop) {
  Printer p;
  p.BeginDoc();
  p.NewPage();
  // A 1×2 bitmap with a red pixel over a blue one, stretched over the square from 10 to 110 mm.
  p.DrawBitmap({10, 10, 110, 110}, 1, 2, {255, 0, 0, 0, 0, 255});  // red over blue
  p.EndDoc();
  // One pixel a millimetre.
  std::string ppm = dir_.File("pic");
  // 25.4 dpi gives one pixel per millimetre, so (60, 30) falls in the upper half (10 to 60 mm) and
  // (60, 90) in the lower half (60 to 110 mm).
  ASSERT_EQ(RunCommand("pdftoppm -r 25.4 -singlefile " + Write(p, "pic.pdf") + " " + ppm).status, 0);
  std::string image = test::ReadFile(ppm + ".ppm");
  EXPECT_EQ(PixelOf(image, 60, 30), 0xFF0000u);
  EXPECT_EQ(PixelOf(image, 60, 90), 0x0000FFu);
}

TEST_F(PdfCheckersTest, LandscapePageIs842By595) {
  Printer p;
  DrawSlip(p);
  test::CommandResult r = RunCommand("pdfinfo -f 1 -l 2 " + Write(p, "slip.pdf"));
  EXPECT_NE(r.out.find("Page    1 size:  595 x 842 pts (A4)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Page    2 size:  842 x 595 pts (A4)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Title:           NalogZaUplatu"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Producer:        Tornel"), std::string::npos) << r.out;
}

TEST_F(PdfCheckersTest, EmptyDocumentIsOneEmptyA4Page) {
  Printer p;
  // No NewPage is called, yet one page is expected.
  p.BeginDoc();
  p.EndDoc();
  std::string path = Write(p, "empty.pdf");
  EXPECT_EQ(RunCommand("qpdf --check " + path).status, 0);
  test::CommandResult r = RunCommand("pdfinfo " + path);
  EXPECT_NE(r.out.find("Pages:           1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << r.out;
  // pdftotext ends each page with a form feed, so "\f" alone means one page with no text.
  EXPECT_EQ(RunCommand("pdftotext " + path + " -").out, "\f");
}

TEST_F(PdfCheckersTest, SerbianTitleInTheInformation) {
  Printer p;
  p.SetTitle(Cp("Zaduženje računi"));
  p.BeginDoc();
  p.NewPage();
  p.EndDoc();
  // -enc UTF-8 makes pdfinfo print the title's letters in UTF-8.
  test::CommandResult r = RunCommand("pdfinfo -enc UTF-8 " + Write(p, "t.pdf"));
  EXPECT_NE(r.out.find("Title:           Zaduženje računi"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tornel::print
