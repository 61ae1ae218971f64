/*
 * Lays out one recorded page for the preview control and turns page, zoom, scroll and pointer
 * input into changes of that layout. LayOutPreview sizes the page through Fit and adds scroll bars
 * until the page with its margins fits. TPreview::Layout reads the page size from the first record
 * when it is an EmrHeader, recomputes the layout, clamps the stored scroll positions and shifts
 * the panel by them. Every visible change goes through Changed. A press records where it started,
 * so a later move becomes a drag-scroll and a release without a drag zooms.
 */
#include "ui/preview.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tornel::ui {

namespace {

constexpr int kMargin = 50;
constexpr int kArrowStep = 20;
constexpr int kWheelNotch = 120;
constexpr int kWheelStep = 60;
// A press that moves the pointer further than this is a drag, not a click.
constexpr int kDragSlop = 3;

// Multiplies in 64 bits so v * num cannot overflow int before the division, then truncates:
// Scale(700, 297, 210) = 207900 / 210 = 990.
int Scale(int v, int num, int den) { return static_cast<int>(static_cast<int64_t>(v) * num / den); }

struct PageBox {
  int f = 0, e = 0, offset_x = 0, offset_y = 0, shadow = 0;
};

// f is the page width and e its height in pixels. For a portrait 210 x 297 page at zoom 0 in 800 x
// 600: e = 500, f = 105000 / 297 = 353, 453 <= 800, so offset_x = (700 - 353) / 2 = 173.
PageBox Fit(int W, int H, int pw, int ph, int zoom) {
  PageBox b;
  bool landscape = ph < pw;
  switch (zoom) {
    case 0:
      b.shadow = 2;
      if (landscape) {
        b.f = W - 2 * kMargin;
        b.e = Scale(b.f, ph, pw);
        if (b.e + 2 * kMargin > H) {
          b.e = H - 2 * kMargin;
          b.f = Scale(b.e, pw, ph);
          b.offset_x = (W - 2 * kMargin - b.f) / 2;
        } else {
          b.offset_y = (H - 2 * kMargin - b.e) / 2;
        }
      } else {
        b.e = H - 2 * kMargin;
        b.f = Scale(b.e, pw, ph);
        if (b.f + 2 * kMargin > W) {
          b.f = W - 2 * kMargin;
          b.e = Scale(b.f, ph, pw);
          b.offset_y = (H - 2 * kMargin - b.e) / 2;
        } else {
          b.offset_x = (W - 2 * kMargin - b.f) / 2;
        }
      }
      break;
    case 1:
      b.shadow = 4;
      b.f = W - 2 * kMargin;
      b.e = Scale(b.f, ph, pw);
      break;
    default:
      b.shadow = 6;
      // The view width less margins, doubled for a landscape page and taken one and a half times
      // for a portrait one.
      b.f = landscape ? 2 * (W - 2 * kMargin) : 3 * (W - 2 * kMargin) / 2;
      b.e = Scale(b.f, ph, pw);
      break;
  }
  // A window smaller than its margins still shows a page of one pixel.
  b.f = std::max(b.f, 1);
  b.e = std::max(b.e, 1);
  b.offset_x = std::max(b.offset_x, 0);
  b.offset_y = std::max(b.offset_y, 0);
  return b;
}

}  // namespace

PreviewLayout LayOutPreview(int W0, int H0, int pw, int ph, int zoom, int bar) {
  PreviewLayout l;
  W0 = std::max(W0, 0);
  H0 = std::max(H0, 0);
  l.view_width = W0;
  l.view_height = H0;
  // Without a page size the layout keeps only the view size: no bars, an empty panel, and scroll
  // limits of 1.
  if (pw <= 0 || ph <= 0) return l;
  PageBox b;
  // Bars are only ever added: each one narrows the view, which can only
  // shrink the page, so two rounds settle it.
  for (int round = 0; round < 3; ++round) {
    // A round that adds no new bar breaks, and at most two rounds can add one, so b always comes
    // from a Fit of the final view size.
    b = Fit(l.view_width, l.view_height, pw, ph, zoom);
    bool need_v = !l.vbar && b.e + 2 * kMargin > l.view_height;
    bool need_h = !l.hbar && b.f + 2 * kMargin > l.view_width;
    if (!need_v && !need_h) break;
    if (need_v) {
      l.vbar = true;
      // Taken from W0 and not from the current width, so a bar is subtracted only once.
      l.view_width = std::max(W0 - bar, 0);
    }
    if (need_h) {
      l.hbar = true;
      l.view_height = std::max(H0 - bar, 0);
    }
  }
  l.page_width = b.f;
  l.page_height = b.e;
  l.shadow = b.shadow;
  l.offset_x = b.offset_x;
  l.offset_y = b.offset_y;
  l.extent_x = b.f + 2 * kMargin;
  l.extent_y = b.e + 2 * kMargin;
  // Position 1 shows the left edge. For extent 1500 in a view of 783 the limit is 718; a page
  // narrower than the view gives 1, so it cannot scroll.
  l.max_scroll_x = std::max(l.extent_x - l.view_width + 1, 1);
  l.max_scroll_y = std::max(l.extent_y - l.view_height + 1, 1);
  l.page_left = l.offset_x + kMargin;
  l.page_top = l.offset_y + kMargin;
  return l;
}

void TPreview::Source(const std::vector<print::Metafile>* pages) {
  pages_ = pages;
  Changed();
}

int TPreview::Pages() const { return pages_ ? static_cast<int>(pages_->size()) : 0; }

// The stored page_ is clamped here because the source may shrink or vanish after it was set.
int TPreview::Page() const {
  int n = Pages();
  return n == 0 ? 0 : std::clamp(page_, 1, n);
}

