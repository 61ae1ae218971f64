// The company window driven as a user drives it, over the real Firma table
// in a temporary working folder.
#include "forms/company/ffirma.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/form_helpers.h"
#include "storage/lock_wait.h"
#include "runtime/date.h"
#include "tests/forms/forms_test_util.h"

namespace tornel::forms::test {
namespace {

using ui::Key;

constexpr char kSaved[] = "MsgDlg/0: Podatak je snimljen.";

class FfirmaTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form = std::make_unique<TFFIRMA>();
  }
  void TearDown() override {
    form->Hide();
    form.reset();
    FormTest::TearDown();
  }

  // Stores one Firma record as an earlier run left it.
  void StoreFirma(double tip, bool vat) {
    st::TableOpenOptions o;
    o.shared = true;
    auto t = st::Table::Open("Data/Firma.dbf", o);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->Append());
    t->PutValue(t->FieldIndex("TIPPL"), Value::Numeric(tip, 1, 0));
    t->PutValue(t->FieldIndex("NAZIV"), Value::Character("Stara firma"));
    t->PutValue(t->FieldIndex("PIB"), Value::Character("123456789"));
    t->PutValue(t->FieldIndex("OBVEZPDV"), Value::Logical(vat));
    t->Close();
  }

  double StoredTip() {
    TableContents t = ReadTable("Data/Firma.dbf");
    return t.recs.empty() ? -1 : t.Get(0, "TIPPL").AsNumber();
  }

  // "PIB: pib vat" or "JMBG: jmbg" - what the type makes the window ask for.
  std::string Asks() {
    std::string out = form->lblPIB->Caption();
    if (form->ePIB->Visible()) out += " pib";
    if (form->lblCbObveznikPDV->Visible() && form->lblObveznikPDV->Visible()) out += " vat";
    if (form->eJMBG->Visible()) out += " jmbg";
    return out;
  }

  std::unique_ptr<TFFIRMA> form;
};

