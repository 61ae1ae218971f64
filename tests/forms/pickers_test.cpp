// The shared form helpers that read tables and the two pickers with their
// temporary search indexes, over real SkupStan, Stanovi and Usluge tables.
#include "app/pickers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/form_helpers.h"
#include "tests/forms/forms_test_util.h"
#include "ui/controls.h"
#include "ui/form.h"

namespace tornel::forms::test {
namespace {

using data::test::Rec;

// Cuts or blank-pads s to exactly n characters, to match fixed-width fields in displayed lines.
std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

class PickersTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // The temporary search index names carry this id, as "_tmp_4242_<alias><table>.ntx".
    app::G().cuniqid = "4242";
  }

  // Appends records to a table of the working folder; the index files are
  // rebuilt when the table is opened next.
  void Fill(const std::string& table, const std::vector<Rec>& recs) {
    // The table is opened shared, outside the work areas. Each Rec's fields are set by name, and
    // the record is marked deleted when asked.
    st::TableOpenOptions o;
    o.shared = true;
    auto t = st::Table::Open("Data/" + table + ".dbf", o);
    ASSERT_TRUE(t);
    for (const Rec& r : recs) {
      ASSERT_TRUE(t->Append());
      for (const auto& [name, v] : r.values) t->PutValue(t->FieldIndex(name), v);
      if (r.deleted) t->Delete();
    }
    t->Close();
    // Every index file of the folder is removed, including those of other tables.
    data::RemoveIndexFiles(/*all=*/true);
  }

  static Rec Skup(const std::string& code, const std::string& name, const std::string& address) {
    return Rec{{{"SIFRA", Value::Character(code)}, {"NAZIV", Value::Character(name)},
                {"ADRESA", Value::Character(address)}}};
  }
  static Rec Stan(const std::string& skup, int broj, const std::string& slovo, const std::string& owner) {
    // BROJ is numeric, three wide with no decimals, and PVID is always "01".
    return Rec{{{"SKUPSTAN", Value::Character(skup)}, {"BROJ", Value::Numeric(broj, 3, 0)},
                {"SLOVO", Value::Character(slovo)}, {"PVID", Value::Character("01")},
                {"VLASNIK", Value::Character(owner)}}};
  }

  // The owners of the owner list lines (trimmed), in list order.
  static std::vector<std::string> Owners(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      // The owner is the text after the last " - " before the first '|', cut to 50 characters and
      // trimmed. A line with no " - " is kept whole. For example, "001 - 2a - Ana…|2" gives
      // "Ana…".
      size_t dash = l.rfind(" - ", l.find('|'));
      out.push_back(dash == std::string::npos ? l : Trim(l.substr(dash + 3, 50)));
    }
    return out;
  }
};

TEST_F(PickersTest, NextCodeIsTheLastCodeInKeyOrderPlusOne) {
  struct Case {
    std::vector<std::string> codes;
    int next;
  } cases[] = {{{}, 1}, {{"001", "009"}, 10}, {{"009", "003"}, 10}, {{"120", "007", "099"}, 121}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes.size());
    // Each case starts from a newly created, empty Usluge table.
    ASSERT_TRUE(st::Table::Create("Data/Usluge.dbf", data::FindTable("Usluge")->fields));
    std::vector<Rec> recs;
    for (const auto& code : c.codes) recs.push_back(Rec{{{"SIFRA", Value::Character(code)}}});
    Fill("Usluge", recs);
    data::DBOPEN("us", "Usluge");
    st::DBGOTOP();
    // The record under the usUsluge alias is noted, to check that NOVASIFRA leaves it in place.
    uint32_t at = st::RECNO();
    st::DBSELECTAREA(0);
    int other = st::WS().current_number();
    EXPECT_EQ(app::NOVASIFRA("usUsluge", "Sifra"), c.next);
    // NOVASIFRA works through the named alias and leaves area 0 selected.
    EXPECT_EQ(st::WS().current_number(), other);
    st::DBSELECTAREA("usUsluge");
    EXPECT_EQ(st::RECNO(), at);
    st::DBCLOSEAREA();
  }
}

