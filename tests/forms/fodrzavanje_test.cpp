// The maintenance window driven as a user drives it, in a temporary
// working folder that is also the program's folder: the print settings,
// the index rebuild and the archive with its save-dialog loop, checked
// with the real unzip and zipinfo.
#include "forms/maintenance/fodrzavanje.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/form_helpers.h"
#include "app/ini.h"
#include "app/startup.h"
#include "runtime/date.h"
#include "runtime/text.h"
#include "tests/app/app_test_util.h"
#include "tests/forms/forms_test_util.h"
#include "tests/maintenance/update_test_util.h"

namespace tornel::forms::test {
namespace {

namespace fs = std::filesystem;
using maintenance::test::Quote;
using maintenance::test::RunCommand;

std::string Utf8(const std::string& cp1250) { return runtime::Cp1250ToUtf8(cp1250); }

class FodrzavanjeTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    old_quit_ = app::SetQuitFunction([this] { ++quits; });
    form = std::make_unique<TFODRZAVANJE>();
    form->Show();
  }
  void TearDown() override {
    form->Hide();
    form.reset();
    app::SetQuitFunction(std::move(old_quit_));
    FormTest::TearDown();
  }

  std::string Ini(const std::string& section, const std::string& key) {
    return app::READINI(section, key, Value::Character("<none>")).AsString();
  }
  // The dialogs shown, one per line in UTF-8, their line breaks as " / ".
  std::string ShownText() {
    std::string out;
    for (const auto& d : ui.dialogs().shown()) {
      std::string text = Utf8(d.text);
      for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " / ");
      out += d.what + "/" + std::to_string(d.kind) + ": " + text + "\n";
    }
    return out;
  }
  std::vector<std::string> ArchivesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("Arhiva-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
  }

  app::test::ScopedProgramFile program{dir.path() + "/tornel"};
  app::test::TempDir away;  // a folder outside the program's
  int quits = 0;
  std::unique_ptr<TFODRZAVANJE> form;

 private:
  app::QuitFunction old_quit_;
};

TEST_F(FodrzavanjeTest, CaptionsFromTheSettingsAndHoverColours) {
  ASSERT_TRUE(app::WRITEINI("Stampa", "BrojDanaValute", Value::Numeric(15)));
  ASSERT_TRUE(app::WRITEINI("Stampa", "PomeriVirmanNaRacunu", Value::Numeric(-3)));
  ASSERT_TRUE(app::WRITEINI("Stampa", "PodaciKupcaNaRacunu", Value::Numeric(2)));
  form->Hide();
  form->Show();  // another station's settings show when the window shows
  EXPECT_EQ(form->Caption(), "Tornel : Odrzavanje");
  EXPECT_EQ(form->ClientWidth(), 544);
  EXPECT_EQ(form->ClientHeight(), 360);
  EXPECT_EQ(form->lblOpcija1->Caption(), " - Preuzmi novu verziju programa  ");
  EXPECT_EQ(form->lblOpcija2->Caption(), " - Obnovi indeksne fajlove  ");
  EXPECT_EQ(form->lblOpcija3->Caption(), " - Arhiviraj podatke  ");
  EXPECT_EQ(Utf8(form->lblOpcija4->Caption()), " - Broj dana za datum dospeća (15)  ");
  EXPECT_EQ(Utf8(form->lblOpcija5->Caption()), " - Pomeri virman na računu (-3mm po vertikali)  ");
  EXPECT_EQ(Utf8(form->lblOpcija6->Caption()), " - Podaci o kupcu na računu (za kovertu sa levim prozorom)  ");

  for (ui::Label* l : {form->lblOpcija1, form->lblOpcija2, form->lblOpcija3, form->lblOpcija4, form->lblOpcija5,
                       form->lblOpcija6}) {
    SCOPED_TRACE(l->Name());
    EXPECT_FALSE(l->AutoSize());
    EXPECT_FALSE(l->Transparent());
    EXPECT_EQ(l->Height(), 33);
    EXPECT_EQ(l->GetFont().size, 14);
    ui.Hover(l);
    EXPECT_EQ(l->GetColor(), app::kHoverColor);
    ui.Hover(nullptr);
    EXPECT_EQ(l->GetColor(), app::kFormColor);
  }
}