void TPreview::Page(int n) {
  // Compares with the clamped Page(), so asking for the page already shown does nothing. Only
  // scroll_y_ returns to the top; the horizontal position is kept.
  if (n < 1 || n > Pages() || n == Page()) return;
  page_ = n;
  scroll_y_ = 1;
  Changed();
  if (OnPageChanged) OnPageChanged();
}

void TPreview::Zoom(int z) {
  if (z < 0 || z > 2 || z == zoom_) return;
  zoom_ = z;
  Changed();
  if (OnZoomChanged) OnZoomChanged();
}

void TPreview::Reset() {
  page_ = 1;
  scroll_x_ = scroll_y_ = 1;
  Changed();
}

const print::Metafile* TPreview::CurrentPage() const {
  int p = Page();
  // Page() is 0 whenever pages_ is null or empty, so the index is only taken on a page that
  // exists.
  return p == 0 ? nullptr : &(*pages_)[p - 1];
}

// Although const, this rewrites the mutable layout_ and scroll positions. The returned reference
// is overwritten by the next call. A page without a header gives pw = ph = 0, which means no
// panel.
const PreviewLayout& TPreview::Layout() const {
  int pw = 0, ph = 0;
  if (const print::Metafile* m = CurrentPage(); m && !m->records.empty()) {
    if (const auto* h = std::get_if<print::EmrHeader>(&m->records.front().data)) {
      pw = h->device.x;
      ph = h->device.y;
    }
  }
  layout_ = LayOutPreview(Width(), Height(), pw, ph, zoom_, scroll_bar_);
  scroll_x_ = std::clamp(scroll_x_, 1, layout_.max_scroll_x);
  scroll_y_ = std::clamp(scroll_y_, 1, layout_.max_scroll_y);
  layout_.scroll_x = scroll_x_;
  layout_.scroll_y = scroll_y_;
  // At position 1 the panel stays at offset + 50; each further step moves it one pixel left or up.
  layout_.page_left -= scroll_x_ - 1;
  layout_.page_top -= scroll_y_ - 1;
  return layout_;
}

void TPreview::ScrollBarSize(int px) { scroll_bar_ = std::max(px, 0); }

void TPreview::Changed() {
  Layout();
  if (on_view_changed) on_view_changed();
  Invalidate();
}

void TPreview::ScrollTo(int x, int y) {
  const PreviewLayout& l = Layout();
  x = std::clamp(x, 1, l.max_scroll_x);
  y = std::clamp(y, 1, l.max_scroll_y);
  // An unchanged position returns here, so nothing is repainted and on_view_changed does not run.
  if (x == scroll_x_ && y == scroll_y_) return;
  scroll_x_ = x;
  scroll_y_ = y;
  Changed();
}

void TPreview::ScrollBy(int dx, int dy) { ScrollTo(scroll_x_ + dx, scroll_y_ + dy); }

// One notch away from the user (120) gives -60 and scrolls up. Integer division truncates, so a
// delta of 60 gives -30.
void TPreview::Wheel(int delta) { ScrollBy(0, -delta * kWheelStep / kWheelNotch); }

bool TPreview::OnThePage(int x, int y) const {
  const PreviewLayout& l = Layout();
  if (!CurrentPage()) return false;
  return x >= l.page_left && x < l.page_left + l.page_width && y >= l.page_top && y < l.page_top + l.page_height;
}

void TPreview::MouseDown(int x, int y, bool right_button) {
  // The scroll position is kept at the press, so a drag is measured from where it began and not
  // step by step.
  if (!Showing() || !Enabled()) return;
  SetFocus();
  pressed_ = true;
  right_ = right_button;
  dragged_ = false;
  down_x_ = x;
  down_y_ = y;
  down_scroll_x_ = scroll_x_;
  down_scroll_y_ = scroll_y_;
  Invalidate();
}

void TPreview::MouseMove(int x, int y) {
  if (!pressed_) return;
  // Within 3 pixels on both axes the press is still a click. Once it is a drag, every move
  // scrolls, even back inside the slop.
  if (!dragged_ && std::abs(x - down_x_) <= kDragSlop && std::abs(y - down_y_) <= kDragSlop) return;
  dragged_ = true;
  // Moving the pointer 10 pixels right lowers scroll_x by 10, so the page follows the pointer.
  ScrollTo(down_scroll_x_ - (x - down_x_), down_scroll_y_ - (y - down_y_));
}

void TPreview::MouseUp(int x, int y) {
  if (!pressed_) return;
  pressed_ = false;
  Invalidate();
  if (dragged_ || !OnThePage(x, y)) return;
  // At zoom 0 a right click asks for -1 and at zoom 2 a left click asks for 3; Zoom ignores both.
  Zoom(right_ ? zoom_ - 1 : zoom_ + 1);
}

void TPreview::DefaultKey(Key key, unsigned shift) {
  // The step is 0 at zoom 0, so the arrows do not scroll there. Page(0) or Page(Pages() + 1) at
  // either end is ignored by Page.
  int step = kArrowStep * zoom_;
  switch (key) {
    case Key::kPageUp: Page(Page() - 1); break;
    case Key::kPageDown: Page(Page() + 1); break;
    case Key::kHome: Page(1); break;
    case Key::kEnd: Page(Pages()); break;
    case Key::kLeft: ScrollBy(-step, 0); break;
    case Key::kRight: ScrollBy(step, 0); break;
    case Key::kUp: ScrollBy(0, -step); break;
    case Key::kDown: ScrollBy(0, step); break;
    default: Control::DefaultKey(key, shift); break;
  }
}

}  // namespace tornel::ui
