/*
 * Runs the start-up steps that draw no window, and the exit steps. RunStartup installs the error
 * handler, then BeginRun sets deleted-record hiding, the globals and the database hooks, then
 * StartupChecks runs the archive reminder, the version check and DBINIT(0), stopping at the first
 * result that is not ok. Message texts are written in UTF-8 and turned into Windows-1250 by Cp and
 * Lines before MESSAGEDLG or MSGDLG shows them. QUIT either calls the function stored by
 * SetQuitFunction or runs EndRun and ends the process.
 */
#include "app/startup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/callstack.h"
#include "app/errorsys.h"
#include "app/ini.h"
#include "app/program.h"
#include "app/shared.h"
#include "runtime/date.h"
#include "runtime/text.h"
#include "runtime/value.h"
#include "storage/file.h"
#include "storage/rdd.h"
#include "ui/dialogs.h"

namespace tornel::app {

namespace rt = tornel::runtime;
using rt::Value;

namespace {

// Placed between lines by Lines, never after the last one.
constexpr char kCrLf[] = "\r\n";

// The program's texts are written here in UTF-8 and used in Windows-1250;
// characters the code page lacks (none in these texts) become "?".
std::string Cp(std::string_view utf8) {
  std::string out;
  // Each pass converts the rest of the text; on failure `bad` is used as the offset of the
  // character that failed. Example: "x", then a three-byte character, then "y": skip counts the
  // two continuation bytes up to 3, so "x?" is kept and the next pass starts at "y".
  while (!utf8.empty()) {
    std::string part;
    size_t bad = 0;
    if (rt::Utf8ToCp1250(utf8, &part, &bad)) {
      out += part;
      break;
    }
    out += part + "?";
    size_t skip = 1;  // past the lead byte and its continuation bytes
    while (bad + skip < utf8.size() && (static_cast<unsigned char>(utf8[bad + skip]) & 0xC0) == 0x80) ++skip;
    utf8.remove_prefix(bad + skip);
  }
  return out;
}

// The lines (UTF-8) joined by line breaks, in Windows-1250.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  bool first = true;
  for (const std::string& l : lines) {
    if (!first) out += kCrLf;
    out += l;
    first = false;
  }
  return Cp(out);
}

// The working folder as the messages show it (UTF-8): "(" + folder + ")".
// There is no drive letter here; the folder is the absolute path.
std::string FolderLine() {
  std::string cwd;
  // getcwd with a null buffer allocates the path, so it is freed here; if it fails, the line shows
  // "()".
  if (char* p = ::getcwd(nullptr, 0)) {
    cwd = p;
    std::free(p);
  }
  return "(" + cwd + ")";
}

// A number without blanks and decimals: 30 -> "30".
std::string WholeNumber(double n) {
  std::string s = rt::FormatNumber(n, 20, 0);
  // Leading blanks of the formatted number are cut; on an all-blank text the npos is clamped to
  // the size, giving "" instead of a throwing substr.
  return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}

// "0.00" when the key is missing; PROVERAVERZIJE reads that, together with a missing Data folder,
// as a fresh install.
std::string StoredVersion() { return READINI("Program", "Verzija", Value::Character("0.00")).AsString(); }

StartupResult End(const std::string& message, data::DbInitStatus status) {
  return StartupResult{false, message, status};
}

}  // namespace

void InstallErrorHandler() { ERRORSYS(); }

void BeginRun() {
  // Set before any table is opened, so every later access hides deleted records.
  storage::SET(storage::kSetDeleted, Value::Logical(true));
  InitGlobals();
  data::DatabaseHooks hooks;
  hooks.stored_version = StoredVersion;
  // The handle returned here is what the data layer later passes to close_wait.
  hooks.show_wait = [](const std::string& text) { return MESSAGEDLG(text, ui::MsgKind::kPlain); };
  hooks.close_wait = [](int handle) { ui::Dialogs().CloseWait(handle); };
  data::SetDatabaseHooks(std::move(hooks));
}

