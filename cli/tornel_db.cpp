// tornel-db: look into and repair tables and their indexes from the command
// line.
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

// Raw string, so the quotes and backslashes print as written. main prints it to standard output
// for --help, -h or help, and to standard error after the message of a UsageError. Its last line
// ends with a newline, so both outputs end cleanly.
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
  append TABLE [--shared] [--csv FILE] [--order INDEX]...
      Appends the records of a CSV file (standard input without --csv).
      The first row names the fields (any case); fields not named stay blank;
      a "_deleted" column (T/F) appends records deleted, a "_recno" column is
      ignored, so a dump can be appended again. Every row is checked whole
      before it is appended; at the first bad one the command stops, and the
      rows before it stay appended. Without --shared the table is opened
      alone; with --shared other programs may use it meanwhile, and each
      record is written and unlocked before the next. Each index named by
      --order takes the key of every record appended (in shared mode too,
      under the index's lock, so that copies appending at once leave it
      sound).
  dump TABLE [--deleted] [--order INDEX]
      Writes the records as CSV to standard output: "_recno,_deleted," and
      the field names, then one row per record in record order (deleted ones
      only with --deleted); with --order in the order of the index's keys,
      only the records it holds. Opens the table shared and read-only.
  pack TABLE [--order INDEX]...
      Removes the deleted records, then rebuilds each index named. Needs the
      table alone.
  zap TABLE [--order INDEX]...
      Removes every record, then rebuilds (empties) each index named. Needs
      the table alone.

Indexes (INDEX: a file name; ".ntx" is added when it has no extension):
  index TABLE INDEX KEY [--for COND] [--descending] [--name NAME] [--shared]
      Creates (or replaces) an index of the records for which COND holds,
      in the order of the key expression KEY. KEY and COND are expressions:
      field names, 'text' and "text", numbers, + -, upper() upperyu()
      strzero() str() dtos() deleted(), ! .NOT. .AND. .OR. $, comparisons.
      NAME (up to 10 characters) is stored as the order's name (default: the
      file name). The table is opened alone unless --shared is given; with
      --shared the index is built while the table is locked against changes,
      under a temporary name renamed into place.
  keys TABLE INDEX
      Lists every key in index order, one line each: the key bytes as text,
      a tab, the record number ("ČAĐA      00012<TAB>7"). The key is shown
      whole, with the blanks that pad it; control bytes and the bytes
      Windows-1250 leaves undefined are written \xNN, a backslash \\.
      Numeric keys show their stored bytes (negative numbers are stored
      transformed so that they sort first).
  seek TABLE INDEX KEY [--soft] [--last]
      Searches the index for KEY. First line "found N" or "not found N", N
      the record reached; then the record as dump writes it (header row and
      one row). Without --soft a key not found ends at the end of the table:
      N is the record count + 1 and only the header row follows. --soft
      stops at the first key after KEY instead ("not found" with that
      record); --last finds the last matching key instead of the first.
      KEY is read by the type the index's key expression gives: a text as
      it is, not upper-cased (a shorter text finds the first key starting
      with it); a number as in CSV ("-12.5"); a date dd.mm.yyyy (empty: the
      empty date); a logical T or F. Exit status 0 whether found or not.
  check TABLE INDEX...
      Verifies each index against the table: keys in collation order, sound
      pages and slot tables, every record whose FOR condition holds present
      exactly once with its current key, no key of a missing record, a sane
      list of free pages. Writes "INDEX: sound, N keys", or one line
      "INDEX: fault" per fault, to standard output; exit status 1 when any
      fault was found. A file that cannot be opened as an index of the table
      is one fault ("INDEX: not an index file: ..."). Holds the table's file
      lock meanwhile, so that no record changes halfway.
  reindex TABLE INDEX...
      Builds each index again from the table (repairs a damaged one whose
      header is sound). Needs the table alone.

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

Text on the command line (keys, expressions, names) is UTF-8, stored as
Windows-1250. Keys compare by the index files' collation, which weighs each
Windows-1250 byte: accented vowels weigh as their plain letters ("Á" as
"A"), "Č" as "E", and "Š", "Ž", "Ć", "Đ" (and their small letters) after
every plain letter.

Exit status: 0 done; 1 failed, with one line "tornel-db: FILE: cause" on
standard error (check: faults found, listed on standard output); 2 wrong
arguments, with this text.
)";

