/*
 * Implements the toolkit-independent behaviour of controls and the timer on top of a process-wide
 * Binding pointer. Each property setter returns early on an unchanged value; otherwise it stores
 * the value and reports one Prop to the binding through Notify. Changes to bounds, alignment and
 * visibility also reach the parent's ChildChanged, which lays the docked children out again under
 * the aligning_ guard. Input entry points run the user's handler first and then the virtual
 * default handling that subclasses override.
 */
#include "ui/component.h"

#include <algorithm>

#include "ui/form.h"

namespace tornel::ui {

namespace {
// A do-nothing fallback, so CurrentBinding has an object to return before any binding is installed
// and after SetBinding(nullptr).
Binding g_null_binding;
Binding* g_binding = &g_null_binding;
}  // namespace

Binding& CurrentBinding() { return *g_binding; }

Binding* SetBinding(Binding* b) {
  // The fallback is reported as nullptr, so passing the returned pointer back to SetBinding
  // restores exactly the earlier state.
  Binding* old = g_binding == &g_null_binding ? nullptr : g_binding;
  g_binding = b ? b : &g_null_binding;
  return old;
}

Key KeyOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return static_cast<Key>(c);
  return Key::kNone;
}

void Control::SetBounds(int left, int top, int width, int height) {
  // Returning on unchanged bounds also ends layout passes that set a child to the bounds it
  // already has.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // Order matters: the binding hears of the change first, then this control's own docked children
  // are fitted to the new size, then the parent may move siblings, and Resized runs last.
  Notify(Prop::kBounds);
  if (resized) AlignControls();
  if (parent_) parent_->ChildChanged(this);
  if (resized) Resized();
}

void Control::SetAlign(Align a) {
  if (a == align_) return;
  align_ = a;
  Notify(Prop::kBounds);
  if (parent_) parent_->AlignControls(this);
}

void Control::ChildChanged(Control* child) {
  // While this control arranges its children, their SetBounds calls come back here; returning
  // keeps each of them from starting a nested layout.
  if (aligning_) return;
  // A free child moving does nothing unless the container arranges all children, as ToolBar does.
  if (child->align_ != Align::kNone || ArrangesChildren()) AlignControls(child);
}

void Control::AlignControls(Control* moved) {
  if (aligning_) return;
  aligning_ = true;
  ArrangeChildren(moved);
  aligning_ = false;
}

void Control::ArrangeChildren(Control* moved) {
  // The free rectangle in the parent's coordinates; each docked child takes a strip off it. For
  // example, a 200x100 parent with a kTop child 30 high, a kBottom child 20 high and a kClient
  // child gives (0,0,200,30), (0,80,200,20) and (0,30,200,50).
  int l = 0, t = 0, r = width_, b = height_;
  for (Align kind : {Align::kTop, Align::kBottom, Align::kLeft, Align::kRight, Align::kClient}) {
    std::vector<Control*> docked;
    for (Control* c : children_)
      if (c->align_ == kind && c->visible_) docked.push_back(c);
    // The position that orders the kind, larger first for the far edges.
    auto place = [kind](const Control* c) {
      // Far edges are negated so that an ascending sort puts them first: kBottom children with
      // bottoms 100 and 80 get keys -100 and -80, so the lower one is placed first. kClient
      // children all get 0, so they keep the order in children_.
      switch (kind) {
        case Align::kTop: return c->top_;
        case Align::kBottom: return -(c->top_ + c->height_);
        case Align::kLeft: return c->left_;
        case Align::kRight: return -(c->left_ + c->width_);
        default: return 0;
      }
    };
    std::stable_sort(docked.begin(), docked.end(), [&](const Control* x, const Control* y) {
      if (place(x) != place(y)) return place(x) < place(y);
      // The tie-breaker puts `moved` ahead of an equal neighbour and keeps the comparison a strict
      // weak ordering.
      return x == moved && y != moved;
    });
    for (Control* c : docked) {
      switch (kind) {
        case Align::kTop:
          // The clamp gives a zero, never a negative, size once the strips have used up the area.
          c->SetBounds(l, t, std::max(0, r - l), c->height_);
          t += c->height_;
          break;
        case Align::kBottom:
          c->SetBounds(l, b - c->height_, std::max(0, r - l), c->height_);
          b -= c->height_;
          break;
        case Align::kLeft:
          c->SetBounds(l, t, c->width_, std::max(0, b - t));
          l += c->width_;
          break;
        case Align::kRight:
          c->SetBounds(r - c->width_, t, c->width_, std::max(0, b - t));
          r -= c->width_;
          break;
        default:
          // kClient does not shrink the area, so every kClient child gets the same remaining
          // rectangle.
          c->SetBounds(l, t, std::max(0, r - l), std::max(0, b - t));
          break;
      }
    }
  }
}

