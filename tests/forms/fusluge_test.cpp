// The services window driven as a user drives it, over the real Usluge
// table and its index in a temporary working folder.
#include "forms/services/fusluge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/form_helpers.h"
#include "runtime/date.h"
#include "storage/lock_wait.h"
#include "tests/forms/forms_test_util.h"

namespace tornel::forms::test {
namespace {

using ui::Key;

// The notice recorded for a successful save: a kind-0 message box. The tests compare the whole
// Shown() list against it, so any extra dialog during a save fails them.
constexpr char kSaved[] = "MsgDlg/0: Podatak je snimljen.";

// Each test starts with a freshly shown window over the empty Usluge table of the working folder.
// The base fixture fails the test if the error handler received anything.
class FuslugeTest : public FormTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so the tables exist before Show opens them.
    FormTest::SetUp();
    form = std::make_unique<TFUSLUGE>();
    form->Show();
  }
  void TearDown() override {
    // Hide closes the window's usUsluge work area (checked in the colour test) before the base
    // TearDown closes every area and resets the settings.
    form->Hide();
    form.reset();
    FormTest::TearDown();
  }

  // Types a code and presses Enter, then fills in the service and saves it
  // with Enter in the price field.
  void Enter(const std::string& code, const std::string& name, const std::string& price, bool per_m2 = false) {
    // The code is typed while eSifra is focused. Enter must then move focus to the name, and the
    // assert stops the helper if the code was not accepted.
    ASSERT_TRUE(ui.Type(form->eSifra, code));
    ASSERT_TRUE(ui.Key(form->eSifra, Key::kEnter));
    ASSERT_TRUE(form->eNaziv->Focused());
    ASSERT_TRUE(ui.Type(form->eNaziv, name));
    ASSERT_TRUE(ui.Type(form->eCena, price));
    if (per_m2) {
      // The click toggles the box, so the helper gives "per square metre" only when the box starts
      // clear, as it does for a free code.
      ASSERT_TRUE(ui.Click(form->lblCbPoKvadratu));
    }
    // Enter in the price field saves, just as the save label does.
    ASSERT_TRUE(ui.Key(form->eCena, Key::kEnter));
  }

  std::vector<std::string> GridRows() {
    std::vector<std::string> out;
    // Grid rows 1 to 100 joined as code, trimmed name and the price as displayed; any row beyond
    // 100 is not seen.
    for (const auto& row : form->dgUsluge->RowsText(1, 100)) out.push_back(row[0] + "|" + Trim(row[1]) + "|" + row[2]);
    return out;
  }

  std::unique_ptr<TFUSLUGE> form;
};

