// The print templates the program carries as fixed data. The database set-up
// writes them into Data/PrintReport.dbf (alias MC) when the table is created
// and after every version change; the report template engine draws them.
//
// Template table, fields in this order:
//
//   FIELD  TYPE    MEANING
//   RId    C 20    template id ("dH_KK"); the table pads it with blanks
//   OId    C 2     object kind: "  " head record, "L ", "LH", "LV", "BL",
//                  "B ", "T ", "D ", "BT", "BD"
//   Opis   C 20    free description, never interpreted
//   Txt    C 80    fixed text, or the 1-based data cell of a data object
//   OX OY  N 3,0   left and top edge (mm) relative to the origin
//   OW OH  N 3,0   width and height (mm); pitch of LV / LH; end point of L
//   OXX    N 3,1   horizontal text inset (mm)
//   OYY    N 3,1   top text inset (mm)
//   OCR    N 3,0   extra repetitions to the right
//   OCRS   N 3,0   column stride of data cells (stored, not used)
//   ORR    N 3,0   extra repetitions downwards
//   ORRS   N 3,0   data cell stride per repetition
//   TA     C 1     "C" centred, "R" right, anything else left
//   TFS    N 2,0   font size in points, 0 = 8
//   TS     C 4     text style letters B I U S G
//   LW     N 2,0   line weight, pen width 6 * max(LW, 1)
//   LS     C 4     line style letters G, HD, H, D, C
//   PL     L       landscape; read from a template's first record only
//
// Texts are Windows-1250 bytes.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

namespace tornel::data {

// One row of the template table, field values in field order.
struct TemplateRow {
  std::string rid, oid, opis, txt;
  int ox, oy, ow, oh;
  double oxx, oyy;
  int ocr, ocrs, orr, orrs;
  std::string ta;
  int tfs;
  std::string ts;
  int lw;
  std::string ls;
  bool pl;

  // The 20 values in field order: C fields as Character, N fields as
  // Numeric with the field's width and decimals, PL as Logical.
  std::vector<runtime::Value> Values() const;
};

// INITPRINTREPORT: every built-in template row, in the order they are stored
// (template by template, each template's records in drawing order).
const std::vector<TemplateRow>& INITPRINTREPORT();

}  // namespace tornel::data
