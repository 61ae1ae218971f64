// `tornel template`: cells files, the PDF it writes, and its failures.
#include "reports/template_command.h"

#include "data/schema.h"
#include "reports/template_engine.h"
#include "storage/rdd.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tornel::reports {
namespace {

namespace fs = std::filesystem;

// A temporary working folder, made current while the object lives.
class WorkingFolder {
 public:
  // mkdtemp swaps the six X's in the template for a unique suffix and creates the folder; the
  // previous current folder is kept so the destructor can return to it.
  WorkingFolder() : old_(fs::current_path()) {
    std::string tmpl = (fs::temp_directory_path() / "tornel-rep-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
    fs::current_path(path_);
  }
  // The error_code overloads keep the destructor from throwing, and the current folder is moved
  // back out before the temporary folder is removed.
  ~WorkingFolder() {
    std::error_code ec;
    fs::current_path(old_, ec);
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  fs::path old_;
  std::string path_;
};

// Binary and truncating, so the file holds exactly these bytes even if it existed; the temporary
// stream flushes and closes at the end of the statement.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs the command with its error output captured.
int RunCommand(const std::vector<std::string>& args, std::string* err_text = nullptr) {
  // The command writes its errors into this unnamed temporary file, which is rewound before being
  // read back, because writing left the position at its end.
  std::FILE* err = std::tmpfile();
  int status = TemplateCommand(args, err);
  std::rewind(err);
  std::string text;
  for (int ch; (ch = std::fgetc(err)) != EOF;) text += static_cast<char>(ch);
  std::fclose(err);
  if (err_text) *err_text = text;
  return status;
}

// The shell's command -v succeeds only when pdftotext is on the PATH, and system then returns 0.
bool HavePdfToText() { return std::system("command -v pdftotext >/dev/null 2>&1") == 0; }

std::string PdfText(const std::string& pdf) {
  // The "-" sends the extracted text to standard output, and -layout keeps each printed line's
  // pieces together on one line.
  std::string cmd = "pdftotext -layout '" + pdf + "' -";
  // pclose runs when p goes out of scope; if popen fails, p is null, the loop never reads, and the
  // result is empty.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; p && (n = fread(buf.data(), 1, buf.size(), p.get())) > 0;) out.append(buf.data(), n);
  return out;
}

// The cases show that lines split on LF or CR LF, a trailing newline adds no empty cell, a literal
// backslash-n becomes CR LF while other backslashes stay, and UTF-8 letters come out as one byte
// each.
TEST(TemplateCells, Lines) {
  struct Case {
    const char* text;
    std::vector<std::string> cells;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"\n\nc\n", {"", "", "c"}},
      {"Ulica 1\\n11000 Beograd\n", {"Ulica 1\r\n11000 Beograd"}},
      {"back\\slash\\", {"back\\slash\\"}},
      {"\xC5\xA0ifra \xC4\x8D\n", {"\x8A" "ifra \xE8"}},
      {"\xEF\xBB\xBF" "Prvi\nDrugi\n", {"Prvi", "Drugi"}},  // the mark editors put before UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> cells;
    int bad = 0;
    ASSERT_TRUE(ParseCells(c.text, &cells, &bad));
    EXPECT_EQ(cells, c.cells);
  }
  std::vector<std::string> cells;
  int bad = 0;
  // Only the third line holds a character that cannot be converted, and bad comes out as 3 for it.
  EXPECT_FALSE(ParseCells("ok\n\xE2\x82\xAC ok\n\xE4\xB8\xAD\n", &cells, &bad));  // the euro sign is in; CJK is not
  EXPECT_EQ(bad, 3);
}

TEST(TemplateCommand, PaymentSlipToPdf) {
  // The checks read the PDF's text back through pdftotext, so without it the test cannot run.
  if (!HavePdfToText()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  WorkingFolder folder;
  Write(folder.File("cells.txt"),
        "Petar Petrovi\xC4\x87\\nBulevar 12\nStanarina\nStambena zajednica\n189\nRSD\n1.234,50\n"
        "160-0000000012345-67\n97\n12-345\n");
  std::string err;
  // Besides the PDF, a run creates Data/PrintReport.dbf under the current folder, which the second
  // run and the table test rely on.
  ASSERT_EQ(RunCommand({"UPL", "--cells", folder.File("cells.txt"), "--pdf", folder.File("x.pdf")}, &err), 0) << err;
  ASSERT_TRUE(fs::exists(folder.File("x.pdf")));
  ASSERT_TRUE(fs::exists(folder.File("Data/PrintReport.dbf")));
  std::string text = PdfText(folder.File("x.pdf"));
  for (const char* want : {"IZVE\xC5\xA0TAJ O UPLATI", "NALOG ZA UPLATU", "Petar Petrovi\xC4\x87", "Bulevar 12",
                           "1.234,50", "Strana 1", "Software: Tornel by Korvex"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // A second run finds the table in place.
  EXPECT_EQ(RunCommand({"uR", "--pdf", folder.File("y.pdf")}, &err), 0) << err;
}

// Runs that fail while working return 1; bad arguments return 2 with a usage message.
TEST(TemplateCommand, Failures) {
  WorkingFolder folder;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"NEMA_TAKVOG", "--pdf", folder.File("a.pdf")}, 1, "unknown template id \"NEMA_TAKVOG\""},
      {{"UPL", "--pdf", folder.File("no/such/folder/a.pdf")}, 1, "cannot write"},
      {{"UPL", "--cells", folder.File("missing.txt"), "--pdf", folder.File("a.pdf")}, 1, "cannot read"},
      {{"UPL"}, 2, "usage"},
      {{"--pdf", folder.File("a.pdf")}, 2, "usage"},
      {{"UPL", "--bogus", "--pdf", folder.File("a.pdf")}, 2, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::string err;
    EXPECT_EQ(RunCommand(c.args, &err), c.status);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    // Every failing case must leave no a.pdf behind, not even a partial one.
    EXPECT_FALSE(fs::exists(folder.File("a.pdf")));
  }
}

// The stored table gives the same drawing as the program's own rows, and the
// engine leaves the caller's area selected.
TEST(TemplateTable, DrawsAsTheBuiltinRows) {
  WorkingFolder folder;
  std::string err;
  ASSERT_EQ(RunCommand({"uR", "--pdf", folder.File("y.pdf")}, &err), 0) << err;
  ASSERT_TRUE(storage::DBUSEAREA(true, data::kDriver, "Data/PrintReport.dbf", data::kPrintReportAlias, true, true));
  // Another area is selected before drawing, so the check after each call shows the engine put the
  // caller's selection back rather than leaving its own.
  const int mc = storage::WS().current_number();
  storage::DBSELECTAREA(mc + 1);
  std::vector<std::string> cells;
  // Eighty distinct cell texts, so every cell a template draws shows which cell it came from.
  for (int i = 1; i <= 80; ++i) cells.push_back("c" + std::to_string(i));
  for (const char* id : {"RN_UPL", "UPL", "dH_KK", "uCL", "KrajDokumenta"}) {
    SCOPED_TRACE(id);
    TableTemplates table;
    BuiltinTemplates builtin;
    print::Printer a, b;
    ReportOptions o;
    // With end_doc false the page stays open, and current_page() still holds the drawn records to
    // compare.
    o.end_doc = false;
    EXPECT_EQ(PRINTREPORT(a, table, cells, id, o), PRINTREPORT(b, builtin, cells, id, o));
    EXPECT_EQ(storage::WS().current_number(), mc + 1);
    const auto& ra = a.current_page()->records;
    const auto& rb = b.current_page()->records;
    ASSERT_EQ(ra.size(), rb.size());
    // Records are compared by type; only text output records are also compared by text and clip.
    for (size_t i = 0; i < ra.size(); ++i) {
      EXPECT_EQ(ra[i].type, rb[i].type) << i;
      if (ra[i].type == print::kEmrExtTextOutW) {
        EXPECT_EQ(std::get<print::EmrText>(ra[i].data).text, std::get<print::EmrText>(rb[i].data).text) << i;
        EXPECT_EQ(std::get<print::EmrText>(ra[i].data).clip, std::get<print::EmrText>(rb[i].data).clip) << i;
      }
    }
  }
  // Closes the areas this test opened.
  storage::DBCLOSEALL();
}

}  // namespace
}  // namespace tornel::reports
