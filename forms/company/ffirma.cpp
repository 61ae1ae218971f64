/*
 * Edits the single record of the Firma table in a fixed-size window. The constructor fills ATIPPL
 * and builds the controls. Each show opens the table, copies the record into the edits and the
 * checkbox glyph, then runs FPROMENITIPPL to fit the fields to the user type; each hide closes the
 * table. The type lives in eTipPL's text, and TipShown turns it into its 1-based ATIPPL position
 * for both FPROMENITIPPL and SNIMIFIRMU. The VAT flag lives only in lblCbObveznikPDV's caption
 * until SNIMIFIRMU writes everything back under a record lock.
 */
#include "forms/company/ffirma.h"

#include <algorithm>

#include "app/callstack.h"
#include "app/form_helpers.h"
#include "app/shared.h"
#include "data/database.h"
#include "runtime/date.h"
#include "storage/rdd.h"

namespace tornel::forms {

namespace st = storage;
using runtime::Value;

namespace {

// Alias of the opened Firma table; every area selection and the close in FFIRMAONHIDE go through
// it.
constexpr char kAlias[] = "Firma";

// White Arial of the given size, used by every label (14) and every edit (16).
ui::Font WhiteArial(int size) {
  ui::Font f{"Arial", size};
  f.color = ui::kWhite;
  return f;
}

ui::Label* MakeLabel(ui::Form* f, const char* name, const char* caption, int left, int top) {
  auto* l = f->Add<ui::Label>(name);
  l->SetBounds(left, top, 0, 0);
  l->SetFont(WhiteArial(14));
  l->Caption(caption);
  return l;
}

// Edits are borderless on the form colour, and tab is their TabOrder index. A picture, when given,
// follows an emptied caption so the edit takes that mask from the start; the free-text edits pass
// none and keep their default caption.
ui::Edit* MakeEdit(ui::Form* f, const char* name, int left, int top, int width, int height, int tab,
                   const char* picture = "") {
  auto* e = f->Add<ui::Edit>(name);
  e->SetBounds(left, top, width, height);
  e->SetFont(WhiteArial(16));
  e->SetColor(app::kFormColor);
  e->Border(ui::BorderStyle::kNone);
  e->TabStop(true);
  e->TabOrder(tab);
  if (*picture) {
    e->Caption("");
    e->Picture(picture);
  }
  app::WireEdit(e);
  return e;
}

// The field of the current record as text, or empty for a value that is not a string, so callers
// need no type check.
std::string FieldText(const char* name) {
  Value v = st::FIELDGET(st::FIELDPOS(name));
  return v.IsString() ? v.AsString() : std::string();
}

// The one record of Firma, also when another station added it after this
// window was shown on an empty table (its position then stands at the end).
// False when the table has no record.
bool GoToTheRecord() {
  // A record already under the pointer is kept; only an end-of-file position is moved back to the
  // top.
  if (st::EOF_()) st::DBGOTOP();
  return !st::EOF_();
}

// Edits with a picture may hold a caption that is not a string; their displayed Text is used then,
// so every field reaches the table as text.
std::string EditText(const ui::Edit* e) {
  Value v = e->Caption();
  return v.IsString() ? v.AsString() : e->Text();
}

}  // namespace

// Function-local static, so the list exists before any window is built; it stays empty until the
// first TFFIRMA constructor fills it.
std::vector<std::string>& ATIPPL() {
  static std::vector<std::string> types;
  return types;
}

TFFIRMA::TFFIRMA() : ui::Form("FFIRMA") {
  ROUTINE("TFFIRMA:FFIRMAONCREATE");
  // The order gives the stored TipPL its meaning. The third entry must stay the manager type
  // because kTipUpravnik is 3, and TipShown matches eTipPL against these exact strings.
  ATIPPL() = {"firma za odr\x9E" "avanje stambenih objekata", "pojedina\xE8" "na stambena zajednica",
              "profesionalni upravnik za vi\x9A" "e stambenih zajednica"};
  Caption("Tornel : Firma");
  Border(ui::FormBorder::kNone);
  SetColor(app::kFormColor);
  ClientWidth(624);
  ClientHeight(601);

  lblTipPL = MakeLabel(this, "lblTipPL", "Korisnik programa:", 8, 8);
  eTipPL = MakeEdit(this, "eTipPL", 176, 8, 425, 30, 0);
  eTipPL->ReadOnly(true);
  eTipPL->TabStop(false);
  // The caption is a single glyph drawn in the Webdings font; clicking it steps to the next user
  // type.
  lblPromeniTipPL = MakeLabel(this, "lblPromeniTipPL", "q", 600, 4);
  lblPromeniTipPL->SetFont(WhiteArial(18));
  lblPromeniTipPL->FontName("Webdings");

  lblNaziv = MakeLabel(this, "lblNaziv", "Naziv:", 8, 48);
  eNaziv = MakeEdit(this, "eNaziv", 8, 72, 345, 32, 1);
  lblAdresa = MakeLabel(this, "lblAdresa", "Adresa:", 8, 120);
  eAdresa = MakeEdit(this, "eAdresa", 8, 144, 297, 32, 2);
  lblPttBroj = MakeLabel(this, "lblPttBroj", "PTT broj:", 8, 192);
  ePttBroj = MakeEdit(this, "ePttBroj", 8, 216, 81, 32, 3, "99999");
  lblMesto = MakeLabel(this, "lblMesto", "Mesto:", 96, 192);
  eMesto = MakeEdit(this, "eMesto", 96, 216, 233, 32, 4);
  lblPIB = MakeLabel(this, "lblPIB", "PIB:", 8, 264);
  ePIB = MakeEdit(this, "ePIB", 8, 288, 145, 32, 5, "999999999");
  // Occupies the PIB row; FPROMENITIPPL shows either it or ePIB, never both.
  eJMBG = MakeEdit(this, "eJMBG", 8, 290, 161, 30, 6, "9999999999999");
  eJMBG->Visible(false);
  // The checkbox is a Wingdings glyph whose caption is the VAT-payer state itself: kBoxSet or
  // kBoxClear. FOBVEZNIKPDVONCLICK toggles it and SNIMIFIRMU compares it.
  lblCbObveznikPDV = MakeLabel(this, "lblCbObveznikPDV", app::kBoxClear, 168, 288);
  lblCbObveznikPDV->SetFont(WhiteArial(18));
  lblCbObveznikPDV->FontName("Wingdings");
  lblObveznikPDV = MakeLabel(this, "lblObveznikPDV", "Obveznik PDV", 192, 288);
  lblTekuciR = MakeLabel(this, "lblTekuciR", "Teku\xE6i ra\xE8un:", 8, 336);
  eTekuciR = MakeEdit(this, "eTekuciR", 8, 360, 233, 32, 7);
  lblTelefon = MakeLabel(this, "lblTelefon", "Telefon:", 8, 408);
  eTelefon = MakeEdit(this, "eTelefon", 8, 432, 233, 32, 8);
  lblFax = MakeLabel(this, "lblFax", "Fax:", 256, 408);
  eFax = MakeEdit(this, "eFax", 256, 432, 233, 32, 9);
  lblEmail = MakeLabel(this, "lblEmail", "E-mail:", 8, 480);
  eEmail = MakeEdit(this, "eEmail", 8, 504, 233, 32, 10);
  lblSnimi = MakeLabel(this, "lblSnimi", "Snimi", 8, 560);
  lblSnimi->AutoSize(false);
  lblSnimi->SetBounds(8, 560, 105, 33);
  lblSnimi->SetAlignment(ui::Alignment::kCenter);
  lblSnimi->Border(ui::BorderStyle::kSingle);
  lblSnimi->Transparent(false);
  lblSnimi->SetColor(app::kFormColor);

  for (ui::Label* l : {lblPromeniTipPL, lblCbObveznikPDV, lblObveznikPDV, lblSnimi}) app::WireLabelButton(l);
  lblPromeniTipPL->OnClick = [this] { FPROMENITIPPL(true); };
  lblCbObveznikPDV->OnClick = [this] { FOBVEZNIKPDVONCLICK(); };
  lblObveznikPDV->OnClick = [this] { FOBVEZNIKPDVONCLICK(); };
  lblSnimi->OnClick = [this] { SNIMIFIRMU(); };
  // Enter in the last edit saves, as a click on Snimi does.
  eEmail->OnKeyDown = [this](ui::Key& key, unsigned) {
    if (key == ui::Key::kEnter) SNIMIFIRMU();
  };
  OnShow = [this] { FFIRMAONSHOW(); };
  OnHide = [this] { FFIRMAONHIDE(); };
}

void TFFIRMA::Place(int main_left, int main_top) { SetBounds(main_left + 258, main_top + 58, 624, 601); }

// Example: eTipPL showing the third list text gives 3; text matching no entry gives 0.
int TFFIRMA::TipShown() const {
  const auto& types = ATIPPL();
  auto it = std::find(types.begin(), types.end(), EditText(eTipPL));
  return it == types.end() ? 0 : static_cast<int>(it - types.begin()) + 1;
}

void TFFIRMA::FFIRMAONSHOW() {
  ROUTINE("TFFIRMA:FFIRMAONSHOW");
  data::DBOPEN("", "Firma");
  st::DBSELECTAREA(kAlias);
  Value tip = st::FIELDGET(st::FIELDPOS("TipPL"));
  int pos = tip.IsNumeric() ? static_cast<int>(tip.AsNumber()) : 0;
  // A type never saved (0) or one the list does not have shows as the first.
  if (pos < 1 || pos > static_cast<int>(ATIPPL().size())) pos = 1;
  eTipPL->Caption(ATIPPL()[pos - 1]);
  eNaziv->Caption(FieldText("Naziv"));
  eAdresa->Caption(FieldText("Adresa"));
  ePttBroj->Caption(FieldText("PTTbroj"));
  eMesto->Caption(FieldText("Mesto"));
  ePIB->Caption(FieldText("PIB"));
  eJMBG->Caption(FieldText("JMBG"));
  eTekuciR->Caption(FieldText("TekuciR"));
  eTelefon->Caption(FieldText("Telefon"));
  eFax->Caption(FieldText("Fax"));
  eEmail->Caption(FieldText("Email"));
  Value vat = st::FIELDGET(st::FIELDPOS("ObvezPDV"));
  // Only a stored logical true sets the box; any other value leaves it clear.
  lblCbObveznikPDV->Caption(vat.IsLogical() && vat.AsLogical() ? app::kBoxSet : app::kBoxClear);
  // Runs without advancing. This fits the visible fields to the type and also writes the shown
  // position back, so a stored 0 or out-of-range TipPL becomes 1 as soon as the window is shown
  // and the record can be locked.
  FPROMENITIPPL(false);
}

void TFFIRMA::FFIRMAONHIDE() {
  ROUTINE("TFFIRMA:FFIRMAONHIDE");
  // The area may already be closed, so it is closed only when the alias is found.
  if (st::WS().FindAlias(kAlias)) {
    st::DBSELECTAREA(kAlias);
    st::DBCLOSEAREA();
  }
  app::FORMONHIDE(this);
}

void TFFIRMA::FOBVEZNIKPDVONCLICK() {
  ROUTINE("FOBVEZNIKPDVONCLICK");
  lblCbObveznikPDV->Caption(lblCbObveznikPDV->Caption() == app::kBoxSet ? app::kBoxClear : app::kBoxSet);
}

void TFFIRMA::FPROMENITIPPL(bool advance) {
  ROUTINE("FPROMENITIPPL");
  // Example: with the third type shown, pos is 3, and advancing gives 4, which wraps to 1. Text
  // not in the list gives 0; advancing turns it into 1, and the check below turns it into 1 when
  // not advancing.
  int pos = TipShown();
  if (advance) {
    pos = pos + 1;
    if (pos > static_cast<int>(ATIPPL().size())) pos = 1;
  }
  if (pos < 1) pos = 1;
  eTipPL->Caption(ATIPPL()[pos - 1]);
  // The manager type swaps PIB for JMBG: the label caption changes, ePIB and both checkbox labels
  // hide, and eJMBG shows.
  bool manager = pos == kTipUpravnik;
  lblPIB->Caption(manager ? "JMBG:" : "PIB:");
  ePIB->Visible(!manager);
  lblCbObveznikPDV->Visible(!manager);
  lblObveznikPDV->Visible(!manager);
  eJMBG->Visible(manager);

  st::DBSELECTAREA(kAlias);
  // Only a record that exists takes the type; a first use stores it with
  // the first save.
  if (GoToTheRecord() && st::DBRLOCK()) {
    ROUTINE_LINE();
    // DBRLOCK is tried once without waiting. When another station holds the record, the type is
    // only shown and reaches the table with the next save.
    st::FIELDPUT(st::FIELDPOS("TipPL"), Value::Numeric(pos, 1, 0));
    st::DBUNLOCK();
    st::DBCOMMIT();
  }
}

void TFFIRMA::SNIMIFIRMU() {
  ROUTINE("SNIMIFIRMU");
  // The type is taken from eTipPL's text, not from the table, because FPROMENITIPPL may not have
  // been able to store it.
  int pos = TipShown();
  bool manager = pos == kTipUpravnik;
  st::DBSELECTAREA(kAlias);
  // Taken before the append below, which moves the pointer off end-of-file and would hide that the
  // table looked empty.
  const bool first = st::EOF_() || st::RECCOUNT() == 0;
  if (st::RECCOUNT() == 0) {
    ROUTINE_LINE();
    if (st::DBAPPEND()) {
      // Another station saving its first record at the same moment may
      // have appended before this one: the table keeps one record, so the
      // blank one added here goes again and the save goes to the first.
      if (st::RECNO() != 1) {
        st::DBDELETE();
        st::DBUNLOCK();
        st::DBCOMMIT();
        st::DBGOTOP();
      }
      // Releases the lock the append took, whether its record was kept or deleted.
      st::DBUNLOCK();
    }
  }
  // A record this window did not see when it was shown (or this save has
  // just found the table empty) was appended by another station a moment
  // ago, which may still hold it while it writes its own save.
  if (GoToTheRecord() && (first ? app::LockRecordWaiting() : st::DBRLOCK())) {
    ROUTINE_LINE();
    auto put = [](const char* field, const std::string& text) {
      st::FIELDPUT(st::FIELDPOS(field), Value::Character(text));
    };
    // The record is rewritten whole. PIB and JMBG exclude each other, with the unused one stored
    // blank, and the VAT flag is forced false for the manager type even if the hidden box is set.
    st::FIELDPUT(st::FIELDPOS("TipPL"), Value::Numeric(pos, 1, 0));
    put("Naziv", EditText(eNaziv));
    put("Adresa", EditText(eAdresa));
    put("PTTbroj", EditText(ePttBroj));
    put("Mesto", EditText(eMesto));
    put("TekuciR", EditText(eTekuciR));
    put("Telefon", EditText(eTelefon));
    put("Fax", EditText(eFax));
    put("Email", EditText(eEmail));
    put("PIB", manager ? std::string() : EditText(ePIB));
    put("JMBG", manager ? EditText(eJMBG) : std::string());
    st::FIELDPUT(st::FIELDPOS("ObvezPDV"),
                 Value::Logical(lblCbObveznikPDV->Caption() == app::kBoxSet && !manager));
    // Change stamp: the date and time of day of this save.
    st::FIELDPUT(st::FIELDPOS("DatIzm"), Value::Date(runtime::Today()));
    st::FIELDPUT(st::FIELDPOS("VreIzm"), Value::Character(app::TimeOfDay()));
    st::DBUNLOCK();
    st::DBCOMMIT();
    app::MSGDLG("Podatak je snimljen.", 0, 1);
  }
  // Focus returns to the name whether or not the lock was obtained.
  eNaziv->SetFocus();
}

}  // namespace tornel::forms
