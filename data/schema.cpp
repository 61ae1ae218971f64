/*
 * Builds the program's fixed table definitions once and looks them up by name. MakeTables
 * assembles each TableDef from small field constructors. It appends the audit columns through
 * Audited to every table except UgovUsl and PrintReport. It names index files under the NTX folder
 * through Ntx. Tables keeps the result in a function-local static built on the first call, and
 * FindTable scans that vector comparing names without regard to case.
 */
#include "data/schema.h"

#include <algorithm>
#include <cctype>

namespace tornel::data {

namespace {

using storage::FieldSpec;
using Fields = std::vector<FieldSpec>;

// C and N take their width from the caller; D is fixed at 8 and L at 1, and only N can carry
// decimals.
FieldSpec C(const char* name, int len) { return {name, "C", len, 0}; }
FieldSpec N(const char* name, int len, int dec = 0) { return {name, "N", len, dec}; }
FieldSpec D(const char* name) { return {name, "D", 8, 0}; }
FieldSpec L(const char* name) { return {name, "L", 1, 0}; }

// `fields` followed by the six audit columns.
Fields Audited(Fields fields) {
  // Three pairs of a date and an 8-character field, appended after the table's own fields so those
  // keep their positions.
  Fields audit = {D("DatKre"), C("VreKre", 8), D("DatIzm"), C("VreIzm", 8), D("DatDel"), C("VreDel", 8)};
  fields.insert(fields.end(), audit.begin(), audit.end());
  return fields;
}

IndexDef Ntx(const char* file, const char* key) {
  // For example, Ntx("Stanovi1", key) gives {"Data/NTX/Stanovi1.ntx", key}.
  return {std::string(kNtxDir) + "/" + file + ".ntx", key};
}

// Shared by the first ZaduzIzn index and, with "+UslSifra" appended, by the ZaduzSta index, so
// every field it names must exist under the same name in both tables.
constexpr char kApartmentKey[] = "Godina+Mesec+SkupStan+strzero(StanBroj,3)+upper(StanSlovo)+StanPVID+UgovBroj+upper(UgovOznaka)";

std::vector<TableDef> MakeTables() {
  std::vector<TableDef> t;
  t.push_back({"Firma",
               Audited({N("TipPL", 1), C("Naziv", 50), C("Adresa", 50), C("PTTbroj", 5), C("Mesto", 30),
                        C("PIB", 9), C("JMBG", 13), L("ObvezPDV"), C("TekuciR", 20), C("Telefon", 30),
                        C("Fax", 30), C("Email", 30)}),
               {}});
  t.push_back({"Usluge",
               Audited({C("Sifra", 3), C("Naziv", 50), N("Cena", 15, 3), L("PoKvadratu"), N("StopaPDV", 5, 2)}),
               {Ntx("Usluge", "Sifra")}});
  t.push_back({"SkupStan",
               Audited({C("Sifra", 3), C("Naziv", 50), C("Adresa", 50), C("PTTbroj", 5), C("Mesto", 30),
                        L("IzdajeRn"), C("PIB", 9), L("ObvezPDV"), C("TekuciR", 20)}),
               {Ntx("SkupStan", "Sifra")}});
  t.push_back({"Stanovi",
               Audited({C("SkupStan", 3), N("Broj", 3), C("Slovo", 3), C("PVID", 2), C("Vlasnik", 50),
                        N("Kvadratura", 6, 2), L("PravnoLice"), C("AdresaPL", 50), C("PTTbrojPL", 5),
                        C("MestoPL", 30), C("PIBPL", 9)}),
               {Ntx("Stanovi1", "SkupStan+strzero(Broj,3)+upper(Slovo)+PVID"),
                Ntx("Stanovi2", "upper(Vlasnik)")}});
  t.push_back({"StanPV",
               Audited({C("SkupStan", 3), N("Broj", 3), C("Slovo", 3), C("VID", 2), C("Vlasnik", 50)}),
               {}});
  t.push_back({"Ugovori",
               Audited({C("Broj", 6), C("Oznaka", 10), D("Datum"), D("DatDo"), C("SkupStan", 3), C("Tip", 1)}),
               {Ntx("Ugovori", "Broj+upper(Oznaka)")}});
  // Lists its trailing columns by hand: the creation and deletion pairs of Audited, but no
  // DatIzm/VreIzm pair.
  t.push_back({"UgovUsl",
               {C("Broj", 6), C("Oznaka", 10), C("UslSifra", 3), C("UslNaziv", 50), N("UslCena", 15, 3),
                L("UslPoKv"), N("UslStPDV", 5, 2), D("DatKre"), C("VreKre", 8), D("DatDel"), C("VreDel", 8)},
               {Ntx("UgovUsl", "Broj+upper(Oznaka)")}});
  t.push_back({"ZaduzMes",
               Audited({C("Godina", 4), C("Mesec", 2), D("Datum")}),
               {Ntx("ZaduzMes", "Godina+Mesec")}});
  t.push_back({"ZaduzIzn",
               Audited({C("Godina", 4), C("Mesec", 2), D("Datum"), C("SkupStan", 3), N("StanBroj", 3),
                        C("StanSlovo", 3), C("StanPVID", 2), C("UgovBroj", 6), C("UgovOznaka", 10),
                        N("Iznos", 15, 3), C("PNB", 30)}),
               {Ntx("ZaduzIzn1", kApartmentKey), Ntx("ZaduzIzn2", "upper(PNB)")}});
  // The concatenated key is a temporary that lives to the end of this statement, and Ntx copies it
  // into a std::string before then.
  t.push_back({"ZaduzSta",
               Audited({C("Godina", 4), C("Mesec", 2), D("Datum"), C("SkupStan", 3), N("StanBroj", 3),
                        C("StanSlovo", 3), C("StanPVID", 2), C("UgovBroj", 6), C("UgovOznaka", 10),
                        C("UslSifra", 3), C("UslNaziv", 50), N("UslCena", 15, 3), N("UslKvad", 6, 2),
                        N("UslStPDV", 5, 2)}),
               {Ntx("ZaduzSta", (std::string(kApartmentKey) + "+UslSifra").c_str())}});
  t.push_back({"ZaduzPoj",
               Audited({N("Broj", 15), D("Datum"), C("SkupStan", 3), N("StanBroj", 3), C("StanSlovo", 3),
                        C("StanPVID", 2), C("Opis", 70), N("Iznos", 15, 3)}),
               {Ntx("ZaduzPoj", "strzero(Broj,15)")}});
  t.push_back({"Uplate",
               Audited({N("Broj", 15), D("Datum"), C("PNB", 30), C("SkupStan", 3), N("StanBroj", 3),
                        C("StanSlovo", 3), C("StanPVID", 2), C("Opis", 70), N("Iznos", 15, 3)}),
               {Ntx("Uplate1", "strzero(Broj,15)"), Ntx("Uplate2", "upper(PNB)")}});
  // No audit columns and no index.
  t.push_back({"PrintReport",
               {C("RId", 20), C("OId", 2), C("Opis", 20), C("Txt", 80), N("OX", 3), N("OY", 3), N("OW", 3),
                N("OH", 3), N("OXX", 3, 1), N("OYY", 3, 1), N("OCR", 3), N("OCRS", 3), N("ORR", 3),
                N("ORRS", 3), C("TA", 1), N("TFS", 2), C("TS", 4), N("LW", 2), C("LS", 4), L("PL")},
               {}});
  return t;
}

// The length check comes first, so "Firma" never matches "Firma2"; toupper works per byte, so only
// single-byte letters are folded.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

const std::vector<TableDef>& Tables() {
  // Built on the first call (function-local static initialization is thread-safe), and the
  // returned reference stays valid for the rest of the program.
  static const std::vector<TableDef> tables = MakeTables();
  return tables;
}

const TableDef* FindTable(std::string_view name) {
  // A linear scan that returns the first match; the pointer refers into the static vector and so
  // stays valid.
  for (const TableDef& t : Tables())
    if (SameNameIgnoringCase(t.name, name)) return &t;
  return nullptr;
}

}  // namespace tornel::data
