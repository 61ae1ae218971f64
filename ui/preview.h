// The preview control TPreview: one recorded page (print/emf.h) on a grey
// background, at one of three zoom levels, scrolled by keys, the wheel and
// dragging. It holds no widget: the binding paints Layout() and the page
// CurrentPage(), shows the scroll bars it names, and reports input.
//
// Layout rules (W x H the client size, pw x ph the page in canvas units; a
// margin of 50 pixels on every side; integer arithmetic, truncating):
//
//   zoom 0  whole page. Landscape (ph < pw): f = W-100, e = f*ph/pw; when
//           e+100 > H then e = H-100, f = e*pw/ph, centred horizontally,
//           else centred vertically. Portrait: e = H-100, f = e*pw/ph; when
//           f+100 > W then f = W-100, e = f*ph/pw, centred vertically, else
//           centred horizontally. Shadow 2.
//   zoom 1  page width: f = W-100, e = f*ph/pw. Shadow 4.
//   zoom 2  enlarged: f = 2*(W-100) for a landscape page, 3*(W-100)/2 for a
//           portrait one, e = f*ph/pw. Shadow 6.
//
// A scroll bar (ScrollBarSize() pixels) takes its room from the client
// area when the page with its margins does not fit across (down) it, and
// the page is laid out again in what is left. Scroll positions run from 1
// to extent - view + 1 (extent = page size + 100) and are clamped after
// every change; the page panel stands at offset - (position - 1) + 50.
//
// Input (the binding reports it):
//   Page Up / Page Down / Home / End   previous, next, first, last page
//   arrows                             scroll 20 x zoom pixels (nothing at zoom 0)
//   wheel                              scrolls vertically, 60 pixels a notch
//   drag                               the page follows the pointer
//   click on the page                  left: zoom in one level; right: out
#pragma once

#include <functional>
#include <vector>

#include "print/emf.h"
#include "ui/component.h"

namespace tornel::ui {

// The grey around the page, the page and its shadow.
constexpr Color kPreviewBackground = 12632256;  // RGB(192,192,192)
constexpr Color kPreviewShadow = Rgb(64, 64, 64);

struct PreviewLayout {
  int view_width = 0, view_height = 0;  // the client area less the scroll bars shown
  bool hbar = false, vbar = false;
  int page_left = 0, page_top = 0;      // the page panel, in client pixels
  int page_width = 0, page_height = 0;  // f and e
  int shadow = 0;
  int offset_x = 0, offset_y = 0;       // centring at zoom 0
  int extent_x = 0, extent_y = 0;       // page size + 100: each bar's range is 1..extent
  int max_scroll_x = 1, max_scroll_y = 1;
  int scroll_x = 1, scroll_y = 1;
};

// The layout of a page of pw x ph units in a client area of W x H pixels,
// at scroll position 1, 1. No page (pw or ph <= 0): no page panel.
PreviewLayout LayOutPreview(int client_width, int client_height, int pw, int ph, int zoom, int scroll_bar);

class TPreview : public Control {
 public:
  TPreview() { TabStop(true); }
  const char* ClassName() const override { return "TPREVIEW"; }
  bool AcceptsFocus() const override { return true; }

  // The pages shown. REQUIRES: *pages outlives the control, or is replaced
  // first; it may change between calls (a new document).
  void Source(const std::vector<print::Metafile>* pages);

  int Pages() const;
  // 1..Pages(); 0 when there is no page.
  int Page() const;
  // Values outside 1..Pages() are ignored. A change shows the top of the
  // new page and runs OnPageChanged.
  void Page(int n);
  int Zoom() const { return zoom_; }
  // 0, 1 or 2; other values are ignored. A change lays the page out again
  // and runs OnZoomChanged.
  void Zoom(int z);
  void ViewFullSize() { Zoom(0); }
  void ViewNormal() { Zoom(1); }
  void ViewZoom() { Zoom(2); }
  // Page 1 at the top-left scroll position; the zoom stays.
  void Reset();

  std::function<void()> OnPageChanged;
  std::function<void()> OnZoomChanged;

  // -- what the binding shows --
  // The page shown, or nullptr.
  const print::Metafile* CurrentPage() const;
  const PreviewLayout& Layout() const;
  int ScrollBarSize() const { return scroll_bar_; }
  // Set by the binding when it makes the control's widget (no repaint).
  void ScrollBarSize(int px);
  // Run after every change of what is shown (page, zoom, scroll, size);
  // the binding repaints and moves its scroll bars.
  std::function<void()> on_view_changed;

  // -- input the binding reports --
  // Moves to the scroll position (clamped).
  void ScrollTo(int x, int y);
  void ScrollBy(int dx, int dy);
  // `delta` in eighths of a degree, 120 a notch, positive away from the user.
  void Wheel(int delta);
  void MouseDown(int x, int y, bool right_button);
  void MouseMove(int x, int y);
  void MouseUp(int x, int y);
  // A button is held over the control (the pointer shows a grabbing hand).
  bool Pressed() const { return pressed_; }
  bool OnThePage(int x, int y) const;

 protected:
  void DefaultKey(Key key, unsigned shift) override;

 private:
  void Changed();

  const std::vector<print::Metafile>* pages_ = nullptr;
  int page_ = 1;
  int zoom_ = 0;
  int scroll_bar_ = 17;
  mutable int scroll_x_ = 1, scroll_y_ = 1;
  mutable PreviewLayout layout_;

  bool pressed_ = false;
  bool right_ = false;
  bool dragged_ = false;
  int down_x_ = 0, down_y_ = 0;
  int down_scroll_x_ = 1, down_scroll_y_ = 1;
};

}  // namespace tornel::ui
