/*
 * Turns run-time errors into either a default or retry answer or a shown and logged report
 * followed by the end of the program. DEFERROR chooses the case and builds the user and technical
 * texts. ReportAndEnd writes the log, shows the report, abandons the work areas and calls the exit
 * function. LogState, filled by ResetErrorLog before the first error, decides whether the first
 * write of the run truncates Error.txt. The exit function slot is shared by ReportAndEnd and
 * EndProcess.
 */
#include "app/errorsys.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/callstack.h"
#include "app/locked_file.h"
#include "app/program.h"
#include "runtime/date.h"
#include "runtime/text.h"
#include "storage/lock_wait.h"
#include "storage/workarea.h"
#include "ui/dialogs.h"

namespace tornel::app {

namespace rt = runtime;
using rt::ErrorAction;

namespace {

constexpr char kCrLf[] = "\r\n";
// How long the whole-file lock on Error.txt is waited for, in milliseconds, before the write is
// given up.
constexpr int kLogLockWaitMs = 10000;

// What Error.txt looked like when this run started.
struct LogState {
  bool written_this_run = false;
  bool existed = false;
  // Device, inode, size and modification time of Error.txt as stat saw them in ResetErrorLog; only
  // meaningful when existed is true.
  struct stat at_start {};
};

LogState& Log() {
  static LogState state;
  return state;
}

// An empty function means std::exit is used; the static lives for the whole process.
ExitFunction& ExitSlot() {
  static ExitFunction f;
  return f;
}

std::string NowText() {
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  // Date in the runtime's date format, then the time of day as "hh:mm:ss", e.g. "... 09:05:03".
  return rt::FormatDate(rt::DateFromYmd(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday)) + " " + hms;
}

// UTF-8 from the system -> Windows-1250; what the code page lacks becomes "?".
std::string SystemTextToCp1250(const std::string& utf8) {
  std::string out;
  std::string_view rest(utf8);
  // Converts as much as possible each round; on failure it keeps the converted part, adds "?" for
  // the sequence at index bad, and continues after that sequence.
  for (;;) {
    std::string part;
    size_t bad = 0;
    if (rt::Utf8ToCp1250(rest, &part, &bad)) return out + part;
    out += part + "?";
    // Step over the whole offending UTF-8 sequence.
    size_t len = 1;
    // The lead byte decides the skipped length: 0xF0 and up skips 4 bytes, 0xE0 and up 3, 0xC0 and
    // up 2, and anything lower, such as a stray continuation byte, skips 1.
    unsigned char c = static_cast<unsigned char>(rest[bad]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    while (len > 1 && bad + len > rest.size()) --len;
    rest = rest.substr(bad + len);
    if (rest.empty()) return out;
  }
}

std::string FilePart(const rt::Error& e) {
  // Without a file name the user texts still get a single blank between their words.
  return e.file_name.empty() ? std::string(" ") : " (" + e.file_name + ") ";
}

// Writes one whole report under the lock (see the header for when the file
// is recreated). False when Error.txt could not be written.
bool WriteLog(const std::string& bytes) {
  LockedFile f;
  if (!f.Open(ErrorLogFile(), kLogLockWaitMs)) return false;
  LogState& log = Log();
  if (!log.written_this_run) {
    // The first write of a run discards the report of an earlier run, but
    // not one that another running copy wrote since this run started. No
    // clocks are compared: on a shared folder the server's clock sets the
    // file times.
    struct stat now;
    bool unchanged = fstat(f.fd(), &now) == 0 && log.existed && now.st_dev == log.at_start.st_dev &&
                     now.st_ino == log.at_start.st_ino && now.st_size == log.at_start.st_size &&
                     now.st_mtim.tv_sec == log.at_start.st_mtim.tv_sec &&
                     now.st_mtim.tv_nsec == log.at_start.st_mtim.tv_nsec;
    // When the log is missing, unreadable or changed, it is appended to instead of being
    // truncated.
    if (unchanged && !f.Truncate()) return false;
  }
  // Set even when the append below fails, so later reports of this run never truncate the file.
  log.written_this_run = true;
  return f.Append(bytes);
}

void Show(const std::string& report) {
  // A report that is only a line break is logged but not shown in a dialog.
  if (report != kCrLf) ui::Dialogs().ErrorBox(report);
}

// The closing block of every log record.
std::string VersionBlock() {
  return std::string(kCrLf) + kCrLf + kProgramName + " " + kVersion + " (" + kVersionDate + ")" + kCrLf +
         "Program started: " + G().cstarttime + kCrLf + "Program ended: " + NowText();
}

// Shows the report, logs it and the technical text, and ends the program.
ErrorAction ReportAndEnd(const std::string& report, const std::string& technical) {
  // Guards against re-entry. An error raised while writing the log or showing the dialog comes
  // back here, skips logging and showing, and goes straight to abandoning the areas and exiting.
  static bool ending = false;
  if (!ending) {
    ending = true;
    // Record layout: the report, "\n\r\n\r", the technical text, the version block, then "\n\r".
    std::string log = report + "\n\r\n\r" + technical + VersionBlock() + "\n\r";
    WriteLog(log);  // a log that cannot be written must not keep the report from the user
    Show(report);
    ending = false;
  }
  // Runs on every path, including the re-entered one, before the program ends.
  storage::Workspace::Current().AbandonAll();
  if (ExitSlot()) {
    ExitSlot()(1);
    // Reached only when a replaced exit function returns instead of ending the process.
    return ErrorAction::kAbort;
  }
  std::exit(1);
}

bool IsInternal(const rt::Error& e) { return e.subsystem == "INTERNAL"; }

}  // namespace

std::string GenCodeDescription(int gen_code) {
  switch (gen_code) {
    case 0: return "Z5 argument error";
    case 1: return "Argument error";
    case 2: return "Bound/limit error";
    case 3: return "String overflow";
    case 4: return "Numeric overflow";
    case 7: return "Syntax error";
    case 12: return "Function does not exist";
    case 13: return "Method does not exist";
    case 14: return "Variable does not exist";
    case 15: return "Undefined alias";
    case 16: return "Method variable does not exist";
    case 17: return "Illegal characters in alias";
    case 18: return "Alias already in uses";
    case 20: return "Create error";
    case 21: return "Open error";
    case 22: return "Close error";
    case 23: return "Read error";
    case 24: return "Write error";
    case 25: return "Print error";
    case 30: return "Unsupported";
    case 31: return "Limit exceeded";
    case 32: return "Corruption detected";
    case 33: return "Data type error";
    case 34: return "Data width error";
    case 35: return "No table in use";
    case 36: return "No index in use";
    case 37: return "Exclusive required";
    case 38: return "Unlocked error";
    case 39: return "Readonly error";
    case 40: return "Append lock failed";
    case 41: return "Lock required";
    // For example, gen_code 99 gives "Undefined error code (Error (EG_ 99))".
    default: return "Undefined error code (Error (EG_ " + std::to_string(gen_code) + "))";
  }
}

std::string ERRORMESSAGE(rt::Error& e) {
  e.description = GenCodeDescription(e.gen_code);
  // Severity 2 and above reads as "Error"; 0 or 1 reads as "Warning".
  std::string s = e.severity > 1 ? "Error " : "Warning ";
  s += e.subsystem.empty() ? "???" : e.subsystem;
  s += "/" + std::to_string(e.sub_code);
  s += "  " + e.description;
  if (!e.file_name.empty())
    s += std::string(": ") + kCrLf + e.file_name;
  else if (!e.operation.empty())
    s += ": " + e.operation;
  return s;
}

std::string WorkingFolderLine() {
  std::string cwd;
  if (char* p = getcwd(nullptr, 0)) {
    cwd = p;
    std::free(p);
  }
  if (cwd.empty()) cwd = "?";
  // An unknown folder shows as "?/", and the root "/" gets no second slash.
  if (cwd.back() != '/') cwd += '/';
  return "(radni folder: " + SystemTextToCp1250(cwd) + ")";
}

std::string ErrorUserText(const rt::Error& e) {
  const std::string f = FilePart(e);
  // The OS code is checked first; the general code is consulted only when the OS code has no text
  // of its own.
  switch (e.os_code) {
    case 2:
    case 3: return "Program ne moze da pronadje fajl" + f + kCrLf + WorkingFolderLine();
    case 5: return "Fajl" + f + "je zakljucan od strane" + kCrLf + "operativnog sistema.";
    case 32:
      return "Baza podataka" + f + "je zakljucana od strane" + kCrLf + "drugog programa ili drugog operatera.";
    case 53:
    case 64:
    case 65: return "Baza podataka" + f + "sa mreznog diska nije dostupna.";
    case 87:
    case 59: return std::string("Nije moguce procitati podatak sa lokalnog") + kCrLf + "ili sa mreznog diska.";
  }
  switch (e.gen_code) {
    case 32: return "Fajl" + f + "je privremeno ili trajno ostecen.";
    case 23: return "Fajl" + f + "nije dostupan za citanje.";
    case 24: return "Fajl" + f + "nije dostupan za pisanje.";
  }
  return "";
}

ErrorAction DEFERROR(rt::Error& e) {
  if (IsInternal(e)) {
    // An internal error with no description still gets a text after the sub-code.
    std::string description = e.description.empty() ? "Error interno" : e.description;
    std::string report =
        "Error no recuperable " + std::to_string(e.sub_code) + ": " + description + CalledFromLines();
    // Internal errors skip every recoverable case and are never retried or defaulted.
    return ReportAndEnd(report, "");
  }

  // 1. The recoverable cases.
  if (e.gen_code == rt::kEgZeroDiv) return ErrorAction::kDefault;
  if (e.gen_code == rt::kEgOpen && e.os_code == rt::kOsSharingViolation && e.can_default()) {
    storage::Workspace::Current().set_neterr(true);
    return ErrorAction::kDefault;
  }
  if (e.gen_code == rt::kEgAppendLock && e.can_default()) {
    storage::Workspace::Current().set_neterr(true);
    return ErrorAction::kDefault;
  }
  if (e.gen_code == rt::kEgLock && e.can_retry()) return ErrorAction::kRetry;

  // 2-4. User text, technical text, call stack.
  std::string user = ErrorUserText(e);
  std::string technical = ERRORMESSAGE(e);
  // A zero OS code adds nothing, so the technical line ends with the description or operation.
  if (e.os_code != 0) technical += " (DOS Error " + std::to_string(e.os_code) + ") ";
  technical += kCrLf;
  technical += CalledFromLines();

  // 5-7. Show, log, end.
  if (user.empty()) return ReportAndEnd(technical, "");
  std::string report = user + kCrLf + kCrLf + "Program ne moze da nastavi dalje sa radom." + kCrLf +
                       "Otklonite problem i pokrenite program ponovo." + kCrLf;
  return ReportAndEnd(report, technical);
}

void ERRORSYS() {
  ResetErrorLog();
  rt::SetErrorHandler(DEFERROR);
  storage::InstallLockRetryHandler();
}

std::string ErrorLogFile() {
  std::string dir = ProgramDir();
  // Avoids "//Error.txt" when the program lives in the root folder.
  return dir == "/" ? "/Error.txt" : dir + "/Error.txt";
}

ExitFunction SetExitFunction(ExitFunction f) {
  // Moves the old function out before storing the new one, so the caller gets it back intact.
  ExitFunction old = std::move(ExitSlot());
  ExitSlot() = std::move(f);
  return old;
}

void EndProcess(int code) {
  if (ExitSlot()) {
    ExitSlot()(code);
    return;
  }
  std::exit(code);
}

void ResetErrorLog() {
  LogState& log = Log();
  log.written_this_run = false;
  // A failed stat marks the log as absent, so the first write appends instead of truncating.
  log.existed = stat(ErrorLogFile().c_str(), &log.at_start) == 0;
}

}  // namespace tornel::app
