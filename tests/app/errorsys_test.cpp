/*
 * Tests the program's error handler: which errors end the program and which are defaulted or
 * retried quietly, the text shown to the user, the technical line with its called-from lines, and
 * the bytes of the log beside the program file. The fixture installs the handler with ERRORSYS,
 * swaps in scripted dialogs and replaces the exit function with one that throws TestExit, so a
 * test sees the program's end as an exception. Its destructor restores each of these and clears
 * neterr. Log reads pass through Normalise so time stamps compare as <TIME>. Some tests fork to
 * check the real exit code and that two failing processes each write a whole report.
 */
#include "app/errorsys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/callstack.h"
#include "app/program.h"
#include "app_test_util.h"
#include "storage/workarea.h"
#include "ui/dialogs.h"

namespace tornel::app {
namespace {

namespace fs = std::filesystem;
using runtime::Error;
using runtime::ErrorAction;
using test::ReadBytes;
using test::WriteBytes;

// Thrown by the substitute exit function, carrying the exit code the handler asked for.
struct TestExit {
  int code;
};

// Sets every code field; the description gets a placeholder so tests can see that the handler
// replaces it with the standard text for the code.
Error MakeError(int gen, int sub, int os, const std::string& subsystem, const std::string& file,
                const std::string& operation = "", unsigned flags = 0) {
  Error e;
  e.gen_code = gen;
  e.sub_code = sub;
  e.os_code = os;
  e.subsystem = subsystem;
  e.file_name = file;
  e.operation = operation;
  e.flags = flags;
  e.description = "the component's own text";
  return e;
}

// Dates and times of the log ("dd.mm.yyyy hh:mm:ss") become "<TIME>".
std::string Normalise(const std::string& log) {
  // Each '9' in the pattern matches any digit and every other character must match exactly, so any
  // "dd.mm.yyyy hh:mm:ss" shape is replaced.
  static const char kForm[] = "99.99.9999 99:99:99";
  constexpr size_t kLen = sizeof kForm - 1;
  auto stamp_at = [&](size_t i) {
    // A stamp cannot start within the last kLen-1 bytes; this check also keeps log[i + k] in
    // range.
    if (i + kLen > log.size()) return false;
    for (size_t k = 0; k < kLen; ++k) {
      char c = log[i + k];
      if (kForm[k] == '9' ? !(c >= '0' && c <= '9') : c != kForm[k]) return false;
    }
    return true;
  };
  std::string out;
  // After a match the whole stamp is skipped, so a match is never searched for inside a replaced
  // stamp.
  for (size_t i = 0; i < log.size();) {
    if (stamp_at(i)) {
      out += "<TIME>";
      i += kLen;
    } else {
      out += log[i++];
    }
  }
  return out;
}

// The end of every log entry: the program's identification line and its start and end stamps,
// closed by "\n\r".
constexpr char kVersionTail[] =
    "\r\n\r\nTornel 18.07 (01.07.2018)\r\nProgram started: <TIME>\r\nProgram ended: <TIME>\n\r";

// The program lives in dir/prog/tornel and runs in dir/work; the handler
// of the program is installed, dialogs are scripted, and ending the
// program throws TestExit.
class ErrorSysTest : public ::testing::Test {
 protected:
  // dir_ is declared before program_, so it exists when program_ is built. The log then belongs in
  // dir/prog and the working folder named in reports is dir/work.
  ErrorSysTest() : program_(dir_.File("prog/tornel")) {
    fs::create_directories(dir_.File("prog"));
    fs::create_directories(dir_.File("work"));
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.File("work"));
    old_handler_ = runtime::CurrentErrorHandler();
    old_dialogs_ = ui::SetDialogs(&dialogs_);
    // A throw instead of ending lets the handler's exit unwind back to Raise, where the code is
    // checked.
    old_exit_ = SetExitFunction([](int code) { throw TestExit{code}; });
    // The handler is installed only after dialogs and the exit function are replaced, so nothing
    // it does reaches the real screen or ends the test binary.
    InitGlobals();
    ERRORSYS();
  }
  ~ErrorSysTest() override {
    runtime::SetErrorHandler(old_handler_);
    SetExitFunction(old_exit_);
    ui::SetDialogs(old_dialogs_);
    fs::current_path(old_cwd_);
    // The handler sets neterr on the shared program workspace, so it is cleared to keep it from
    // leaking into later tests.
    storage::Workspace::Current().set_neterr(false);
  }

