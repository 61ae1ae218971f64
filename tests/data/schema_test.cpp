/*
 * Checks the schema module against a hand-written copy of the requirements. Tables() must list the
 * same tables in the same order, each with its Data/<name>.dbf file, its fields, and its index
 * files with their key expressions. FindTable must look names up regardless of case. Requirements
 * builds the expected side as strings, and Split and Show turn both sides into vectors of "Name T
 * width dec" lines, so a failed comparison shows the field that differs.
 */
#include "data/schema.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tornel::data {
namespace {

// Fields written as the requirements list them: "Name T width dec", one
// table per line, the audit columns spelled out where a table has them.
constexpr char kAudit[] = "DatKre D 8 0,VreKre C 8 0,DatIzm D 8 0,VreIzm C 8 0,DatDel D 8 0,VreDel C 8 0";

// One expected table: its name, its fields as one comma-separated string, and its index files
// paired with their key expressions, both kept as raw pointers.
struct Expected {
  const char* table;
  std::string fields;  // comma-separated "Name T width dec"
  std::vector<std::pair<const char*, const char*>> indexes;
};

// Lists the tables in the order Tables() must return them. kAudit is appended to tables that carry
// all six audit columns; UgovUsl spells out only the four it has.
std::vector<Expected> Requirements() {
  const std::string a = kAudit;
  // The key prefix that identifies an apartment's charge. ZaduzIzn uses it as it is, and ZaduzSta
  // adds the service code.
  const std::string apartment =
      "Godina+Mesec+SkupStan+strzero(StanBroj,3)+upper(StanSlovo)+StanPVID+UgovBroj+upper(UgovOznaka)";
  // Static because the index pairs keep c_str() pointers. A local string would be destroyed when
  // the function returns, taking those pointers with it. It is built once, on the first call.
  static const std::string zaduz_sta = apartment + "+UslSifra";
  static const std::string zaduz_izn = apartment;
  return {
      {"Firma",
       "TipPL N 1 0,Naziv C 50 0,Adresa C 50 0,PTTbroj C 5 0,Mesto C 30 0,PIB C 9 0,JMBG C 13 0,"
       "ObvezPDV L 1 0,TekuciR C 20 0,Telefon C 30 0,Fax C 30 0,Email C 30 0," + a,
       {}},
      {"Usluge", "Sifra C 3 0,Naziv C 50 0,Cena N 15 3,PoKvadratu L 1 0,StopaPDV N 5 2," + a,
       {{"Data/NTX/Usluge.ntx", "Sifra"}}},
      {"SkupStan",
       "Sifra C 3 0,Naziv C 50 0,Adresa C 50 0,PTTbroj C 5 0,Mesto C 30 0,IzdajeRn L 1 0,PIB C 9 0,"
       "ObvezPDV L 1 0,TekuciR C 20 0," + a,
       {{"Data/NTX/SkupStan.ntx", "Sifra"}}},
      {"Stanovi",
       "SkupStan C 3 0,Broj N 3 0,Slovo C 3 0,PVID C 2 0,Vlasnik C 50 0,Kvadratura N 6 2,PravnoLice L 1 0,"
       "AdresaPL C 50 0,PTTbrojPL C 5 0,MestoPL C 30 0,PIBPL C 9 0," + a,
       {{"Data/NTX/Stanovi1.ntx", "SkupStan+strzero(Broj,3)+upper(Slovo)+PVID"},
        {"Data/NTX/Stanovi2.ntx", "upper(Vlasnik)"}}},
      {"StanPV", "SkupStan C 3 0,Broj N 3 0,Slovo C 3 0,VID C 2 0,Vlasnik C 50 0," + a, {}},
      {"Ugovori", "Broj C 6 0,Oznaka C 10 0,Datum D 8 0,DatDo D 8 0,SkupStan C 3 0,Tip C 1 0," + a,
       {{"Data/NTX/Ugovori.ntx", "Broj+upper(Oznaka)"}}},
      {"UgovUsl",
       "Broj C 6 0,Oznaka C 10 0,UslSifra C 3 0,UslNaziv C 50 0,UslCena N 15 3,UslPoKv L 1 0,"
       "UslStPDV N 5 2,DatKre D 8 0,VreKre C 8 0,DatDel D 8 0,VreDel C 8 0",
       {{"Data/NTX/UgovUsl.ntx", "Broj+upper(Oznaka)"}}},
      {"ZaduzMes", "Godina C 4 0,Mesec C 2 0,Datum D 8 0," + a, {{"Data/NTX/ZaduzMes.ntx", "Godina+Mesec"}}},
      {"ZaduzIzn",
       "Godina C 4 0,Mesec C 2 0,Datum D 8 0,SkupStan C 3 0,StanBroj N 3 0,StanSlovo C 3 0,StanPVID C 2 0,"
       "UgovBroj C 6 0,UgovOznaka C 10 0,Iznos N 15 3,PNB C 30 0," + a,
       {{"Data/NTX/ZaduzIzn1.ntx", zaduz_izn.c_str()}, {"Data/NTX/ZaduzIzn2.ntx", "upper(PNB)"}}},
      {"ZaduzSta",
       "Godina C 4 0,Mesec C 2 0,Datum D 8 0,SkupStan C 3 0,StanBroj N 3 0,StanSlovo C 3 0,StanPVID C 2 0,"
       "UgovBroj C 6 0,UgovOznaka C 10 0,UslSifra C 3 0,UslNaziv C 50 0,UslCena N 15 3,UslKvad N 6 2,"
       "UslStPDV N 5 2," + a,
       {{"Data/NTX/ZaduzSta.ntx", zaduz_sta.c_str()}}},
      {"ZaduzPoj",
       "Broj N 15 0,Datum D 8 0,SkupStan C 3 0,StanBroj N 3 0,StanSlovo C 3 0,StanPVID C 2 0,Opis C 70 0,"
       "Iznos N 15 3," + a,
       {{"Data/NTX/ZaduzPoj.ntx", "strzero(Broj,15)"}}},
      {"Uplate",
       "Broj N 15 0,Datum D 8 0,PNB C 30 0,SkupStan C 3 0,StanBroj N 3 0,StanSlovo C 3 0,StanPVID C 2 0,"
       "Opis C 70 0,Iznos N 15 3," + a,
       {{"Data/NTX/Uplate1.ntx", "strzero(Broj,15)"}, {"Data/NTX/Uplate2.ntx", "upper(PNB)"}}},
      {"PrintReport",
       "RId C 20 0,OId C 2 0,Opis C 20 0,Txt C 80 0,OX N 3 0,OY N 3 0,OW N 3 0,OH N 3 0,OXX N 3 1,"
       "OYY N 3 1,OCR N 3 0,OCRS N 3 0,ORR N 3 0,ORRS N 3 0,TA C 1 0,TFS N 2 0,TS C 4 0,LW N 2 0,"
       "LS C 4 0,PL L 1 0",
       {}},
  };
}

// Splits on commas with getline. An empty string gives an empty vector, and a trailing comma adds
// no empty item.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

// Formats each spec the way the requirement strings spell it, with the name unchanged, so field
// names must match in case as well.
std::vector<std::string> Show(const std::vector<storage::FieldSpec>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields)
    out.push_back(f.name + " " + f.type + " " + std::to_string(f.len) + " " + std::to_string(f.dec));
  return out;
}

