/*
 * These tests drive a form and its controls through the headless binding. They cover show and hide
 * events, typing and pasting filtered by edit pictures, focus colours, tab order, key preview,
 * hover, modal windows, scripted messages and painting. TestForm builds the controls, and its
 * OnEnter and OnExit colours make focus changes visible to the checks. The fixture declares the
 * binding before the form, so the binding exists while the form is built and outlives it.
 */
#include "ui/form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/date.h"
#include "ui/controls.h"
#include "ui/headless/headless.h"

namespace tornel::ui {
namespace {

using runtime::Value;

// kBack marks an edit without focus and a label at rest, kLight an edit with focus, kHover a label
// under the mouse.
const Color kBack = Rgb(70, 130, 180);
const Color kLight = Rgb(178, 194, 211);
const Color kHover = Rgb(109, 150, 178);

// A record window in miniature: a code, a name, a price, a date, a save
// label, a box label, a hidden and a disabled label, a list and a check box.
struct TestForm : Form {
  // Each edit's starting caption fixes its value type. eSifra is numeric 0, shown as "0" through
  // picture 999, and eDatum is an empty date.
  TestForm() : Form("FTEST") {
    eSifra = Add<Edit>("eSifra");
    eSifra->Picture("999");
    eSifra->Caption(0);
    eNaziv = Add<Edit>("eNaziv");
    eNaziv->Caption(std::string(10, ' '));
    eCena = Add<Edit>("eCena");
    eCena->Picture("999,999.99");
    eCena->Caption(0.0);
    eDatum = Add<Edit>("eDatum");
    eDatum->Caption(Value::Date(runtime::kEmptyDate));
    lblSnimi = Add<Label>("lblSnimi");
    lblSnimi->Caption("Snimi");
    lblSnimi->Border(BorderStyle::kSingle);  // the type names stay usable inside a window
    lblSnimi->SetAlignment(Alignment::kCenter);
    lblSnimi->SetColor(Color{kBack});
    lblBox = Add<Label>("lblCbBox");
    lblBox->Caption("o");
    lblHidden = Add<Label>("lblFilter");
    lblHidden->Visible(false);
    lblOff = Add<Label>("lblOff");
    lblOff->Enabled(false);
    lbList = Add<ListBox>("clbDrop");
    cbBox = Add<CheckBox>("cbBox");
    for (Edit* e : {eSifra, eNaziv, eCena, eDatum}) {
      e->OnEnter = [e] { e->SetColor(kLight); };
      e->OnExit = [e] { e->SetColor(kBack); };
    }
    OnShow = [this] { log.push_back("OnShow"); };
    OnHide = [this] { log.push_back("OnHide"); };
  }
  Edit *eSifra, *eNaziv, *eCena, *eDatum;
  Label *lblSnimi, *lblBox, *lblHidden, *lblOff;
  ListBox* lbList;
  CheckBox* cbBox;
  std::vector<std::string> log;
};

class FormTest : public ::testing::Test {
 protected:
  HeadlessBinding ui;
  TestForm f;
};

TEST_F(FormTest, ShowAndHideRunTheirEventsOnce) {
  // A second Show or Hide on a form already in that state runs no event and records nothing in the
  // binding.
  f.Show();
  f.Show();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(ui.ActiveForm(), &f);
  f.Hide();
  f.Hide();
  EXPECT_EQ(f.log, (std::vector<std::string>{"OnShow", "OnHide"}));
  EXPECT_EQ(ui.ActiveForm(), nullptr);
  EXPECT_EQ(ui.events(), (std::vector<std::string>{"show FTEST", "hide FTEST"}));
}

TEST_F(FormTest, NothingReachesAHiddenForm) {
  int clicks = 0;
  f.lblSnimi->OnClick = [&] { ++clicks; };
  // On a hidden form the click and the typing are both refused, and the edit keeps its text "0".
  EXPECT_FALSE(ui.Click(f.lblSnimi));
  EXPECT_FALSE(ui.Type(f.eSifra, "1"));
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(f.eSifra->Text(), "0");
}

TEST_F(FormTest, TypingGoesThroughThePicture) {
  f.Show();
  // Typing focuses the edit first. Picture 999 keeps "001" as text, while the caption becomes the
  // number 1.
  EXPECT_TRUE(ui.Type(f.eSifra, "001"));
  EXPECT_TRUE(f.eSifra->Focused());
  EXPECT_EQ(f.eSifra->Text(), "001");
  EXPECT_EQ(f.eSifra->Caption(), Value::Numeric(1));
  EXPECT_EQ(f.eSifra->GetColor(), kLight) << "OnEnter ran";
  ui.Type(f.eSifra, "9");
  EXPECT_EQ(f.eSifra->Text(), "001") << "a fourth digit is refused";
}

TEST_F(FormTest, EditsSelectTheirTextWhenTheFocusArrives) {
  f.Show();
  f.eCena->Caption(Value::Numeric(1234.5, 10, 2));
  // Focus selects the old text, so typing replaces 1234.5. The comma is taken as a decimal point,
  // and on leaving the value is written with two decimals.
  ui.Type(f.eCena, "75,5");
  EXPECT_EQ(f.eCena->Text(), "75.5");
  ui.Key(f.eCena, Key::kTab);
  EXPECT_EQ(f.eCena->Text(), "75.50") << "the number is written again on leaving";
  EXPECT_EQ(f.eCena->GetColor(), kBack) << "OnExit ran";
}

TEST_F(FormTest, EnterReachesKeyDownAndKeyPress) {
  f.Show();
  std::vector<int> seen;
  f.eSifra->OnKeyDown = [&](Key& k, unsigned) { seen.push_back(Code(k)); };
  f.eSifra->OnKeyPress = [&](char& c) { seen.push_back(-c); };
  ui.Type(f.eSifra, "7");
  ui.Key(f.eSifra, Key::kEnter);
  // Each character reaches OnKeyDown as its code and then OnKeyPress, negated here. Enter arrives
  // as 13 in both and adds nothing to the text.
  EXPECT_EQ(seen, (std::vector<int>{'7', -'7', 13, -13}));
  EXPECT_EQ(f.eSifra->Text(), "7");
}

// The pickers read the text and the typed character before the edit does.
TEST_F(FormTest, KeyPressSeesTheCharacterFirstAndMayStopIt) {
  // The handler sees the text before the character is added. Setting c to 0 drops the character,
  // so "x" never arrives.
  f.Show();
  std::vector<std::string> searched;
  f.eNaziv->Caption("");
  f.eNaziv->OnKeyPress = [&](char& c) {
    searched.push_back(f.eNaziv->Text() + c);
    if (c == 'x') c = 0;
  };
  ui.Type(f.eNaziv, "abx");
  EXPECT_EQ(searched, (std::vector<std::string>{"a", "ab", "abx"}));
  EXPECT_EQ(f.eNaziv->Text(), "ab");
}

// With KeyPreview the form's OnKeyDown runs before the control's. Turning Ctrl+F into kNone keeps
// it from the edit, which is why "edit" appears only once.
TEST_F(FormTest, KeyPreviewLetsTheFormStopAKey) {
  f.Show();
  f.KeyPreview(true);
  std::vector<std::string> order;
  f.OnKeyDown = [&](Key& k, unsigned shift) {
    order.push_back("form");
    if (k == Key('F') && (shift & kCtrlKey)) k = Key::kNone;
  };
  f.eSifra->OnKeyDown = [&](Key&, unsigned) { order.push_back("edit"); };
  ui.Key(f.eSifra, Key::kDown);
  ui.Key(f.eSifra, Key('F'), kCtrlKey);
  EXPECT_EQ(order, (std::vector<std::string>{"form", "edit", "form"}));
}

TEST_F(FormTest, LabelsAreClickedOnlyWhenShowingAndEnabled) {
  f.Show();
  std::vector<std::string> clicked;
  for (Label* l : {f.lblSnimi, f.lblHidden, f.lblOff}) l->OnClick = [&clicked, l] { clicked.push_back(l->Name()); };
  // Toggles the caption between its two values on each click.
  f.lblBox->OnClick = [&] { f.lblBox->Caption(f.lblBox->Caption() == "o" ? "\xfe" : "o"); };
  ui.Type(f.eNaziv, "a");
  EXPECT_TRUE(ui.Click(f.lblSnimi));
  EXPECT_FALSE(ui.Click(f.lblHidden));
  EXPECT_FALSE(ui.Click(f.lblOff));
  EXPECT_EQ(clicked, std::vector<std::string>{"lblSnimi"});
  // Clicking the label leaves the focus on the edit typed into before.
  EXPECT_TRUE(f.eNaziv->Focused()) << "a label takes no focus";
  ui.Click(f.lblBox);
  EXPECT_EQ(f.lblBox->Caption(), "\xfe");
  ui.Click(f.lblBox);
  EXPECT_EQ(f.lblBox->Caption(), "o");
}

TEST_F(FormTest, HoverLeavesTheOldControlBeforeEnteringTheNew) {
  f.Show();
  std::vector<std::string> seen;
  for (Label* l : {f.lblSnimi, f.lblBox}) {
    l->OnMouseEnter = [&seen, l] {
      l->SetColor(kHover);
      seen.push_back("enter " + l->Name());
    };
    l->OnMouseLeave = [&seen, l] {
      l->SetColor(kBack);
      seen.push_back("leave " + l->Name());
    };
  }
  ui.Hover(f.lblSnimi);
  EXPECT_EQ(f.lblSnimi->GetColor(), kHover);
  ui.Hover(f.lblBox);
  // Hover(nullptr) leaves the last hovered label, which restores its colour.
  ui.Hover(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"enter lblSnimi", "leave lblSnimi", "enter lblCbBox",
                                            "leave lblCbBox"}));
  EXPECT_EQ(f.lblSnimi->GetColor(), kBack);
}