TEST_F(PickersTest, AssemblyAndOwnerDescriptions) {
  // The name "  Zgrada B " shows that descriptions use the name trimmed on both sides.
  Fill("SkupStan", {Skup("002", "  Zgrada B ", "Dunavska 2"), Skup("001", "Zgrada A", "Savska 1")});
  Fill("Stanovi", {Stan("001", 5, "a", "Petar Petrovi\xE6")});
  data::DBOPEN("st", "SkupStan");
  data::DBOPEN("st", "Stanovi");
  struct Case {
    const char* code;
    bool with_code, with_name, with_address;
    std::string want;
  } cases[] = {
      {"002", true, true, true, "002 - Zgrada B " + Pad("Dunavska 2", 50)},
      {"001", true, true, false, "001 - Zgrada A"},
      {"001", false, true, false, " Zgrada A"},
      {"009", true, true, true, "    -  " + std::string(50, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(app::SKUPSTANOPIS("st", c.code, c.with_code, c.with_name, c.with_address), c.want);
  }
  // The key is assembly 001, number 005, letter "A  " and PVID 01. The apartment stored with "a"
  // is found, and its owner comes back padded to 50. An unknown apartment gives an empty string.
  EXPECT_EQ(app::VLASNIKSTANA("st", "001005A  01"), Pad("Petar Petrovi\xE6", 50));
  EXPECT_EQ(app::VLASNIKSTANA("st", "001006A  01"), "");
}

TEST_F(PickersTest, AssemblySearchFoldsCaseOnly) {
  Fill("SkupStan", {Skup("001", "Zgrada A", "\xC8" "a\xE8" "ak 1"),  // Čačak
                    Skup("002", "Zgrada B", "Cara Lazara 2"), Skup("003", "Zgrada C", "Savska 3")});
  // The search uses the stlb alias, while st stands for the window's own area.
  data::DBOPEN("stlb", "SkupStan");
  data::DBOPEN("st", "SkupStan");  // the window's own alias keeps its order
  // Record 3 of stSkupStan is checked after the searches, to show they do not move it.
  st::DBGOTO(3);
  struct Case {
    std::string text;
    int key;
    std::vector<std::string> codes;
  } cases[] = {
      {"", 'c', {"002", "003"}},            // Zgrada C, Cara; not Čačak
      {"\xE8", 'a', {"001"}},               // "ča" finds Čačak
      {"", 8, {"001", "002", "003"}},       // Backspace in an empty box
      {"sav", 8, {"003"}},                  // Backspace: "sa"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.key));
    // The search text is the box text with the key applied. A letter is added, and Backspace (8)
    // drops the last character: "sav" becomes "sa".
    app::SKUPSTANTRAZILISTBOX("stlb", c.text, c.key);
    std::vector<std::string> codes;
    for (const std::string& l : app::SKUPSTANLISTBOX("stlb")) codes.push_back(l.substr(0, 3));
    EXPECT_EQ(codes, c.codes);
  }
  EXPECT_TRUE(std::filesystem::exists("Data/NTX/_tmp_4242_stlbSkupStan.ntx"));
  st::DBSELECTAREA("stSkupStan");
  EXPECT_EQ(st::RECNO(), 3u);
  // The window's alias keeps its record and its first order after the searches.
  EXPECT_EQ(st::ORDNUMBER(), 1);

  // Enter copies the selected line into the box (the first when none is).
  ui::Form form("FSTANOVI");
  auto* edit = form.Add<ui::Edit>("eSkupStan");
  auto* list = form.Add<ui::ListBox>("clbDropSS");
  app::SKUPSTANTRAZILISTBOX("stlb", "", 8);
  list->Items(app::SKUPSTANLISTBOX("stlb"));
  // Enter (13) copies the first line when none is selected: the code, " - " and the address padded
  // to 50.
  app::SKUPSTANONKEYDOWN(&form, edit, 13);
  EXPECT_EQ(edit->Text(), "001 - " + Pad("\xC8" "a\xE8" "ak 1", 50));
  list->ItemIndex(1);
  app::SKUPSTANONKEYDOWN(&form, edit, 13);
  EXPECT_EQ(edit->Caption().AsString().substr(0, 3), "002");
  // Enter does not become part of the search.
  app::SKUPSTANTRAZILISTBOX("stlb", "Zgrada B", 13);
  // With key 13 the text is not applied: the list still has all three assemblies, as after the
  // empty search before.
  EXPECT_EQ(app::SKUPSTANLISTBOX("stlb").size(), 3u);
}

TEST_F(PickersTest, OwnerSearchFoldsSerbianLetters) {
  Fill("Stanovi", {Stan("001", 1, "", "\xD0or\xF0" "e Markovi\xE6"),  // Đorđe Marković
                   Stan("001", 2, "a", "Ana Jovanovi\xE6"),           // Ana Jovanović
                   Stan("002", 3, "", "Djura Ili\xE8"),               // Djura Ilič
                   Stan("002", 4, "", ""),                             // no owner
                   Stan("002", 5, "", "Zoran Simi\xE6")});
  data::DBOPEN("stlb", "Stanovi");
  struct Case {
    std::string text;
    int key;
    std::vector<std::string> owners;
  } cases[] = {
      {"d", 'j', {"Djura Ili\xE8"}},                                    // dj is not đ
      {"dor", 'd', {"\xD0or\xF0" "e Markovi\xE6"}},                      // đ is d
      {"ovi", 'c', {"Ana Jovanovi\xE6", "\xD0or\xF0" "e Markovi\xE6"}},  // c matches ć
      {"ILI", 'C', {"Djura Ili\xE8"}},                                  // and č, in either case
      {"", 8, {"Ana Jovanovi\xE6", "Djura Ili\xE8", "\xD0or\xF0" "e Markovi\xE6", "Zoran Simi\xE6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.key));
    app::VLASNIKTRAZILISTBOX("stlb", c.text, c.key);
    EXPECT_EQ(Owners(app::VLASNIKLISTBOX("stlb", false)), c.owners);
  }
  // By owner, straight from Stanovi2, and the first order again afterwards.
  std::vector<std::string> lines = app::VLASNIKLISTBOX("stlb", true);
  ASSERT_EQ(lines.size(), 4u);
  // A line holds the assembly, number and letter, and the owner padded to 50. Then come 50 blanks,
  // and after '|' the record number, 2 here.
  EXPECT_EQ(lines[0], "001 - 2a - " + Pad("Ana Jovanovi\xE6", 50) + std::string(50, ' ') + "|2");
  st::DBSELECTAREA("stlbStanovi");
  EXPECT_EQ(st::ORDNUMBER(), 1);

  ui::ListBox list;
  list.Items(lines);
  list.ItemIndex(0);
  // The selected line is read back into the key parts: the number zero-padded to "002", and the
  // letter uppercased and padded to three characters.
  app::OwnerPick p = app::CLBDROPVLONCLICK(&list, "stlb");
  EXPECT_EQ(p.skupstan, "001");
  EXPECT_EQ(p.broj, "002");
  EXPECT_EQ(p.slovo, "A  ");
  EXPECT_EQ(p.pvid, "01");
  EXPECT_EQ(Trim(p.vlasnik), "Ana Jovanovi\xE6");
}

TEST_F(PickersTest, OwnerSearchOfOneWindowLeavesAnotherWindowsSearchAlone) {
  Fill("Stanovi", {Stan("001", 1, "", "Ana"), Stan("001", 2, "", "Zoran")});
  data::DBOPEN("stlb", "Stanovi");
  data::DBOPEN("zalb", "Stanovi");
  // Two aliases over one table search independently; the second search does not replace the first.
  app::VLASNIKTRAZILISTBOX("stlb", "an", 'a');
  app::VLASNIKTRAZILISTBOX("zalb", "zora", 'n');
  EXPECT_EQ(Owners(app::VLASNIKLISTBOX("stlb", false)), std::vector<std::string>{"Ana"});
  EXPECT_EQ(Owners(app::VLASNIKLISTBOX("zalb", false)), std::vector<std::string>{"Zoran"});
  // Each window searches through a file of its own.
  EXPECT_TRUE(std::filesystem::exists("Data/NTX/_tmp_4242_stlbStanovi.ntx"));
  EXPECT_TRUE(std::filesystem::exists("Data/NTX/_tmp_4242_zalbStanovi.ntx"));
}

TEST_F(PickersTest, OwnerListStopsAtTheLimitWithANotice) {
  std::vector<Rec> recs;
  // There are 120 owners, all matching "vlasnik", and they are appended in the same order as their
  // names sort.
  for (int i = 1; i <= 120; ++i) recs.push_back(Stan("001", i, "", "Vlasnik " + std::to_string(1000 + i)));
  Fill("Stanovi", recs);
  data::DBOPEN("uplb", "Stanovi");
  app::VLASNIKTRAZILISTBOX("uplb", "vlasnik", ' ');
  std::vector<std::string> lines = app::VLASNIKLISTBOX("uplb", false);
  ASSERT_EQ(lines.size(), 101u);
  // Sorted by name, the 100th owner is the one numbered 1000 + 100.
  EXPECT_EQ(Owners(lines)[99], "Vlasnik 1100");
  EXPECT_EQ(lines[100], app::kOwnerListNotice);

  ui::ListBox list;
  list.Items(lines);
  list.ItemIndex(100);
  app::OwnerPick p = app::CLBDROPVLONCLICK(&list, "uplb");
  // Picking the notice line gives all parts empty.
  EXPECT_EQ(p.skupstan + p.broj + p.slovo + p.pvid + p.vlasnik, "");
}

}  // namespace
}  // namespace tornel::forms::test
