/*
 * Keeps the one process-wide error handler and turns errno values into the OS codes errors carry.
 * It also raises errors and formats them as one line of text. RaiseError counts the try and asks
 * the handler. It returns only an answer the error's flags allow; otherwise it throws FatalError,
 * whose message is the DescribeError text.
 */
#include "runtime/error.h"

#include <cerrno>

namespace tornel::runtime {

namespace {
// A function-local static is built on first use, so the handler can be read or set from any
// translation unit's start-up code.
ErrorHandler& Handler() {
  static ErrorHandler handler;
  return handler;
}

const char* GenericDescription(int gen) {
  switch (gen) {
    case kEgArg: return "Argument error";
    case kEgBound: return "Bound/limit error";
    case kEgStrOverflow: return "String overflow";
    case kEgNumOverflow: return "Numeric overflow";
    case kEgZeroDiv: return "Zero divisor";
    case kEgSyntax: return "Syntax error";
    case kEgNoFunc: return "Function does not exist";
    case kEgNoVar: return "Variable does not exist";
    case kEgNoAlias: return "Undefined alias";
    case kEgBadAlias: return "Illegal characters in alias";
    case kEgDupAlias: return "Alias already in use";
    case kEgCreate: return "Create error";
    case kEgOpen: return "Open error";
    case kEgClose: return "Close error";
    case kEgRead: return "Read error";
    case kEgWrite: return "Write error";
    case kEgPrint: return "Print error";
    case kEgUnsupported: return "Unsupported";
    case kEgLimit: return "Limit exceeded";
    case kEgCorruption: return "Corruption detected";
    case kEgDataType: return "Data type error";
    case kEgDataWidth: return "Data width error";
    case kEgNoTable: return "No table in use";
    case kEgNoOrder: return "No index in use";
    case kEgShared: return "Exclusive required";
    case kEgUnlocked: return "Unlocked error";
    case kEgReadonly: return "Readonly error";
    case kEgAppendLock: return "Append lock failed";
    case kEgLock: return "Lock required";
    // Codes without an entry of their own are described simply as "Error".
    default: return "Error";
  }
}
}  // namespace

int OsCodeFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return kOsFileNotFound;
    case ENOTDIR: return kOsPathNotFound;
    case EMFILE:
    case ENFILE: return kOsTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kOsAccessDenied;
    case EBADF: return kOsInvalidHandle;
    case EAGAIN: return kOsLockViolation;
    case EEXIST: return kOsFileExists;
    case EINVAL: return kOsInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kOsDiskFull;
    case ENAMETOOLONG: return kOsNameTooLong;
    // An unlisted errno e gives 1000 + e, above every listed code.
    default: return 1000 + err;  // no counterpart: kept recognisable
  }
}

ErrorHandler SetErrorHandler(ErrorHandler handler) {
  // The old handler is moved out before the new one is assigned, so it is returned without a copy.
  ErrorHandler old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

const ErrorHandler& CurrentErrorHandler() { return Handler(); }

FatalError::FatalError(Error e) : std::runtime_error(DescribeError(e)), error_(std::move(e)) {}

ErrorAction RaiseError(Error& e) {
  ++e.tries;
  ErrorAction a = ErrorAction::kAbort;
  // An empty handler leaves kAbort, so the call throws.
  if (const ErrorHandler& h = Handler()) a = h(e);
  // kRetry without kCanRetry, or kDefault without kCanDefault, falls through to the throw;
  // kCanSubstitute is not consulted here.
  if (a == ErrorAction::kRetry && e.can_retry()) return a;
  if (a == ErrorAction::kDefault && e.can_default()) return a;
  // The thrown error is a copy of e that keeps the incremented tries.
  throw FatalError(e);
}

std::string DescribeError(const Error& e) {
  // Example: subsystem "DBFNTX", sub code 1001, kEgOpen, file "a.dbf" and OS code 2 give
  // "DBFNTX/1001 Open error: a.dbf (os 2)"; a file name is shown in preference to the operation.
  std::string s = e.subsystem.empty() ? "???" : e.subsystem;
  s += "/" + std::to_string(e.sub_code) + " ";
  s += e.description.empty() ? GenericDescription(e.gen_code) : e.description;
  if (!e.file_name.empty())
    s += ": " + e.file_name;
  else if (!e.operation.empty())
    s += ": " + e.operation;
  if (e.os_code != 0) s += " (os " + std::to_string(e.os_code) + ")";
  return s;
}

}  // namespace tornel::runtime