// The list has no tab stop, eCena is hidden, eDatum is disabled and labels are not visited. From
// eSifra, Tab therefore cycles eNaziv, cbBox, eSifra, and Shift+Tab steps back.
TEST_F(FormTest, TabFollowsTheTabOrderAndPassesHiddenAndDisabledControls) {
  f.Show();
  f.lbList->TabStop(false);
  f.eCena->Visible(false);
  f.eDatum->Enabled(false);
  ui.Focus(f.eSifra);
  std::vector<std::string> visited;
  for (int i = 0; i < 4; ++i) {
    ui.Key(f.ActiveControl(), Key::kTab);
    visited.push_back(f.ActiveControl()->Name());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"eNaziv", "cbBox", "eSifra", "eNaziv"}));
  ui.Key(f.ActiveControl(), Key::kTab, kShiftKey);
  EXPECT_EQ(f.ActiveControl(), f.eSifra);
}

TEST_F(FormTest, TabOrderCanBeChanged) {
  f.Show();
  // A high tab order moves eSifra from first to last in the sequence.
  f.eSifra->TabOrder(10);
  std::vector<Control*> seq = f.TabSequence();
  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(seq.front(), f.eNaziv);
  EXPECT_EQ(seq.back(), f.eSifra);
}

TEST_F(FormTest, AnImpossibleDateKeepsTheFocusWithItsTextSelected) {
  f.Show();
  // The eight digits fill the date picture as 31.02.2018, which is not a real date. Leaving is
  // refused: OnExit does not run and the whole 10-character text is selected.
  ui.Type(f.eDatum, "31022018");
  int exits = 0;
  f.eDatum->OnExit = [&] { ++exits; };
  EXPECT_FALSE(ui.Type(f.eNaziv, "x"));
  EXPECT_TRUE(f.eDatum->Focused());
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(f.eDatum->Text(), "31.02.2018") << "the x went to the date and was refused";
  EXPECT_EQ(f.eDatum->SelStart(), 0);
  EXPECT_EQ(f.eDatum->SelLength(), 10);
  ui.Type(f.eDatum, "28022018");
  // Once the date is valid, focus can move, OnExit runs once and the caption becomes that date.
  EXPECT_TRUE(ui.Focus(f.eNaziv));
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(f.eDatum->Caption(), Value::Date(runtime::DateFromYmd(2018, 2, 28)));
}

