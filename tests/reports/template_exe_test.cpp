// The `tornel template` command of the built program, run in a temporary
// working folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

#ifdef TORNEL_EXE
// The build passes the program's path as TORNEL_EXE; without it the path is empty and SetUp skips
// every test.
constexpr char kExe[] = TORNEL_EXE;
#else
constexpr char kExe[] = "";
#endif

class TemplateExe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kExe[0] == '\0' || !fs::exists(kExe)) GTEST_SKIP() << "the tornel program is not part of this build";
    // mkdtemp replaces the six X's in place with a unique name and creates the folder; dir_ is set
    // only after that succeeds, so TearDown removes nothing it did not make.
    std::string tmpl = (fs::temp_directory_path() / "tornel-rep-exe-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Runs `tornel template ARGS` in the folder; returns the exit status.
  int Template(const std::string& args, const std::string& env = "") {
    // Runs in the test's folder with env as a variable assignment for the program alone; args and
    // env reach the shell unquoted, and the output lands in out.txt and err.txt there.
    std::string cmd = "cd '" + dir_ + "' && " + env + " '" + kExe + "' template " + args + " >out.txt 2>err.txt";
    int status = std::system(cmd.c_str());
    // A run ended by a signal reports -1 instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

std::string PdfText(const std::string& pdf) {
  // -layout keeps the page's layout, and the trailing - sends the text to standard output; if
  // popen fails, the loop never runs and the result is empty.
  std::string cmd = "pdftotext -layout '" + pdf + "' -";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; p && (n = fread(buf.data(), 1, buf.size(), p.get())) > 0;) out.append(buf.data(), n);
  return out;
}

TEST_F(TemplateExe, PaymentSlipPdfReadsBack) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  // The first line holds a literal backslash and n between two parts, and each part is then looked
  // for on its own in the PDF text.
  std::ofstream(dir_ + "/cells.txt", std::ios::binary)
      << "Jovana Jovanovi\xC4\x87\\nCara Du\xC5\xA1" "ana 5\nZaduženje\nStambena zajednica\n189\nRSD\n2.450,00\n";
  ASSERT_EQ(Template("UPL --cells cells.txt --pdf x.pdf"), 0) << Read("err.txt");
  std::string text = PdfText(dir_ + "/x.pdf");
  for (const char* want : {"IZVE\xC5\xA0TAJ O UPLATI", "NALOG ZA UPLATU", "Jovana Jovanovi\xC4\x87", "Cara Du\xC5\xA1" "ana 5",
                           "2.450,00"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST_F(TemplateExe, UnknownTemplateIdExitsOne) {
  EXPECT_EQ(Template("NEPOSTOJECI --pdf x.pdf"), 1);
  EXPECT_NE(Read("err.txt").find("unknown template id \"NEPOSTOJECI\""), std::string::npos) << Read("err.txt");
  EXPECT_FALSE(fs::exists(dir_ + "/x.pdf"));
}

TEST_F(TemplateExe, UnwritablePdfExitsOne) {
  EXPECT_EQ(Template("UPL --pdf no/such/folder/x.pdf"), 1);
  EXPECT_NE(Read("err.txt").find("cannot write"), std::string::npos) << Read("err.txt");
}

// Without the font's file the PDF cannot be written: the reason is told,
// and an earlier file of that name stays as it was, with nothing beside it.
TEST_F(TemplateExe, MissingFontKeepsTheEarlierPdf) {
  // An empty fontconfig configuration, given through FONTCONFIG_FILE, leaves no font to find.
  std::ofstream(dir_ + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  std::ofstream(dir_ + "/x.pdf") << "earlier";
  EXPECT_EQ(Template("UPL --pdf x.pdf", "FONTCONFIG_FILE=\"$PWD/fonts.conf\""), 1);
  EXPECT_NE(Read("err.txt").find("cannot write x.pdf: font \"Arial"), std::string::npos) << Read("err.txt");
  EXPECT_EQ(Read("x.pdf"), "earlier");
  // No leftover file whose name begins with x.pdf. may remain in the folder.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find("x.pdf."), std::string::npos) << e.path();
}

}  // namespace