TEST_F(FodrzavanjeTest, PrintSettingsAreAskedCheckedAndStored) {
  struct Case {
    const char* what;
    int label;                          // 4, 5 or 6
    std::optional<std::string> typed;   // nullopt: cancelled
    const char* stored;                 // the INI value afterwards
    const char* caption;                // UTF-8
    const char* refused;                // the second line of the refusal, "" when accepted
  } cases[] = {
      {"days", 4, " 25", "25", " - Broj dana za datum dospeća (25)  ", ""},
      {"days not a number", 4, "2x", "<none>", " - Broj dana za datum dospeća (20)  ",
       "Dozvoljene vrednosti su od 0 do 999."},
      {"days cancelled", 4, std::nullopt, "<none>", " - Broj dana za datum dospeća (20)  ", ""},
      {"shift with a sign", 5, "-5", "-5", " - Pomeri virman na računu (-5mm po vertikali)  ", ""},
      {"shift sign alone", 5, "-", "<none>", " - Pomeri virman na računu (0mm po vertikali)  ",
       "Dozvoljene vrednosti su od -99 do 999."},
      {"customer envelope", 6, "2", "2", " - Podaci o kupcu na računu (za kovertu sa levim prozorom)  ", ""},
      {"customer 3", 6, "3", "<none>", " - Podaci o kupcu na računu (predefinisano)  ",
       "Dozvoljene vrednosti su 1 ili 2."},
      {"customer 0", 6, "0", "<none>", " - Podaci o kupcu na računu (predefinisano)  ",
       "Dozvoljene vrednosti su 1 ili 2."},
  };
  const char* keys[] = {"BrojDanaValute", "PomeriVirmanNaRacunu", "PodaciKupcaNaRacunu"};
  const char* prompts[] = {"Broj dana za datum dospeća:", "Pomeri virman na računu (mm po vertikali):",
                           "Podaci o kupcu na računu (1-predefinsano / 2-za kovertu sa levim prozorom):"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(app::IniFile());
    form->Hide();
    form->Show();
    ui.dialogs().clear();
    ui::Label* label = c.label == 4 ? form->lblOpcija4 : c.label == 5 ? form->lblOpcija5 : form->lblOpcija6;
    ui.dialogs().QueueText(c.typed);
    ASSERT_TRUE(ui.Click(label));
    std::string expected = std::string("InputBox/0: Unos / ") + prompts[c.label - 4] + "\n";
    if (*c.refused) expected += std::string("MsgDlg/1: Pogrešno uneta vrednost ! / ") + c.refused + "\n";
    EXPECT_EQ(ShownText(), expected);
    EXPECT_EQ(Ini("Stampa", keys[c.label - 4]), c.stored);
    EXPECT_EQ(Utf8(label->Caption()), c.caption);
  }
  EXPECT_EQ(quits, 0);
}

TEST_F(FodrzavanjeTest, SettingRefusedKeepsTheStoredValue) {
  ASSERT_TRUE(app::WRITEINI("Stampa", "PodaciKupcaNaRacunu", Value::Numeric(2)));
  const std::string before = data::test::ReadBytes(app::IniFile());
  ui.dialogs().QueueText("3");
  ASSERT_TRUE(ui.Click(form->lblOpcija6));
  EXPECT_EQ(data::test::ReadBytes(app::IniFile()), before);
}

TEST_F(FodrzavanjeTest, FirstOptionFetchesTheNewVersionAndEndsTheProgram) {
  namespace mtt = maintenance::test;
  const std::string old_program = data::test::ReadBytes("/bin/true");
  const std::string update = data::test::ReadBytes("/bin/false");
  mtt::WriteBytes(app::ProgramFile(), old_program);
  // No server set: the connection message, and the program stays.
  ASSERT_TRUE(ui.Click(form->lblOpcija1));
  EXPECT_EQ(quits, 0);
  EXPECT_NE(ShownText().find("Nije uspelo povezivanje sa serverom"), std::string::npos) << ShownText();

  app::test::TempDir served;
  mtt::FtpServer server(served.path());
  REQUIRE_FTP_SERVER(server);
  mtt::KeyPair key = mtt::MakeKeyPair(away.path(), "key");
  mtt::WriteBytes(served.File("update_tornel"), update);
  mtt::WriteBytes(served.File("update_tornel.sig"), mtt::Sign(key, update));
  app::WRITEINI("FTP", "Server", Value::Character("127.0.0.1"));
  app::WRITEINI("FTP", "Port", Value::Numeric(server.port(), 10, 0));
  app::WRITEINI("FTP", "JavniKljuc", Value::Character(key.public_file));
  ASSERT_TRUE(ui.Click(form->lblOpcija1));
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(data::test::ReadBytes(app::ProgramFile()), update);
}

}  // namespace
}  // namespace tornel::forms::test
