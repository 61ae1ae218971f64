// Routines many windows share: the program's message window, the standard
// message box, a line writer, a recursive file lister, the last day of a
// month and the letter folding used for searching owners. Texts are
// Windows-1250 bytes with "\r\n" line breaks.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/dialogs.h"

namespace tornel::app {

// The program's own message window (ui::DialogService::MsgDlg): buttons 1
// "Uredu", 2 "Da"/"Ne", 0 none (closes itself after `seconds`). Returns the
// answer, or nullopt when the window closed by itself or is modeless. An
// empty text closes the open modeless window.
std::optional<bool> MSGDLG(const std::string& text, int buttons = 1, int seconds = 1,
                           bool modeless = false);

// The standard message box. Kinds 0-3 wait and return ui::kResultYes,
// kResultNo or kResultOk (buttons ui::kButtonsYesNo or ui::kButtonsOk).
// Kind 4 (ui::MsgKind::kPlain) shows a wait window without buttons and
// returns at once with its handle; the caller closes it with
// ui::Dialogs().CloseWait(handle) when its long operation ends.
int MESSAGEDLG(const std::string& text, ui::MsgKind kind, int buttons = ui::kButtonsOk);

// Writes `text` + "\r\n". False when not everything was written.
bool FWRITELN(std::ostream& out, const std::string& text);
bool FWRITELN(int fd, const std::string& text);

// Every file under `folder` (REQUIRES: ends with "/"): first the files
// directly in it as folder + name, then, for every subfolder at any depth
// in ascending text order of its path, its files as subfolder + "/" + name.
// Names starting with "." are left out (files and folders); hidden
// attributes do not exist here. Only regular files are listed (a link to a
// regular file counts); links to folders are not followed, so a link loop
// cannot make the list endless. The files of one folder are in ascending
// order of their names. An unreadable folder gives no files.
std::vector<std::string> GETFILES(const std::string& folder);

// The number of the last day of the month of `date` (a day number of
// runtime/date.h), or of month `mm` in year `yyyy` (the date "01." + mm +
// "." + yyyy). February has 29 days in every year divisible by 4 (1900
// too), otherwise 28. An empty or invalid date gives 0.
int LASTDAY(int32_t date);
int LASTDAY(const std::string& mm, const std::string& yyyy);

// č ć š ž đ (either case) to c c s z d of the same case, then capitals.
std::string UPPERYU(const std::string& text);

}  // namespace tornel::app