TEST_F(FuslugeTest, EnterSaveReloadAndDeleteAService) {
  // Code "7" is stored zero-padded to three digits, and the price keeps its two decimals.
  Enter("7", "Odrzavanje lifta", "1234.5", /*per_m2=*/true);
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  EXPECT_TRUE(form->eSifra->Focused());

  TableContents t = ReadTable("Data/Usluge.dbf");
  ASSERT_EQ(t.recs.size(), 1u);
  EXPECT_EQ(t.Get(0, "SIFRA").AsString(), "007");
  EXPECT_EQ(Trim(t.Get(0, "NAZIV").AsString()), "Odrzavanje lifta");
  EXPECT_DOUBLE_EQ(t.Get(0, "CENA").AsNumber(), 1234.5);
  EXPECT_TRUE(t.Get(0, "POKVADRATU").AsLogical());
  // STOPAPDV is never typed here, yet the saved record holds 20.
  EXPECT_DOUBLE_EQ(t.Get(0, "STOPAPDV").AsNumber(), 20);
  EXPECT_EQ(t.Get(0, "DATKRE").AsDate(), runtime::Today());
  EXPECT_EQ(t.Get(0, "DATIZM").AsDate(), runtime::Today());
  // Both time stamps are eight characters with a colon at index 2, so a shape like hh:mm:ss is
  // expected.
  EXPECT_EQ(t.Get(0, "VREKRE").AsString().size(), 8u);
  EXPECT_EQ(t.Get(0, "VREIZM").AsString()[2], ':');
  // A record that was never deleted has an empty deletion date, which reads as 0.
  EXPECT_TRUE(t.Get(0, "DATDEL").AsDate() == 0);

  // A second service under the next free code, per apartment.
  ASSERT_TRUE(ui.Click(form->lblNovi));
  // The next free code is the last code in key order plus one: 7 + 1 = 8.
  EXPECT_EQ(form->eSifra->Caption().AsNumber(), 8);
  ASSERT_TRUE(ui.Key(form->eSifra, Key::kEnter));
  ASSERT_TRUE(ui.Type(form->eNaziv, "Ciscenje"));
  ASSERT_TRUE(ui.Type(form->eCena, "300"));
  // The per-square-metre box is not clicked, so this service is saved as per apartment.
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  EXPECT_EQ(InIndexOrder("Usluge", "Usluge", "Sifra"), (std::vector<std::string>{"007", "008"}));
  // Prices are shown with a thousands separator and two decimals, right-aligned to ten characters:
  // 1234.5 becomes "  1,234.50" and 300 becomes "    300.00".
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"007|Odrzavanje lifta|  1,234.50", "008|Ciscenje|    300.00"}));

  // Clicking the first row brings the first service back, box set.
  ASSERT_TRUE(ui.ClickRow(form->dgUsluge, 1));
  EXPECT_EQ(form->eSifra->Caption().AsNumber(), 7);
  EXPECT_EQ(Trim(form->eNaziv->Text()), "Odrzavanje lifta");
  EXPECT_EQ(form->eCena->Text(), "1,234.50");
  // POKVADRATU was saved as true, so the box comes back set.
  EXPECT_EQ(form->lblCbPoKvadratu->Caption(), app::kBoxSet);
  EXPECT_TRUE(form->eNaziv->Focused());

  // "Ne" leaves it; "Da" marks it deleted with the deletion stamp.
  ui.dialogs().clear();
  // The next question is answered No. The question itself is kind 2, a box with buttons.
  ui.dialogs().QueueMsg(false);
  ASSERT_TRUE(ui.Click(form->lblBrisi));
  EXPECT_EQ(Shown(), std::vector<std::string>{"MsgDlg/2: Sigurno bri\x9A" "ete odabrani podatak?"});
  EXPECT_FALSE(ReadTable("Data/Usluge.dbf").recs[0].deleted);
  // SetUp cleared this flag; a refused deletion leaves it clear.
  EXPECT_FALSE(app::G().ldelntxonexit);

  ui.dialogs().clear();
  ui.dialogs().QueueMsg(true);
  ASSERT_TRUE(ui.Click(form->lblBrisi));
  // After Yes, the kind-0 "deleted" notice follows the question.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"MsgDlg/2: Sigurno bri\x9A" "ete odabrani podatak?",
                                               "MsgDlg/0: Podak je obrisan."}));
  t = ReadTable("Data/Usluge.dbf");
  // The record is only marked deleted and stays in the file, stamped with a deletion date and an
  // eight-character time.
  EXPECT_TRUE(t.recs[0].deleted);
  EXPECT_EQ(t.Get(0, "DATDEL").AsDate(), runtime::Today());
  EXPECT_EQ(t.Get(0, "VREDEL").AsString().size(), 8u);
  EXPECT_FALSE(t.recs[1].deleted);
  // A completed deletion sets the global flag.
  EXPECT_TRUE(app::G().ldelntxonexit);
  // InIndexOrder turns SET DELETED off, so the deleted record still shows in the index, marked
  // "*".
  EXPECT_EQ(InIndexOrder("Usluge", "Usluge", "Sifra"), (std::vector<std::string>{"*007", "008"}));
  // The grid leaves the deleted service out, because SET DELETED is on (set in SetUp).
  EXPECT_EQ(GridRows(), std::vector<std::string>{"008|Ciscenje|    300.00"});
  EXPECT_TRUE(form->eSifra->Focused());

  // The deleted code is free again: Enter on it shows an empty service.
  ui.dialogs().clear();
  // The lookup skips deleted records, so code 7 loads as a new, empty service with the box clear.
  ASSERT_TRUE(ui.Type(form->eSifra, "7"));
  ASSERT_TRUE(ui.Key(form->eSifra, Key::kEnter));
  EXPECT_EQ(Trim(form->eNaziv->Text()), "");
  EXPECT_EQ(form->eCena->Caption().AsNumber(), 0);
  EXPECT_EQ(form->lblCbPoKvadratu->Caption(), app::kBoxClear);
}