TEST(SchemaTest, TablesInCreationOrderWithTheirFieldsAndIndexes) {
  std::vector<Expected> want = Requirements();
  const std::vector<TableDef>& have = Tables();
  // Stops on a count mismatch before the loop indexes have at the positions of want.
  ASSERT_EQ(have.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].table);
    EXPECT_EQ(have[i].name, want[i].table);
    // The file is the exact table name between Data/ and .dbf, e.g. Data/Stanovi.dbf.
    EXPECT_EQ(have[i].file(), std::string("Data/") + want[i].table + ".dbf");
    EXPECT_EQ(Show(have[i].fields), Split(want[i].fields));
    // Asserted so the inner loop never reads past the index list. Keys are compared as text, so
    // spacing and case in the expressions must match.
    ASSERT_EQ(have[i].indexes.size(), want[i].indexes.size());
    for (size_t k = 0; k < want[i].indexes.size(); ++k) {
      EXPECT_EQ(have[i].indexes[k].file, want[i].indexes[k].first);
      EXPECT_EQ(have[i].indexes[k].key, want[i].indexes[k].second);
    }
  }
}

TEST(SchemaTest, FindTableIgnoresCase) {
  ASSERT_NE(FindTable("stanovi"), nullptr);
  EXPECT_EQ(FindTable("STANOVI")->name, "Stanovi");
  EXPECT_EQ(FindTable("Printreport")->name, "PrintReport");
  // A prefix of a table name is no match, and the empty name finds nothing.
  EXPECT_EQ(FindTable("Stanov"), nullptr);
  EXPECT_EQ(FindTable(""), nullptr);
}

}  // namespace
}  // namespace tornel::data
