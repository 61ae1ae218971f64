// Waiting for a lock that another station holds: the waiting station keeps
// its windows alive by running the idle callback between attempts.
#pragma once

#include <functional>

namespace tornel::storage {

// Installed by the user interface; runs pending window messages. May be
// empty (command-line programs).
void SetIdleCallback(std::function<void()> cb);
void RunIdleCallback();

// Pause between two attempts at a lock: yields first, then sleeps briefly,
// so that a lock held for microseconds is taken at once and a long wait does
// not spin. `attempt` counts from 0.
void PauseBeforeRetry(int attempt);

}  // namespace tornel::storage
