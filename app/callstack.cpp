/*
 * Each thread keeps its own vector of frames. RoutineScope pushes a frame on construction and pops
 * it on destruction, SetRoutineLine rewrites the top frame, and the two readers copy the vector
 * reversed so the innermost routine comes first.
 */
#include "app/callstack.h"

namespace tornel::app {

namespace {
std::vector<CallFrame>& Frames() {
  thread_local std::vector<CallFrame> frames;
  return frames;
}
}  // namespace

RoutineScope::RoutineScope(const char* name, int line) { Frames().push_back({name, line}); }

RoutineScope::~RoutineScope() { Frames().pop_back(); }

void SetRoutineLine(int line) {
  if (!Frames().empty()) Frames().back().line = line;
}

std::vector<CallFrame> CallStack() {
  const std::vector<CallFrame>& f = Frames();
  return std::vector<CallFrame>(f.rbegin(), f.rend());
}

std::string CalledFromLines() {
  std::string out;
  for (const CallFrame& f : CallStack()) {
    std::string name = f.name ? f.name : "";
    if (name.empty()) break;  // the listing stops at the first level without a name
    // All-blank names cannot reach here: the name is already known to be non-empty, and a name of
    // only blanks would give npos, whose + 1 wraps to 0 and erases the whole name.
    name.erase(name.find_last_not_of(' ') + 1);
    out += "\r\nCalled from " + name + " (" + std::to_string(f.line) + ")  ";
  }
  return out;
}

}  // namespace tornel::app
