/*
 * Checks INITPRINTREPORT(), the built-in list of print-template rows whose 20 fields follow the
 * PrintReport table layout. Show renders a row on one line and Template selects one template's
 * rows by id, in stored order. The tests compare these strings, so a mismatch prints whole
 * records. They cover the order and size of each template, chosen rows against expected values,
 * how the collection-record bands differ from the user card's, where each band ends, the allowed
 * object kinds and fixed fields, that every value fits its column, and the conversion of a row by
 * Values().
 */
#include "data/templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/value.h"

namespace tornel::data {
namespace {

using runtime::FormatNumber;
using runtime::Value;
using runtime::ValueType;

// All fields of a row on one line, so that a mismatch shows the whole record.
std::string Show(const TemplateRow& r) {
  // Text fields are bracketed so that leading and trailing spaces, as in object kinds like "L ",
  // stay visible in a failure message. pl prints as T or F.
  std::ostringstream s;
  s << '[' << r.rid << "][" << r.oid << "][" << r.opis << "][" << r.txt << "] " << r.ox << ' '
    << r.oy << ' ' << r.ow << ' ' << r.oh << ' ' << r.oxx << ' ' << r.oyy << ' ' << r.ocr << ' '
    << r.ocrs << ' ' << r.orr << ' ' << r.orrs << " [" << r.ta << "] " << r.tfs << " [" << r.ts
    << "] " << r.lw << " [" << r.ls << "] " << (r.pl ? 'T' : 'F');
  return s.str();
}

// Rows of one template, in stored order.
std::vector<TemplateRow> Template(const std::string& id) {
  std::vector<TemplateRow> out;
  // Collects matching rows from the whole list, so rows of one id that are not adjacent would be
  // merged here; the runs test checks adjacency on its own.
  for (const TemplateRow& r : INITPRINTREPORT()) {
    if (r.rid == id) out.push_back(r);
  }
  return out;
}

TEST(TemplatesTest, TemplatesAreStoredWholeInOrderWithTheirRecordCounts) {
  const std::vector<std::pair<std::string, int>> want = {
      {"uH", 15},     {"uR", 1},      {"uCL", 1},      {"dH_KK", 20},    {"dR_KK", 7},
      {"dT_KK", 6},   {"dH_ENO", 20}, {"dR_ENO", 7},   {"dT_ENO", 6},    {"dH_DP", 8},
      {"dR_DP", 7},   {"dT_DP", 4},   {"RN_UPL--", 1}, {"RN_UPL", 39},   {"UPL", 58},
  };
  // Runs of equal ids: a template split in two would show up as two runs.
  std::vector<std::pair<std::string, int>> runs;
  for (const TemplateRow& r : INITPRINTREPORT()) {
    // A new run starts whenever the id changes: 15 uH rows followed by one uR row give
    // {uH,15},{uR,1}.
    if (runs.empty() || runs.back().first != r.rid) runs.emplace_back(r.rid, 0);
    ++runs.back().second;
  }
  EXPECT_EQ(runs, want);
  // The expected run counts add up to 15+1+1+20+7+6+20+7+6+8+7+4+1+39+58 = 200, which agrees with
  // this total.
  EXPECT_EQ(INITPRINTREPORT().size(), 200u);
}

TEST(TemplatesTest, SpotRowsMatchTheirTables) {
  // Each case names a template, the position of a row inside it, and the full row expected there.
  struct Case {
    const char* id;
    int record;  // 1-based within the template
    TemplateRow want;
  } cases[] = {
      // The very first row: the head record of the page header.
      {"uH", 1, {"uH", "  ", "", "Tornel", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", 0, "", 0, "", false}},
      {"uH", 9, {"uH", "L ", "", "", 146, 7, 140, 12, 0, 0, 0, 0, 0, 0, "", 0, "", 3, "", false}},
      {"uH", 11, {"uH", "D ", "", "4", 110, 9, 93, 4, 0, 0, 0, 0, 0, 0, "R", 9, "", 0, "", false}},
      {"uCL", 1,
       {"uCL", "LH", "//uni_cut_line//", "", 0, 0, 210, 1, 0, 0, 0, 0, 0, 0, "", 0, "", 1, "HDG",
        false}},
      {"dH_KK", 1,
       {"dH_KK", "B ", "//header//", "Kartica korisnika // 1mC-1D-O-3mN", 5, 33, 93, 30, 0, 0, 0, 0,
        0, 0, "", 0, "", 0, "", false}},
      {"dH_KK", 14,
       {"dH_KK", "D ", "rb", "11", 5, 72, 8, 5, 1, 0, 0, 0, 0, 0, "L", 8, "B", 0, "", false}},
      {"dH_KK", 15,
       {"dH_KK", "D ", "datum", "12", 13, 72, 18, 5, 0, 0, 0, 0, 0, 0, "C", 8, "B", 0, "", false}},
      {"dR_KK", 7,
       {"dR_KK", "LH", "//float row end//", "", 5, 5, 200, 2, 0, 0, 0, 0, 0, 0, "", 0, "", 1, "G",
        false}},
      {"dT_KK", 1,
       {"dT_KK", "LH", "//float total//", "", 5, -2, 200, 0, 0, 0, 0, 0, 0, 0, "", 0, "", 4, "",
        false}},
      {"dH_ENO", 1,
       {"dH_ENO", "B ", "//header//", "Evidencija Naplate Odrzavanja", 5, 33, 93, 30, 0, 0, 0, 0, 0,
        0, "", 0, "", 0, "", false}},
      {"dH_ENO", 15,
       {"dH_ENO", "D ", "stan", "12", 13, 72, 10, 5, 1, 0, 0, 0, 0, 0, "", 8, "B", 0, "", false}},
      {"dH_ENO", 16,
       {"dH_ENO", "D ", "vlasnik", "13", 23, 72, 117, 5, 1, 0, 0, 0, 0, 0, "", 8, "B", 0, "", false}},
      {"dR_ENO", 2, {"dR_ENO", "D ", "", "2", 13, 0, 10, 5, 1, 0, 0, 0, 0, 0, "", 8, "", 0, "", false}},
      {"dR_ENO", 3,
       {"dR_ENO", "D ", "", "3", 23, 0, 117, 5, 1, 0, 0, 0, 0, 0, "", 8, "", 0, "", false}},
      {"dH_DP", 1,
       {"dH_DP", "LH", "//header//", "Dospela Potrazivanja", 5, 30, 200, 2, 0, 0, 0, 0, 0, 0, "", 0,
        "", 4, "", false}},
      {"dT_DP", 2,
       {"dT_DP", "D ", "ukupno", "1", 5, 0, 175, 5, 1, 0, 0, 0, 0, 0, "", 8, "B", 0, "", false}},
      {"RN_UPL--", 1,
       {"RN_UPL--", "  ", "1VC-0D-O-3N", "Tornel RACUN-UPLATNICA", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "",
        0, "", 0, "", false}},
      {"RN_UPL", 1,
       {"RN_UPL", "B ", "uni_header pocetak", "", 5, 7, 5, 4, 0, 0, 0, 0, 0, 0, "", 0, "", 2, "",
        false}},
      // A data cell without a font size, repeated twice 5 cells apart.
      {"RN_UPL", 21,
       {"RN_UPL", "D ", "broj ugovora", "13", 127, 40, 28, 5, 0, 0, 0, 0, 2, 5, "R", 0, "B", 0, "",
        false}},
      {"RN_UPL", 32,
       {"RN_UPL", "D ", "//float row//", "30", 5, 80, 130, 5, 1, 0, 0, 0, 9, 4, "", 8, "", 0, "",
        false}},
      {"RN_UPL", 37,
       {"RN_UPL", "D ", "/float total// saldo", "70", 155, 132, 20, 5, 0, 0, 0, 0, 2, 2, "", 8, "B",
        0, "", false}},
      {"RN_UPL", 38,
       {"RN_UPL", "LH", "saldo line", "", 150, 136, 55, 5, 0, 0, 0, 0, 2, 0, "", 0, "", 1, "",
        false}},
      {"RN_UPL", 39,
       {"RN_UPL", "D ", "", "71", 175, 132, 30, 5, 0, 0, 0, 0, 2, 2, "R", 8, "B", 0, "", false}},
      {"UPL", 1,
       {"UPL", "LV", "linija uplatnica", "", 130, 0, 10, 100, 0, 0, 0, 0, 0, 0, "", 0, "", 1, "HDG",
        false}},
      {"UPL", 2,
       {"UPL", "T ", "Nalog za uplatu", "NALOG ZA UPLATU", 5, 0, 121, 8, 3, 1, 0, 0, 0, 0, "R", 12,
        "B", 1, "", false}},
      {"UPL", 3,
       {"UPL", "T ", "Izvestaj o uplati", "IZVE\x8A" "TAJ O UPLATI", 130, 0, 70, 8, 0, 1, 0, 0, 0,
        0, "R", 12, "B", 1, "", false}},
      {"UPL", 5,
       {"UPL", "T ", "txt Sifra placanja", "\x8A" "ifra pla\xE6" "anja", 65, 10, 13, 3, 0, 0, 0, 0,
        0, 0, "", 6, "", 0, "", false}},
      {"UPL", 7,
       {"UPL", "T ", "txt  Iznos", "Iznos", 95, 10, 30, 3, 0, 0, 0, 0, 0, 0, "", 6, "", 0, "",
        false}},
      {"UPL", 17,
       {"UPL", "D ", "data Sifra Placanja", "4", 65, 13, 13, 6, 0, 1.5, 0, 0, 0, 0, "C", 8, "", 0,
        "", false}},
      {"UPL", 20,
       {"UPL", "B ", "box Iznos", "6", 95, 13, 25, 6, 0, 0, 0, 0, 0, 0, "C", 0, "", 0, "", false}},
      {"UPL", 25,
       {"UPL", "T ", "txt Sifra (model pl?", "Model", 65, 32, 13, 3, 0, 0, 0, 0, 0, 0, "", 6, "", 0,
        "", false}},
      {"UPL", 46,
       {"UPL", "T ", "txt Racun primaoca", "Ra\xE8" "un primaoca", 140, 56, 60, 3, 0, 0, 0, 0, 0, 0,
        "", 6, "", 0, "", false}},
      {"UPL", 54,
       {"UPL", "D ", "data poziv na br", "17", 155, 70, 45, 6, 2, 1.5, 0, 0, 0, 0, "", 8, "", 0, "",
        false}},
      // The very last row.
      {"UPL", 58,
       {"UPL", "D ", "data TORNEL SW", "20", 140, 90, 60, 3, 0, 0.5, 0, 0, 0, 0, "R", 6, "", 0, "",
        false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " #" + std::to_string(c.record));
    std::vector<TemplateRow> rows = Template(c.id);
    // Stops before indexing when the template has fewer rows than the case asks for.
    ASSERT_LE(static_cast<size_t>(c.record), rows.size());
    EXPECT_EQ(Show(rows[c.record - 1]), Show(c.want));
  }
  // Ties the spot checks to the ends of the whole list: the first case must be its first row, and
  // the last case, reached through std::end(cases)[-1], its last row.
  EXPECT_EQ(Show(INITPRINTREPORT().front()), Show(cases[0].want));
  EXPECT_EQ(Show(INITPRINTREPORT().back()), Show(std::end(cases)[-1].want));
}

// The collection record reuses the user card's bands; only the columns for
// apartment and owner and the title differ.
TEST(TemplatesTest, CollectionRecordBandsDifferFromTheUserCardOnlyInTheirColumns) {
  // Pairs each user-card band with its collection-record band. changed lists the 1-based rows
  // allowed to differ, and an empty list means the two bands match in every row.
  struct Case {
    const char* card;
    const char* collection;
    std::vector<int> changed;  // 1-based records that differ
  } cases[] = {
      {"dH_KK", "dH_ENO", {1, 15, 16}},
      {"dR_KK", "dR_ENO", {2, 3}},
      {"dT_KK", "dT_ENO", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collection);
    std::vector<TemplateRow> card = Template(c.card), coll = Template(c.collection);
    ASSERT_EQ(card.size(), coll.size());
    std::vector<int> changed;
    for (size_t i = 0; i < card.size(); ++i) {
      // Every row of the two bands differs by id, so the collection row takes the card's id before
      // the comparison; otherwise every row would count as changed.
      coll[i].rid = card[i].rid;
      // Positions are stored 1-based to match the cases, e.g. index 14 becomes 15, the apartment
      // column of dH_ENO.
      if (Show(coll[i]) != Show(card[i])) changed.push_back(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(changed, c.changed);
  }
}

// The caller places the next band at the bottom of the last object
// (OY + OH of the last record).
TEST(TemplatesTest, BandsEndWhereTheCallersAdvance) {
  struct Case {
    const char* id;
    // The expected OY + OH of the band's last row.
    int bottom;
  } cases[] = {
      {"uR", 5},     {"dH_KK", 79}, {"dR_KK", 7},  {"dT_KK", 6},  {"dH_ENO", 79},
      {"dR_ENO", 7}, {"dT_ENO", 6}, {"dR_DP", 7},  {"dT_DP", 6},  {"dH_DP", 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<TemplateRow> rows = Template(c.id);
    ASSERT_FALSE(rows.empty());
    // For dR_KK the last row is its 7th, with OY 5 and OH 2, so 5 + 2 = 7 as listed.
    EXPECT_EQ(rows.back().oy + rows.back().oh, c.bottom);
  }
}

TEST(TemplatesTest, EveryRecordIsWellFormed) {
  // The allowed two-character object kinds. The kind of two spaces marks a template's head record.
  const std::vector<std::string> kinds = {"  ", "L ", "LH", "LV", "BL", "B ",
                                          "T ", "D ", "BT", "BD"};
  std::vector<std::string> heads;
  for (const TemplateRow& r : INITPRINTREPORT()) {
    SCOPED_TRACE(Show(r));
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), r.oid), kinds.end());
    // Heads are collected in stored order, and only uH and RN_UPL-- may have one.
    if (r.oid == "  ") heads.push_back(r.rid);
    // A data cell names a cell by its 1-based number.
    if (r.oid == "D ") {
      // The cell number in txt must parse to at least 1, e.g. "11" in the 14th row of dH_KK.
      EXPECT_GE(runtime::ParseNumber(r.txt), 1);
    }
    // Every row must leave OCR and OCRS at zero and PL false.
    EXPECT_EQ(r.ocr, 0);
    EXPECT_EQ(r.ocrs, 0);
    EXPECT_FALSE(r.pl);
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"uH", "RN_UPL--"}));
}

TEST(TemplatesTest, EveryValueFitsItsField) {
  char buf[8];
  for (const TemplateRow& r : INITPRINTREPORT()) {
    SCOPED_TRACE(Show(r));
    // The maximum lengths are the C widths of the PrintReport columns: RId 20, OId 2, Opis 20, Txt
    // 80, TA 1, TS 4 and LS 4.
    const std::pair<const std::string*, size_t> texts[] = {
        {&r.rid, 20}, {&r.oid, 2}, {&r.opis, 20}, {&r.txt, 80},
        {&r.ta, 1},   {&r.ts, 4},  {&r.ls, 4},
    };
    for (const auto& [text, width] : texts) EXPECT_LE(text->size(), width) << *text;
    // Each numeric field is checked at the width and decimals of its N column. Integer members are
    // cast to double, while oxx and oyy already hold fractions, such as the 1.5 OYY of UPL row 17.
    struct Number {
      double v;
      int width, decimals;
    } numbers[] = {
        {static_cast<double>(r.ox), 3, 0},   {static_cast<double>(r.oy), 3, 0},
        {static_cast<double>(r.ow), 3, 0},   {static_cast<double>(r.oh), 3, 0},
        {r.oxx, 3, 1},                       {r.oyy, 3, 1},
        {static_cast<double>(r.ocr), 3, 0},  {static_cast<double>(r.ocrs), 3, 0},
        {static_cast<double>(r.orr), 3, 0},  {static_cast<double>(r.orrs), 3, 0},
        {static_cast<double>(r.tfs), 2, 0},  {static_cast<double>(r.lw), 2, 0},
    };
    for (const Number& n : numbers) {
      // FormatNumber must succeed for every value at its column's size, e.g. the OY of -2 in
      // dT_KK's first row in N 3,0.
      EXPECT_TRUE(FormatNumber(n.v, n.width, n.decimals, buf))
          << n.v << " in N" << n.width << "," << n.decimals;
    }
  }
}

TEST(TemplatesTest, ValuesFollowTheFieldLayout) {
  // Type, width and decimals of the 20 fields; C and L fields give width 0.
  struct Field {
    ValueType type;
    int width, decimals;
  };
  const ValueType C = ValueType::kCharacter, N = ValueType::kNumeric;
  // The expected type of each field, in row order. Width and decimals are checked only for numeric
  // fields, so the C and L entries carry zeros.
  const Field fields[20] = {
      {C, 0, 0}, {C, 0, 0}, {C, 0, 0}, {C, 0, 0}, {N, 3, 0}, {N, 3, 0}, {N, 3, 0},
      {N, 3, 0}, {N, 3, 1}, {N, 3, 1}, {N, 3, 0}, {N, 3, 0}, {N, 3, 0}, {N, 3, 0},
      {C, 0, 0}, {N, 2, 0}, {C, 0, 0}, {N, 2, 0}, {C, 0, 0}, {ValueType::kLogical, 0, 0},
  };
  for (const TemplateRow& r : INITPRINTREPORT()) {
    SCOPED_TRACE(Show(r));
    std::vector<Value> v = r.Values();
    ASSERT_EQ(v.size(), 20u);
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE("field " + std::to_string(i + 1));
      // Asserted so that a wrong type stops the row before its width and decimals are read.
      ASSERT_EQ(v[i].type(), fields[i].type);
      if (fields[i].type == N) {
        EXPECT_EQ(v[i].width(), fields[i].width);
        EXPECT_EQ(v[i].decimals(), fields[i].decimals);
      }
    }
    // Builds the expected values field by field from the row itself, so Values() must keep this
    // order and give Values equal under ==.
    const std::vector<Value> want = {
        Value::Character(r.rid), Value::Character(r.oid), Value::Character(r.opis),
        Value::Character(r.txt), Value::Numeric(r.ox),    Value::Numeric(r.oy),
        Value::Numeric(r.ow),    Value::Numeric(r.oh),    Value::Numeric(r.oxx),
        Value::Numeric(r.oyy),   Value::Numeric(r.ocr),   Value::Numeric(r.ocrs),
        Value::Numeric(r.orr),   Value::Numeric(r.orrs),  Value::Character(r.ta),
        Value::Numeric(r.tfs),   Value::Character(r.ts),  Value::Numeric(r.lw),
        Value::Character(r.ls),  Value::Logical(r.pl),
    };
    EXPECT_TRUE(v == want);
  }
}

}  // namespace
}  // namespace tornel::data
