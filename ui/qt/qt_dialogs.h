// The dialog service on Qt: the standard message boxes with their English
// titles and button captions, the program's own message window (MSGDLG,
// a borderless model form drawn by the binding), wait windows, the input
// box, the save and folder dialogs, the error box, and opening a document
// with the desktop's default program.
//
// While a modeless MSGDLG (the wait notice of a long operation) is open,
// every other window is disabled: the operation pumps the event queue so
// that the windows repaint, and a click meanwhile must not start another
// operation (or end the program) underneath it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "ui/dialogs.h"
#include "ui/form.h"

namespace tornel::ui::qt {

class QtDialogs : public DialogService {
 public:
  // Installs itself as the program's dialog service for its lifetime.
  // REQUIRES: a QApplication and a QtBinding exist.
  QtDialogs();
  ~QtDialogs() override;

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

  // The MSGDLG window open now (the last one made), or nullptr.
  Form* msg_window() const { return msg_.get(); }

 private:
  void CloseMsg();

  DialogService* previous_;
  std::unique_ptr<Form> msg_;
  // The windows a modeless MSGDLG disabled, enabled again when it closes.
  std::vector<QPointer<QWidget>> disabled_;
  std::map<int, QWidget*> waits_;
  int next_wait_ = 1;
};

// The MSGDLG window for `text` and `buttons` (see the header comment of
// MsgDlg in ui/dialogs.h): sized to the text measured in Arial 14, centred
// in a screen area of `screen_width` x `screen_height`. Its ModalResult is
// kMrYes for "Uredu"/"Da" or Enter, kMrNo for "Ne" or Esc.
std::unique_ptr<Form> MakeMsgDlgForm(const std::string& text, int buttons, int screen_width, int screen_height);

}  // namespace tornel::ui::qt
