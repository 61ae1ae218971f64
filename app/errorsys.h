// The program's error handler and its log, Error.txt beside the program
// file.
//
// ERRORSYS() installs DEFERROR as the handler of every run-time error
// (runtime::SetErrorHandler) and storage::InstallLockRetryHandler() on top
// of it, so that a station waits for an index order another one holds.
//
// DEFERROR lets these continue with the default result (ErrorAction::kDefault):
//   * general code 5 (division by zero): the result is 0;
//   * code 21 (open error) with OS code 32 (sharing violation) and
//     "may default": the work-area network-error flag is set;
//   * code 40 (append lock failed) with "may default": the flag is set;
// and answers a retryable code 41 (lock required) with kRetry. Every other
// error is reported and ends the program:
//   1. the user text chosen by the OS or general code, or for an unknown
//      error the technical text, with the "Called from" lines of the call
//      stack (app/callstack.h), is shown through ui::Dialogs().ErrorBox;
//   2. Error.txt receives it, followed by "\n\r\n\r", the technical text,
//      the version line "Tornel 18.07 (01.07.2018)", "Program started: " +
//      CSTARTTIME and "Program ended: " + date and time, and "\n\r";
//   3. every open table of Workspace::Current() is abandoned (nothing
//      pending is written, locks are released) and the exit function runs
//      with code 1 (std::exit unless a test replaced it).
// Errors of the subsystem "INTERNAL" (the engine's internal errors) show
// and log "Error no recuperable <sub-code>: <description>" with the call
// stack, then end the program the same way.
//
// The log. The first write of a run creates Error.txt anew; later writes
// of the run append. Every write holds a whole-file lock on Error.txt
// (app/locked_file.h), so reports of two copies failing at once on a
// shared folder never interleave. A log that changed since this run started
// (ResetErrorLog() notes its identity, size and time) was written by
// another running copy and is appended to, not discarded. When the log
// cannot be written the report is still shown and the program still ends.
//
// The working-folder line of a missing file. The user text names the
// working folder, on Windows drive + ":\" + folder + "\". Here it is the
// current working folder as an absolute path with a closing "/":
// "(radni folder: /home/ana/tornel/)", the root alone as "(radni folder: /)".
// The path is converted to Windows-1250 like every logged text; characters
// the code page lacks become "?".
#pragma once

#include <functional>
#include <string>

#include "runtime/error.h"

namespace tornel::app {

void ERRORSYS();
runtime::ErrorAction DEFERROR(runtime::Error& e);

// Replaces e.description by the description of e.gen_code and returns the
// technical line: "Error " (or "Warning " when severity <= 1), the
// subsystem ("???" when empty), "/" + sub-code, two blanks, the
// description, then ": " + "\r\n" + file name, or ": " + operation.
std::string ERRORMESSAGE(runtime::Error& e);

// The description of a general code: "Open error", ..., or "Undefined error
// code (Error (EG_ 99))".
std::string GenCodeDescription(int gen_code);

// The user text of an error, "" when the error is unknown.
std::string ErrorUserText(const runtime::Error& e);

// "(radni folder: " + current working folder + "/" + ")".
std::string WorkingFolderLine();

// The log file: ProgramDir() + "/Error.txt".
std::string ErrorLogFile();

// How the program ends after a reported error, once the open tables are
// abandoned: by default std::exit(code); tests install a function that
// throws. Should it return, DEFERROR answers kAbort (RaiseError then
// throws FatalError). An empty function restores the default. Returns the
// old one.
using ExitFunction = std::function<void(int code)>;
ExitFunction SetExitFunction(ExitFunction f);
// Ends the process with `code` through the exit function above.
void EndProcess(int code);

// Starts a new run for the log: notes the state of Error.txt now; the next
// write recreates it unless another copy has written it since. ERRORSYS()
// calls it; tests call it to play a fresh start.
void ResetErrorLog();

}  // namespace tornel::app
