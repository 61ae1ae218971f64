// tornel-db: look into and repair tables from the command line.
//
// Exit status: 0 success; 1 failure, with one line "tornel-db: FILE: cause"
// on standard error; 2 wrong arguments, with the usage text.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/tornel_db.h"

namespace {

namespace rt = tornel::runtime;
namespace cli = tornel::cli;

constexpr char kUsage[] = R"(usage: tornel-db COMMAND TABLE [ARGUMENTS]

  create TABLE [--replace] NAME:TYPE:LEN[:DEC] ...
      Creates a table. TYPE is C (LEN 1-65535), N (LEN 1-255, DEC decimals),
      D, L or M (their width is fixed; a LEN given is ignored). NAME: up to 10
      letters, digits and "_", starting with a letter; stored in capitals.
      An existing file is kept unless --replace is given.
  info TABLE
      Prints the header, one "key: value" per line:
        version: 0x03          (0x83: the table has a memo file)
        updated: 01.07.2018    (date of the last update; "?" when damaged)
        records: 5             (the record count the header holds)
        header: 130            (header length in bytes)
        record: 57             (record length, deletion flag included)
        field: NAME C 20 0     (one per field: name, type, length, decimals)
  append TABLE [--shared] [--csv FILE]
      Appends the records of a CSV file (standard input without --csv).
      The first row names the fields (any case); fields not named stay blank;
      a "_deleted" column (T/F) appends records deleted, a "_recno" column is
      ignored, so a dump can be appended again. Every row is checked whole
      before it is appended; at the first bad one the command stops, and the
      rows before it stay appended. Without --shared the table is opened
      alone; with --shared other programs may use it meanwhile, and each
      record is written and unlocked before the next.
  dump TABLE [--deleted]
      Writes the records as CSV to standard output: "_recno,_deleted," and
      the field names, then one row per record in record order (deleted ones
      only with --deleted). Opens the table shared and read-only.
  pack TABLE
      Removes the deleted records. Needs the table alone.
  zap TABLE
      Removes every record. Needs the table alone.

CSV (RFC 4180): UTF-8, fields separated by ",", quoted with '"' when they
hold a comma, a quote (written twice) or a line break; rows end with CR LF
(dump) or LF, CR LF or CR (append). Empty lines are passed over.
Values:
  C  text; dump drops the trailing blanks that pad the field
  N  [+-]digits[.digits], "." before decimals; never rounded or cut: a value
     that does not fit the field's length and decimals is refused; dump
     gives the stored text without blanks ("12.500")
  D  dd.mm.yyyy; empty for the empty date
  L  append: T F Y N true false (any case); dump: T or F, empty when blank
  M  any text, given exactly as stored
  empty  a blank field
Stored text is Windows-1250; a character it cannot hold is refused.

Exit status: 0 done; 1 failed, with one line "tornel-db: FILE: cause" on
standard error; 2 wrong arguments, with this text.
)";

// The engine's errors end the operation, except that a new record whose
// lock another program holds for a moment is tried again for a while.
constexpr int kAppendLockTries = 200;
constexpr auto kAppendLockPause = std::chrono::milliseconds(10);

rt::ErrorAction HandleError(rt::Error& e) {
  if (e.gen_code == rt::kEgAppendLock && e.can_retry() && e.tries < kAppendLockTries) {
    std::this_thread::sleep_for(kAppendLockPause);
    return rt::ErrorAction::kRetry;
  }
  return rt::ErrorAction::kAbort;
}

using Command = int (*)(const std::vector<std::string>&);

Command FindCommand(const std::string& name) {
  static const std::pair<const char*, Command> kCommands[] = {
      {"create", cli::RunCreate}, {"info", cli::RunInfo}, {"append", cli::RunAppend},
      {"dump", cli::RunDump},     {"pack", cli::RunPack}, {"zap", cli::RunZap},
  };
  for (const auto& [n, c] : kCommands)
    if (name == n) return c;
  return nullptr;
}

int Fail(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "tornel-db: %s\n", line.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  rt::ScopedErrorHandler handler(HandleError);
  try {
    if (args.empty()) throw cli::UsageError("no command given");
    Command command = FindCommand(args[0]);
    if (!command) throw cli::UsageError("unknown command '" + args[0] + "'");
    return command(std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (const cli::UsageError& e) {
    std::fprintf(stderr, "tornel-db: %s\n\n%s", e.what(), kUsage);
    return 2;
  } catch (const cli::ToolError& e) {
    return Fail(e.what());
  } catch (const rt::FatalError& e) {
    return Fail(cli::ExplainError(e.error(), cli::ErrorContext{}));
  } catch (const std::exception& e) {
    return Fail(std::string("internal error: ") + e.what());
  }
}
