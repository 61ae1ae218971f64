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
using maintenance::test::HaveProgram;
using maintenance::test::Quote;
using maintenance::test::RunCommand;

// Captions and dialog texts come out in CP1250; the tests convert them to UTF-8 so the expected
// strings can be written as plain UTF-8 literals.
std::string Utf8(const std::string& cp1250) { return runtime::Cp1250ToUtf8(cp1250); }

// Each test starts with the maintenance window already shown and the program's quit function
// swapped for a counter, so a test can check how many times an action ends the program without
// ending the test run.
class FodrzavanjeTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // SetQuitFunction returns the function it replaces. That function is kept so TearDown can put
    // it back, because the lambda captures this and must not outlive the fixture.
    old_quit_ = app::SetQuitFunction([this] { ++quits; });
    form = std::make_unique<TFODRZAVANJE>();
    // Because the window is shown here, INI values a test writes afterwards reach the captions
    // only after a Hide and Show.
    form->Show();
  }
  void TearDown() override {
    // The window is hidden and destroyed before the quit function is restored. Anything it does on
    // the way out still lands on this fixture's counter.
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
    // Example: a MsgDlg of kind 1 with text "A\r\nB" becomes the line "MsgDlg/1: A / B\n".
    std::string out;
    for (const auto& d : ui.dialogs().shown()) {
      std::string text = Utf8(d.text);
      // Each pass searches again from the start. " / " contains no CRLF, so the loop ends once
      // every line break has been replaced.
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

  // Placing the program file inside the temporary working folder makes that folder the program's
  // folder. The archive tests rely on this when they refuse to save there.
  app::test::ScopedProgramFile program{dir.path() + "/tornel"};
  app::test::TempDir away;  // a folder outside the program's
  // Counts calls to the replaced quit function; the tests check this count after each action.
  int quits = 0;
  std::unique_ptr<TFODRZAVANJE> form;

 private:
  app::QuitFunction old_quit_;
};

TEST_F(FodrzavanjeTest, CaptionsFromTheSettingsAndHoverColours) {
  ASSERT_TRUE(app::WRITEINI("Stampa", "BrojDanaValute", Value::Numeric(15)));
  ASSERT_TRUE(app::WRITEINI("Stampa", "PomeriVirmanNaRacunu", Value::Numeric(-3)));
  ASSERT_TRUE(app::WRITEINI("Stampa", "PodaciKupcaNaRacunu", Value::Numeric(2)));
  // The settings are written after SetUp has shown the window, so it has to be shown again before
  // they appear in the captions.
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

  // The same checks run on all six option labels. Hovering a label gives it the hover colour, and
  // hovering nothing gives it back the form colour.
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
    // The label number also picks the INI key and the prompt, at index label - 4. Example: label 5
    // uses keys[1] and prompts[1].
    int label;                          // 4, 5 or 6
    std::optional<std::string> typed;   // nullopt: cancelled
    const char* stored;                 // the INI value afterwards
    // When an entry is refused or cancelled, the INI file has just been removed. The caption then
    // shows what the window shows with no stored key: 20 days, 0 mm, or the first customer option.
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
    // Removing the INI file and showing the window again makes each case start with no stored key
    // and fresh captions. Without this, a value stored by an earlier case would carry over.
    fs::remove(app::IniFile());
    form->Hide();
    form->Show();
    ui.dialogs().clear();
    ui::Label* label = c.label == 4 ? form->lblOpcija4 : c.label == 5 ? form->lblOpcija5 : form->lblOpcija6;
    // A nullopt queued here stands for cancelling the input box.
    ui.dialogs().QueueText(c.typed);
    ASSERT_TRUE(ui.Click(label));
    std::string expected = std::string("InputBox/0: Unos / ") + prompts[c.label - 4] + "\n";
    // The refusal dialog is expected only when the refused text is not empty; *c.refused tests its
    // first character.
    if (*c.refused) expected += std::string("MsgDlg/1: Pogrešno uneta vrednost ! / ") + c.refused + "\n";
    EXPECT_EQ(ShownText(), expected);
    EXPECT_EQ(Ini("Stampa", keys[c.label - 4]), c.stored);
    EXPECT_EQ(Utf8(label->Caption()), c.caption);
  }
  // Neither accepting, refusing nor cancelling a print setting ever ends the program.
  EXPECT_EQ(quits, 0);
}

TEST_F(FodrzavanjeTest, SettingRefusedKeepsTheStoredValue) {
  ASSERT_TRUE(app::WRITEINI("Stampa", "PodaciKupcaNaRacunu", Value::Numeric(2)));
  // Comparing the whole file byte for byte shows that a refused value leaves the file untouched,
  // not just the one key.
  const std::string before = data::test::ReadBytes(app::IniFile());
  ui.dialogs().QueueText("3");
  ASSERT_TRUE(ui.Click(form->lblOpcija6));
  EXPECT_EQ(data::test::ReadBytes(app::IniFile()), before);
}

