/*
 * Implements the lookup of the dialog service and its two built-in services. Dialogs() returns
 * what SetDialogs installed, or one static ConsoleDialogs when nothing is installed.
 * ScriptedDialogs records each call in shown_ and takes answers from the front of its queue only
 * for dialogs that wait. When that queue is empty it gives the answers a console user would.
 * ConsoleDialogs converts texts through ConsoleText, prints them and flushes after each one.
 */
#include "ui/dialogs.h"

#include <cstdio>

#include "runtime/text.h"

namespace tornel::ui {

namespace {

ConsoleDialogs& DefaultDialogs() {
  static ConsoleDialogs console;
  return console;
}

// Null until SetDialogs installs a service. It is returned as a reference to the pointer so that
// SetDialogs can assign it.
DialogService*& Installed() {
  static DialogService* installed = nullptr;
  return installed;
}

// Windows-1250 with "\r\n" lines -> UTF-8 with "\n" lines, ending in "\n".
std::string ConsoleText(const std::string& text) {
  std::string utf8 = runtime::Cp1250ToUtf8(text);
  std::string out;
  out.reserve(utf8.size() + 1);
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Only a carriage return directly followed by a line feed is dropped; a lone one is kept.
    // Example: "a\r\nb" becomes "a\nb\n", and an empty text becomes "\n".
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += utf8[i];
  }
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

void Print(std::FILE* f, const std::string& text) {
  std::string s = ConsoleText(text);
  std::fwrite(s.data(), 1, s.size(), f);
  // Flushed at once, so the text is written out before the call returns.
  std::fflush(f);
}

// What a user who accepts everything answers.
int AcceptingResult(int buttons) { return buttons == kButtonsYesNo ? kResultYes : kResultOk; }

// MsgDlg without buttons, or modeless, waits for nobody and has no answer.
bool MsgDlgWaits(int buttons, bool modeless) { return buttons != 0 && !modeless; }

}  // namespace

DialogService& Dialogs() {
  DialogService* d = Installed();
  return d ? *d : DefaultDialogs();
}

DialogService* SetDialogs(DialogService* d) {
  // The previous service is read through Dialogs(), so with nothing installed it is the console
  // object, not null. Passing it back to SetDialogs installs the console explicitly.
  DialogService* old = &Dialogs();
  Installed() = d;
  return old;
}

// ---------------------------------------------------------------- ScriptedDialogs

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::Next() {
  // An empty queue gives nullopt, and each caller decides what that means.
  if (answers_.empty()) return std::nullopt;
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

int ScriptedDialogs::MessageDlg(const std::string& text, MsgKind kind, int buttons) {
  shown_.push_back({"MessageDlg", text, static_cast<int>(kind)});
  // Plain messages never wait, so they return OK without taking an answer.
  if (kind == MsgKind::kPlain) return kResultOk;
  std::optional<Answer> a = Next();
  return a ? a->result : AcceptingResult(buttons);
}

int ScriptedDialogs::ShowWait(const std::string& text) {
  shown_.push_back({"Wait", text, static_cast<int>(MsgKind::kPlain)});
  ++open_waits_;
  // Handles start at 1 and grow by one per wait window.
  return next_handle_++;
}

void ScriptedDialogs::CloseWait(int handle) {
  // Any positive handle closes one window, whichever it was, and the count never goes below 0.
  if (handle > 0 && open_waits_ > 0) --open_waits_;
}

std::optional<bool> ScriptedDialogs::MsgDlg(const std::string& text, int buttons, int seconds,
                                            bool modeless) {
  (void)seconds;
  // An empty text only marks the modeless window closed and is not recorded.
  if (text.empty()) {
    modeless_open_ = false;
    return std::nullopt;
  }
  // For MsgDlg the recorded kind holds the buttons value.
  shown_.push_back({"MsgDlg", text, buttons});
  if (modeless) modeless_open_ = true;
  if (!MsgDlgWaits(buttons, modeless)) return std::nullopt;
  std::optional<Answer> a = Next();
  // An empty queue answers true, and an answer with msg set gives msg. Otherwise its result
  // decides, so an answer queued by QueueText, whose result is OK, also counts as true.
  if (!a) return true;
  if (a->msg) return a->msg;
  return a->result != kResultNo && a->result != kResultCancel;
}

std::optional<std::string> ScriptedDialogs::InputBox(const std::string& title,
                                                     const std::string& prompt,
                                                     const std::string& value) {
  (void)value;
  shown_.push_back({"InputBox", title + "\r\n" + prompt, 0});
  std::optional<Answer> a = Next();
  // The queued text is returned as it is, so a queued nullopt cancels; an empty queue cancels too.
  return a ? a->text : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::SaveDialog(const std::string& title,
                                                       const std::string& folder,
                                                       const std::string& file_name,
                                                       const std::string& filter) {
  (void)folder;
  (void)filter;
  shown_.push_back({"SaveDialog", title + "\r\n" + file_name, 0});
  std::optional<Answer> a = Next();
  return a ? a->text : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::FolderDialog(const std::string& title) {
  shown_.push_back({"FolderDialog", title, 0});
  std::optional<Answer> a = Next();
  return a ? a->text : std::nullopt;
}

void ScriptedDialogs::ErrorBox(const std::string& text) {
  shown_.push_back({"ErrorBox", text, static_cast<int>(MsgKind::kError)});
}

bool ScriptedDialogs::OpenDocument(const std::string& path) {
  shown_.push_back({"Open", path, 0});
  // Reports success without starting anything.
  return true;
}

// ---------------------------------------------------------------- ConsoleDialogs

int ConsoleDialogs::MessageDlg(const std::string& text, MsgKind kind, int buttons) {
  Print(stdout, text);
  // Non-plain kinds get Yes for Yes/No buttons and OK otherwise.
  return kind == MsgKind::kPlain ? kResultOk : AcceptingResult(buttons);
}

int ConsoleDialogs::ShowWait(const std::string& text) {
  Print(stdout, text);
  // Incremented before use from 0, so the first handle is 1; CloseWait ignores handles.
  return ++next_handle_;
}

void ConsoleDialogs::CloseWait(int handle) { (void)handle; }

std::optional<bool> ConsoleDialogs::MsgDlg(const std::string& text, int buttons, int seconds,
                                           bool modeless) {
  (void)seconds;
  if (text.empty()) return std::nullopt;  // closes the modeless window: nothing on a console
  Print(stdout, text);
  if (!MsgDlgWaits(buttons, modeless)) return std::nullopt;
  // A waiting MsgDlg is answered true without reading input.
  return true;
}

std::optional<std::string> ConsoleDialogs::InputBox(const std::string& title,
                                                    const std::string& prompt,
                                                    const std::string& value) {
  (void)title;
  (void)prompt;
  (void)value;
  // Input and file dialogs are always cancelled on a console.
  return std::nullopt;
}

std::optional<std::string> ConsoleDialogs::SaveDialog(const std::string& title,
                                                      const std::string& folder,
                                                      const std::string& file_name,
                                                      const std::string& filter) {
  (void)title;
  (void)folder;
  (void)file_name;
  (void)filter;
  return std::nullopt;
}

std::optional<std::string> ConsoleDialogs::FolderDialog(const std::string& title) {
  (void)title;
  return std::nullopt;
}

// Fatal error reports go to standard error, apart from ordinary messages.
void ConsoleDialogs::ErrorBox(const std::string& text) { Print(stderr, text); }

bool ConsoleDialogs::OpenDocument(const std::string& path) {
  (void)path;
  // No program is started.
  return false;
}

}  // namespace tornel::ui