TEST_F(FormTest, PastedTextGoesThroughThePicture) {
  f.Show();
  f.eNaziv->Caption("ab12c3 4");
  ui.Focus(f.eNaziv);  // the whole text selected
  // Focus selected the whole text, so Ctrl+C copies all of it. Pasting into eSifra keeps only 1, 2
  // and 3, since picture 999 refuses letters, the blank and the later 4.
  ui.Key(f.eNaziv, KeyOf('C'), kCtrlKey);
  ui.Focus(f.eSifra);
  ui.Key(f.eSifra, Key::kInsert, kShiftKey);
  EXPECT_EQ(f.eSifra->Text(), "123") << "letters, the blank and a fourth digit refused";
  EXPECT_EQ(f.eSifra->Caption(), Value::Numeric(123));
  // Cutting empties the selection; a read-only edit only copies.
  f.eSifra->SelectAll();
  ui.Key(f.eSifra, KeyOf('X'), kCtrlKey);
  EXPECT_EQ(f.eSifra->Caption(), Value::Numeric(0));
  EXPECT_EQ(ui.ClipboardText(), "123");
  f.eNaziv->ReadOnly(true);
  ui.Focus(f.eNaziv);
  // On a read-only edit Ctrl+X only copies and Ctrl+V changes nothing.
  ui.Key(f.eNaziv, KeyOf('X'), kCtrlKey);
  ui.Key(f.eNaziv, KeyOf('V'), kCtrlKey);
  EXPECT_EQ(f.eNaziv->Text(), "ab12c3 4");
  EXPECT_EQ(ui.ClipboardText(), "ab12c3 4");
}

