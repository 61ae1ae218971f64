// The component model: windows and controls as plain objects that hold
// their properties (Caption, Visible, FontColor, Hint, ...) and their events
// (OnClick, OnKeyDown, ...) as std::function members. Window code talks
// only to these objects; a Binding renders them with a window toolkit
// (ui/qt) or drives them in tests (ui/headless).
//
// Properties are read with Name() and written with Name(value); every write
// that changes something tells the binding which property changed.
// Behaviour that does not depend on the toolkit lives here too: what a
// click, a key or a typed character does after the window's own handler
// has seen it, focus and tab order, the validation of an edit that loses
// the focus. A binding only reports input and shows state.
//
// Ownership: a Form owns its components (Form::Add); they live as long as
// the form. Texts are Windows-1250 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tornel::ui {

// 0x00BBGGRR, as the system's RGB() builds it.
using Color = uint32_t;
constexpr Color Rgb(int r, int g, int b) {
  return static_cast<Color>(r & 0xFF) | static_cast<Color>(g & 0xFF) << 8 |
         static_cast<Color>(b & 0xFF) << 16;
}
constexpr Color kBlack = 0x000000;
constexpr Color kWhite = 0xFFFFFF;
constexpr Color kDefaultColor = 0xFF000000;  // the toolkit's own colour

struct Font {
  std::string name = "Arial";
  int size = 8;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  Color color = kBlack;
  bool operator==(const Font&) const = default;
};

// Key codes as the platform's key messages number them (Enter 13, ...);
// letters and digits are their capital character codes ('F' is 70).
enum class Key : int {
  kNone = 0, kBackspace = 8, kTab = 9, kEnter = 13, kShift = 16, kControl = 17, kAlt = 18,
  kEscape = 27, kSpace = 32, kPageUp = 33, kPageDown = 34, kEnd = 35, kHome = 36,
  kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kInsert = 45, kDelete = 46,
  kF1 = 112, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
};
constexpr int Code(Key k) { return static_cast<int>(k); }
// The key of a letter or digit ('f' and 'F' are both 70); kNone for others.
Key KeyOf(char c);

enum Shift : unsigned { kNoShift = 0, kShiftKey = 1, kAltKey = 2, kCtrlKey = 4 };

enum class Alignment { kLeft = 0, kRight = 1, kCenter = 2 };
enum class Align { kNone, kTop, kBottom, kLeft, kRight, kClient };
enum class BorderStyle { kNone, kSingle };

// Properties, as reported to the binding.
enum class Prop {
  kCaption, kText, kVisible, kEnabled, kBounds, kFont, kColor, kHint, kTabStop, kAlignment,
  kChecked, kItems, kItemIndex, kPicture, kReadOnly, kGridLayout, kGridData, kGridRow, kStyle,
  kTimer,
};

// A drawing surface handed to OnPaint. The pen is state, as in a device
// context: SetPen returns the previous one so that a handler can put it back.
struct Pen {
  Color color = kBlack;
  int width = 1;
  bool operator==(const Pen&) const = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  Pen SetPen(Pen p) {
    Pen old = pen_;
    pen_ = p;
    return old;
  }
  const Pen& pen() const { return pen_; }
  virtual void MoveTo(int x, int y) = 0;
  virtual void LineTo(int x, int y) = 0;
  virtual void FillRect(int left, int top, int right, int bottom, Color c) = 0;
  virtual void TextOut(int x, int y, const std::string& text, const Font& font) = 0;

 private:
  Pen pen_;
};

class Form;
class Control;
class Timer;

// The toolkit side. Every hook has a default that does nothing, so a
// binding implements only what it shows.
class Binding {
 public:
  virtual ~Binding() = default;
  virtual void Created(Control&) {}
  virtual void Destroyed(Control&) {}
  virtual void Changed(Control&, Prop) {}
  virtual void Shown(Form&) {}
  virtual void Hidden(Form&) {}
  virtual void FocusChanged(Form&, Control* /*now*/) {}
  virtual void Invalidate(Control&) {}
  virtual void TimerChanged(Timer&) {}
  // Runs the modal loop of `form` until form.ModalResult() is set or the
  // form is hidden. The default returns at once (nobody answers).
  virtual void RunModal(Form&) {}
  // Handles the window events that are waiting and returns: a long
  // operation calls it now and then so that the windows repaint and stay
  // responsive. The default does nothing.
  virtual void ProcessMessages() {}
  // The clipboard's text (Windows-1250); the default keeps it in memory.
  virtual std::string ClipboardText() { return clipboard_; }
  virtual void SetClipboardText(const std::string& text) { clipboard_ = text; }

 private:
  std::string clipboard_;
};

// The installed binding (one that does nothing until one is installed).
Binding& CurrentBinding();
// Installs `b` (not owned; must outlive its use); returns the previous one.
Binding* SetBinding(Binding* b);
// CurrentBinding().ProcessMessages().
inline void ProcessMessages() { CurrentBinding().ProcessMessages(); }

// Anything a form owns: controls and the timer.
class Component {
 public:
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const std::string& Name() const { return name_; }
  Form* form() const { return form_; }
  int Tag() const { return tag_; }
  void Tag(int t) { tag_ = t; }
  // The class name as the windows test it ("TEDIT", "TLABEL", ...).
  virtual const char* ClassName() const = 0;

 protected:
  Component() = default;

 private:
  friend class Form;
  std::string name_;
  Form* form_ = nullptr;
  int tag_ = 0;
};

class Control : public Component {
 public:
  ~Control() override = default;

