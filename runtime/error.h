// Run-time error objects and the one replaceable error handler.
//
// A failing operation builds an Error where the fault happened and hands it
// to RaiseError(). The installed handler answers retry, default or abort:
//   kRetry   - the operation repeats what failed (only when kCanRetry is set);
//   kDefault - the operation gives up quietly with its default result
//              (only when kCanDefault is set);
//   kAbort   - RaiseError() throws FatalError; the program unwinds to its top,
//              where open tables are closed without writing pending records.
// An answer the error does not allow counts as kAbort.
//
// Expected outcomes (a key not found, a lock refused) are results and never
// come through here.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace tornel::runtime {

// General error codes.
enum GenCode : int {
  kEgArg = 1,
  kEgBound = 2,
  kEgStrOverflow = 3,
  kEgNumOverflow = 4,
  kEgZeroDiv = 5,
  kEgSyntax = 7,
  kEgNoFunc = 12,
  kEgNoVar = 14,
  kEgNoAlias = 15,
  kEgBadAlias = 17,
  kEgDupAlias = 18,
  kEgCreate = 20,
  kEgOpen = 21,
  kEgClose = 22,
  kEgRead = 23,
  kEgWrite = 24,
  kEgPrint = 25,
  kEgUnsupported = 30,
  kEgLimit = 31,
  kEgCorruption = 32,
  kEgDataType = 33,
  kEgDataWidth = 34,
  kEgNoTable = 35,
  kEgNoOrder = 36,
  kEgShared = 37,
  kEgUnlocked = 38,
  kEgReadonly = 39,
  kEgAppendLock = 40,
  kEgLock = 41,
};

// Operating-system codes carried by errors use the numbering the error log
// and its user texts know (file not found 2, access denied 5, ...).
enum OsCode : int {
  kOsFileNotFound = 2,
  kOsPathNotFound = 3,
  kOsTooManyOpen = 4,
  kOsAccessDenied = 5,
  kOsInvalidHandle = 6,
  kOsSharingViolation = 32,
  kOsLockViolation = 33,
  kOsHandleEof = 38,
  kOsFileExists = 80,
  kOsInvalidParameter = 87,
  kOsDiskFull = 112,
  kOsNameTooLong = 206,
};

// Maps an errno value to the operating-system code above (0 stays 0).
int OsCodeFromErrno(int err);

enum ErrorFlags : unsigned {
  kCanRetry = 1,
  kCanSubstitute = 2,
  kCanDefault = 4,
};

struct Error {
  int gen_code = 0;
  int sub_code = 0;
  int os_code = 0;
  std::string subsystem;   // "DBFNTX", "DBCMD", "BASE", ...
  std::string operation;   // operation or name involved, may be empty
  std::string file_name;   // file involved, may be empty
  std::string description; // the component's own description
  int severity = 2;        // > 1 error, else warning
  unsigned flags = 0;
  int tries = 0;

  bool can_retry() const { return flags & kCanRetry; }
  bool can_default() const { return flags & kCanDefault; }
};

enum class ErrorAction { kAbort, kRetry, kDefault };

using ErrorHandler = std::function<ErrorAction(Error&)>;

// Installs `handler` and returns the one it replaces. An empty handler
// answers kAbort to everything.
ErrorHandler SetErrorHandler(ErrorHandler handler);
const ErrorHandler& CurrentErrorHandler();

// Thrown by RaiseError() when the handler ends the operation.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(Error e);
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// Hands `e` to the handler; returns kRetry or kDefault, or throws FatalError.
// Increments e.tries first.
ErrorAction RaiseError(Error& e);

// Installs a handler for the lifetime of the object and restores the old one.
class ScopedErrorHandler {
 public:
  explicit ScopedErrorHandler(ErrorHandler h) : old_(SetErrorHandler(std::move(h))) {}
  ~ScopedErrorHandler() { SetErrorHandler(std::move(old_)); }
  ScopedErrorHandler(const ScopedErrorHandler&) = delete;
  ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

 private:
  ErrorHandler old_;
};

// One line for logs and command-line messages: "DBFNTX/1001 Open error: file (os 2)".
std::string DescribeError(const Error& e);

}  // namespace tornel::runtime