  // Raises `e`; true when the handler ended the program (with code 1).
  bool Raise(Error e) {
    try {
      runtime::RaiseError(e);
    } catch (const TestExit& x) {
      // Every ending by the handler in these tests uses exit code 1.
      EXPECT_EQ(x.code, 1);
      return true;
    }
    // Reached when the handler returned an action instead of ending the program.
    return false;
  }
  std::string Log() const { return Normalise(ReadBytes(ErrorLogFile())); }
  std::string Work() const { return dir_.File("work"); }

  test::TempDir dir_;
  test::ScopedProgramFile program_;
  ui::ScriptedDialogs dialogs_;
  fs::path old_cwd_;
  runtime::ErrorHandler old_handler_;
  ui::DialogService* old_dialogs_;
  ExitFunction old_exit_;
};

// The report shown in the dialog is also the head of the log entry. Then come "\n\r\n\r", the
// technical line with the file on its own line and the DOS code, the called-from lines innermost
// first with trailing spaces of names dropped, and the tail.
TEST_F(ErrorSysTest, KnownErrorLogByteForByte) {
  int outer = 0, inner = 0;
  bool ended = false;
  {
    ROUTINE("DBINIT");
    // The line of the ROUTINE call just above, which the stack reports for a routine that never
    // called ROUTINE_LINE.
    outer = __LINE__ - 1;
    {
      ROUTINE("TFFIRMA:FFIRMAONSHOW  ");
      // ROUTINE_LINE on the same line updates the inner routine's line to this one.
      inner = __LINE__; ROUTINE_LINE();
      ended = Raise(MakeError(21, 1001, 2, "DBFNTX", "Data/FIRMA.dbf", "", runtime::kCanDefault));
    }
  }
  ASSERT_TRUE(ended);
  // The log sits beside the program file in dir/prog, not in the working folder.
  EXPECT_EQ(ErrorLogFile(), dir_.File("prog/Error.txt"));
  const std::string report =
      "Program ne moze da pronadje fajl (Data/FIRMA.dbf) \r\n"
      "(radni folder: " + Work() + "/)\r\n"
      "\r\n"
      "Program ne moze da nastavi dalje sa radom.\r\n"
      "Otklonite problem i pokrenite program ponovo.\r\n";
  EXPECT_EQ(Log(), report + "\n\r\n\r" +
                       "Error DBFNTX/1001  Open error: \r\n"
                       "Data/FIRMA.dbf (DOS Error 2) \r\n"
                       "\r\nCalled from TFFIRMA:FFIRMAONSHOW (" + std::to_string(inner) + ")  "
                       "\r\nCalled from DBINIT (" + std::to_string(outer) + ")  " +
                       kVersionTail);
  ASSERT_EQ(dialogs_.shown().size(), 1u);
  EXPECT_EQ(dialogs_.shown()[0].what, "ErrorBox");
  EXPECT_EQ(dialogs_.shown()[0].text, report);
}

// With no user text for the code, the dialog shows the technical text itself, and the log holds it
// once before the tail.
TEST_F(ErrorSysTest, UnknownErrorIsShownTechnicalAndLoggedOnce) {
  bool ended;
  int line;
  {
    ROUTINE("ZBIRNAZADUZENJA");
    line = __LINE__ - 1;
    ended = Raise(MakeError(99, 1234, 0, "BASE", "", "ZBIR"));
  }
  ASSERT_TRUE(ended);
  const std::string technical = "Error BASE/1234  Undefined error code (Error (EG_ 99)): ZBIR\r\n"
                                "\r\nCalled from ZBIRNAZADUZENJA (" + std::to_string(line) + ")  ";
  EXPECT_EQ(Log(), technical + "\n\r\n\r" + kVersionTail);
  ASSERT_EQ(dialogs_.shown().size(), 1u);
  EXPECT_EQ(dialogs_.shown()[0].text, technical);
}

TEST_F(ErrorSysTest, MissingFileWithoutNameAndNoCallStack) {
  // An empty file name drops the parenthesised name from the report and the file line from the
  // technical text; with no ROUTINE in scope there are no called-from lines.
  ASSERT_TRUE(Raise(MakeError(21, 1001, 3, "DBFNTX", "")));
  EXPECT_EQ(Log(),
            "Program ne moze da pronadje fajl \r\n(radni folder: " + Work() + "/)\r\n\r\n"
            "Program ne moze da nastavi dalje sa radom.\r\nOtklonite problem i pokrenite program ponovo.\r\n"
            "\n\r\n\rError DBFNTX/1001  Open error (DOS Error 3) \r\n" + kVersionTail);
}

TEST_F(ErrorSysTest, InternalErrorEndsTheProgramWithItsOwnLine) {
  bool ended = false;
  int line;
  {
    ROUTINE("PROVERAVERZIJE");
    line = __LINE__ - 1;
    try {
      // An empty driver name raises an internal error through the installed handler, which ends
      // the program.
      storage::Workspace::Current().RegisterDriver("");  // internal error 9001
    } catch (const TestExit&) {
      ended = true;
    }
  }
  ASSERT_TRUE(ended);
  const std::string report =
      "Error no recuperable 9001: Error interno\r\nCalled from PROVERAVERZIJE (" + std::to_string(line) + ")  ";
  EXPECT_EQ(Log(), report + "\n\r\n\r" + kVersionTail);
  ASSERT_EQ(dialogs_.shown().size(), 1u);
  EXPECT_EQ(dialogs_.shown()[0].text, report);

  // With the INTERNAL subsystem and gen code 0, the line uses the sub code 1240 in the same fixed
  // form.
  Error ntx = MakeError(0, 1240, 0, "INTERNAL", "Data/NTX/x.ntx");
  ntx.description = "Error interno";
  ASSERT_TRUE(Raise(ntx));
  EXPECT_EQ(dialogs_.shown().back().text, "Error no recuperable 1240: Error interno");
}

// Each case is raised through all installed handlers and then passed to DEFERROR alone; both must
// give the same action. A case needs its flag: kCanDefault cases are defaulted and a
// kCanRetry-only case is retried.
TEST_F(ErrorSysTest, RecoverableCasesContinueQuietly) {
  struct Case {
    const char* name;
    int gen, os;
    unsigned flags;
    ErrorAction action;
    bool neterr;
  } cases[] = {
      {"division by zero", 5, 0, runtime::kCanDefault, ErrorAction::kDefault, false},
      {"table held exclusively", 21, 32, runtime::kCanDefault, ErrorAction::kDefault, true},
      {"append lock", 40, 0, runtime::kCanDefault | runtime::kCanRetry, ErrorAction::kDefault, true},
      {"order lock", 41, 0, runtime::kCanRetry, ErrorAction::kRetry, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case so a case cannot pass on a neterr left by the one before.
    storage::Workspace::Current().set_neterr(false);
    Error e = MakeError(c.gen, 1, c.os, "DBFNTX", "Data/FIRMA.dbf", "", c.flags);
    EXPECT_EQ(runtime::RaiseError(e), c.action) << "through the installed handlers";
    Error direct = MakeError(c.gen, 1, c.os, "DBFNTX", "Data/FIRMA.dbf", "", c.flags);
    EXPECT_EQ(DEFERROR(direct), c.action) << "the program's own handler alone";
    EXPECT_EQ(storage::Workspace::Current().neterr(), c.neterr);
  }
  // No recoverable case writes a log or shows a dialog.
  EXPECT_FALSE(fs::exists(ErrorLogFile()));
  EXPECT_TRUE(dialogs_.shown().empty());
}

// The same codes with flags 0 can be neither defaulted nor retried, so the program ends. The
// report starts with the locked-database text and neterr stays false.
TEST_F(ErrorSysTest, SameCodesWithoutTheirFlagEndTheProgram) {
  ASSERT_TRUE(Raise(MakeError(21, 1001, 32, "DBFNTX", "Data/FIRMA.dbf")));
  // Only the first 55 characters are compared, up to the "\r" that ends the first line of that
  // text.
  EXPECT_EQ(dialogs_.shown().back().text.substr(0, 55),
            "Baza podataka (Data/FIRMA.dbf) je zakljucana od strane\r");
  EXPECT_FALSE(storage::Workspace::Current().neterr());
  ASSERT_TRUE(Raise(MakeError(40, 1024, 0, "DBFNTX", "Data/FIRMA.dbf")));
  EXPECT_EQ(dialogs_.shown().size(), 2u);
}

// ResetErrorLog marks the start of a run. The first report of the run replaces the earlier file,
// and the next one is appended after it.
TEST_F(ErrorSysTest, FirstWriteOfARunRecreatesLaterWritesAppend) {
  WriteBytes(ErrorLogFile(), "report of an earlier run\r\n");
  ResetErrorLog();  // the program starts

  ASSERT_TRUE(Raise(MakeError(99, 1, 0, "BASE", "", "PRVA")));
  std::string first = Log();
  EXPECT_EQ(first.find("earlier run"), std::string::npos);
  ASSERT_TRUE(Raise(MakeError(98, 2, 0, "BASE", "", "DRUGA")));
  std::string both = Log();
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(both.substr(first.size()),
            "Error BASE/2  Undefined error code (Error (EG_ 98)): DRUGA\r\n\n\r\n\r" + std::string(kVersionTail));
}

// The file is rewritten after ResetErrorLog, as another copy would. The report is then added after
// that text instead of replacing it.
TEST_F(ErrorSysTest, LogThatAnotherCopyWroteDuringThisRunIsKept) {
  WriteBytes(ErrorLogFile(), "report of an earlier run\r\n");
  ResetErrorLog();
  WriteBytes(ErrorLogFile(), "report of a copy that failed a moment ago\r\n");
  ASSERT_TRUE(Raise(MakeError(99, 1, 0, "BASE", "", "PRVA")));
  EXPECT_EQ(Log().substr(0, 43), "report of a copy that failed a moment ago\r\n");
  EXPECT_NE(Log().find("EG_ 99"), std::string::npos);
}

TEST_F(ErrorSysTest, ReportIsShownWhenTheLogCannotBeWritten) {
  // A regular file where the program folder should be, so the log cannot be created under it.
  WriteBytes(dir_.File("file"), "a regular file where the program folder should be");
  test::ScopedProgramFile nowhere(dir_.File("file/tornel"));
  ASSERT_TRUE(Raise(MakeError(24, 1011, 112, "DBFNTX", "Data/UPLATE.dbf")));
  ASSERT_EQ(dialogs_.shown().size(), 1u);
  EXPECT_EQ(dialogs_.shown()[0].text,
            "Fajl (Data/UPLATE.dbf) nije dostupan za pisanje.\r\n\r\n"
            "Program ne moze da nastavi dalje sa radom.\r\nOtklonite problem i pokrenite program ponovo.\r\n");
  EXPECT_FALSE(fs::exists(dir_.File("file/Error.txt")));
}

// A gen 32 error is fatal here: the handler abandons every table, so the area is empty afterwards.
TEST_F(ErrorSysTest, FatalErrorAbandonsOpenTables) {
  storage::Workspace& ws = storage::Workspace::Current();
  std::string table = dir_.File("work/T.dbf");
  ASSERT_TRUE(ws.Create(table, {{"NAZIV", "C", 10, 0}}, "", true, "T"));
  int area = ws.current_number();
  ASSERT_NE(ws.area(area), nullptr);
  ASSERT_TRUE(Raise(MakeError(32, 1012, 0, "DBFNTX", table)));
  EXPECT_EQ(ws.area(area), nullptr);
  // An exclusive open in a new area succeeds only if the abandoned table left no lock behind.
  EXPECT_TRUE(ws.UseArea(true, "", table, "T2", /*shared=*/false)) << "no lock left behind";
  ws.CloseAll();
}

// In a forked child with no substitute exit function, the handler ends the process itself. The
// parent checks status 1 and that the child's report reached the log.
TEST_F(ErrorSysTest, ProgramEndsWithExitCodeOne) {
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    SetExitFunction(nullptr);
    Error e = MakeError(99, 1, 0, "BASE", "", "KRAJ");
    try {
      runtime::RaiseError(e);
    } catch (...) {
    }
    _exit(7);  // not reached when the handler ends the program
  }
  int status = 0;
  waitpid(kid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(Log().find("EG_ 99)): KRAJ"), std::string::npos);
}

// Two copies fail at the same moment with long reports; the log holds
// both, each whole.
TEST_F(ErrorSysTest, TwoCopiesFailingAtOnceWriteTwoWholeReports) {
  // Names of 300000 characters make each report long, so interleaved writes would show up as mixed
  // bytes.
  const std::string long_a = "Data/" + std::string(300000, 'a') + ".dbf";
  const std::string long_b = "Data/" + std::string(300000, 'b') + ".dbf";
  // Builds the reference entry for one report alone, as the first write of its own run in a
  // separate ref folder, then removes it. The scoped program file is restored when the lambda
  // returns.
  auto record = [&](const std::string& file) {
    test::ScopedProgramFile ref(dir_.File("ref/tornel"));
    fs::create_directories(dir_.File("ref"));
    ResetErrorLog();
    EXPECT_TRUE(Raise(MakeError(24, 1011, 0, "DBFNTX", file)));
    std::string r = Log();
    fs::remove(ErrorLogFile());
    return r;
  };
  const std::string rec_a = record(long_a), rec_b = record(long_b);

  // Twenty rounds give the two writes many chances to overlap.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove(ErrorLogFile());
    // Each child writes to ready once it has started its run; both wait on go until the parent
    // writes one byte for each of them.
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
      kids[k] = fork();
      ASSERT_GE(kids[k], 0);
      if (kids[k] == 0) {
        close(go[1]);
        ResetErrorLog();  // a run of its own, started before either fails
        // 42 marks an ending through the handler with code 1 and 3 any other code; 4, 5 and 6 mark
        // the other ways a child can go wrong.
        SetExitFunction([](int code) { _exit(code == 1 ? 42 : 3); });
        if (write(ready[1], "r", 1) != 1) _exit(6);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(4);
        Error e = MakeError(24, 1011, 0, "DBFNTX", k == 0 ? long_a : long_b);
        try {
          runtime::RaiseError(e);
        } catch (...) {
        }
        _exit(5);
      }
    }
    close(go[0]);
    close(ready[1]);
    char r[2];
    // Both ready bytes must arrive, so both runs began before either fails; each read takes one
    // byte.
    ASSERT_EQ(read(ready[0], r, 1) + read(ready[0], r + 1, 1), 2);
    close(ready[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    for (pid_t kid : kids) {
      int status = 0;
      waitpid(kid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
    }
    std::string log = Log();
    // Exactly the two reference entries in either order: neither report was cut into or mixed with
    // the other, and neither first write of a run replaced the other's report.
    EXPECT_TRUE(log == rec_a + rec_b || log == rec_b + rec_a)
        << "log of " << log.size() << " bytes, records of " << rec_a.size() << " and " << rec_b.size()
        << "; starts " << log.substr(0, 60);
  }
}

TEST(ErrorMessageTest, TechnicalLine) {
  struct Case {
    Error e;
    const char* line;
    const char* description;
  } cases[] = {
      {MakeError(21, 1001, 2, "DBFNTX", "Data/FIRMA.dbf", "USE"), "Error DBFNTX/1001  Open error: \r\nData/FIRMA.dbf",
       "Open error"},
      {MakeError(35, 2001, 0, "DBCMD", "", "DBGOTOP"), "Error DBCMD/2001  No table in use: DBGOTOP", "No table in use"},
      {MakeError(18, 1011, 0, "DBCMD", ""), "Error DBCMD/1011  Alias already in uses", "Alias already in uses"},
      {MakeError(0, 0, 0, "", ""), "Error ?\?\?/0  Z5 argument error", "Z5 argument error"},
      {MakeError(99, 7, 0, "BASE", ""), "Error BASE/7  Undefined error code (Error (EG_ 99))",
       "Undefined error code (Error (EG_ 99))"},
      {MakeError(5, 1340, 0, "BASE", ""), "Error BASE/1340  Undefined error code (Error (EG_ 5))",
       "Undefined error code (Error (EG_ 5))"},
  };
  // Severity 2 still prints "Error"; only severity 1 below prints "Warning".
  cases[1].e.severity = 2;
  for (Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ERRORMESSAGE(c.e), c.line);
    EXPECT_EQ(c.e.description, c.description);
  }
  Error warning = MakeError(41, 1035, 0, "DBFNTX", "");
  warning.severity = 1;
  EXPECT_EQ(ERRORMESSAGE(warning), "Warning DBFNTX/1035  Lock required");
}

// ErrorUserText returns the text of the first matching rule, and the OS code is tested before the
// gen code: 24 with OS code 5 gives the same text as 21 with 5. An empty file name drops the name
// and its parentheses, and codes with no rule give "".
TEST(ErrorUserTextTest, FirstMatchingRule) {
  const std::string f = "Data/FIRMA.dbf";
  struct Case {
    int gen, os;
    std::string file;
    std::string text;
  } cases[] = {
      {21, 5, f, "Fajl (Data/FIRMA.dbf) je zakljucan od strane\r\noperativnog sistema."},
      {21, 32, f, "Baza podataka (Data/FIRMA.dbf) je zakljucana od strane\r\ndrugog programa ili drugog operatera."},
      {23, 53, f, "Baza podataka (Data/FIRMA.dbf) sa mreznog diska nije dostupna."},
      {23, 64, "", "Baza podataka sa mreznog diska nije dostupna."},
      {23, 65, f, "Baza podataka (Data/FIRMA.dbf) sa mreznog diska nije dostupna."},
      {23, 87, f, "Nije moguce procitati podatak sa lokalnog\r\nili sa mreznog diska."},
      {24, 59, f, "Nije moguce procitati podatak sa lokalnog\r\nili sa mreznog diska."},
      {32, 0, f, "Fajl (Data/FIRMA.dbf) je privremeno ili trajno ostecen."},
      {23, 0, f, "Fajl (Data/FIRMA.dbf) nije dostupan za citanje."},
      {24, 112, f, "Fajl (Data/FIRMA.dbf) nije dostupan za pisanje."},
      {24, 5, f, "Fajl (Data/FIRMA.dbf) je zakljucan od strane\r\noperativnog sistema."},  // OS code first
      {21, 0, f, ""},
      {20, 33, f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gen) + "/" + std::to_string(c.os));
    EXPECT_EQ(ErrorUserText(MakeError(c.gen, 1, c.os, "DBFNTX", c.file)), c.text);
  }
}

// WorkingFolderLine ends with "/" and converts the UTF-8 path to Windows-1250. The two-byte letter
// becomes its single byte, and the character with no Windows-1250 form becomes "?". The root gives
// "/" without a doubled slash.
TEST(WorkingFolderLineTest, LinuxRendering) {
  test::TempDir dir;
  fs::path old = fs::current_path();
  struct Case {
    std::string folder;  // UTF-8 on disk
    std::string line;    // Windows-1250
  } cases[] = {
      {"/", "(radni folder: /)"},
      {dir.path(), "(radni folder: " + dir.path() + "/)"},
      {dir.File("ra\xc4\x8dun"), "(radni folder: " + dir.path() + "/ra\xe8un/)"},
      {dir.File("\xe6\x97\xa5x"), "(radni folder: " + dir.path() + "/?x/)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::create_directories(c.folder);
    fs::current_path(c.folder);
    EXPECT_EQ(WorkingFolderLine(), c.line);
  }
  // Restores the working folder before TempDir removes the folders.
  fs::current_path(old);
}

// ROUTINE entries are scoped, so the throw pops INNER and leaves only OUTER. Called-from lines
// list innermost first, with trailing spaces of names dropped.
TEST(CallStackTest, InnermostFirstAndPoppedByExceptions) {
  ROUTINE("OUTER");
  int outer = __LINE__ - 1;
  try {
    ROUTINE("INNER   ");
    int inner = __LINE__; ROUTINE_LINE();
    EXPECT_EQ(CalledFromLines(), "\r\nCalled from INNER (" + std::to_string(inner) + ")  \r\nCalled from OUTER (" +
                                     std::to_string(outer) + ")  ");
    throw 1;
  } catch (int) {
  }
  ASSERT_EQ(CallStack().size(), 1u);
  EXPECT_STREQ(CallStack()[0].name, "OUTER");
}

}  // namespace
}  // namespace tornel::app
