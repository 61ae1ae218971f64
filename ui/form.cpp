/*
 * Implements the form, which owns every component made through Add. Each control is hung under its
 * parent with a tab order equal to its place among that parent's children. The form reports
 * creation, destruction, showing, hiding, focus changes and the modal loop to the current binding.
 * The focus moves only through FocusControl, which checks the target, lets the old control refuse,
 * then runs OnExit and OnEnter in that order. SelectNext rebuilds the tab sequence on every call
 * and wraps around it. ShowModal sets the modal state, shows the form, hands control to the
 * binding's RunModal, then hides the form and settles the result.
 */
#include "ui/form.h"

#include <algorithm>
#include <strings.h>

namespace tornel::ui {

// The form starts hidden and is its own form, so its controls reach it through form(). The binding
// hears of the form before any child is added.
Form::Form(std::string name) {
  Component::name_ = std::move(name);
  Component::form_ = this;
  Control::visible_ = false;
  CurrentBinding().Created(*this);
}

Form::~Form() {
  // The focus is dropped first, so no control that is about to be destroyed stays the active one
  // while the binding hears of the destructions.
  active_ = nullptr;
  // Children before their parents: the reverse of creation order.
  for (auto it = components_.rbegin(); it != components_.rend(); ++it)
    if (auto* c = dynamic_cast<Control*>(it->get())) CurrentBinding().Destroyed(*c);
  while (!components_.empty()) components_.pop_back();
  // The binding hears of the form itself last, after every component has been released.
  CurrentBinding().Destroyed(*this);
}

// Takes ownership of c. A control gets parent p (the form when null) and a tab order equal to the
// number of children p already had, so the third child gets 2. It is announced to the binding
// before p's ChildChanged runs. Timers are only announced, and other components are only stored.
void Form::Adopt(std::unique_ptr<Component> c, std::string name, Control* parent) {
  c->name_ = std::move(name);
  c->form_ = this;
  Component* raw = c.get();
  components_.push_back(std::move(c));
  if (auto* ctl = dynamic_cast<Control*>(raw)) {
    Control* p = parent ? parent : this;
    ctl->parent_ = p;
    ctl->tab_order_ = static_cast<int>(p->children_.size());
    p->children_.push_back(ctl);
    CurrentBinding().Created(*ctl);
    p->ChildChanged(ctl);
  } else if (auto* t = dynamic_cast<Timer*>(raw)) {
    CurrentBinding().TimerChanged(*t);
  }
}

// A linear search in creation order with strcasecmp, so "eSifra" and "ESIFRA" find the same
// component. With duplicate names the earliest wins.
Component* Form::Find(const std::string& name) const {
  for (const auto& c : components_)
    if (strcasecmp(c->Name().c_str(), name.c_str()) == 0) return c.get();
  return nullptr;
}

void Form::Caption(const std::string& c) {
  // The setters return early when nothing changes, so Notify fires only on a real change.
  if (c == caption_) return;
  caption_ = c;
  Notify(Prop::kCaption);
}

void Form::Border(FormBorder b) {
  if (b == border_) return;
  border_ = b;
  Notify(Prop::kStyle);
}

void Form::SetWindowState(WindowState s) {
  if (s == window_state_) return;
  // restored is read before the assignment, so OnRestore runs after Notify whenever the state
  // leaves kMinimized, whatever the new state is.
  bool restored = window_state_ == WindowState::kMinimized;
  window_state_ = s;
  Notify(Prop::kStyle);
  if (restored && OnRestore) OnRestore();
}

void Form::Show() {
  if (Visible()) return;
  Control::visible_ = true;
  if (OnShow) OnShow();
  // OnShow may hide the form again. The binding is told only if the form is still visible
  // afterwards.
  if (Visible()) CurrentBinding().Shown(*this);
}

void Form::Hide() {
  if (!Visible()) return;
  // OnHide runs while the form still counts as visible.
  if (OnHide) OnHide();
  Control::visible_ = false;
  CurrentBinding().Hidden(*this);
}

void Form::Close() {
  bool can_close = true;
  if (OnCloseQuery) OnCloseQuery(can_close);
  if (!can_close) return;
  // A modal form closed without a result gets kMrCancel. A result already set is kept.
  if (modal_ && modal_result_ == kMrNone) modal_result_ = kMrCancel;
  Hide();
}

// If OnShow hid the form or already set a result, RunModal is skipped. For example, OnShow calls
// ModalResult(kMrOk): no loop runs, the form is hidden and 1 is returned.
int Form::ShowModal() {
  modal_result_ = kMrNone;
  modal_ = true;
  Show();
  if (Visible() && modal_result_ == kMrNone) CurrentBinding().RunModal(*this);
  modal_ = false;
  Hide();
  if (modal_result_ == kMrNone) modal_result_ = kMrCancel;
  return modal_result_;
}

// Only stores r, with no notification.
void Form::ModalResult(int r) { modal_result_ = r; }

// Passing nullptr clears the focus without checking a target and without asking the old control
// whether it may leave.
bool Form::FocusControl(Control* c) {
  if (c == active_) return true;
  if (c && (c->form() != this || !c->AcceptsFocus() || !c->Showing() || !c->Enabled())) return false;
  Control* old = active_;
  // When the old control refuses, it gets a kText notification and the focus stays. Neither OnExit
  // nor OnEnter runs.
  if (old && c && !old->CanLeave()) {
    old->Notify(Prop::kText);
    return false;
  }
  if (old && old->OnExit) old->OnExit();
  active_ = c;
  if (c) {
    c->FocusEntered();
    if (c->OnEnter) c->OnEnter();
  }
  // The binding hears of the change after OnEnter, and also when the focus is cleared.
  CurrentBinding().FocusChanged(*this, c);
  return true;
}

// Works depth first. Children are stably sorted by TabOrder, so equal orders keep insertion order.
// A showing, enabled child is added when it has TabStop and accepts the focus, and its own subtree
// follows right after it. A hidden or disabled child drops its whole subtree.
void Form::CollectTabs(const Control* parent, std::vector<Control*>* out) const {
  std::vector<Control*> kids = parent->Children();
  std::stable_sort(kids.begin(), kids.end(),
                   [](const Control* a, const Control* b) { return a->TabOrder() < b->TabOrder(); });
  for (Control* k : kids) {
    if (!k->Showing() || !k->Enabled()) continue;
    if (k->TabStop() && k->AcceptsFocus()) out->push_back(k);
    CollectTabs(k, out);
  }
}

std::vector<Control*> Form::TabSequence() const {
  std::vector<Control*> out;
  CollectTabs(this, &out);
  return out;
}

bool Form::SelectNext(bool forward) {
  std::vector<Control*> seq = TabSequence();
  if (seq.empty()) return false;
  auto it = std::find(seq.begin(), seq.end(), active_);
  size_t n = seq.size();
  // With no focused control in the sequence, forward starts from the last index and so lands on 0,
  // while backward starts from 0 and lands on the last. Example with n = 4: at 3 forward gives
  // (3+1)%4 = 0, and at 0 backward gives (0+4-1)%4 = 3.
  size_t at = it == seq.end() ? (forward ? n - 1 : 0) : static_cast<size_t>(it - seq.begin());
  size_t next = forward ? (at + 1) % n : (at + n - 1) % n;
  // The move can still fail when the current control refuses to leave.
  return FocusControl(seq[next]);
}

// Forwards to Control's key handling unchanged.
void Form::DefaultKey(Key key, unsigned shift) { Control::DefaultKey(key, shift); }

}  // namespace tornel::ui