TEST_F(FodrzavanjeTest, FirstOptionFetchesTheNewVersionAndEndsTheProgram) {
  namespace mtt = maintenance::test;
  // Two different existing binaries stand in for the installed program and the update, so the
  // final byte comparison shows that the file really was replaced.
  const std::string old_program = data::test::ReadBytes("/bin/true");
  const std::string update = data::test::ReadBytes("/bin/false");
  mtt::WriteBytes(app::ProgramFile(), old_program);
  // No server set: the connection message, and the program stays.
  ASSERT_TRUE(ui.Click(form->lblOpcija1));
  EXPECT_EQ(quits, 0);
  EXPECT_NE(ShownText().find("Nije uspelo povezivanje sa serverom"), std::string::npos) << ShownText();

  // The second attempt serves the update and its signature from an FTP server on a temporary
  // folder. The key pair lives outside the program's folder, and the INI settings point the window
  // at that server and public key.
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

// ---------------------------------------------------------------- index files

TEST_F(FodrzavanjeTest, IndexRebuildDeletesIndexFilesAndCountsThoseInUse) {
  // The file is named like another copy's temporary index and is kept held, so deleting it fails.
  // This makes the rebuild report exactly one file it could not delete.
  data::test::WriteBytes("Data/NTX/_tmp_9_stStanovi.ntx", "another copy's");
  auto holder = data::test::HoldFile("Data/NTX/_tmp_9_stStanovi.ntx");
  data::DBOPEN("us", "Usluge");
  data::DBOPEN("ss", "Stanovi");
  // The held file plus the index files created by the two opens.
  ASSERT_EQ(data::test::Names("Data/NTX").size(), 4u);

  ASSERT_TRUE(ui.Click(form->lblOpcija2));
  EXPECT_EQ(ShownText(),
            "MsgDlg/1: Pokrenuli ste obnavljanje indeksnih fajlova. / Pre nego što nastavite sa procedurom "
            "obnavljanja / OBEZBEDITE da se svi korisnici odjave iz programa.\n"
            "MsgDlg/0: Obnavljanje indeksnih fajlova. Molim sačekajte...\n"
            "MsgDlg/1: Nije uspelo brisanje indeksnih fajlova. / Broj fajlova koji nisu obrisani: 1 / "
            "Potrebno je ponovo pokrenuti program / i ponoviti proceduru obnavljanja.\n");
  EXPECT_FALSE(ui.dialogs().modeless_open());
  EXPECT_FALSE(st::WS().FindAlias("usUsluge")) << "tables are closed first";
  EXPECT_EQ(data::test::Names("Data/NTX"), std::vector<std::string>{"_tmp_9_stStanovi.ntx"});
  // The program is ended even though the deletion partly failed.
  EXPECT_EQ(quits, 1);

  // Releasing the hold lets the second rebuild delete everything. That run reports success and
  // ends the program a second time.
  holder->Send('x');
  holder->Wait();
  ui.dialogs().clear();
  ASSERT_TRUE(ui.Click(form->lblOpcija2));
  EXPECT_NE(ShownText().find("MsgDlg/1: Indeksni fajlovi su uspešno obrisani. / Potrebno je ponovo pokrenuti "
                             "program / da bi se završila procedura obnavljanja.\n"),
            std::string::npos);
  EXPECT_TRUE(data::test::Names("Data/NTX").empty());
  EXPECT_EQ(quits, 2);

  // Without questions and without ending the program.
  data::DBOPEN("us", "Usluge");
  ui.dialogs().clear();
  // Called directly with no questions and no ending: only the modeless wait message appears, the
  // quit count stays at 2, and the call returns true.
  EXPECT_TRUE(form->OBISIINDEXE(/*interactive=*/false, /*keep_running=*/true));
  EXPECT_EQ(ShownText(), "MsgDlg/0: Obnavljanje indeksnih fajlova. Molim sačekajte...\n");
  EXPECT_TRUE(data::test::Names("Data/NTX").empty());
  EXPECT_EQ(quits, 2);
}

// ---------------------------------------------------------------- archive

class ArchiveTest : public FodrzavanjeTest {
 protected:
  void SetUp() override {
    FodrzavanjeTest::SetUp();
    // The version "18.07" shows up as "1807" in the archive name that the save-loop test searches
    // for.
    ASSERT_TRUE(app::WRITEINI("Program", "Verzija", Value::Character("18.07")));
    data::test::WriteBytes("PDF/racun.pdf", "%PDF-1.4 a document");
    fs::create_directories(away.File("Desktop"));
    // Gives the save loop an existing file to ask about overwriting, plus a Desktop folder outside
    // the program's folder.
    data::test::WriteBytes(away.File("postoji.zip"), "an older archive");
  }

  // Clicks the archive label; the answers are queued in order: every
  // question and every message that waits for "Uredu", and the save dialog.
  void Archive(const std::vector<ui::ScriptedDialogs::Answer>& answers) {
    // Every answer must be used up. Whatever the outcome, the modeless wait message must be
    // closed, the program ended once, and no archive left in the program's folder.
    for (const auto& a : answers) ui.dialogs().Queue(a);
    ASSERT_TRUE(ui.Click(form->lblOpcija3));
    EXPECT_EQ(ui.dialogs().pending_answers(), 0u);
    EXPECT_FALSE(ui.dialogs().modeless_open());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(ArchivesIn(dir.path()).empty()) << "nothing is left in the program's folder";
  }
  static ui::ScriptedDialogs::Answer Yes() { return {ui::kResultOk, true, std::nullopt}; }
  static ui::ScriptedDialogs::Answer No() { return {ui::kResultOk, false, std::nullopt}; }
  static ui::ScriptedDialogs::Answer Path(const std::string& p) { return {ui::kResultOk, std::nullopt, p}; }
  // Neither a yes/no answer nor a path stands for leaving the save dialog without choosing a
  // location.
  static ui::ScriptedDialogs::Answer Cancel() { return {ui::kResultOk, std::nullopt, std::nullopt}; }

  // The archive passes `unzip -t`; its entry names.
  static std::string Entries(const std::string& zip) {
    // `unzip -tq` checks the whole archive and exits with 0 only if it is intact. `zipinfo -1`
    // then lists one entry name per line.
    auto t = RunCommand("unzip -tq " + Quote(zip));
    EXPECT_EQ(t.status, 0) << t.output;
    return RunCommand("zipinfo -1 " + Quote(zip)).output;
  }
};

// Every archive run opens with the warning, which is answered, followed by the modeless wait
// message, which takes no answer.
constexpr char kWarning[] =
    "MsgDlg/1: Pokrenuli ste arhiviranje podataka. / Pre nego što nastavite sa procedurom arhiviranja / "
    "OBEZBEDITE da se svi korisnici odjave iz programa, / u suprotnom neće svi fajlovi biti arhivirani.\n"
    "MsgDlg/0: Arhiviranje u toku. Molim sačekajte...\n";
constexpr char kRestart[] = "MsgDlg/1: Potrebno je ponovo pokrenuti program.\n";

TEST_F(ArchiveTest, SaveLoopRefusesDesktopProgramFolderAndOverwritesOnlyWhenAsked) {
  REQUIRE_PROGRAM("unzip");
  const std::string kept = away.File("postoji.zip");
  // The answers go, in order, to: the warning; the Desktop path; "choose another"; a path inside
  // the program's folder; acknowledging the refusal; the existing file; "don't overwrite"; the
  // same file again; "overwrite"; acknowledging completion; acknowledging the restart message.
  Archive({Yes(), Path(away.File("Desktop/a.zip")), Yes(), Path(dir.path() + "/Data/a.zip"), Yes(), Path(kept),
           No(), Path(kept), Yes(), Yes(), Yes()});
  const std::string shown = ShownText();
  const size_t name_at = shown.find("Arhiva-tornel-1807-");
  ASSERT_NE(name_at, std::string::npos) << shown;
  // The name is cut out of the shown text at the length of a sample name with the same prefix,
  // date-and-time stamp and extension.
  const std::string name = shown.substr(name_at, std::string("Arhiva-tornel-1807-20261213_031509.zip").size());
  EXPECT_TRUE(name.ends_with(".zip")) << name;
  const std::string save = "SaveDialog/0: Arhiviranje je zavrseno. Odaberite lokaciju za snimanje: / " + name + "\n";
  EXPECT_EQ(shown, kWarning + save +
                       "MsgDlg/2: Ne preporučujemo snimanje arhive na radnoj povrsini (Desktop). / Želite li da "
                       "odaberete drugu lokaciju?\n" +
                       save +
                       "MsgDlg/1: Nije moguće snimanje arhive u radnom folderu programa. / Odaberite drugu "
                       "lokaciju.\n" +
                       save + "MsgDlg/2: Fajl: " + kept + " već postoji. / Želite li da ga presnimite?\n" + save +
                       "MsgDlg/2: Fajl: " + kept + " već postoji. / Želite li da ga presnimite?\n" +
                       "MsgDlg/0: Snimanje u toku. Molim sačekajte...\n" +
                       "MsgDlg/1: Arhiviranje podataka i snimanje arhive je završeno.\n" + kRestart);
  // Neither destination that was turned down received a file.
  EXPECT_FALSE(fs::exists(away.File("Desktop/a.zip")));
  EXPECT_FALSE(fs::exists("Data/a.zip"));
  EXPECT_EQ(Ini("Arhiva", "Datum"), runtime::FormatDate(runtime::Today()));

  const std::string entries = Entries(kept);
  // The archive holds data tables, PDFs and the INI file, all under paths relative to the program
  // folder. It never contains the archive itself.
  for (const char* want : {"Data/Usluge.dbf\n", "Data/Firma.dbf\n", "PDF/racun.pdf\n", "tornel.ini\n"})
    EXPECT_NE(entries.find(want), std::string::npos) << want << " in\n" << entries;
  EXPECT_EQ(entries.find("Arhiva-"), std::string::npos) << "the archive holds itself:\n" << entries;
  EXPECT_EQ(entries.find(dir.path().substr(1)), std::string::npos) << "names are relative:\n" << entries;
}

TEST_F(ArchiveTest, DesktopAnsweredNoKeepsThatDestination) {
  REQUIRE_PROGRAM("unzip");
  // Answering No to the Desktop question keeps that path. After that, only the completion and
  // restart messages are acknowledged.
  Archive({Yes(), Path(away.File("Desktop/a.zip")), No(), Yes(), Yes()});
  Entries(away.File("Desktop/a.zip"));
  EXPECT_EQ(Ini("Arhiva", "Datum"), runtime::FormatDate(runtime::Today()));
}

TEST_F(ArchiveTest, DateThatCannotBeRecordedIsReported) {
  fs::remove(app::IniFile());
  // With a folder in the INI file's place, recording the archive date fails. The archive is still
  // kept, and the extra message names the INI path.
  fs::create_directory(app::IniFile());  // the settings file cannot be replaced
  Archive({Yes(), Path(away.File("a.zip")), Yes(), Yes(), Yes()});
  EXPECT_NE(ShownText().find("MsgDlg/1: Arhiviranje podataka i snimanje arhive je završeno.\n"
                             "MsgDlg/1: Datum arhive nije upisan u fajl / " +
                             app::IniFile() + "\n" + kRestart),
            std::string::npos)
      << ShownText();
  EXPECT_TRUE(fs::exists(away.File("a.zip")));
}

TEST_F(ArchiveTest, CancelOrAnUnwritableDestinationDeletesTheArchive) {
  struct Case {
    const char* what;
    std::vector<ui::ScriptedDialogs::Answer> answers;
    const char* ending;
  } cases[] = {
      {"cancelled", {Yes(), Cancel(), Yes(), Yes()},
       "MsgDlg/1: Niste odabrali lokaciju za snimanje arhive! / Arhiva podataka je obrisana.\n"},
      {"no such folder, then no other place", {Yes(), Path(away.File("nema/a.zip")), No(), Yes(), Yes()},
       "MsgDlg/0: Snimanje u toku. Molim sačekajte...\n"
       "MsgDlg/2: Program nije u mogućnosti da snimi fajl na odabranoj lokaciji! / Moguć uzrok: Disk je zaštićen "
       "ili nema dovoljno mesta na disku. / Želite li da odaberete drugu lokaciju?\n"
       "MsgDlg/1: Niste odabrali lokaciju za snimanje arhive / Arhiva podataka je obrisana.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Archive expects exactly one quit, so the counter and the dialog log are reset for each case.
    quits = 0;
    ui.dialogs().clear();
    Archive(c.answers);
    std::string shown = ShownText();
    EXPECT_TRUE(shown.starts_with(kWarning)) << shown;
    EXPECT_TRUE(shown.ends_with(std::string(c.ending) + kRestart)) << shown;
    // In both endings no date is recorded and no archive is left at the chosen location.
    EXPECT_EQ(Ini("Arhiva", "Datum"), "<none>");
    EXPECT_EQ(ArchivesIn(away.path()).size(), 0u);
  }
}

TEST_F(ArchiveTest, FileThatCannotBeReadDeletesTheArchiveAndSaysSo) {
  // Reading this link's target fails (no memory at address 0), whoever runs the test.
  fs::create_symlink("/proc/self/mem", "Data/Nečitljiv.dbf");
  Archive({Yes(), Yes(), Yes()});
  EXPECT_EQ(ShownText(), std::string(kWarning) +
                             "MsgDlg/1: Arhiviranje nije uspelo: program ne može da pročita fajl / " + dir.path() +
                             "/Data/Nečitljiv.dbf / Arhiva podataka je obrisana.\n" + kRestart);
  EXPECT_EQ(Ini("Arhiva", "Datum"), "<none>");
  // Checks every top-level entry of the program's folder, so no partly written zip remains after
  // the read failure.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".zip"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace tornel::forms::test
