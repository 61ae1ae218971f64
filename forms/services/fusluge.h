// The services window TFUSLUGE ("Tornel : Usluge"): the firm's price list.
// The grid on the right shows every service of usUsluge in code order; the
// left side edits one service. Codes are typed as numbers and stored as
// three digits with leading zeros (7 -> "007").
//
// Messages go through MSGDLG: notices (buttons 0, one second), information
// boxes ("Uredu") and the delete question ("Da"/"Ne").
#pragma once

#include <string>

#include "ui/controls.h"
#include "ui/dbgrid.h"
#include "ui/form.h"

namespace tornel::forms {

class TFUSLUGE : public ui::Form {
 public:
  // Builds the controls and wires their events (FUSLUGEONCREATE).
  TFUSLUGE();

  // Places the window right of the main window's navigation column. When
  // it is taller than `image_top` (the top of the main window's picture) it
  // grows to at least `full_screen_height` - 58.
  void Place(int main_left, int main_top, int main_width, int image_top, int full_screen_height);

  // Handlers and routines under the system's names.
  void FUSLUGEONSHOW();
  void FUSLUGEONHIDE();
  // True when a service has that code.
  bool USUCITAJUSLUGU(double code);
  void SNIMIUSLUGU();
  void BRISIUSLUGU();
  void USPOKVADRATUONCLICK();

  ui::Label* lblSifra;
  ui::Edit* eSifra;
  ui::Label* lblNovi;
  ui::Label* lblBrisi;
  ui::Label* lblTrazi;
  ui::Label* lblFilter;
  ui::Label* lblNaziv;
  ui::Edit* eNaziv;
  ui::Label* lblCena;
  ui::Edit* eCena;
  ui::Label* lblCbPoKvadratu;
  ui::Label* lblPoKvadratu;
  ui::Label* lblSnimi;
  ui::DbGrid* dgUsluge;

 private:
  void LayOutGrid();
  int CodeShown() const;

  // The code this window last found free (the "+" label, or a look-up that
  // found no service): a save under it is meant to make a new service, not
  // to overwrite one that another station saved under it meanwhile. 0 when
  // the code shown is that of a service loaded from the table.
  int free_code_ = 0;
};

// The code as stored: three digits with leading zeros.
std::string UslugaSifra(int code);

}  // namespace tornel::forms