  Control* Parent() const { return parent_; }
  const std::vector<Control*>& Children() const { return children_; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void Left(int v) { SetBounds(v, top_, width_, height_); }
  void Top(int v) { SetBounds(left_, v, width_, height_); }
  void Width(int v) { SetBounds(left_, top_, v, height_); }
  void Height(int v) { SetBounds(left_, top_, width_, v); }
  void SetBounds(int left, int top, int width, int height);
  Align GetAlign() const { return align_; }
  // Docks the control to an edge of its parent (or fills what the docked
  // ones leave). Aligned children are laid out again whenever the parent's
  // size, or their own alignment, size or visibility changes:
  //  1. The area starts as the parent's client area (0, 0, width, height).
  //  2. Showing children of kTop, kBottom, kLeft, kRight, kClient, in that
  //     order; within one kind top to bottom (kTop), bottom to top
  //     (kBottom), left to right (kLeft), right to left (kRight). Of two at
  //     the same place, the one just moved or docked goes first.
  //  3. kTop/kBottom keep their height and take the area's width at its
  //     top/bottom edge; kLeft/kRight keep their width and take its height;
  //     each takes its strip off the area. kClient fills what is left.
  void SetAlign(Align a);
  // Lays the children out again (see SetAlign); `moved` is the child whose
  // change asked for it.
  void AlignControls(Control* moved = nullptr);

  bool Visible() const { return visible_; }
  void Visible(bool v);
  bool Enabled() const { return enabled_; }
  void Enabled(bool v);
  // Visible itself and every parent up to a visible form.
  bool Showing() const;

  Color GetColor() const { return color_; }
  void SetColor(Color c);
  const Font& GetFont() const { return font_; }
  void SetFont(const Font& f);
  void FontName(const std::string& n);
  void FontSize(int s);
  void FontBold(bool b);
  void FontColor(Color c);
  Color FontColor() const { return font_.color; }

  const std::string& Hint() const { return hint_; }
  void Hint(const std::string& h);
  bool ShowHint() const { return show_hint_; }
  void ShowHint(bool b) { show_hint_ = b; }
  bool TabStop() const { return tab_stop_; }
  void TabStop(bool b);
  int TabOrder() const { return tab_order_; }
  void TabOrder(int n) { tab_order_ = n; }
  Alignment GetAlignment() const { return alignment_; }
  void SetAlignment(Alignment a);

  bool Focused() const;
  // Moves the focus here; false when it cannot take it or the focused edit
  // keeps it.
  bool SetFocus();
  void Invalidate() { CurrentBinding().Invalidate(*this); }

  // Events. Each runs only when set.
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void()> OnMouseEnter;
  std::function<void()> OnMouseLeave;
  std::function<void()> OnEnter;
  std::function<void()> OnExit;
  // A handler may set the key to Key::kNone (the character to 0) to stop it.
  std::function<void(Key&, unsigned shift)> OnKeyDown;
  std::function<void(char&)> OnKeyPress;
  std::function<void(Canvas&)> OnPaint;

  // -- input, reported by the binding --
  // A click: OnClick when the control is showing and enabled. False when
  // it could not be clicked.
  bool Click();
  bool DblClick();
  void MouseEnter();
  void MouseLeave();
  // The form's OnKeyDown first when it previews keys, then the control's,
  // then the control's own handling (an edit moves its cursor, Tab moves
  // the focus, ...).
  void KeyDown(Key key, unsigned shift);
  // OnKeyPress, then the control's own handling (an edit types it).
  void KeyChar(char c);
  // Paints: runs OnPaint after the binding drew the control itself.
  void Paint(Canvas& c);

  // Can the control hold the focus at all (edits, lists, grids)?
  virtual bool AcceptsFocus() const { return false; }

 protected:
  Control() = default;
  void Notify(Prop p) { CurrentBinding().Changed(*this, p); }
  // The width or the height changed (after the binding was told).
  virtual void Resized() {}
  virtual void DoClick();
  virtual void DefaultKey(Key key, unsigned shift);
  virtual void DefaultChar(char /*c*/) {}
  // Focus hooks: may the focus leave (an edit validates), and it arrived.
  virtual bool CanLeave() { return true; }
  virtual void FocusEntered() {}
  // The layout of AlignControls; a container with its own arrangement (a
  // tool bar) extends it. Bounds it sets do not start another layout.
  virtual void ArrangeChildren(Control* moved);
  // True when the container arranges every child, aligned or not.
  virtual bool ArrangesChildren() const { return false; }
  // `child` was added, moved, resized, shown or hidden.
  void ChildChanged(Control* child);

 private:
  friend class Form;
  Control* parent_ = nullptr;
  bool aligning_ = false;
  std::vector<Control*> children_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  Align align_ = Align::kNone;
  bool visible_ = true;
  bool enabled_ = true;
  Color color_ = kDefaultColor;
  Font font_;
  std::string hint_;
  bool show_hint_ = false;
  bool tab_stop_ = false;
  int tab_order_ = 0;
  Alignment alignment_ = Alignment::kLeft;
};

// The form's non-visual timer: OnTimer every Interval milliseconds while
// enabled (the binding keeps time).
class Timer : public Component {
 public:
  const char* ClassName() const override { return "TTIMER"; }
  int Interval() const { return interval_; }
  void Interval(int ms);
  bool Enabled() const { return enabled_; }
  void Enabled(bool b);
  std::function<void()> OnTimer;
  // Reported by the binding when the interval has passed.
  void Fire() {
    if (enabled_ && OnTimer) OnTimer();
  }

 private:
  int interval_ = 1000;
  bool enabled_ = true;
};

}  // namespace tornel::ui
