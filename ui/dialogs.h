// The dialog service: every message box, question, wait window, input box
// and file or folder dialog the program shows goes through it. The window
// toolkit implements it for the program; ScriptedDialogs answers from a
// queue and records every text for tests; ConsoleDialogs serves the
// headless commands.
//
// All texts are Windows-1250 bytes, lines separated by "\r\n".
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tornel::ui {

// Kinds of the standard message box.
enum class MsgKind { kInformation = 0, kWarning = 1, kError = 2, kConfirmation = 3, kPlain = 4 };
// Buttons of the standard message box.
constexpr int kButtonsYesNo = 1;
constexpr int kButtonsOk = 2;
// Results.
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;
constexpr int kResultYes = 6;
constexpr int kResultNo = 7;

class DialogService {
 public:
  virtual ~DialogService() = default;

  // The standard message box (title "Information", "Warning", "Error" or
  // "Confirmation" by kind; buttons "&Yes"/"&No" or "&Ok"). Returns
  // kResultYes, kResultNo or kResultOk.
  virtual int MessageDlg(const std::string& text, MsgKind kind, int buttons) = 0;
  // A plain window without buttons shown without waiting (kind 4) while a
  // long operation runs; returns a handle for CloseWait().
  virtual int ShowWait(const std::string& text) = 0;
  virtual void CloseWait(int handle) = 0;

  // The program's own message window: buttons 1 "Uredu", 2 "Da"/"Ne", 0 none
  // (closes itself after `seconds`, or stays until closed when modeless).
  // Returns the answer, or nullopt when it closed by itself or is modeless.
  // An empty text closes the open modeless window.
  virtual std::optional<bool> MsgDlg(const std::string& text, int buttons, int seconds, bool modeless) = 0;

  // Text input: nullopt when cancelled.
  virtual std::optional<std::string> InputBox(const std::string& title, const std::string& prompt,
                                              const std::string& value) = 0;
  // File save dialog: the chosen path, nullopt when cancelled.
  virtual std::optional<std::string> SaveDialog(const std::string& title, const std::string& folder,
                                                const std::string& file_name,
                                                const std::string& filter) = 0;
  // Folder browser: the chosen folder, nullopt when cancelled.
  virtual std::optional<std::string> FolderDialog(const std::string& title) = 0;

  // The report of a fatal error: system-modal, title "Error", error icon.
  virtual void ErrorBox(const std::string& text) = 0;

  // Opens the file `path` with the desktop's default program for its kind
  // and does not wait for it. False when no program could be started.
  virtual bool OpenDocument(const std::string& path) = 0;
};

// The program's dialog service (ConsoleDialogs until one is installed).
DialogService& Dialogs();
// Installs `d` (not owned; must outlive its use) and returns the previous one.
DialogService* SetDialogs(DialogService* d);

// One shown dialog, as the scripted service records it.
struct ShownDialog {
  // "MessageDlg", "Wait", "MsgDlg", "InputBox", "SaveDialog", "FolderDialog", "ErrorBox", "Open"
  std::string what;
  std::string text;
  int kind = 0;      // MsgKind for MessageDlg; buttons for MsgDlg
};

// Answers from a queue, in order; when the queue is empty it answers like
// ConsoleDialogs (OK, Yes, cancel). Records every text shown.
//
// Only dialogs that wait for the user take an answer from the queue:
// MessageDlg (not kind 4), MsgDlg with buttons and not modeless, InputBox,
// SaveDialog and FolderDialog. Wait windows, self-closing or modeless
// MsgDlg windows and the ErrorBox are recorded and answer nothing. An
// answer queued with QueueResult() given to MsgDlg counts as true unless it
// is kResultNo or kResultCancel. MsgDlg with an empty text (closing the
// modeless window) is not recorded; modeless_open() tells whether one is
// still open. InputBox records title + "\r\n" + prompt, SaveDialog title +
// "\r\n" + file name. OpenDocument records the path and opens nothing.
class ScriptedDialogs : public DialogService {
 public:
  struct Answer {
    int result = kResultOk;                 // MessageDlg
    std::optional<bool> msg;                // MsgDlg
    std::optional<std::string> text;        // InputBox, SaveDialog, FolderDialog
  };
  void Queue(Answer a) { answers_.push_back(std::move(a)); }
  void QueueResult(int r) { Queue(Answer{r, std::nullopt, std::nullopt}); }
  void QueueMsg(bool b) { Queue(Answer{kResultOk, b, std::nullopt}); }
  void QueueText(std::optional<std::string> t) { Queue(Answer{kResultOk, std::nullopt, std::move(t)}); }

  const std::vector<ShownDialog>& shown() const { return shown_; }
  void clear() { shown_.clear(); }

  int MessageDlg(const std::string& text, MsgKind kind, int buttons) override;
  int ShowWait(const std::string& text) override;
  void CloseWait(int handle) override;
  std::optional<bool> MsgDlg(const std::string& text, int buttons, int seconds, bool modeless) override;
  std::optional<std::string> InputBox(const std::string& title, const std::string& prompt,
                                      const std::string& value) override;
  std::optional<std::string> SaveDialog(const std::string& title, const std::string& folder,
                                        const std::string& file_name, const std::string& filter) override;
  std::optional<std::string> FolderDialog(const std::string& title) override;
  void ErrorBox(const std::string& text) override;
  bool OpenDocument(const std::string& path) override;

  int open_waits() const { return open_waits_; }
  bool modeless_open() const { return modeless_open_; }
  size_t pending_answers() const { return answers_.size(); }

 private:
  std::optional<Answer> Next();
  std::deque<Answer> answers_;
  std::vector<ShownDialog> shown_;
  int open_waits_ = 0;
  bool modeless_open_ = false;
  int next_handle_ = 1;
};

// For headless commands: prints every message (converted to UTF-8, lines
// ending in "\n") on standard output, the ErrorBox on standard error; a wait
// window prints its text once. Answers OK and Yes, cancels input and file
// dialogs, opens no document.
class ConsoleDialogs : public DialogService {
 public:
  int MessageDlg(const std::string& text, MsgKind kind, int buttons) override;
  int ShowWait(const std::string& text) override;
  void CloseWait(int handle) override;
  std::optional<bool> MsgDlg(const std::string& text, int buttons, int seconds, bool modeless) override;
  std::optional<std::string> InputBox(const std::string& title, const std::string& prompt,
                                      const std::string& value) override;
  std::optional<std::string> SaveDialog(const std::string& title, const std::string& folder,
                                        const std::string& file_name, const std::string& filter) override;
  std::optional<std::string> FolderDialog(const std::string& title) override;
  void ErrorBox(const std::string& text) override;
  bool OpenDocument(const std::string& path) override;

 private:
  int next_handle_ = 0;
};

}  // namespace tornel::ui
