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

// Installs an error handler that answers every retryable lock failure of an
// index order (general code 41) with a retry, so that a station waits for
// an order as long as another holds it, and passes every other error to the
// handler installed before it. The program installs it right after its own
// error handler.
void InstallLockRetryHandler();

}  // namespace tornel::storage
