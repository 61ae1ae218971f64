/*
 * Passes the program's message calls to the dialog service, writes lines ending in "\r\n" to
 * streams or file descriptors, lists files recursively, gives the length of a month and folds
 * letters for searching. GETFILES calls the local ListFolder twice per folder: first for
 * subfolders, to collect every depth breadth first, then, after that list is sorted, for each
 * folder's files.
 */
#include "app/shared.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>

#include "runtime/date.h"
#include "runtime/text.h"

namespace tornel::app {

namespace fs = std::filesystem;

std::optional<bool> MSGDLG(const std::string& text, int buttons, int seconds, bool modeless) {
  return ui::Dialogs().MsgDlg(text, buttons, seconds, modeless);
}

int MESSAGEDLG(const std::string& text, ui::MsgKind kind, int buttons) {
  // Kind kPlain goes to ShowWait, whose return is the wait window's handle rather than a button
  // result; every other kind waits in MessageDlg.
  if (kind == ui::MsgKind::kPlain) return ui::Dialogs().ShowWait(text);
  return ui::Dialogs().MessageDlg(text, kind, buttons);
}

bool FWRITELN(std::ostream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.write("\r\n", 2);
  return static_cast<bool>(out);
}

bool FWRITELN(int fd, const std::string& text) {
  std::string line = text + "\r\n";
  const char* p = line.data();
  size_t n = line.size();
  // write may take fewer bytes than asked, so the rest is sent again from where it stopped; EINTR
  // retries, and any other error returns false with part of the line possibly already written.
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

namespace {

// The entries of `dir` whose names do not start with ".": real folders
// (links to folders are passed over) and regular files, each sorted.
void ListFolder(const std::string& dir, std::vector<std::string>* folders,
                std::vector<std::string>* files) {
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends and
  // the lists stay empty.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code e2;
    // A link is judged by its target, since fs::is_regular_file follows it: a link to a regular
    // file is listed as a file, a link to a folder is dropped, so the breadth-first walk never
    // enters it.
    if (it->is_symlink(e2)) {
      if (files && fs::is_regular_file(it->path(), e2)) files->push_back(name);
      continue;
    }
    if (it->is_directory(e2)) {
      if (folders) folders->push_back(name);
    } else if (it->is_regular_file(e2)) {
      if (files) files->push_back(name);
    }
  }
  if (folders) std::sort(folders->begin(), folders->end());
  if (files) std::sort(files->begin(), files->end());
}

}  // namespace

std::vector<std::string> GETFILES(const std::string& folder) {
  // 1. Every folder at every depth, breadth first: the list grows while it
  //    is walked.
  std::vector<std::string> folders;
  std::vector<std::string> names;
  ListFolder(folder, &names, nullptr);
  for (const std::string& n : names) folders.push_back(folder + n);
  // Indexing rather than a range-for, because push_back may reallocate; folders appended during
  // the walk are visited later. Example: "d/" holding x, which holds y, gives [d/x], then d/x/y is
  // appended and listed in its turn.
  for (size_t i = 0; i < folders.size(); ++i) {
    names.clear();
    ListFolder(folders[i], &names, nullptr);
    for (const std::string& n : names) folders.push_back(folders[i] + "/" + n);
  }
  // 2. Ascending text order of the paths.
  std::sort(folders.begin(), folders.end());
  // 3. The files of the folder itself, then those of each collected folder.
  std::vector<std::string> result;
  names.clear();
  ListFolder(folder, nullptr, &names);
  for (const std::string& n : names) result.push_back(folder + n);
  for (const std::string& f : folders) {
    names.clear();
    ListFolder(f, nullptr, &names);
    for (const std::string& n : names) result.push_back(f + "/" + n);
  }
  return result;
}

int LASTDAY(int32_t date) {
  int year, month, day;
  // A day number that YmdFromDate rejects gives 0 without looking at the month.
  if (!runtime::YmdFromDate(date, &year, &month, &day)) return 0;
  switch (month) {
    case 2: return year % 4 == 0 ? 29 : 28;
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    default: return 30;
  }
}

int LASTDAY(const std::string& mm, const std::string& yyyy) {
  bool ok = false;
  // A text that does not parse as a date gives 0 without calling the day-number overload.
  int32_t date = runtime::ParseDate("01." + mm + "." + yyyy, &ok);
  return ok ? LASTDAY(date) : 0;
}

std::string UPPERYU(const std::string& text) { return runtime::UpperYu(text); }

}  // namespace tornel::app
