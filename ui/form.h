// A window of the program: a control that owns its components, keeps the
// focus and the tab order, and is shown, hidden or run modally.
//
// Focus rules:
//  1. Only a showing, enabled control that accepts the focus can take it.
//  2. The focused control may refuse to let it go (an edit holding an
//     impossible date); the focus then stays and nothing else happens.
//  3. Otherwise the old control's OnExit runs, the focus moves, and the new
//     control's OnEnter runs, in that order.
//  4. Tab moves to the next control of the tab sequence (Shift+Tab to the
//     previous one), wrapping around: controls with TabStop set, by
//     TabOrder within their parent, parents before their children.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/component.h"

namespace tornel::ui {

// Modal results.
constexpr int kMrNone = 0;
constexpr int kMrOk = 1;
constexpr int kMrCancel = 2;
constexpr int kMrYes = 6;
constexpr int kMrNo = 7;

enum class FormBorder { kNone, kSingle, kSizeable, kDialog };
enum class WindowState { kNormal, kMinimized, kMaximized };

class Form : public Control {
 public:
  explicit Form(std::string name);
  ~Form() override;  // destroys the components, children first

  const char* ClassName() const override { return "TFORM"; }

  // Creates a component named `name` under `parent` (the form when null).
  // REQUIRES: `parent` belongs to this form.
  template <class T>
  T* Add(std::string name, Control* parent = nullptr) {
    auto owned = std::make_unique<T>();
    T* raw = owned.get();
    Adopt(std::move(owned), std::move(name), parent);
    return raw;
  }
  // Every component in creation order.
  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }
  // The component called `name` (case-insensitive), or nullptr.
  Component* Find(const std::string& name) const;
  template <class T>
  T* FindAs(const std::string& name) const {
    return dynamic_cast<T*>(Find(name));
  }

  const std::string& Caption() const { return caption_; }
  void Caption(const std::string& c);
  int ClientWidth() const { return Width(); }
  int ClientHeight() const { return Height(); }
  void ClientWidth(int w) { Width(w); }
  void ClientHeight(int h) { Height(h); }
  FormBorder Border() const { return border_; }
  void Border(FormBorder b);
  WindowState GetWindowState() const { return window_state_; }
  void SetWindowState(WindowState s);
  // The form sees every key before its controls.
  bool KeyPreview() const { return key_preview_; }
  void KeyPreview(bool b) { key_preview_ = b; }

  // -- showing --
  // Makes the form visible and runs OnShow (nothing when already visible).
  void Show();
  // Runs OnHide and hides the form (nothing when already hidden).
  void Hide();
  // OnCloseQuery may refuse; otherwise the form hides (a modal one with
  // kMrCancel unless a result is set).
  void Close();
  // Shows the form, runs the binding's modal loop until a result is set or
  // the form hides, hides it and returns the result (kMrCancel when none).
  int ShowModal();
  bool Modal() const { return modal_; }
  int ModalResult() const { return modal_result_; }
  // Setting a result ends the modal loop.
  void ModalResult(int r);

  std::function<void()> OnCreate;
  std::function<void()> OnShow;
  std::function<void()> OnHide;
  std::function<void(bool& can_close)> OnCloseQuery;
  // The window came back from minimised (the user restored it from the
  // task bar, or the program set another state).
  std::function<void()> OnRestore;
  // After a change of the window's size, by the program or the user.
  std::function<void()> OnResize;

  // -- focus --
  Control* ActiveControl() const { return active_; }
  // See the focus rules above. False when the focus did not move there.
  bool FocusControl(Control* c);
  // The tab sequence (rule 4), whatever is showing now.
  std::vector<Control*> TabSequence() const;
  // Moves to the next (previous) control of the tab sequence.
  bool SelectNext(bool forward);

 protected:
  void DefaultKey(Key key, unsigned shift) override;
  void Resized() override {
    if (OnResize) OnResize();
  }

 private:
  void Adopt(std::unique_ptr<Component> c, std::string name, Control* parent);
  void CollectTabs(const Control* parent, std::vector<Control*>* out) const;

  std::vector<std::unique_ptr<Component>> components_;
  std::string caption_;
  FormBorder border_ = FormBorder::kSizeable;
  WindowState window_state_ = WindowState::kNormal;
  bool key_preview_ = false;
  bool modal_ = false;
  int modal_result_ = kMrNone;
  Control* active_ = nullptr;
};

}  // namespace tornel::ui
