// Layout done by the model itself: controls docked by Align, tool buttons
// lined up on their bar, the window onto a long list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/form.h"
#include "ui/headless/headless.h"

namespace tornel::ui {
namespace {

struct Box {
  int left, top, width, height;
  bool operator==(const Box&) const = default;
};
Box BoxOf(const Control* c) { return {c->Left(), c->Top(), c->Width(), c->Height()}; }

class LayoutTest : public ::testing::Test {
 protected:
  LayoutTest() { f.SetBounds(100, 50, 400, 300); }
  Panel* Docked(const char* name, Align a, int left, int top, int width, int height) {
    auto* p = f.Add<Panel>(name);
    p->SetBounds(left, top, width, height);
    p->SetAlign(a);
    return p;
  }
  HeadlessBinding ui;
  Form f{"FLAYOUT"};
};

TEST_F(LayoutTest, DockedControlsShareTheClientArea) {
  // Created out of order on purpose: the kinds are laid out top, bottom,
  // left, right, client, each kind in the order of its position.
  Panel* client = Docked("client", Align::kClient, 0, 0, 10, 10);
  Panel* right = Docked("right", Align::kRight, 0, 0, 50, 10);
  Panel* top2 = Docked("top2", Align::kTop, 0, 100, 10, 20);
  Panel* top1 = Docked("top1", Align::kTop, 0, 0, 10, 30);
  Panel* bottom = Docked("bottom", Align::kBottom, 0, 0, 10, 25);
  Panel* left = Docked("left", Align::kLeft, 0, 0, 60, 10);
  Panel* loose = Docked("loose", Align::kNone, 7, 8, 9, 10);
  const struct {
    Panel* p;
    Box box;
  } want[] = {
      {top1, {0, 0, 400, 30}},      {top2, {0, 30, 400, 20}},    {bottom, {0, 275, 400, 25}},
      {left, {0, 50, 60, 225}},     {right, {350, 50, 50, 225}}, {client, {60, 50, 290, 225}},
      {loose, {7, 8, 9, 10}},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.p->Name());
    EXPECT_EQ(BoxOf(w.p), w.box);
  }

  // A resized window lays them out again; a hidden one gives its strip up.
  f.SetBounds(100, 50, 500, 400);
  EXPECT_EQ(BoxOf(bottom), (Box{0, 375, 500, 25}));
  EXPECT_EQ(BoxOf(client), (Box{60, 50, 390, 325}));
  top2->Visible(false);
  EXPECT_EQ(BoxOf(left), (Box{0, 30, 60, 345}));
  // A docked control that grows pushes the area it leaves.
  top1->Height(40);
  EXPECT_EQ(BoxOf(client), (Box{60, 40, 390, 335}));
  // Nested: a panel's own docked children follow the panel.
  auto* inner = f.Add<Panel>("inner", client);
  inner->SetAlign(Align::kBottom);
  inner->Height(15);
  EXPECT_EQ(BoxOf(inner), (Box{0, 320, 390, 15}));
  f.SetBounds(100, 50, 600, 400);
  EXPECT_EQ(BoxOf(inner), (Box{0, 320, 490, 15}));
}

TEST_F(LayoutTest, ToolBarLinesUpItsButtons) {
  auto* bar = f.Add<ToolBar>("ToolBar");
  bar->Height(45);
  bar->Indent(8);
  bar->ButtonWidth(39);
  bar->ButtonHeight(38);
  auto* print = f.Add<ToolButton>("Stampaj", bar);
  auto* pdf = f.Add<ToolButton>("PDF", bar);
  auto* divider = f.Add<ToolButton>("Divider", bar);
  divider->Style(ToolButtonStyle::kSeparator);
  auto* first = f.Add<ToolButton>("PrvaStrana", bar);
  auto* page = f.Add<Edit>("eTBStrana", bar);
  page->SetBounds(392, 8, 120, 21);

  EXPECT_EQ(BoxOf(bar), (Box{0, 0, 400, 45}));
  EXPECT_EQ(BoxOf(print), (Box{8, 0, 39, 38}));
  EXPECT_EQ(BoxOf(pdf), (Box{47, 0, 39, 38}));
  EXPECT_EQ(BoxOf(divider), (Box{86, 0, 8, 38}));
  EXPECT_EQ(BoxOf(first), (Box{94, 0, 39, 38}));
  EXPECT_EQ(BoxOf(page), (Box{392, 8, 120, 21}));
  // A hidden button leaves no gap.
  pdf->Visible(false);
  EXPECT_EQ(divider->Left(), 47);
  EXPECT_EQ(first->Left(), 55);
}

TEST_F(LayoutTest, LongListScrollsToItsSelectedLine) {
  auto* list = f.Add<ListBox>("clbDrop");
  std::vector<std::string> lines;
  for (int i = 0; i < 101; ++i) lines.push_back("line " + std::to_string(i));
  list->Items(lines);
  list->VisibleItems(10);
  f.Show();
  list->ItemIndex(50);
  EXPECT_EQ(list->TopIndex(), 41);
  ui.Key(list, Key::kHome);
  EXPECT_EQ(list->TopIndex(), 0);
  ui.Key(list, Key::kPageDown);
  EXPECT_EQ(list->ItemIndex(), 10);
  EXPECT_EQ(list->TopIndex(), 1);
  // The view never scrolls past the last full window of lines.
  list->TopIndex(500);
  EXPECT_EQ(list->TopIndex(), 91);
  list->Items({"one"});
  EXPECT_EQ(list->TopIndex(), 0);
}

TEST_F(LayoutTest, RestoringAMinimisedWindowRunsOnRestoreOnce) {
  int restored = 0;
  f.OnRestore = [&] { ++restored; };
  f.SetWindowState(WindowState::kMaximized);
  f.SetWindowState(WindowState::kMinimized);
  f.SetWindowState(WindowState::kMinimized);
  EXPECT_EQ(restored, 0);
  f.SetWindowState(WindowState::kNormal);
  EXPECT_EQ(restored, 1);
}

}  // namespace
}  // namespace tornel::ui
