// The main window on the headless binding: navigation keeps one child
// window open, hover colours, the corner labels, the about box.
#include "app/mainwindow.h"

#include <gtest/gtest.h>

#include "ui/headless/headless.h"

namespace tornel::app {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // The placement checks below are derived from this 1366x768 area. The child windows are created
  // before Show, and each test starts with none of them open.
  MainWindowTest() : main_(ScreenArea{0, 0, 1366, 768}, 16) {
    main_.CreateChildWindows();
    main_.Show();
  }
  // ui_ is declared before main_, so it is built first and destroyed last, and the binding exists
  // for the window's whole life.
  ui::HeadlessBinding ui_;
  TFTORNEL main_;
};

// A label toggles its own window. The first click shows and activates it and colours the label
// with kOpenLabelColor, and the second click hides it and turns the label white again.
TEST_F(MainWindowTest, SameLabelTwiceShowsThenHidesItsWindow) {
  ASSERT_TRUE(ui_.Click(main_.lblUsluge));
  EXPECT_TRUE(main_.FUSLUGE->Visible());
  EXPECT_EQ(ui_.ActiveForm(), main_.FUSLUGE);
  EXPECT_EQ(main_.lblUsluge->FontColor(), kOpenLabelColor);
  ASSERT_TRUE(ui_.Click(main_.lblUsluge));
  EXPECT_FALSE(main_.FUSLUGE->Visible());
  EXPECT_EQ(main_.lblUsluge->FontColor(), ui::kWhite);
}

// Switching labels hides the open window before the new one is shown, and the event log checks
// that order.
TEST_F(MainWindowTest, AnotherLabelClosesTheOpenWindowFirst) {
  ui_.Click(main_.lblFirma);
  ui_.clear_events();
  ui_.Click(main_.lblStan);
  EXPECT_EQ(ui_.events(), (std::vector<std::string>{"hide FFIRMA", "show FSTANOVI"}));
  EXPECT_EQ(main_.lblFirma->FontColor(), ui::kWhite);
  EXPECT_EQ(main_.lblStan->FontColor(), kOpenLabelColor);
  // Reopening the first after the second was hidden by its own label.
  ui_.Click(main_.lblStan);
  ui_.Click(main_.lblFirma);
  // Nothing was open any more, so this click only shows FFIRMA.
  EXPECT_TRUE(main_.FFIRMA->Visible());
  EXPECT_FALSE(main_.FSTANOVI->Visible());
}

TEST_F(MainWindowTest, EveryNavigationLabelOpensItsWindow) {
  const std::pair<ui::Label*, ui::Form*> nav[] = {
      {main_.lblFirma, main_.FFIRMA},       {main_.lblUsluge, main_.FUSLUGE},
      {main_.lblSkupStan, main_.FSKUPSTAN}, {main_.lblStan, main_.FSTANOVI},
      {main_.lblUgovor, main_.FUGOVORI},    {main_.lblZaduz, main_.FZADUZENJA},
      {main_.lblUplate, main_.FUPLATE},     {main_.lblIzvestaj, main_.FIZVESTAJI},
      {main_.lblOdrzavanje, main_.FODRZAVANJE},
  };
  // Each click hides the window opened before it, so on every pass exactly the main window and the
  // one just opened are visible.
  for (auto [label, window] : nav) {
    SCOPED_TRACE(label->Name());
    ui_.Click(label);
    ASSERT_EQ(ui_.visible_forms().size(), 2u);
    EXPECT_EQ(ui_.ActiveForm(), window);
    // Placed right of the label column, below the title line.
    EXPECT_EQ(window->Left(), 258);
    EXPECT_EQ(window->Top(), 58);
  }
}

TEST_F(MainWindowTest, HoverColoursAndScreenPlacement) {
  // Hovering paints a label with kLabelHoverColor, and moving to another label gives the first one
  // kMainColor again.
  ui_.Hover(main_.lblUplate);
  EXPECT_EQ(main_.lblUplate->GetColor(), kLabelHoverColor);
  ui_.Hover(main_.lblClose);
  EXPECT_EQ(main_.lblUplate->GetColor(), kMainColor);
  EXPECT_EQ(main_.lblClose->GetColor(), ui::Rgb(255, 0, 0));
  // 1366 - 33 + 4 = 1337. The minimize label sits 32 to the left, at 1305.
  EXPECT_EQ(main_.lblClose->Left(), 1366 - 33 + 4);
  EXPECT_EQ(main_.lblMinimize->Left(), main_.lblClose->Left() - 32);
  // The last navigation label sits 16 above the screen bottom minus the caption height.
  EXPECT_EQ(main_.lblOdrzavanje->Top(), 768 - ScreenArea::kCaptionHeight - 16);
  EXPECT_EQ(main_.Width(), 1366);
  EXPECT_EQ(main_.Border(), ui::FormBorder::kNone);
}

// Minimizing the main window also minimizes the open child window, and restoring it brings that
// child back with one show event.
TEST_F(MainWindowTest, RestoreBringsTheOpenChildWindowUp) {
  ui_.Click(main_.lblUsluge);
  ui_.Click(main_.lblMinimize);
  EXPECT_EQ(main_.GetWindowState(), ui::WindowState::kMinimized);
  EXPECT_EQ(main_.FUSLUGE->GetWindowState(), ui::WindowState::kMinimized) << "the whole program goes down";
  ui_.clear_events();
  main_.SetWindowState(ui::WindowState::kNormal);  // restored from the task bar
  EXPECT_EQ(main_.FUSLUGE->GetWindowState(), ui::WindowState::kNormal);
  EXPECT_EQ(ui_.events(), (std::vector<std::string>{"show FUSLUGE"}));
  // With no child window open there is nothing to bring up.
  ui_.Click(main_.lblUsluge);
  main_.SetWindowState(ui::WindowState::kMinimized);
  ui_.clear_events();
  main_.SetWindowState(ui::WindowState::kNormal);
  EXPECT_TRUE(ui_.events().empty());
}

TEST_F(MainWindowTest, AboutBoxAndClose) {
  // Clicking the program label shows exactly one MsgDlg with the name and version text, and
  // clicking lblClose hides the main window.
  ui_.Click(main_.lProgram);
  ASSERT_EQ(ui_.dialogs().shown().size(), 1u);
  EXPECT_EQ(ui_.dialogs().shown()[0].what, "MsgDlg");
  EXPECT_EQ(ui_.dialogs().shown()[0].text, "Program: Tornel\r\nVerzija: 18.07 od 01.07.2018");
  ui_.Click(main_.lblClose);
  EXPECT_FALSE(main_.Visible());
}

}  // namespace
}  // namespace tornel::app