TEST_F(FuslugeTest, FirstServiceOfAnEmptyTableGetsCodeOne) {
  // No code is typed. Saving takes the next free code, which is 1 in an empty table, and writes it
  // back into eSifra.
  ASSERT_TRUE(ui.Type(form->eNaziv, "Prva"));
  ASSERT_TRUE(ui.Type(form->eCena, "10"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  EXPECT_EQ(form->eSifra->Caption().AsNumber(), 1);
  TableContents t = ReadTable("Data/Usluge.dbf");
  ASSERT_EQ(t.recs.size(), 1u);
  EXPECT_EQ(t.Get(0, "SIFRA").AsString(), "001");
  EXPECT_FALSE(t.Get(0, "POKVADRATU").AsLogical());
}

TEST_F(FuslugeTest, SaveRefusesAMissingNameOrPrice) {
  struct Case {
    const char* name;
    const char* price;
    const char* notice;
    const char* focus;
  } cases[] = {
      {"", "10", "MsgDlg/0: Naziv je obavezan podatak.", "eNaziv"},
      {"   ", "10", "MsgDlg/0: Naziv je obavezan podatak.", "eNaziv"},
      {"Usluga", "0", "MsgDlg/0: Cena je obavezan podatak.", "eCena"},
      {"Usluga", "0.001", "MsgDlg/0: Cena je obavezan podatak.", "eCena"},
  };
  for (const Case& c : cases) {
    // Every case types code 5 and then saves. A refusal shows exactly one kind-0 notice, focuses
    // the field at fault and appends nothing.
    SCOPED_TRACE(std::string(c.name) + "/" + c.price);
    ui.dialogs().clear();
    ASSERT_TRUE(ui.Type(form->eSifra, "5"));
    ASSERT_TRUE(ui.Key(form->eSifra, Key::kEnter));
    // The empty name is not typed at all. "   " is typed and still refused, so blanks count as no
    // name.
    if (*c.name) {
      ASSERT_TRUE(ui.Type(form->eNaziv, c.name));
    }
    // "0.001" ends as 0, because the third decimal is refused (compare "12.345" → "12.34" in the
    // next test), and a zero price is refused.
    ASSERT_TRUE(ui.Type(form->eCena, c.price));
    ASSERT_TRUE(ui.Click(form->lblSnimi));
    EXPECT_EQ(Shown(), std::vector<std::string>{c.notice});
    EXPECT_TRUE(form->FindAs<ui::Edit>(c.focus)->Focused());
    // Each refused save leaves the table without any record.
    EXPECT_EQ(ReadTable("Data/Usluge.dbf").recs.size(), 0u);
  }
}

TEST_F(FuslugeTest, ImpossibleKeystrokesAreRefused) {
  struct Case {
    const char* edit;
    const char* typed;
    const char* text;
  } cases[] = {
      {"eNaziv", "123456789012345678901234567890123456789012345678901",  // a 51st character
       "12345678901234567890123456789012345678901234567890"},
      {"eSifra", "12a", "12"},         // a letter in a code
      {"eSifra", "1234", "123"},        // a fourth digit
      {"eCena", "1234567", "123,456.00"},  // a seventh digit before the point
      {"eCena", "12.345", "12.34"},   // a third decimal
      {"eCena", "-5", "5.00"},      // the price is not signed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edit) + " " + c.typed);
    // Each case types into one box and then moves focus to the name. What stays in the box shows
    // which keystrokes were taken, in the price box's display format.
    auto* edit = form->FindAs<ui::Edit>(c.edit);
    ASSERT_TRUE(ui.Type(edit, c.typed));
    // For price cases, leaving the box formats its value: "1234567" keeps six digits before the
    // point, giving 123456, shown as "123,456.00".
    ASSERT_TRUE(ui.Focus(form->eNaziv));
    EXPECT_EQ(edit->Text(), c.text);
  }
}

TEST_F(FuslugeTest, RefusedRecordLockWritesNothingAndConfirmsNothing) {
  Enter("3", "Stara", "50");
  ui.dialogs().clear();
  // A byte snapshot of the whole file shows that nothing at all is written while the lock is held.
  std::string before = data::test::ReadBytes("Data/Usluge.dbf");

  st::TableOpenOptions o;
  o.shared = true;
  // A second handle opened shared, outside the work areas, stands for another station working on
  // the same file.
  auto other = st::Table::Open("Data/Usluge.dbf", o);  // another station
  ASSERT_TRUE(other);
  // Record numbers start at 1, so this locks service 003, the only record.
  ASSERT_TRUE(other->LockRecord(1u));

  ASSERT_TRUE(ui.Type(form->eSifra, "3"));
  ASSERT_TRUE(ui.Key(form->eSifra, Key::kEnter));
  ASSERT_TRUE(ui.Type(form->eNaziv, "Nova"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  // The refused save shows nothing: no "saved" notice and no error dialog.
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(data::test::ReadBytes("Data/Usluge.dbf"), before);
  EXPECT_EQ(Trim(form->eNaziv->Text()), "Nova");  // the form keeps the typed values
  // Focus goes back to the code after the refused save.
  EXPECT_TRUE(form->eSifra->Focused());

  // Deleting is refused the same way.
  ui.dialogs().QueueMsg(true);
  ASSERT_TRUE(ui.Click(form->lblBrisi));
  EXPECT_EQ(Shown(), std::vector<std::string>{"MsgDlg/2: Sigurno bri\x9A" "ete odabrani podatak?"});
  EXPECT_EQ(data::test::ReadBytes("Data/Usluge.dbf"), before);

  // Once the other station lets go, the same save goes through.
  other->Unlock(1u);
  ui.dialogs().clear();
  ASSERT_TRUE(ui.Type(form->eNaziv, "Nova"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  // With the lock released, the same window saves normally and confirms.
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  EXPECT_EQ(Trim(ReadTable("Data/Usluge.dbf").Get(0, "NAZIV").AsString()), "Nova");
  other->Close();
}

TEST_F(FuslugeTest, DeleteWithoutACodeOrOfACodeGoneMeanwhile) {
  // With eSifra still empty, a kind-1 notice comes up and no question is asked.
  ASSERT_TRUE(ui.Click(form->lblBrisi));
  EXPECT_EQ(Shown(), std::vector<std::string>{"MsgDlg/1: Niste uneli \x9A" "ifru koju \x9E" "elite da obri\x9A" "ete."});

  Enter("1", "Jedan", "1");
  Enter("2", "Dva", "2");
  st::TableOpenOptions o;
  o.shared = true;
  auto other = st::Table::Open("Data/Usluge.dbf", o);  // another station deletes 001
  ASSERT_TRUE(other);
  // The other handle moves to record 1 and locks it before deleting, then unlocks and closes, so
  // the window sees 001 as deleted.
  other->GoTo(1);
  ASSERT_TRUE(other->LockRecord(1u));
  other->Delete();
  other->Unlock(1u);
  other->Close();

  // With SET DELETED on, the grid holds only 002, as row 1.
  ASSERT_TRUE(ui.ClickRow(form->dgUsluge, 1));  // 002, the one row left
  // The row is kept to prove that a failed deletion leaves the grid where it was.
  int row = form->dgUsluge->Row();
  ui.dialogs().clear();
  ASSERT_TRUE(ui.Type(form->eSifra, "1"));
  // Code 1 is typed without Enter. Delete looks it up, finds only the deleted record, and reports
  // not-found without asking.
  ASSERT_TRUE(ui.Click(form->lblBrisi));
  EXPECT_EQ(Shown(), std::vector<std::string>{"MsgDlg/1: Podatak koji \x9E" "elite da obri\x9A" "ete nije prona\xF0" "en."});
  EXPECT_EQ(form->dgUsluge->Row(), row);
  // The window's work area is still on the record shown in the grid.
  EXPECT_EQ(Trim(st::FIELDGET(st::FIELDPOS("Naziv")).AsString()), "Dva");
}

TEST_F(FuslugeTest, EditBoxesLightUpUnderlinedAndResetWhenTheWindowHides) {
  ASSERT_TRUE(ui.Focus(form->eNaziv));
  // The focused edit gets the highlight colour and black text. Once it loses focus it returns to
  // the form colour with white text.
  EXPECT_EQ(form->eNaziv->GetColor(), app::kHighlightColor);
  EXPECT_EQ(form->eNaziv->FontColor(), ui::kBlack);
  ASSERT_TRUE(ui.Focus(form->eCena));
  EXPECT_EQ(form->eNaziv->GetColor(), app::kFormColor);
  EXPECT_EQ(form->eNaziv->FontColor(), ui::kWhite);
  EXPECT_EQ(form->eCena->GetColor(), app::kHighlightColor);

  // Paint returns the drawing steps of the edit. Its last three draw the underline: move to
  // (0,30), a pen of colour B2C2D3 and width 2, then a line to (343,30).
  std::vector<std::string> ops = ui.Paint(form->eNaziv);
  std::vector<std::string> want = {"move 0 30", "pen B2C2D3 2", "line 343 30"};
  ASSERT_GE(ops.size(), want.size());
  // Only the tail is compared, so the painting that comes before it is left free.
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()), want);

  form->Hide();
  // Hide resets the colours of the box that had focus.
  EXPECT_EQ(form->eCena->GetColor(), app::kFormColor);
  EXPECT_EQ(form->eCena->FontColor(), ui::kWhite);
  EXPECT_EQ(st::WS().FindAlias("usUsluge"), nullptr);
}

TEST_F(FuslugeTest, ShowingStandsOnTheCodeShownOrOnTheLastRow) {
  // Codes are entered out of order, but the grid shows them in key order: 004, 006, 009 as rows 1
  // to 3.
  Enter("4", "Cetiri", "4");
  Enter("9", "Devet", "9");
  Enter("6", "Sest", "6");
  struct Case {
    const char* code;
    int row;
  } cases[] = {{"4", 1}, {"6", 2}, {"5", 3}, {"0", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    form->Hide();
    // The code is set while the window is hidden, so the next Show reads it.
    form->eSifra->Caption(std::stoi(c.code));
    form->Show();
    EXPECT_EQ(form->dgUsluge->Row(), c.row);
    EXPECT_TRUE(form->eNaziv->Focused());
  }
}

TEST_F(FuslugeTest, PlacedRightOfTheNavigationColumn) {
  struct Case {
    int image_top, full_height;
    int left, top, width, height, grid_width;
  } cases[] = {
      {400, 700, 268, 78, 1108, 290, 668},  // fits above the picture
      {200, 700, 268, 78, 1108, 642, 668},  // taller than the picture's top
      {200, 300, 268, 78, 1108, 290, 668},  // the screen is smaller still
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image_top);
    // Each case places a fresh window that was never shown.
    TFUSLUGE f;
    f.Place(10, 20, 1366, c.image_top, c.full_height);
    EXPECT_EQ(f.Left(), c.left);
    EXPECT_EQ(f.Top(), c.top);
    EXPECT_EQ(f.Width(), c.width);
    EXPECT_EQ(f.Height(), c.height);
    EXPECT_EQ(f.dgUsluge->Width(), c.grid_width);
    // The grid's second column takes the grid width less 241. For 668 that is 427, between the
    // fixed widths 100 and 120, and the last column is 0.
    EXPECT_EQ(f.dgUsluge->Sizes(), (std::vector<int>{100, c.grid_width - 241, 120, 0}));
  }
}

TEST_F(FuslugeTest, LabelButtonsLightUpUnderTheMouse) {
  ui.Hover(form->lblSnimi);
  // Only the label under the mouse has the hover colour; the label left behind goes back to the
  // form colour.
  EXPECT_EQ(form->lblSnimi->GetColor(), app::kHoverColor);
  ui.Hover(form->lblNovi);
  EXPECT_EQ(form->lblSnimi->GetColor(), app::kFormColor);
  EXPECT_EQ(form->lblNovi->GetColor(), app::kHoverColor);
  EXPECT_EQ(form->lblNovi->Hint(), "Nova \x9A" "ifra");
  // The filter label is kept hidden on this window.
  EXPECT_FALSE(form->lblFilter->Visible());
}

TEST_F(FuslugeTest, AfterCode999ANewServiceIsRefused) {
  Enter("999", "Poslednja", "2");
  ui.dialogs().clear();
  // Shown was cleared just before, and the end holds a single notice, so the "+" click itself
  // shows nothing.
  ASSERT_TRUE(ui.Click(form->lblNovi));  // 1000 does not fit the picture
  ASSERT_TRUE(ui.Key(form->eSifra, Key::kEnter));
  ASSERT_TRUE(ui.Type(form->eNaziv, "Nova"));
  ASSERT_TRUE(ui.Type(form->eCena, "3"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  // The refusal comes at save, as a kind-1 notice, and nothing is appended.
  EXPECT_EQ(Shown(), std::vector<std::string>{"MsgDlg/1: Nema slobodne \x9A" "ifre."});
  TableContents t = ReadTable("Data/Usluge.dbf");
  ASSERT_EQ(t.recs.size(), 1u);
  EXPECT_EQ(Trim(t.Get(0, "NAZIV").AsString()), "Poslednja");
}

TEST_F(FuslugeTest, ACodeFoundFreeButTakenMeanwhileSavesUnderTheNextOne) {
  // Another station (a work area of its own, with the index) saves a
  // service under the code this window has just found free.
  auto other_saves = [](const std::string& sifra, const std::string& name) {
    // The current area number is kept and selected again at the end, so the window's own area
    // stays current after the other station writes.
    int area = st::WS().current_number();
    data::DBOPEN("x", "Usluge");
    ASSERT_TRUE(st::DBAPPEND());
    st::FIELDPUT(st::FIELDPOS("Sifra"), Value::Character(sifra));
    st::FIELDPUT(st::FIELDPOS("Naziv"), Value::Character(name));
    st::FIELDPUT(st::FIELDPOS("Cena"), Value::Numeric(1, 15, 3));
    // Unlock and commit make the new record visible to the window's work area and index.
    st::DBUNLOCK();
    st::DBCOMMIT();
    st::DBSELECTAREA(area);
  };
  auto names = [] {
    std::vector<std::string> out;
    TableContents t = ReadTable("Data/Usluge.dbf");
    for (size_t i = 0; i < t.recs.size(); ++i)
      out.push_back(t.Get(i, "SIFRA").AsString() + " " + Trim(t.Get(i, "NAZIV").AsString()));
    return out;
  };
  // By the "+" label.
  ASSERT_TRUE(ui.Click(form->lblNovi));
  // Code 1 was found free by "+", but the other station takes 001 before the save.
  other_saves("001", "Tudja");
  ASSERT_TRUE(ui.Click(form->eNaziv));
  ASSERT_TRUE(ui.Type(form->eNaziv, "Moja"));
  ASSERT_TRUE(ui.Type(form->eCena, "10"));
  ASSERT_TRUE(ui.Key(form->eCena, Key::kEnter));
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  // The save moved on to the next free code: 001 is taken, so 2.
  EXPECT_EQ(form->eSifra->Caption().AsNumber(), 2);
  // By a code typed that no service had.
  Enter("5", "Moja peta", "20");
  ui.dialogs().clear();
  ASSERT_TRUE(ui.Type(form->eSifra, "7"));
  ASSERT_TRUE(ui.Key(form->eSifra, Key::kEnter));
  // 007 is taken after Enter found it free, so the save lands on 008.
  other_saves("007", "Tudja sedma");
  ASSERT_TRUE(ui.Type(form->eNaziv, "Moja sedma"));
  ASSERT_TRUE(ui.Type(form->eCena, "30"));
  ASSERT_TRUE(ui.Key(form->eCena, Key::kEnter));
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  EXPECT_EQ(form->eSifra->Caption().AsNumber(), 8);
  // The service saved is this window's now: saving again changes it in
  // place, and a service loaded by its code is changed as before.
  ASSERT_TRUE(ui.Type(form->eNaziv, "Moja osma"));
  ASSERT_TRUE(ui.Click(form->lblSnimi));
  // Enter on 1 loads the other station's 001, and the save overwrites its name.
  Enter("1", "Promenjena", "11");
  EXPECT_EQ(names(), (std::vector<std::string>{"001 Promenjena", "002 Moja", "005 Moja peta", "007 Tudja sedma",
                                                "008 Moja osma"}));
  st::DBSELECTAREA("xUsluge");
  st::DBCLOSEAREA();
}

TEST_F(FuslugeTest, TwoStationsAppendingTheSameCodeAtOnceKeepOneService) {
  // The other station appends its service under code 7 while this one,
  // having found 7 free, waits for the append lock: the earlier record
  // keeps the code, ours is deleted again and the service takes code 8.
  data::DBOPEN("x", "Usluge");
  // The other station's table, reached directly through its work area to hold the append lock.
  st::Table& other = st::WS().current()->table();
  // While this append lock is held, the window's own append must wait.
  ASSERT_TRUE(other.LockAppend());
  st::DBSELECTAREA("usUsluge");
  // The callback runs while the window waits. Its first run, with the table still empty, releases
  // the lock and appends 007 in the other area; every later run returns at once.
  st::SetIdleCallback([&] {
    if (other.RecCount() != 0) return;
    other.UnlockAppend();
    int area = st::WS().current_number();
    st::DBSELECTAREA("xUsluge");
    ASSERT_TRUE(st::DBAPPEND());
    st::FIELDPUT(st::FIELDPOS("Sifra"), Value::Character("007"));
    st::FIELDPUT(st::FIELDPOS("Naziv"), Value::Character("Tudja"));
    st::DBUNLOCK();
    st::DBCOMMIT();
    st::DBSELECTAREA(area);
  });
  Enter("7", "Moja", "10");
  // The callback is removed so that no later wait runs it again.
  st::SetIdleCallback(nullptr);
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  EXPECT_EQ(form->eSifra->Caption().AsNumber(), 8);
  TableContents t = ReadTable("Data/Usluge.dbf");
  // Three records: the other station's 007, this window's 007 marked deleted again, and this
  // window's 008.
  ASSERT_EQ(t.recs.size(), 3u);
  EXPECT_EQ(Trim(t.Get(0, "NAZIV").AsString()), "Tudja");
  EXPECT_TRUE(t.recs[1].deleted);
  EXPECT_EQ(t.Get(1, "SIFRA").AsString(), "007");
  EXPECT_EQ(t.Get(2, "SIFRA").AsString() + " " + Trim(t.Get(2, "NAZIV").AsString()), "008 Moja");
  // The Usluge index, read with SET DELETED off, holds all three records, the deleted one
  // included.
  EXPECT_EQ(InIndexOrder("Usluge", "Usluge", "Naziv").size(), 3u);
  st::DBSELECTAREA("xUsluge");
  st::DBCLOSEAREA();
}

TEST_F(FuslugeTest, ACodeWrittenLaterIntoARecordAppendedJustBeforeOursKeepsIt) {
  // The other station appended its record just before this one and writes
  // its code 7 only after this station has saved under 7: its record is
  // waited for, keeps the code, and ours takes code 8 (else both kept 7).
  data::DBOPEN("x", "Usluge");
  // Record 1 is appended blank and left locked in the xUsluge area.
  ASSERT_TRUE(st::DBAPPEND());  // record 1, blank and locked
  st::DBSELECTAREA("usUsluge");
  bool written = false;
  // The callback writes 007 only once. Its unlock lets the window go on, and the window then has
  // to take 008.
  st::SetIdleCallback([&] {
    if (written) return;
    written = true;
    int area = st::WS().current_number();
    st::DBSELECTAREA("xUsluge");
    st::FIELDPUT(st::FIELDPOS("Sifra"), Value::Character("007"));
    st::FIELDPUT(st::FIELDPOS("Naziv"), Value::Character("Tudja"));
    st::DBUNLOCK();
    st::DBCOMMIT();
    st::DBSELECTAREA(area);
  });
  Enter("7", "Moja", "10");
  st::SetIdleCallback(nullptr);
  // The callback having run shows that the window waited for the other record.
  EXPECT_TRUE(written);
  EXPECT_EQ(Shown(), std::vector<std::string>{kSaved});
  EXPECT_EQ(form->eSifra->Caption().AsNumber(), 8);
  TableContents t = ReadTable("Data/Usluge.dbf");
  // The outcome matches the previous test: the other station's record keeps 007, and this window's
  // 007 is deleted, with 008 appended.
  ASSERT_EQ(t.recs.size(), 3u);
  EXPECT_EQ(t.Get(0, "SIFRA").AsString() + " " + Trim(t.Get(0, "NAZIV").AsString()), "007 Tudja");
  EXPECT_TRUE(t.recs[1].deleted);
  EXPECT_EQ(t.Get(2, "SIFRA").AsString() + " " + Trim(t.Get(2, "NAZIV").AsString()), "008 Moja");
  st::DBSELECTAREA("xUsluge");
  st::DBCLOSEAREA();
}

}  // namespace
}  // namespace tornel::forms::test