TEST_F(FormTest, EditCaptionIsTyped) {
  Edit* e = f.eNaziv;
  // The caption keeps the type of the value given, and dates show as day.month.year: 1 July 2018 →
  // "01.07.2018".
  e->Caption(Value::Date(runtime::DateFromYmd(2018, 7, 1)));
  EXPECT_EQ(e->Text(), "01.07.2018");
  EXPECT_TRUE(e->Caption().IsDate());
  e->Caption(Value::Logical(true));
  EXPECT_EQ(e->Caption(), Value::Logical(true));
  e->Caption("Usluga");
  EXPECT_EQ(e->Caption(), Value::Character("Usluga"));
  e->Caption(12);
  EXPECT_TRUE(e->Caption().IsNumeric());
}

TEST_F(FormTest, HidingTheFocusedControlTakesTheFocusAway) {
  f.Show();
  ui.Focus(f.eNaziv);
  // Hiding the focused edit clears ActiveControl and runs its OnExit. A hidden edit cannot take
  // the focus back.
  f.eNaziv->Visible(false);
  EXPECT_EQ(f.ActiveControl(), nullptr);
  EXPECT_EQ(f.eNaziv->GetColor(), kBack) << "OnExit ran";
  EXPECT_FALSE(ui.Focus(f.eNaziv));
}

TEST_F(FormTest, ListAndCheckBox) {
  f.Show();
  f.lbList->Items({"001 - Prva", "002 - Druga"});
  int clicks = 0;
  f.lbList->OnClick = [&] { ++clicks; };
  // Index 2 is past the two items, so that click is refused and OnClick ran only once. Clear
  // leaves no selection, reported as -1.
  EXPECT_TRUE(ui.ClickItem(f.lbList, 1));
  EXPECT_EQ(f.lbList->ItemIndex(), 1);
  EXPECT_FALSE(ui.ClickItem(f.lbList, 2));
  EXPECT_EQ(clicks, 1);
  ui.Key(f.lbList, Key::kUp);
  EXPECT_EQ(f.lbList->ItemIndex(), 0);
  f.lbList->Clear();
  EXPECT_EQ(f.lbList->ItemIndex(), -1);

  ui.Click(f.cbBox);
  EXPECT_TRUE(f.cbBox->Checked());
  // A typed space toggles the check box just as a click does.
  ui.Type(f.cbBox, " ");
  EXPECT_FALSE(f.cbBox->Checked());
}

TEST_F(FormTest, PaintHandlersDrawAndPutThePenBack) {
  // Width 345 and height 32 give the points (0, 30) and (343, 30). The pen shows as kLight in hex
  // (178, 194, 211 → B2C2D3). In the expected list the pen appears only before the line drawn with
  // it, and putting the old pen back adds no entry.
  f.eNaziv->SetBounds(8, 104, 345, 32);
  f.eNaziv->OnPaint = [e = f.eNaziv](Canvas& c) {
    Pen old = c.SetPen({kLight, 2});
    c.MoveTo(0, e->Height() - 2);
    c.LineTo(e->Width() - 2, e->Height() - 2);
    c.SetPen(old);
  };
  EXPECT_EQ(ui.Paint(f.eNaziv), (std::vector<std::string>{"move 0 30", "pen B2C2D3 2", "line 343 30"}));
}

