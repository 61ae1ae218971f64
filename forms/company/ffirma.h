// The company window TFFIRMA ("Tornel : Firma"): the one record of the
// table Firma, the identity of the program's user printed on invoices,
// payment orders and report headings. The user type decides whether the
// window asks for the tax number (PIB) and the VAT-payer box, or for the
// personal number (JMBG) of a professional manager.
#pragma once

#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/form.h"

namespace tornel::forms {

// ATIPPL: the user types, filled when the company window is created. The
// stored TipPL is a position in it (1 to 3).
std::vector<std::string>& ATIPPL();
// The one type that uses JMBG instead of PIB and is never a VAT payer.
constexpr int kTipUpravnik = 3;

class TFFIRMA : public ui::Form {
 public:
  // Builds the controls and wires their events (FFIRMAONCREATE).
  TFFIRMA();

  // Places the window right of the main window's navigation column.
  void Place(int main_left, int main_top);

  void FFIRMAONSHOW();
  void FFIRMAONHIDE();
  void FOBVEZNIKPDVONCLICK();
  // Shows the type in eTipPL (the next one when `advance`), the fields that
  // type asks for, and stores it when the record can be locked at once.
  void FPROMENITIPPL(bool advance);
  void SNIMIFIRMU();

  ui::Label* lblTipPL;
  ui::Edit* eTipPL;
  ui::Label* lblPromeniTipPL;
  ui::Label* lblNaziv;
  ui::Edit* eNaziv;
  ui::Label* lblAdresa;
  ui::Edit* eAdresa;
  ui::Label* lblPttBroj;
  ui::Edit* ePttBroj;
  ui::Label* lblMesto;
  ui::Edit* eMesto;
  ui::Label* lblPIB;
  ui::Edit* ePIB;
  ui::Edit* eJMBG;
  ui::Label* lblCbObveznikPDV;
  ui::Label* lblObveznikPDV;
  ui::Label* lblTekuciR;
  ui::Edit* eTekuciR;
  ui::Label* lblTelefon;
  ui::Edit* eTelefon;
  ui::Label* lblFax;
  ui::Edit* eFax;
  ui::Label* lblEmail;
  ui::Edit* eEmail;
  ui::Label* lblSnimi;

 private:
  // The position of eTipPL's text in ATIPPL (1-based), 0 when absent.
  int TipShown() const;
};

}  // namespace tornel::forms
