#include "forms/services/fusluge.h"

#include <algorithm>
#include <cstdio>

#include "app/callstack.h"
#include "app/form_helpers.h"
#include "app/program.h"
#include "app/shared.h"
#include "data/database.h"
#include "data/schema.h"
#include "runtime/date.h"
#include "runtime/picture.h"
#include "storage/rdd.h"

namespace tornel::forms {

namespace st = storage;
using runtime::Value;

namespace {

constexpr char kAlias[] = "usUsluge";
constexpr char kPricePicture[] = "999,999.99";
constexpr int kMaxCode = 999;

template <class T>
T* Make(ui::Form* f, const char* name, int left, int top, int width, int height) {
  T* c = f->Add<T>(name);
  c->SetBounds(left, top, width, height);
  ui::Font font{"Arial", 12};
  font.color = ui::kWhite;
  c->SetFont(font);
  return c;
}

ui::Label* MakeLabel(ui::Form* f, const char* name, const char* caption, int left, int top, int width = 0,
                     int height = 0) {
  auto* l = Make<ui::Label>(f, name, left, top, width, height);
  l->Caption(caption);
  return l;
}

// A label that acts as a button: bold glyph, hint, hover colours.
ui::Label* MakeButton(ui::Form* f, const char* name, const char* caption, const char* hint, int left,
                      int top, int width, int height) {
  auto* l = MakeLabel(f, name, caption, left, top, width, height);
  // Sized by the window, not by its caption.
  l->AutoSize(false);
  l->SetBounds(left, top, width, height);
  l->SetAlignment(ui::Alignment::kCenter);
  if (*hint) {
    l->Hint(hint);
    l->ShowHint(true);
  }
  app::WireLabelButton(l);
  return l;
}

ui::Edit* MakeEdit(ui::Form* f, const char* name, int left, int top, int width, int height) {
  auto* e = Make<ui::Edit>(f, name, left, top, width, height);
  e->Border(ui::BorderStyle::kNone);
  e->SetColor(app::kFormColor);
  e->TabStop(true);
  app::WireEdit(e);
  return e;
}

std::string FieldText(const char* name) {
  Value v = st::FIELDGET(st::FIELDPOS(name));
  return v.IsString() ? v.AsString() : std::string();
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// An empty value of the Usluge field: blanks to the field's width, so that
// the edit showing it takes no more than the field holds.
std::string BlankField(const char* name) {
  for (const auto& f : data::FindTable("Usluge")->fields)
    if (f.name == name) return std::string(f.len, ' ');
  return std::string();
}

// True when a record before `mine` holds a service with the code `sifra`
// (another station appended it at the same moment as this one). The record
// pointer ends on `mine`.
//
// A record appended just before `mine` may not have its code yet: the
// station that appended it writes the code and releases the record after
// this one may have looked. Such a record (blank code, still locked) is
// waited for first, else both stations would keep the code.
bool TakenBefore(const std::string& sifra, uint32_t mine) {
  for (uint32_t r = mine - 1; r >= 1; --r) {
    st::DBGOTO(r);
    if (FieldText("Sifra").find_first_not_of(' ') != std::string::npos) break;
    // A station that holds a new record longer than the wait is stuck,
    // and its code cannot be waited for.
    if (app::LockRecordWaiting(r)) st::DBUNLOCK(r);
  }
  bool taken = false;
  for (bool f = st::DBSEEK(Value::Character(sifra)); f && !st::EOF_() && FieldText("Sifra") == sifra;
       st::DBSKIP()) {
    if (st::RECNO() < mine) {
      taken = true;
      break;
    }
  }
  st::DBGOTO(mine);
  return taken;
}

}  // namespace

std::string UslugaSifra(int code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", code);
  return buf;
}

TFUSLUGE::TFUSLUGE() : ui::Form("FUSLUGE") {
  ROUTINE("TFUSLUGE:FUSLUGEONCREATE");
  Caption("Tornel : Usluge");
  Border(ui::FormBorder::kNone);
  SetColor(app::kFormColor);
  ClientWidth(1024);
  ClientHeight(290);
  KeyPreview(false);

  lblSifra = MakeLabel(this, "lblSifra", "\x8A" "ifra:", 8, 8);
  eSifra = MakeEdit(this, "eSifra", 8, 32, 49, 32);
  eSifra->Picture("999");
  eSifra->Caption(0);
  eSifra->SetAlignment(ui::Alignment::kRight);
  eSifra->TabOrder(0);
  lblNovi = MakeButton(this, "lblNovi", "+", "Nova \x9A" "ifra", 72, 30, 28, 28);
  lblNovi->FontBold(true);
  lblBrisi = MakeButton(this, "lblBrisi", "-", "Obri\x9Ai", 104, 30, 28, 28);
  lblBrisi->FontBold(true);
  lblTrazi = MakeButton(this, "lblTrazi", "L", "Tra\x9Ei po \x9A" "ifri (Enter)", 136, 30, 28, 28);
  lblFilter = MakeButton(this, "lblFilter", "L", "Tra\x9Ei po nazivu (Ctrl+F)", 360, 102, 28, 28);
  lblFilter->Visible(false);

  lblNaziv = MakeLabel(this, "lblNaziv", "Naziv:", 8, 80);
  eNaziv = MakeEdit(this, "eNaziv", 8, 104, 345, 32);
  // A name typed before any service is loaded is as long as the field too.
  eNaziv->Caption(BlankField("Naziv"));
  eNaziv->TabOrder(1);
  lblCena = MakeLabel(this, "lblCena", "Cena:", 8, 152);
  eCena = MakeEdit(this, "eCena", 8, 176, 129, 32);
  eCena->Caption(Value::Numeric(0, 10, 2));
  eCena->Picture(kPricePicture);
  eCena->SetAlignment(ui::Alignment::kRight);
  eCena->TabOrder(2);
  lblCbPoKvadratu = MakeButton(this, "lblCbPoKvadratu", app::kBoxClear, "", 64, 152, 0, 0);
  lblCbPoKvadratu->AutoSize(true);
  lblCbPoKvadratu->FontName("Wingdings");
  lblPoKvadratu = MakeButton(this, "lblPoKvadratu", "po kvadratu", "", 88, 154, 0, 0);
  lblPoKvadratu->AutoSize(true);
  lblSnimi = MakeButton(this, "lblSnimi", "Snimi", "", 8, 232, 105, 33);
  lblSnimi->Border(ui::BorderStyle::kSingle);
  lblSnimi->Transparent(false);
  lblSnimi->SetColor(app::kFormColor);

  dgUsluge = Add<ui::DbGrid>("dgUsluge");
  dgUsluge->Header({"\x8A" "ifra", "Naziv", "Cena", " "});
  dgUsluge->Fields({std::string("Sifra"), std::string("Naziv"), ui::GridBlock([] {
                      return Value::Character(runtime::Transform(st::FIELDGET(st::FIELDPOS("Cena")).AsNumber(),
                                                                 kPricePicture));
                    }),
                    Value::Character("")});
  dgUsluge->Alignments({0, 0, 1, 0});
  dgUsluge->ScrollBars(2);
  app::GRIDSETUP(dgUsluge);
  LayOutGrid();

  eSifra->OnKeyDown = [this](ui::Key& key, unsigned) {
    if (key == ui::Key::kEnter) USUCITAJUSLUGU(CodeShown());
  };
  lblTrazi->OnClick = [this] { USUCITAJUSLUGU(CodeShown()); };
  eCena->OnKeyDown = [this](ui::Key& key, unsigned) {
    if (key == ui::Key::kEnter) SNIMIUSLUGU();
  };
  lblSnimi->OnClick = [this] { SNIMIUSLUGU(); };
  lblNovi->OnClick = [this] {
    free_code_ = app::NOVASIFRA(kAlias, "Sifra");
    eSifra->Caption(free_code_);
  };
  lblBrisi->OnClick = [this] { BRISIUSLUGU(); };
  lblCbPoKvadratu->OnClick = [this] { USPOKVADRATUONCLICK(); };
  lblPoKvadratu->OnClick = [this] { USPOKVADRATUONCLICK(); };
  dgUsluge->OnClick = [this] { USUCITAJUSLUGU(runtime::ParseNumber(dgUsluge->GetData(1))); };
  OnShow = [this] { FUSLUGEONSHOW(); };
  OnHide = [this] { FUSLUGEONHIDE(); };
}

void TFUSLUGE::LayOutGrid() {
  int width = Width() - 440;
  dgUsluge->SetBounds(424, 16, width, 257);
  dgUsluge->Sizes({100, width - 100 - 120 - 21, 120, 0});
}

void TFUSLUGE::Place(int main_left, int main_top, int main_width, int image_top, int full_screen_height) {
  int height = Height();
  if (height > image_top) height = std::max(height, full_screen_height - 58);
  SetBounds(main_left + 258, main_top + 58, main_width - 258, height);
  LayOutGrid();
}

int TFUSLUGE::CodeShown() const {
  Value v = eSifra->Caption();
  return v.IsNumeric() ? static_cast<int>(v.AsNumber()) : 0;
}

void TFUSLUGE::FUSLUGEONSHOW() {
  ROUTINE("TFUSLUGE:FUSLUGEONSHOW");
  data::DBOPEN("us", "Usluge");
  dgUsluge->Alias(kAlias);
  st::DBSELECTAREA(kAlias);
  if (!st::DBSEEK(Value::Character(UslugaSifra(CodeShown())))) dgUsluge->DataLast();
  dgUsluge->Refresh();
  eNaziv->SetFocus();
}

void TFUSLUGE::FUSLUGEONHIDE() {
  ROUTINE("TFUSLUGE:FUSLUGEONHIDE");
  for (const char* alias : {kAlias, "usFirma"}) {
    if (!st::WS().FindAlias(alias)) continue;
    st::DBSELECTAREA(alias);
    st::DBCLOSEAREA();
  }
  app::FORMONHIDE(this);
}

void TFUSLUGE::USPOKVADRATUONCLICK() {
  ROUTINE("USPOKVADRATUONCLICK");
  lblCbPoKvadratu->Caption(lblCbPoKvadratu->Caption() == app::kBoxSet ? app::kBoxClear : app::kBoxSet);
}

bool TFUSLUGE::USUCITAJUSLUGU(double code) {
  ROUTINE("USUCITAJUSLUGU");
  st::DBSELECTAREA(kAlias);
  bool found = st::DBSEEK(Value::Character(UslugaSifra(static_cast<int>(code))));
  free_code_ = found ? 0 : static_cast<int>(code);
  eSifra->Caption(static_cast<int>(code));
  eNaziv->Caption(FieldText("Naziv"));
  Value price = st::FIELDGET(st::FIELDPOS("Cena"));
  eCena->Caption(Value::Numeric(price.IsNumeric() ? price.AsNumber() : 0, 10, 2));
  Value per_m2 = st::FIELDGET(st::FIELDPOS("PoKvadratu"));
  lblCbPoKvadratu->Caption(per_m2.IsLogical() && per_m2.AsLogical() ? app::kBoxSet : app::kBoxClear);
  dgUsluge->Refresh();
  eNaziv->SetFocus();
  return found;
}

void TFUSLUGE::SNIMIUSLUGU() {
  ROUTINE("SNIMIUSLUGU");
  Value name = eNaziv->Caption();
  if (!name.IsString() || IsBlank(name.AsString())) {
    app::MSGDLG("Naziv je obavezan podatak.", 0, 1);
    eNaziv->SetFocus();
    return;
  }
  double price = eCena->Caption().IsNumeric() ? eCena->Caption().AsNumber() : 0;
  if (runtime::FormatNumber(price, 10, 2) == runtime::FormatNumber(0, 10, 2)) {
    app::MSGDLG("Cena je obavezan podatak.", 0, 1);
    eCena->SetFocus();
    return;
  }
  // A fourth digit has no place in the stored code: refuse rather than
  // store a number the field cannot hold.
  auto next_free_code = [this] {
    int next = app::NOVASIFRA(kAlias, "Sifra");
    if (next > kMaxCode) {
      app::MSGDLG("Nema slobodne \x9A" "ifre.");
      eSifra->SetFocus();
      return 0;
    }
    eSifra->Caption(next);
    free_code_ = next;
    return next;
  };
  int code = CodeShown();
  if (code == 0 && (code = next_free_code()) == 0) return;
  std::string sifra = UslugaSifra(code);
  bool appended = false;  // the record is the one this save appended
  st::DBSELECTAREA(kAlias);
  for (;;) {
    st::DBSELECTAREA(kAlias);
    bool found = st::DBSEEK(Value::Character(sifra));
    if (found && code == free_code_) {
      // Another station saved a service under the code this window found
      // free: the new one takes the next free code instead of overwriting
      // it.
      if ((code = next_free_code()) == 0) return;
      sifra = UslugaSifra(code);
      continue;
    }
    if (found) break;
    ROUTINE_LINE();
    if (!st::DBAPPEND()) {
      eSifra->SetFocus();
      return;
    }
    const uint32_t mine = st::RECNO();
    // The code goes in with the creation stamp, while the record is still
    // locked from the append, so that a new record never stands in the
    // table without one.
    st::FIELDPUT(st::FIELDPOS("Sifra"), Value::Character(sifra));
    st::FIELDPUT(st::FIELDPOS("DatKre"), Value::Date(runtime::Today()));
    st::FIELDPUT(st::FIELDPOS("VreKre"), Value::Character(app::TimeOfDay()));
    st::DBUNLOCK();
    if (!TakenBefore(sifra, mine)) {
      free_code_ = 0;  // the record is this window's service now
      appended = true;
      break;
    }
    // Another station appended a service under the same code at the same
    // moment: the earlier record keeps the code, this one goes again and
    // the service takes the next free code.
    if (app::LockRecordWaiting()) {
      st::FIELDPUT(st::FIELDPOS("DatDel"), Value::Date(runtime::Today()));
      st::FIELDPUT(st::FIELDPOS("VreDel"), Value::Character(app::TimeOfDay()));
      st::DBDELETE();
      st::DBUNLOCK();
    }
    st::DBCOMMIT();
    free_code_ = code;
  }
  // A new record is never left with its code alone for a lock another
  // station holds for a moment.
  if (appended ? app::LockRecordWaiting() : st::DBRLOCK()) {
    ROUTINE_LINE();
    st::FIELDPUT(st::FIELDPOS("Sifra"), Value::Character(sifra));
    st::FIELDPUT(st::FIELDPOS("Naziv"), Value::Character(name.AsString()));
    st::FIELDPUT(st::FIELDPOS("Cena"), Value::Numeric(price, 15, 3));
    st::FIELDPUT(st::FIELDPOS("PoKvadratu"), Value::Logical(lblCbPoKvadratu->Caption() == app::kBoxSet));
    st::FIELDPUT(st::FIELDPOS("StopaPDV"), Value::Numeric(20, 5, 2));
    st::FIELDPUT(st::FIELDPOS("DatIzm"), Value::Date(runtime::Today()));
    st::FIELDPUT(st::FIELDPOS("VreIzm"), Value::Character(app::TimeOfDay()));
    st::DBUNLOCK();
    st::DBCOMMIT();
    dgUsluge->Refresh();
    app::MSGDLG("Podatak je snimljen.", 0, 1);
  }
  eSifra->SetFocus();
}

void TFUSLUGE::BRISIUSLUGU() {
  ROUTINE("BRISIUSLUGU");
  int code = CodeShown();
  if (code == 0) {
    app::MSGDLG("Niste uneli \x9A" "ifru koju \x9E" "elite da obri\x9A" "ete.");
    return;
  }
  st::DBSELECTAREA(kAlias);
  uint32_t before = st::RECNO();
  if (!USUCITAJUSLUGU(code)) {
    st::DBSELECTAREA(kAlias);
    st::DBGOTO(before);
    dgUsluge->Refresh();
    app::MSGDLG("Podatak koji \x9E" "elite da obri\x9A" "ete nije prona\xF0" "en.");
    return;
  }
  if (app::MSGDLG("Sigurno bri\x9A" "ete odabrani podatak?", 2).value_or(false)) {
    st::DBSELECTAREA(kAlias);
    if (st::DBRLOCK()) {
      ROUTINE_LINE();
      st::FIELDPUT(st::FIELDPOS("DatDel"), Value::Date(runtime::Today()));
      st::FIELDPUT(st::FIELDPOS("VreDel"), Value::Character(app::TimeOfDay()));
      st::DBDELETE();
      st::DBUNLOCK();
      st::DBCOMMIT();
      app::G().ldelntxonexit = true;
      app::MSGDLG("Podak je obrisan.", 0, 1);
    }
  }
  dgUsluge->Refresh();
  eSifra->SetFocus();
}

}  // namespace tornel::forms