TEST_F(FormTest, FindIgnoresCaseAndKnowsTheClass) {
  // Lookup by name ignores case. FindAs returns nullptr when the control is of another class.
  EXPECT_EQ(f.Find("ESIFRA"), f.eSifra);
  EXPECT_EQ(f.FindAs<Label>("eSifra"), nullptr);
  EXPECT_STREQ(f.eSifra->ClassName(), "TEDIT");
  EXPECT_EQ(f.Find("nema"), nullptr);
}

TEST_F(FormTest, TimerFiresOnlyWhileEnabled) {
  Timer* t = f.Add<Timer>("tmrSat");
  int ticks = 0;
  t->OnTimer = [&] { ++ticks; };
  // A disabled timer ignores the fire, so one tick is counted.
  ui.FireTimer(t);
  t->Enabled(false);
  ui.FireTimer(t);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(f.Find("tmrSat"), t);
}

struct OkForm : Form {
  OkForm() : Form("FPITANJE") {
    lblOk = Add<Label>("lblOk");
    // Setting a modal result is what ends ShowModal with that value.
    lblOk->OnClick = [this] { ModalResult(kMrOk); };
  }
  Label* lblOk;
};

TEST_F(FormTest, ModalWindowsRunTheirScriptAndBlockOtherWindows) {
  f.Show();
  OkForm q;
  int clicks = 0;
  f.lblSnimi->OnClick = [&] { ++clicks; };
  // The script runs while the modal window is shown. Clicks on the window beneath are refused, and
  // clicking lblOk closes the modal with kMrOk.
  ui.OnModal([&](Form& shown) {
    EXPECT_EQ(&shown, &q);
    EXPECT_FALSE(ui.Click(f.lblSnimi)) << "the window under a modal one";
    ui.Click(q.lblOk);
  });
  EXPECT_EQ(q.ShowModal(), kMrOk);
  EXPECT_FALSE(q.Visible());
  EXPECT_EQ(clicks, 0);
  // The script served the first ShowModal only. The second ends as kMrCancel and is counted as
  // unanswered, after which the form beneath takes clicks again.
  EXPECT_EQ(q.ShowModal(), kMrCancel) << "nobody answered";
  EXPECT_EQ(ui.unanswered_modals(), 1);
  EXPECT_TRUE(ui.Click(f.lblSnimi));
}

TEST_F(FormTest, MessagesGoToTheScriptedDialogs) {
  f.Show();
  // The binding's scripted dialogs answer Dialogs(). The queued false keeps the handler from
  // changing the caption, and the question is recorded.
  ui.dialogs().QueueMsg(false);
  f.lblSnimi->OnClick = [&] {
    if (Dialogs().MsgDlg("Sigurno brišete odabrani podatak?", 2, 0, false) == true) f.eNaziv->Caption("obrisano");
  };
  ui.Click(f.lblSnimi);
  ASSERT_EQ(ui.dialogs().shown().size(), 1u);
  EXPECT_EQ(ui.dialogs().shown()[0].text, "Sigurno brišete odabrani podatak?");
  EXPECT_NE(f.eNaziv->Text(), "obrisano");
}

// The binding hears of real changes only.
class CountingBinding : public Binding {
 public:
  // Counts notifications per property. The array holds 32 entries indexed by the Prop value.
  void Changed(Control&, Prop p) override { ++changes[static_cast<int>(p)]; }
  int changes[32] = {};
};

TEST(BindingTest, OnlyChangesAreReported) {
  CountingBinding b;
  // SetBinding returns the previous binding, restored after the form is destroyed at the end of
  // the inner scope.
  Binding* old = SetBinding(&b);
  {
    Form f("F");
    Label* l = f.Add<Label>("l");
    l->Caption("Snimi");
    l->Caption("Snimi");
    l->FontColor(kWhite);
    l->FontColor(kWhite);
    l->Visible(true);
  }
  SetBinding(old);
  // A repeated caption or font colour is reported once. A label already visible reports no change
  // for Visible(true).
  EXPECT_EQ(b.changes[static_cast<int>(Prop::kCaption)], 1);
  EXPECT_EQ(b.changes[static_cast<int>(Prop::kFont)], 1);
  EXPECT_EQ(b.changes[static_cast<int>(Prop::kVisible)], 0);
}

}  // namespace
}  // namespace tornel::ui