void PROVERAARHIVE() {
  ROUTINE("PROVERAARHIVE");
  double days = READINI("Arhiva", "Podsetnik-dana", Value::Numeric(30)).AsNumber();
  int32_t last = READINI("Arhiva", "Datum", Value::Date(rt::kEmptyDate)).AsDate();
  int32_t external = READINI("Arhiva", "DatumExterneArhive", Value::Date(rt::kEmptyDate)).AsDate();
  int32_t today = rt::Today();
  // An empty date is day 0, earlier than every date.
  if (!(today - std::max(last, external) > days)) return;
  // On the first start only today is recorded: nothing is counted and no message is shown.
  if (last == rt::kEmptyDate) {
    WRITEINI("Arhiva", "Datum", Value::Date(today));
    return;
  }
  double warnings = READINI("Arhiva", "BrojUpozorenja", Value::Numeric(0)).AsNumber();
  // Counted before any question; the count returns to 0 only when the user reports an external
  // archiver.
  WRITEINI("Arhiva", "BrojUpozorenja", Value::Numeric(warnings + 1, 10, 0));

  const std::string n = WholeNumber(days);
  MESSAGEDLG(Cp("Program nema evidenciju da je uradjena arhiva u periodu kraćem od ") + n + " dan(a).",
             ui::MsgKind::kWarning, ui::kButtonsOk);
  // A Yes here falls through to the final recommendation without recording any date; a No asks
  // about an external archiver, and only a Yes there records today and returns.
  if (MESSAGEDLG("Da li koristite opciju u programu za arhiviranje podataka?", ui::MsgKind::kConfirmation,
                 ui::kButtonsYesNo) != ui::kResultYes) {
    if (MESSAGEDLG("Da li koristite eksterni arhiver za arhiviranje podataka?", ui::MsgKind::kConfirmation,
                   ui::kButtonsYesNo) == ui::kResultYes) {
      MESSAGEDLG(Cp("Program će evidentirati da je uradjena arhiva eksternim arhiverom i") + kCrLf +
                     Cp("ponovo Vas upozoriti za sledeće arhiviranje podataka za ") + n + " dan(a).",
                 ui::MsgKind::kInformation, ui::kButtonsOk);
      WRITEINI("Arhiva", "DatumExterneArhive", Value::Date(today));
      WRITEINI("Arhiva", "BrojUpozorenja", Value::Numeric(0, 10, 0));
      return;
    }
  }
  MESSAGEDLG(Lines({"Preporučujemo Vam da redovno radite arhivu (kroz program ili eksternim arhiverom)",
                    "jer se programski podaci nalaze isključivo na vašem računaru i bez arhive",
                    "rizikujete gubitak podataka u slučaju kvara na računaru ili na operativnom sistemu."}),
             ui::MsgKind::kWarning, ui::kButtonsOk);
}

std::string NoDataFolderMessage() {
  return Lines({"PAŽNJA: Program ne može da radi u tekućem folderu !!!", FolderLine(), "",
                "Upis programskih podataka u ovaj folder nije odobren", "od strane Windows operativnog sistema.",
                "", "Uradite novu instalaciju programa u predefinisani folder."});
}

std::string NoWriteAccessMessage() {
  return Lines({"PAŽNJA: Program ne može da radi u tekućem folderu !!!", FolderLine(), "",
                "Upis programskih podataka u ovaj folder nije odobren", "od strane Windows operativnog sistema.",
                "", "Premestite program i podatke u drugi folder u kojem imate",
                "odobrena sva prava pristupa i pisanja."});
}

StartupResult DBINIT(int mode) {
  ROUTINE("DBINIT");
  // The run's unique id comes from the globals, so BeginRun must have run before this.
  data::DbInitStatus status = data::DBINIT(mode, G().cuniqid);
  std::string message;
  switch (status) {
    case data::DbInitStatus::kReady: return StartupResult{};
    case data::DbInitStatus::kNoDataFolder: message = NoDataFolderMessage(); break;
    case data::DbInitStatus::kNoWriteAccess: message = NoWriteAccessMessage(); break;
    case data::DbInitStatus::kNotReady:
      // Mode 9: the version check says why. Mode 0: a table file could not
      // be created in Data (the error handler has been told the details).
      if (mode == 9) return End("", status);
      message = NoWriteAccessMessage();
      break;
  }
  MESSAGEDLG(message, ui::MsgKind::kWarning, ui::kButtonsOk);
  return End(message, status);
}