TEST_F(FfirmaTest, FirstUseCreatesTheRecordAndLaterSavesOverwriteIt) {
  form->Show();
  EXPECT_EQ(form->eTipPL->Text(), ATIPPL()[0]);
  EXPECT_EQ(Asks(), "PIB: pib vat");
  EXPECT_EQ(StoredTip(), -1);  // showing an empty table stores nothing

  ASSERT_TRUE(ui.Type(form->eNaziv, "Tornel d.o.o."));
  ASSERT_TRUE(ui.Type(form->eAdresa, "Glavna 1"));
  ASSERT_TRUE(ui.Type(form->ePttBroj, "11000"));
  ASSERT_TRUE(ui.Type(form->eMesto, "Beograd"));
  ASSERT_TRUE(ui.Type(form->ePIB, "100200300"));
  ASSERT_TRUE(ui.Click(form->lblObveznikPDV));
  EXPECT_EQ(form->lblCbObveznikPDV->Caption(), app::kBoxSet);
  ASSERT_TRUE(ui.Type(form->eTekuciR, "160-123-45"));
  ASSERT_TRUE(ui.Type(form->eEmail, "info@tornel.rs"));
  ASSERT_TRUE(ui.Key(form->eEmail, Key::kEnter));
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  EXPECT_TRUE(form->eNaziv->Focused());

  TableContents t = ReadTable("Data/Firma.dbf");
  ASSERT_EQ(t.recs.size(), 1u);
  EXPECT_EQ(t.Get(0, "TIPPL").AsNumber(), 1);
  EXPECT_EQ(Trim(t.Get(0, "NAZIV").AsString()), "Tornel d.o.o.");
  EXPECT_EQ(Trim(t.Get(0, "ADRESA").AsString()), "Glavna 1");
  EXPECT_EQ(t.Get(0, "PTTBROJ").AsString(), "11000");
  EXPECT_EQ(Trim(t.Get(0, "MESTO").AsString()), "Beograd");
  EXPECT_EQ(t.Get(0, "PIB").AsString(), "100200300");
  EXPECT_EQ(Trim(t.Get(0, "JMBG").AsString()), "");
  EXPECT_TRUE(t.Get(0, "OBVEZPDV").AsLogical());
  EXPECT_EQ(Trim(t.Get(0, "TEKUCIR").AsString()), "160-123-45");
  EXPECT_EQ(Trim(t.Get(0, "EMAIL").AsString()), "info@tornel.rs");
  EXPECT_EQ(t.Get(0, "DATIZM").AsDate(), runtime::Today());
  EXPECT_EQ(t.Get(0, "VREIZM").AsString().size(), 8u);

  // Shown again, the window holds what was saved; a second save overwrites.
  form->Hide();
  form->Show();
  EXPECT_EQ(Trim(form->eNaziv->Text()), "Tornel d.o.o.");
  EXPECT_EQ(form->lblCbObveznikPDV->Caption(), app::kBoxSet);
  ASSERT_TRUE(ui.Type(form->eMesto, "Novi Sad"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  t = ReadTable("Data/Firma.dbf");
  ASSERT_EQ(t.recs.size(), 1u);
  EXPECT_EQ(Trim(t.Get(0, "MESTO").AsString()), "Novi Sad");
}

// Two stations open the window on an empty table; the other one saves
// first. Ours then saves into that one record instead of doing nothing.
TEST_F(FfirmaTest, TheRecordAnotherStationAddedMeanwhileTakesTheSave) {
  form->Show();
  StoreFirma(2, false);
  ASSERT_TRUE(ui.Click(form->lblPromeniTipPL));
  EXPECT_EQ(StoredTip(), 2);
  ASSERT_TRUE(ui.Type(form->eNaziv, "Moja firma"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  TableContents t = ReadTable("Data/Firma.dbf");
  ASSERT_EQ(t.recs.size(), 1u);
  EXPECT_EQ(Trim(t.Get(0, "NAZIV").AsString()), "Moja firma");
  EXPECT_EQ(t.Get(0, "TIPPL").AsNumber(), 2);
}

// Both save their first record at the same moment: the other station's
// append goes first, while ours waits for the append lock. Ours must not
// stay in a second record that nobody reads: the save goes to the first.
TEST_F(FfirmaTest, FirstSavesOfTwoStationsAtOnceKeepOneRecord) {
  form->Show();
  st::TableOpenOptions o;
  o.shared = true;
  auto other = st::Table::Open("Data/Firma.dbf", o);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->LockAppend());
  storage::SetIdleCallback([&] {
    if (other->RecCount() != 0) return;
    other->UnlockAppend();
    ASSERT_TRUE(other->Append());
    other->PutValue(other->FieldIndex("NAZIV"), Value::Character("Druga"));
    other->Unlock();
    other->Flush();
  });
  ASSERT_TRUE(ui.Type(form->eNaziv, "Moja firma"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  storage::SetIdleCallback(nullptr);
  other->Close();
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  TableContents t = ReadTable("Data/Firma.dbf");
  ASSERT_GE(t.recs.size(), 1u);
  EXPECT_EQ(Trim(t.Get(0, "NAZIV").AsString()), "Moja firma");
  for (size_t i = 1; i < t.recs.size(); ++i) EXPECT_TRUE(t.recs[i].deleted) << "record " << i + 1;
}

// The other station has just appended the first record and still holds it
// while it writes its save: ours waits for the record instead of dropping
// its save without a word.
TEST_F(FfirmaTest, ASaveWaitsForTheRecordAnotherStationHoldsForAMoment) {
  form->Show();
  st::TableOpenOptions o;
  o.shared = true;
  auto other = st::Table::Open("Data/Firma.dbf", o);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Append());  // record 1, locked
  bool released = false;
  storage::SetIdleCallback([&] {
    if (released) return;
    released = true;
    other->PutValue(other->FieldIndex("NAZIV"), Value::Character("Druga"));
    other->Unlock();
    other->Flush();
  });
  ASSERT_TRUE(ui.Type(form->eNaziv, "Moja firma"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  storage::SetIdleCallback(nullptr);
  other->Close();
  EXPECT_TRUE(released);
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  TableContents t = ReadTable("Data/Firma.dbf");
  ASSERT_GE(t.recs.size(), 1u);
  EXPECT_EQ(Trim(t.Get(0, "NAZIV").AsString()), "Moja firma");
  for (size_t i = 1; i < t.recs.size(); ++i) EXPECT_TRUE(t.recs[i].deleted) << "record " << i + 1;
}

TEST_F(FfirmaTest, TheSwitchCyclesTheTypesAndStoresEachAtOnce) {
  StoreFirma(1, true);
  form->Show();
  struct Step {
    int tip;
    const char* asks;
  } steps[] = {{2, "PIB: pib vat"}, {3, "JMBG: jmbg"}, {1, "PIB: pib vat"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tip);
    ASSERT_TRUE(ui.Click(form->lblPromeniTipPL));
    EXPECT_EQ(form->eTipPL->Text(), ATIPPL()[s.tip - 1]);
    EXPECT_EQ(Asks(), s.asks);
    EXPECT_EQ(StoredTip(), s.tip);
  }
}

TEST_F(FfirmaTest, AManagerIsSavedWithJmbgAndNeverAsAVatPayer) {
  StoreFirma(2, true);
  form->Show();
  ASSERT_TRUE(ui.Click(form->lblPromeniTipPL));
  ASSERT_EQ(Asks(), "JMBG: jmbg");
  ASSERT_TRUE(ui.Type(form->eJMBG, "0101990710011"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  TableContents t = ReadTable("Data/Firma.dbf");
  EXPECT_EQ(t.Get(0, "TIPPL").AsNumber(), 3);
  EXPECT_EQ(Trim(t.Get(0, "PIB").AsString()), "");
  EXPECT_EQ(t.Get(0, "JMBG").AsString(), "0101990710011");
  EXPECT_FALSE(t.Get(0, "OBVEZPDV").AsLogical());
}

TEST_F(FfirmaTest, AStoredTypeOutsideTheListShowsAsTheFirst) {
  for (double tip : {0.0, 7.0}) {
    SCOPED_TRACE(tip);
    ASSERT_TRUE(st::Table::Create("Data/Firma.dbf", data::FindTable("Firma")->fields));
    StoreFirma(tip, false);
    form->Show();
    EXPECT_EQ(form->eTipPL->Text(), ATIPPL()[0]);
    EXPECT_EQ(Asks(), "PIB: pib vat");
    EXPECT_EQ(StoredTip(), 1);  // showing stores the type it shows
    form->Hide();
  }
}

TEST_F(FfirmaTest, RefusedRecordLockShowsTheTypeButStoresNothing) {
  StoreFirma(1, false);
  form->Show();
  std::string before = data::test::ReadBytes("Data/Firma.dbf");
  st::TableOpenOptions o;
  o.shared = true;
  auto other = st::Table::Open("Data/Firma.dbf", o);  // another station
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->LockRecord(1u));

  ASSERT_TRUE(ui.Click(form->lblPromeniTipPL));
  EXPECT_EQ(form->eTipPL->Text(), ATIPPL()[1]);
  ASSERT_TRUE(ui.Type(form->eNaziv, "Nova"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(data::test::ReadBytes("Data/Firma.dbf"), before);
  EXPECT_EQ(Trim(form->eNaziv->Text()), "Nova");
  EXPECT_TRUE(form->eNaziv->Focused());
  other->Close();
}

TEST_F(FfirmaTest, ImpossibleKeystrokesAreRefused) {
  form->Show();
  struct Case {
    const char* edit;
    const char* typed;
    const char* text;
  } cases[] = {
      {"ePttBroj", "11a000", "11000"},
      {"ePttBroj", "123456", "12345"},
      {"ePIB", "1234567890", "123456789"},
      {"eTipPL", "x", ATIPPL()[0].c_str()},  // read-only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edit) + " " + c.typed);
    auto* edit = form->FindAs<ui::Edit>(c.edit);
    ASSERT_TRUE(ui.Focus(form->eNaziv));  // entering the field again selects its text
    ui.Type(edit, c.typed);
    EXPECT_EQ(Trim(edit->Text()), c.text);
  }
}

}  // namespace
}  // namespace tornel::forms::test
