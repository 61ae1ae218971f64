// The maintenance window TFODRZAVANJE ("Tornel : Odrzavanje"): one label
// per operation, each lighting up under the mouse.
//
//   lblOpcija1  PREUZMIPROGRAM         new program version (maintenance/update.h)
//   lblOpcija2  OBISIINDEXE            rebuild the index files
//   lblOpcija3  ARHIVAPODATAKA         archive the data
//   lblOpcija4  BROJDANAVALUTE         Stampa/BrojDanaValute
//   lblOpcija5  POMERIVIRMANNARACUNU   Stampa/PomeriVirmanNaRacunu
//   lblOpcija6  PODACIKUPCANARACUNU    Stampa/PodaciKupcaNaRacunu
//
// The operations on files ask that the other users leave the program and
// terminate it when they are done (app::QUIT), so that the data are opened
// afresh by the next start.
#pragma once

#include <optional>
#include <string>

#include "ui/controls.h"
#include "ui/form.h"

namespace tornel::forms {

class TFODRZAVANJE : public ui::Form {
 public:
  // Builds the labels and wires their events (FODRZAVANJEONCREATE).
  TFODRZAVANJE();

  // Places the window right of the main window's navigation column.
  void Place(int main_left, int main_top);

  void FODRZAVANJEONSHOW();
  void FODRZAVANJEONHIDE();

  // Deletes every index file of Data/NTX (the next start builds them).
  // Interactive: asks the others to leave first and reports the outcome.
  // Terminates the program unless `keep_running`. True when none is left.
  bool OBISIINDEXE(bool interactive = true, bool keep_running = false);
  // Archives the working folder, asks where to put the archive and moves
  // it there; records the date of a placed archive. Terminates the program.
  void ARHIVAPODATAKA();
  // The print settings: an input box, then the setting and the caption of
  // `label`.
  void BROJDANAVALUTE(ui::Label* label);
  void POMERIVIRMANNARACUNU(ui::Label* label);
  void PODACIKUPCANARACUNU(ui::Label* label);

  ui::Label* lblOpcija1;
  ui::Label* lblOpcija2;
  ui::Label* lblOpcija3;
  ui::Label* lblOpcija4;
  ui::Label* lblOpcija5;
  ui::Label* lblOpcija6;

 private:
  void ShowSettings();
  // The save-dialog loop of ARHIVAPODATAKA for the archive at `archive`.
  void PlaceArchive(const std::string& archive, const std::string& folder);
};

// What a print setting's input box accepts, after blanks are trimmed: the
// characters its picture allows ("999" up to three digits, "#99" a sign or
// digit then up to two digits, "9" one digit). nullopt otherwise.
std::optional<int> SettingFromInput(const std::string& text, const std::string& picture);

}  // namespace tornel::forms