// The engine's errors end the operation, except that a new record whose
// lock another program holds for a moment is tried again for a while.
// An index's lock, which another program holds while it updates the index,
// is tried again too; the engine waits about a second before each report.
constexpr int kAppendLockTries = 200;
// With 200 tries this sleeps about 200 × 10 ms = 2 seconds in all before the append gives up. The
// time the engine spends on each attempt comes on top of that.
constexpr auto kAppendLockPause = std::chrono::milliseconds(10);
// There is no pause of the tool's own here, because the engine already waits about a second before
// each report. So 30 tries hold out for roughly half a minute.
constexpr int kOrderLockTries = 30;
// HandleError checks this against e.sub_code of a kEgLock error. Only a lock error carrying this
// sub code is retried; any other lock error aborts at once.
constexpr int kOrderLockHeld = 1035;

// ScopedErrorHandler in main installs this for the whole run, so every engine error raised by any
// command comes here. Both retry cases also need can_retry() to be true, and e.tries caps the
// attempts. Any other error, or a retryable one past its limit, aborts the operation.
rt::ErrorAction HandleError(rt::Error& e) {
  // The tool sleeps before retrying a new record's lock itself. The other program holds that lock
  // only for a moment, and a pause makes the next try likely to succeed.
  if (e.gen_code == rt::kEgAppendLock && e.can_retry() && e.tries < kAppendLockTries) {
    std::this_thread::sleep_for(kAppendLockPause);
    return rt::ErrorAction::kRetry;
  }
  // This retries at once, without a sleep: the engine's own wait of about a second already spaces
  // the tries.
  if (e.gen_code == rt::kEgLock && e.sub_code == kOrderLockHeld && e.can_retry() && e.tries < kOrderLockTries)
    return rt::ErrorAction::kRetry;
  return rt::ErrorAction::kAbort;
}

using Command = int (*)(const std::vector<std::string>&);

// The names must match exactly and case matters; "Dump" is not found. It returns nullptr for an
// unknown name, which main turns into a UsageError. The static table is built once and searched in
// order.
Command FindCommand(const std::string& name) {
  static const std::pair<const char*, Command> kCommands[] = {
      {"create", cli::RunCreate}, {"info", cli::RunInfo}, {"append", cli::RunAppend},
      {"dump", cli::RunDump},     {"pack", cli::RunPack}, {"zap", cli::RunZap},
      {"index", cli::RunIndex},   {"keys", cli::RunKeys}, {"seek", cli::RunSeek},
      {"check", cli::RunCheck},   {"reindex", cli::RunReindex},
  };
  for (const auto& [n, c] : kCommands)
    if (name == n) return c;
  return nullptr;
}

// Standard output is flushed first so that rows or lines already written (dump rows, check
// results) come before the error line when both streams go to one terminal or file. It returns 1,
// the failure exit status.
int Fail(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "tornel-db: %s\n", line.c_str());
  return 1;
}

}  // namespace

// Help is checked before the error handler and the try block, so help can never fail and exits 0
// with the text on standard output. args holds everything after the program name.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The handler is installed before any command runs and stays in place until main returns. That
  // way every retry decision during a command goes through HandleError.
  rt::ScopedErrorHandler handler(HandleError);
  try {
    if (args.empty()) throw cli::UsageError("no command given");
    Command command = FindCommand(args[0]);
    if (!command) throw cli::UsageError("unknown command '" + args[0] + "'");
    // The command sees only the arguments after its name, for example {"t.dbf", "--deleted"} for
    // "dump t.dbf --deleted". Its return value is the exit status.
    return command(std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (const cli::UsageError& e) {
    // Prints the message, a blank line, then the whole usage text, all on standard error.
    std::fprintf(stderr, "tornel-db: %s\n\n%s", e.what(), kUsage);
    return 2;
  } catch (const cli::ToolError& e) {
    // what() of a ToolError is already the full "FILE: cause" line, so it is passed through
    // unchanged.
    return Fail(e.what());
  } catch (const rt::FatalError& e) {
    // An engine error caught inside Explained already became a ToolError. One reaching here had no
    // command context, so it is explained with an empty ErrorContext: no table, no command, no
    // record position.
    return Fail(cli::ExplainError(e.error(), cli::ErrorContext{}));
  } catch (const std::exception& e) {
    // Any other standard exception still ends with a single error line and exit status 1 instead
    // of terminating the program.
    return Fail(std::string("internal error: ") + e.what());
  }
}