void Control::Visible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Notify(Prop::kVisible);
  // The parent lays out again because hidden children are left out of the docking.
  if (parent_) parent_->ChildChanged(this);
  // A control that disappears gives the focus back to the form.
  if (!v && form() && form()->ActiveControl() && !form()->ActiveControl()->Showing())
    form()->FocusControl(nullptr);
}

void Control::Enabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Notify(Prop::kEnabled);
}

bool Control::Showing() const {
  // Walks up the parent chain; one hidden ancestor is enough to make the control not showing.
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void Control::SetColor(Color c) {
  if (c == color_) return;
  color_ = c;
  Notify(Prop::kColor);
}

void Control::SetFont(const Font& f) {
  if (f == font_) return;
  font_ = f;
  Notify(Prop::kFont);
}
void Control::FontName(const std::string& n) {
  // Each font setter copies the whole font and changes one field before going through SetFont,
  // whose equality check skips notifying when nothing changed.
  Font f = font_;
  f.name = n;
  SetFont(f);
}
void Control::FontSize(int s) {
  Font f = font_;
  f.size = s;
  SetFont(f);
}
void Control::FontBold(bool b) {
  Font f = font_;
  f.bold = b;
  SetFont(f);
}
void Control::FontColor(Color c) {
  Font f = font_;
  f.color = c;
  SetFont(f);
}

void Control::Hint(const std::string& h) {
  if (h == hint_) return;
  hint_ = h;
  Notify(Prop::kHint);
}

void Control::TabStop(bool b) {
  if (b == tab_stop_) return;
  tab_stop_ = b;
  Notify(Prop::kTabStop);
}

void Control::SetAlignment(Alignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  Notify(Prop::kAlignment);
}

bool Control::Focused() const { return form() && form()->ActiveControl() == this; }

bool Control::SetFocus() { return form() && form()->FocusControl(this); }

bool Control::Click() {
  // A hidden or disabled control takes no click, and the false result tells the binding so.
  if (!Showing() || !enabled_) return false;
  DoClick();
  return true;
}

void Control::DoClick() {
  // Focus is asked for before OnClick, so the handler sees the control focused whenever the form
  // granted the focus.
  if (AcceptsFocus()) SetFocus();
  if (OnClick) OnClick();
}

bool Control::DblClick() {
  if (!Showing() || !enabled_) return false;
  if (OnDblClick) OnDblClick();
  return true;
}

void Control::MouseEnter() {
  if (Showing() && OnMouseEnter) OnMouseEnter();
}

void Control::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave();
}

void Control::KeyDown(Key key, unsigned shift) {
  Form* f = form();
  // The form's preview runs first; since the key is passed by reference, a handler that sets it to
  // kNone stops the control's handler and its default handling. The f != this test keeps the
  // form's own OnKeyDown from running twice when the form itself has the key.
  if (f && f != this && f->KeyPreview() && f->OnKeyDown) f->OnKeyDown(key, shift);
  if (key != Key::kNone && OnKeyDown) OnKeyDown(key, shift);
  if (key != Key::kNone) DefaultKey(key, shift);
}

void Control::DefaultKey(Key key, unsigned shift) {
  // Tab moves the focus only without Ctrl or Alt; Shift inverts the direction passed to
  // SelectNext.
  if (key == Key::kTab && form() && !(shift & (kCtrlKey | kAltKey)))
    form()->SelectNext(!(shift & kShiftKey));
}

void Control::KeyChar(char c) {
  if (OnKeyPress) OnKeyPress(c);
  // OnKeyPress may set the character to 0 to drop it before the default handling.
  if (c != 0) DefaultChar(c);
}

void Control::Paint(Canvas& c) {
  if (OnPaint) OnPaint(c);
}

void Timer::Interval(int ms) {
  if (ms == interval_) return;
  interval_ = ms;
  // A Timer is no Control and has no Notify, so it reports to the binding directly, which can then
  // restart its clock.
  CurrentBinding().TimerChanged(*this);
}

void Timer::Enabled(bool b) {
  if (b == enabled_) return;
  enabled_ = b;
  CurrentBinding().TimerChanged(*this);
}

}  // namespace tornel::ui
