// The call stack of the program's named routines, for the "Called from"
// lines of the error log.
//
// A routine registers itself for its lifetime with a marker at its top:
//
//   void SNIMIUSLUGU() {
//     ROUTINE("SNIMIUSLUGU");
//     ...
//     ROUTINE_LINE();          // before a risky call: the log shows this line
//     area->Append();
//   }
//
// The marker records the routine's name and the line of the marker;
// ROUTINE_LINE() moves the innermost routine's line to its own line. Window
// handlers use the class and handler name: ROUTINE("TFFIRMA:FFIRMAONSHOW").
// Markers are popped when their scope ends, also by an exception, so the
// stack always matches the routines running on this thread. Each thread has
// its own stack.
//
// The log lists the innermost routine first, one per line:
//   "\r\nCalled from SNIMIUSLUGU (42)  "  (name without trailing blanks,
// two blanks after the ")").
#pragma once

#include <string>
#include <vector>

namespace tornel::app {

struct CallFrame {
  const char* name;
  int line;
};

class RoutineScope {
 public:
  // REQUIRES: `name` outlives the scope (a string literal).
  RoutineScope(const char* name, int line);
  ~RoutineScope();
  RoutineScope(const RoutineScope&) = delete;
  RoutineScope& operator=(const RoutineScope&) = delete;
};

// Sets the line of the innermost routine (nothing when none is registered).
void SetRoutineLine(int line);

// The registered routines, innermost first.
std::vector<CallFrame> CallStack();

// The "Called from" lines of CallStack(), each starting with "\r\n".
std::string CalledFromLines();

}  // namespace tornel::app

#define TORNEL_ROUTINE_CAT2(a, b) a##b
#define TORNEL_ROUTINE_CAT(a, b) TORNEL_ROUTINE_CAT2(a, b)
#define ROUTINE(name) \
  ::tornel::app::RoutineScope TORNEL_ROUTINE_CAT(tornel_routine_, __LINE__)(name, __LINE__)
#define ROUTINE_LINE() ::tornel::app::SetRoutineLine(__LINE__)