StartupResult PROVERAVERZIJE() {
  ROUTINE("PROVERAVERZIJE");
  std::string stored = StoredVersion();
  if (stored == kVersion) return StartupResult{};
  // A fresh install: the version is recorded with no check, and DBINIT(0) later creates the Data
  // folder.
  if (stored == "0.00" && !storage::FileExists(data::kDataDir)) {
    WRITEINI("Program", "Verzija", Value::Character(kVersion));
    return StartupResult{};
  }
  MESSAGEDLG(Lines({"PRVI PUT POKREĆETE NOVU VERZIJU PROGRAMA!",
                    "Program mora da izvrši proveru strukture baza podataka.",
                    "Pre nego što nastavite OBEZBEDITE da se svi korisnici",
                    "odjave iz programa, u suprotnom će se ova procedura",
                    "automatski prekinuti, a korišćenje programa neće biti",
                    "moguće dok se procedura uspešno ne završi."}),
             ui::MsgKind::kWarning, ui::kButtonsOk);
  StartupResult r = DBINIT(9);
  if (!r.ok) {
    // A non-empty message was already shown by DBINIT(9), so it is passed on as it is.
    if (!r.message.empty()) return r;
    std::string message = Lines({"UPOZORENJE: Korisnici se nisu odjavili iz programa!",
                                 "Procedura provere strukture baza podataka je prekinuta."});
    MESSAGEDLG(message, ui::MsgKind::kWarning, ui::kButtonsOk);
    return End(message, r.status);
  }
  // The index rebuild without questions and without ending the program:
  // the index files are made again when their tables are next opened.
  MSGDLG(Cp("Obnavljanje indeksnih fajlova. Molim sačekajte..."), /*buttons=*/0, /*seconds=*/0,
         /*modeless=*/true);
  // The tables are closed first, so no open table still holds an index file that is about to be
  // deleted.
  storage::DBCLOSEALL();
  data::RemoveIndexFiles(/*all=*/true);
  MSGDLG("");
  MESSAGEDLG(Cp("Procedura provere strukture baza podataka je uspešno završena"), ui::MsgKind::kInformation,
             ui::kButtonsOk);
  // Unrecorded, the version would start the check (and the index rebuild)
  // again at every start without a word why.
  if (!WRITEINI("Program", "Verzija", Value::Character(kVersion)))
    MESSAGEDLG(Lines({"Program nije u mogućnosti da snimi podešavanje u fajl", IniFile(),
                      "Provera strukture baza podataka biće ponovljena pri sledećem pokretanju programa."}),
               ui::MsgKind::kWarning, ui::kButtonsOk);
  return StartupResult{};
}

StartupResult StartupChecks() {
  PROVERAARHIVE();
  StartupResult r = PROVERAVERZIJE();
  // The archive reminder can never stop the start; a failed version check stops it before
  // DBINIT(0).
  if (!r.ok) return r;
  return DBINIT(0);
}

StartupResult RunStartup() {
  // The handler comes first, so errors raised by the later steps reach it.
  InstallErrorHandler();
  BeginRun();
  return StartupChecks();
}

data::RemovedFiles EndRun() {
  storage::DBCLOSEALL();
  // The flag is read at exit, so a record deletion anywhere in the run widens the removal to every
  // index file.
  return data::RemoveIndexFiles(/*all=*/G().ldelntxonexit);
}

namespace {
QuitFunction& QuitSlot() {
  // A function-local static exists from its first use, whatever the order in which static objects
  // are initialised.
  static QuitFunction f;
  return f;
}
}  // namespace

void QUIT() {
  // An empty std::function tests false, so clearing the slot restores the default exit path.
  if (QuitSlot()) {
    QuitSlot()();
    return;
  }
  EndRun();
  EndProcess(0);
}

QuitFunction SetQuitFunction(QuitFunction f) {
  // The old function is moved out before the new one is stored, so the caller gets it back to
  // restore later.
  QuitFunction old = std::move(QuitSlot());
  QuitSlot() = std::move(f);
  return old;
}

}  // namespace tornel::app
