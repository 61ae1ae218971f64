// The preview control's layout numbers and its paging, scrolling and
// zooming by keys, wheel and mouse, without a display.
#include "ui/preview.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/form.h"
#include "ui/headless/headless.h"

namespace tornel::ui {
namespace {

// A4 in canvas units (2048 to the inch).
constexpr int kA4Short = 16932;
constexpr int kA4Long = 23947;

print::Metafile Page(int width_units, int height_units) {
  print::Metafile m;
  print::EmrHeader h;
  h.device = print::PointL{width_units, height_units};
  m.records.push_back({print::kEmrHeader, h});
  m.records.push_back({print::kEmrEof, print::EmrEmpty{}});
  return m;
}

TEST(PreviewLayoutTest, PortraitAndLandscapeAtEveryZoom) {
  struct Case {
    const char* what;
    int pw, ph, zoom;
    // page left, top, width, height; shadow; bars; scroll range ends
    int left, top, f, e, shadow;
    bool hbar, vbar;
    int max_x, max_y;
  };
  // An 800 x 600 client area and 17-pixel scroll bars.
  const Case cases[] = {
      // Whole page: the portrait page fills the height, centred across.
      {"portrait 0", kA4Short, kA4Long, 0, 50 + 173, 50, 353, 500, 2, false, false, 1, 1},
      // Page width: the page is taller than the view, a vertical bar takes
      // 17 pixels and the page is fitted to what is left (783 - 100).
      {"portrait 1", kA4Short, kA4Long, 1, 50, 50, 683, 965, 4, false, true, 1, 965 + 100 - 600 + 1},
      // Enlarged: 1.5 times the width of zoom 1, both bars.
      {"portrait 2", kA4Short, kA4Long, 2, 50, 50, 1024, 1448, 6, true, true, 1124 - 783 + 1, 1548 - 583 + 1},
      // Whole page: the landscape page fills the width, centred down.
      {"landscape 0", kA4Long, kA4Short, 0, 50, 50 + 3, 700, 494, 2, false, false, 1, 1},
      {"landscape 1", kA4Long, kA4Short, 1, 50, 50, 700, 494, 4, false, false, 1, 1},
      // Enlarged: twice the width of zoom 1.
      {"landscape 2", kA4Long, kA4Short, 2, 50, 50, 1366, 965, 6, true, true, 1466 - 783 + 1, 1065 - 583 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewLayout l = LayOutPreview(800, 600, c.pw, c.ph, c.zoom, 17);
    EXPECT_EQ(l.page_left, c.left);
    EXPECT_EQ(l.page_top, c.top);
    EXPECT_EQ(l.page_width, c.f);
    EXPECT_EQ(l.page_height, c.e);
    EXPECT_EQ(l.shadow, c.shadow);
    EXPECT_EQ(l.hbar, c.hbar);
    EXPECT_EQ(l.vbar, c.vbar);
    EXPECT_EQ(l.max_scroll_x, c.max_x);
    EXPECT_EQ(l.max_scroll_y, c.max_y);
    EXPECT_EQ(l.extent_x, c.f + 100);
    EXPECT_EQ(l.extent_y, c.e + 100);
  }
}

TEST(PreviewLayoutTest, FitsTheOtherWayWhenTheFirstFitOverflows) {
  // A wide, low window: the portrait page fitted to the height would be
  // too wide, so it is fitted to the width and centred down instead.
  PreviewLayout p = LayOutPreview(300, 2000, kA4Short, kA4Long, 0, 17);
  EXPECT_EQ(p.page_width, 200);
  EXPECT_EQ(p.page_height, 200 * kA4Long / kA4Short);
  EXPECT_EQ(p.page_left, 50);
  EXPECT_EQ(p.page_top, 50 + (1900 - p.page_height) / 2);
  // A tall, narrow window: the landscape page fitted to the width would be
  // too tall, so it is fitted to the height and centred across.
  PreviewLayout l = LayOutPreview(2000, 300, kA4Long, kA4Short, 0, 17);
  EXPECT_EQ(l.page_height, 200);
  EXPECT_EQ(l.page_width, 200 * kA4Long / kA4Short);
  EXPECT_EQ(l.page_top, 50);
  EXPECT_EQ(l.page_left, 50 + (1900 - l.page_width) / 2);
  // No room at all and no page: nothing breaks.
  EXPECT_EQ(LayOutPreview(20, 20, kA4Short, kA4Long, 2, 17).page_width, 1);
  EXPECT_EQ(LayOutPreview(800, 600, 0, 0, 1, 17).page_width, 0);
}

class PreviewControlTest : public ::testing::Test {
 protected:
  PreviewControlTest() {
    for (int i = 0; i < 3; ++i) pages_.push_back(Page(kA4Short, kA4Long));
    pages_.push_back(Page(kA4Long, kA4Short));
    preview_ = form_.Add<TPreview>("Preview");
    preview_->SetBounds(0, 45, 800, 600);
    preview_->Source(&pages_);
    preview_->OnPageChanged = [this] { ++page_events_; };
    preview_->OnZoomChanged = [this] { ++zoom_events_; };
    form_.Show();
  }
  void Key(ui::Key k, int times = 1) {
    for (int i = 0; i < times; ++i) ui_.Key(preview_, k);
  }

  HeadlessBinding ui_;
  std::vector<print::Metafile> pages_;
  Form form_{"FTEST"};
  TPreview* preview_;
  int page_events_ = 0, zoom_events_ = 0;
};

TEST_F(PreviewControlTest, PagesStayWithinBounds) {
  EXPECT_EQ(preview_->Pages(), 4);
  EXPECT_EQ(preview_->Page(), 1);
  for (int bad : {0, -1, 5}) preview_->Page(bad);
  EXPECT_EQ(preview_->Page(), 1);
  Key(Key::kPageUp);
  EXPECT_EQ(preview_->Page(), 1);
  EXPECT_EQ(page_events_, 0);
  Key(Key::kPageDown, 2);
  EXPECT_EQ(preview_->Page(), 3);
  Key(Key::kEnd);
  EXPECT_EQ(preview_->Page(), 4);
  Key(Key::kPageDown);
  EXPECT_EQ(preview_->Page(), 4);
  Key(Key::kHome);
  EXPECT_EQ(preview_->Page(), 1);
  EXPECT_EQ(page_events_, 4);
  // A shorter document leaves the page inside it; none leaves page 0.
  pages_.resize(2);
  EXPECT_EQ(preview_->Page(), 1);
  pages_.clear();
  EXPECT_EQ(preview_->Page(), 0);
  EXPECT_EQ(preview_->CurrentPage(), nullptr);
}

TEST_F(PreviewControlTest, ArrowsWheelAndDragScrollOnlyWhereThePageOverflows) {
  // Whole page: nothing to scroll.
  Key(Key::kDown, 3);
  preview_->Wheel(-120);
  EXPECT_EQ(preview_->Layout().scroll_y, 1);
  preview_->ViewNormal();  // 683 x 965 in 783 x 600: only downwards
  Key(Key::kDown, 3);
  EXPECT_EQ(preview_->Layout().scroll_y, 1 + 3 * 20);
  Key(Key::kRight);
  EXPECT_EQ(preview_->Layout().scroll_x, 1);
  preview_->Wheel(-120);  // towards the user: down
  EXPECT_EQ(preview_->Layout().scroll_y, 121);
  EXPECT_EQ(preview_->Layout().page_top, 50 - 120);
  preview_->Wheel(120 * 100);
  EXPECT_EQ(preview_->Layout().scroll_y, 1);
  preview_->ViewZoom();
  Key(Key::kRight, 2);
  EXPECT_EQ(preview_->Layout().scroll_x, 1 + 2 * 40);
  // Dragging: the page follows the pointer and the release does not zoom.
  int x0 = preview_->Layout().scroll_x, y0 = preview_->Layout().scroll_y;
  preview_->MouseDown(400, 300, false);
  EXPECT_TRUE(preview_->Pressed());
  preview_->MouseMove(380, 250);
  preview_->MouseUp(380, 250);
  EXPECT_FALSE(preview_->Pressed());
  EXPECT_EQ(preview_->Layout().scroll_x, x0 + 20);
  EXPECT_EQ(preview_->Layout().scroll_y, y0 + 50);
  EXPECT_EQ(preview_->Zoom(), 2);
  // Scrolled far down, a whole-page view clamps the position back.
  preview_->ScrollTo(100000, 100000);
  EXPECT_EQ(preview_->Layout().scroll_y, preview_->Layout().max_scroll_y);
  preview_->ViewFullSize();
  EXPECT_EQ(preview_->Layout().scroll_x, 1);
  EXPECT_EQ(preview_->Layout().scroll_y, 1);
}

TEST_F(PreviewControlTest, ClicksOnThePageZoomInAndOut) {
  const PreviewLayout& l = preview_->Layout();
  int x = l.page_left + 10, y = l.page_top + 10;
  auto click = [&](bool right) {
    preview_->MouseDown(x, y, right);
    preview_->MouseUp(x, y);
  };
  click(false);
  EXPECT_EQ(preview_->Zoom(), 1);
  click(false);
  click(false);
  EXPECT_EQ(preview_->Zoom(), 2);
  click(true);
  EXPECT_EQ(preview_->Zoom(), 1);
  EXPECT_EQ(zoom_events_, 3);
  // On the grey around the page a click does nothing.
  preview_->MouseDown(2, 2, false);
  preview_->MouseUp(2, 2);
  EXPECT_EQ(preview_->Zoom(), 1);
}

TEST_F(PreviewControlTest, ResetShowsTheFirstPageAtTheTopKeepingTheZoom) {
  preview_->ViewZoom();
  preview_->Page(4);
  preview_->ScrollTo(200, 300);
  preview_->Reset();
  EXPECT_EQ(preview_->Page(), 1);
  EXPECT_EQ(preview_->Zoom(), 2);
  EXPECT_EQ(preview_->Layout().scroll_x, 1);
  EXPECT_EQ(preview_->Layout().scroll_y, 1);
  // A landscape page is laid out as one.
  preview_->Page(4);
  EXPECT_GT(preview_->Layout().page_width, preview_->Layout().page_height);
}

}  // namespace
}  // namespace tornel::ui
