/*
 * Shows six clickable labels: three run file operations and three edit print settings in the
 * Stampa section of the INI file. The setting labels carry each value in their caption, built from
 * the INI when the window is made, again on every show, and after each successful edit. Every
 * setting edit goes through AskSetting: an input box, SettingFromInput against the setting's
 * picture, a range check, then WRITEINI. The index rebuild and the archive end the program. The
 * archive is built in the working folder and moved out by PlaceArchive's save-dialog loop.
 */
#include "forms/maintenance/fodrzavanje.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "app/callstack.h"
#include "app/form_helpers.h"
#include "app/ini.h"
#include "app/program.h"
#include "app/shared.h"
#include "app/startup.h"
#include "maintenance/archive.h"
#include "maintenance/reindex.h"
#include "maintenance/texts.h"
#include "maintenance/update.h"
#include "runtime/text.h"
#include "runtime/value.h"
#include "storage/rdd.h"
#include "ui/dialogs.h"

namespace tornel::forms {

namespace fs = std::filesystem;
namespace mt = maintenance;
using mt::Cp;
using mt::Lines;
using runtime::Value;

namespace {

// Labels stack downward at a 48-pixel pitch: the sixth sits at 16 + 5 * 48 = 256 and ends at 289,
// inside the 360-pixel client height.
constexpr int kLabelLeft = 16;
constexpr int kLabelTop = 16;
constexpr int kLabelStep = 48;
constexpr int kLabelWidth = 512;
constexpr int kLabelHeight = 33;

// INI section of the print settings; each default applies when its key is missing.
constexpr char kStampa[] = "Stampa";
constexpr int kDefaultDays = 20;
constexpr int kDefaultShift = 0;
constexpr int kDefaultCustomer = 1;

// Reads with the full int range as bounds, so no stored value is clamped here.
int Setting(const char* key, int def) {
  return app::READINIINT(kStampa, key, def, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// The setting as the captions and the input boxes show it: trimmed.
std::string SettingText(const char* key, int def) {
  return app::IniText(app::READINI(kStampa, key, Value::Numeric(def)));
}

std::string DaysCaption() {
  // Example: with no BrojDanaValute key, the caption shows (20), the default.
  return Cp(" - Broj dana za datum dospeća (") + SettingText("BrojDanaValute", kDefaultDays) + ")  ";
}

std::string ShiftCaption() {
  return Cp(" - Pomeri virman na računu (") + SettingText("PomeriVirmanNaRacunu", kDefaultShift) +
         "mm po vertikali)  ";
}

std::string CustomerCaption() {
  // Only 2 selects the envelope wording; 1, a missing key and any other number show the predefined
  // one.
  const bool envelope = Setting("PodaciKupcaNaRacunu", kDefaultCustomer) == 2;
  return Cp(" - Podaci o kupcu na računu (") + (envelope ? "za kovertu sa levim prozorom" : "predefinisano") +
         ")  ";
}

// Wait and EndWait come in pairs around long work, EndWait passing an empty text. Ask treats a
// dialog closed without an answer as no.
void Wait(const std::string& text) { app::MSGDLG(text, /*buttons=*/0, /*seconds=*/0, /*modeless=*/true); }
void EndWait() { app::MSGDLG(""); }
bool Ask(const std::string& text) { return app::MSGDLG(text, /*buttons=*/2).value_or(false); }

std::string WorkingFolder() {
  std::string cwd;
  // getcwd with a null buffer allocates the path, which is freed here. On failure "." stands for
  // the working folder.
  if (char* p = ::getcwd(nullptr, 0)) {
    cwd = p;
    std::free(p);
  }
  return cwd.empty() ? "." : cwd;
}

// Asks for a print setting and stores it. False when cancelled or refused.
bool AskSetting(const char* key, int def, const char* prompt, const char* picture, int low, int high,
                const std::string& allowed) {
  // Cancel writes nothing. The box starts with the current value as the caption shows it.
  std::optional<std::string> typed = ui::Dialogs().InputBox("Unos", Cp(prompt), SettingText(key, def));
  if (!typed) return false;
  std::optional<int> value = SettingFromInput(*typed, picture);
  // The picture is checked first and the range second. For "9", the input 3 passes the picture but
  // fails the 1 to 2 range; "1000" fails "999" by its length alone.
  if (!value || *value < low || *value > high) {
    app::MSGDLG(Lines({"Pogrešno uneta vrednost !", allowed}));
    return false;
  }
  // Callers rebuild the caption only after this write succeeds, so a label never shows a value the
  // INI does not hold.
  if (!app::WRITEINI(kStampa, key, Value::Numeric(*value, 10, 0))) {
    app::MSGDLG(Lines({"Program nije u mogućnosti da snimi podešavanje u fajl", app::IniFile()}));
    return false;
  }
  return true;
}

}  // namespace

// Only spaces are trimmed. Each remaining character must be a digit, except a leading + or - when
// the picture starts with '#', and at least one digit is required; the length may not exceed the
// picture's. With "#99", " -5 " gives -5, "-" and "5-" give nullopt, and "-100" is too long. An
// empty picture rejects every input at the length check, before picture[0] is read.
std::optional<int> SettingFromInput(const std::string& text, const std::string& picture) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  std::string t = text.substr(b, text.find_last_not_of(' ') - b + 1);
  if (t.size() > picture.size()) return std::nullopt;
  bool digit = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else if (!(i == 0 && picture[0] == '#' && (c == '-' || c == '+'))) {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return std::atoi(t.c_str());
}

TFODRZAVANJE::TFODRZAVANJE() : ui::Form("FODRZAVANJE") {
  ROUTINE("TFODRZAVANJE:FODRZAVANJEONCREATE");
  Caption("Tornel : Odrzavanje");
  Border(ui::FormBorder::kNone);
  SetColor(app::kFormColor);
  ClientWidth(544);
  ClientHeight(360);

  // Pointers to the member fields let the loop store the label named lblOpcijaN in the Nth member.
  ui::Label** labels[] = {&lblOpcija1, &lblOpcija2, &lblOpcija3, &lblOpcija4, &lblOpcija5, &lblOpcija6};
  for (int i = 0; i < 6; ++i) {
    auto* l = Add<ui::Label>("lblOpcija" + std::to_string(i + 1));
    ui::Font font{"Arial", 14};
    font.color = ui::kWhite;
    l->SetFont(font);
    l->AutoSize(false);
    l->SetBounds(kLabelLeft, kLabelTop + i * kLabelStep, kLabelWidth, kLabelHeight);
    l->Transparent(false);
    l->SetColor(app::kFormColor);
    app::WireLabelButton(l);
    *labels[i] = l;
  }
  lblOpcija1->Caption(" - Preuzmi novu verziju programa  ");
  lblOpcija2->Caption(" - Obnovi indeksne fajlove  ");
  lblOpcija3->Caption(" - Arhiviraj podatke  ");
  // The captions of the three setting labels come from the INI, not from fixed text.
  ShowSettings();

  // The program quits only when a new version was installed; otherwise the window stays.
  lblOpcija1->OnClick = [] {
    if (mt::PREUZMIPROGRAM().installed()) app::QUIT();
  };
  lblOpcija2->OnClick = [this] { OBISIINDEXE(); };
  lblOpcija3->OnClick = [this] { ARHIVAPODATAKA(); };
  lblOpcija4->OnClick = [this] { BROJDANAVALUTE(lblOpcija4); };
  lblOpcija5->OnClick = [this] { POMERIVIRMANNARACUNU(lblOpcija5); };
  lblOpcija6->OnClick = [this] { PODACIKUPCANARACUNU(lblOpcija6); };
  OnShow = [this] { FODRZAVANJEONSHOW(); };
  OnHide = [this] { FODRZAVANJEONHIDE(); };
}

// Unlike the company window, this keeps its own current size.
void TFODRZAVANJE::Place(int main_left, int main_top) { SetBounds(main_left + 258, main_top + 58, Width(), Height()); }

void TFODRZAVANJE::ShowSettings() {
  lblOpcija4->Caption(DaysCaption());
  lblOpcija5->Caption(ShiftCaption());
  lblOpcija6->Caption(CustomerCaption());
}

// Another station may have changed the settings since the window was made.
void TFODRZAVANJE::FODRZAVANJEONSHOW() { ShowSettings(); }

void TFODRZAVANJE::FODRZAVANJEONHIDE() { app::FORMONHIDE(this); }

bool TFODRZAVANJE::OBISIINDEXE(bool interactive, bool keep_running) {
  ROUTINE("OBISIINDEXE");
  if (interactive) {
    app::MSGDLG(Lines({"Pokrenuli ste obnavljanje indeksnih fajlova.", "Pre nego što nastavite sa procedurom obnavljanja",
                       "OBEZBEDITE da se svi korisnici odjave iz programa."}));
  }
  // The wait message appears even when not interactive. left is the count of index files
  // DeleteIndexFiles could not delete.
  Wait(Cp("Obnavljanje indeksnih fajlova. Molim sačekajte..."));
  const int left = mt::DeleteIndexFiles();
  EndWait();
  if (interactive) {
    if (left == 0) {
      app::MSGDLG(Lines({"Indeksni fajlovi su uspešno obrisani.", "Potrebno je ponovo pokrenuti program",
                         "da bi se završila procedura obnavljanja."}));
    } else {
      app::MSGDLG(Lines({"Nije uspelo brisanje indeksnih fajlova.",
                         "Broj fajlova koji nisu obrisani: " + std::to_string(left),
                         "Potrebno je ponovo pokrenuti program", "i ponoviti proceduru obnavljanja."}));
    }
  }
  // Quits on failure as well as on success unless keep_running, so the return value matters only
  // to callers that keep running.
  if (!keep_running) app::QUIT();
  return left == 0;
}

void TFODRZAVANJE::ARHIVAPODATAKA() {
  ROUTINE("ARHIVAPODATAKA");
  app::MSGDLG(Lines({"Pokrenuli ste arhiviranje podataka.", "Pre nego što nastavite sa procedurom arhiviranja",
                     "OBEZBEDITE da se svi korisnici odjave iz programa,",
                     "u suprotnom neće svi fajlovi biti arhivirani."}));
  // Every work area is closed before the files are archived, and the method then ends the program
  // instead of returning to it.
  storage::DBCLOSEALL();
  const std::string waiting = Cp("Arhiviranje u toku. Molim sačekajte...");
  Wait(waiting);
  const std::string folder = WorkingFolder();
  // Showing the count again also lets the window system breathe.
  mt::ArchiveResult made = mt::MakeDataArchive(folder, folder, {}, [&waiting](size_t done, size_t total) {
    Wait(waiting + "\r\n" + Cp("Arhivirano fajlova: ") + std::to_string(done) + " od " + std::to_string(total));
  });
  EndWait();
  // An archive that could not be made whole is gone already: there is
  // nothing to place.
  if (made.ok) PlaceArchive(made.path, folder);
  else app::MSGDLG(made.message);
  // Reached after placing, abandoning or failing alike: the program always ends here.
  app::MSGDLG("Potrebno je ponovo pokrenuti program.");
  app::QUIT();
}

void TFODRZAVANJE::PlaceArchive(const std::string& archive, const std::string& folder) {
  const std::string title = "Arhiviranje je zavrseno. Odaberite lokaciju za snimanje:";
  // The dialog proposes the archive's own file name and starts in HOME, or with an empty start
  // folder when HOME is unset.
  const std::string proposed = Cp(fs::path(archive).filename().string());
  const char* home = std::getenv("HOME");
  const std::string start = Cp(home ? home : "");
  // Every path that gives up on placing removes the built archive, so it is not left in the
  // working folder.
  auto drop_archive = [&archive] {
    std::error_code ec;
    fs::remove(archive, ec);
  };
  for (;;) {
    std::optional<std::string> chosen = ui::Dialogs().SaveDialog(title, start, proposed, "ZIP arhive (*.zip)|*.zip");
    if (!chosen) {
      drop_archive();
      app::MSGDLG(Lines({"Niste odabrali lokaciju za snimanje arhive!", "Arhiva podataka je obrisana."}));
      return;
    }
    // The dialog speaks Windows-1250; the file system UTF-8.
    const std::string& shown = *chosen;
    const std::string target = runtime::Cp1250ToUtf8(shown);
    // The Desktop check compares the upper-cased path, so any letter case matches. It only
    // advises: declining to choose again goes on with the Desktop path.
    if (runtime::Upper(shown).find("DESKTOP") != std::string::npos &&
        Ask(Lines({"Ne preporučujemo snimanje arhive na radnoj povrsini (Desktop).",
                   "Želite li da odaberete drugu lokaciju?"}))) {
      continue;
    }
    // Inside the folder archived the next archive would hold this one.
    if (mt::IsInside(target, folder) || mt::IsInside(target, app::ProgramDir())) {
      app::MSGDLG(Lines({"Nije moguće snimanje arhive u radnom folderu programa.", "Odaberite drugu lokaciju."}));
      continue;
    }
    std::error_code ec;
    // An existing file is replaced in one step by the move below, so it
    // is lost only once the new archive stands in its place.
    if (fs::exists(fs::symlink_status(target, ec)) &&
        !Ask(Cp("Fajl: ") + shown + Cp(" već postoji.") + "\r\n" + Cp("Želite li da ga presnimite?"))) {
      continue;
    }
    Wait(Cp("Snimanje u toku. Molim sačekajte..."));
    // A move that reports success still counts as failed unless the target is found afterwards.
    const bool moved = mt::MoveArchive(archive, target) && fs::exists(target, ec);
    EndWait();
    if (!moved) {
      if (Ask(Lines({"Program nije u mogućnosti da snimi fajl na odabranoj lokaciji!",
                     "Moguć uzrok: Disk je zaštićen ili nema dovoljno mesta na disku.",
                     "Želite li da odaberete drugu lokaciju?"}))) {
        continue;
      }
      drop_archive();
      app::MSGDLG(Lines({"Niste odabrali lokaciju za snimanje arhive", "Arhiva podataka je obrisana."}));
      return;
    }
    app::MSGDLG(Cp("Arhiviranje podataka i snimanje arhive je završeno."));
    // Without the date the start-up keeps reminding: say so.
    if (!mt::RecordArchiveDate()) app::MSGDLG(Lines({"Datum arhive nije upisan u fajl", app::IniFile()}));
    return;
  }
}

void TFODRZAVANJE::BROJDANAVALUTE(ui::Label* label) {
  ROUTINE("BROJDANAVALUTE");
  // Days: the picture "999" allows up to three digits, and the range is 0 to 999.
  if (!AskSetting("BrojDanaValute", kDefaultDays, "Broj dana za datum dospeća:", "999", 0, 999,
                  "Dozvoljene vrednosti su od 0 do 999."))
    return;
  label->Caption(DaysCaption());
}

void TFODRZAVANJE::POMERIVIRMANNARACUNU(ui::Label* label) {
  ROUTINE("POMERIVIRMANNARACUNU");
  // The shift in millimetres may be negative: "#99" admits down to -99, while three digits reach
  // 999.
  if (!AskSetting("PomeriVirmanNaRacunu", kDefaultShift, "Pomeri virman na računu (mm po vertikali):", "#99", -99,
                  999, "Dozvoljene vrednosti su od -99 do 999."))
    return;
  label->Caption(ShiftCaption());
}

void TFODRZAVANJE::PODACIKUPCANARACUNU(ui::Label* label) {
  ROUTINE("PODACIKUPCANARACUNU");
  // The one-digit picture admits 0 to 9, and the range narrows it to 1 or 2.
  if (!AskSetting("PodaciKupcaNaRacunu", kDefaultCustomer,
                  "Podaci o kupcu na računu (1-predefinsano / 2-za kovertu sa levim prozorom):", "9", 1, 2,
                  "Dozvoljene vrednosti su 1 ili 2."))
    return;
  label->Caption(CustomerCaption());
}

}  // namespace tornel::forms
