/*
 * Holds one process-wide idle callback, paces retries of a held lock, and chains an error handler
 * that retries lock failures.
 */
#include "storage/lock_wait.h"

#include <sched.h>
#include <time.h>

#include "runtime/error.h"

namespace tornel::storage {

namespace {
std::function<void()>& Idle() {
  static std::function<void()> cb;
  return cb;
}
}  // namespace

void SetIdleCallback(std::function<void()> cb) { Idle() = std::move(cb); }

void RunIdleCallback() {
  if (Idle()) Idle()();
}

void PauseBeforeRetry(int attempt) {
  if (attempt < 50) {
    sched_yield();
    return;
  }
  // From attempt 50 it sleeps 20 µs, and from 200 on 200 µs; attempts 64, 128, … also run the idle
  // callback.
  struct timespec ts = {0, attempt < 200 ? 20000L : 200000L};
  nanosleep(&ts, nullptr);
  if (attempt % 64 == 0) RunIdleCallback();
}

void InstallLockRetryHandler() {
  runtime::ErrorHandler previous = runtime::CurrentErrorHandler();
  // The earlier handler, captured by value, answers every other error; with none, the answer is
  // abort.
  runtime::SetErrorHandler([previous](runtime::Error& e) {
    if (e.gen_code == runtime::kEgLock && e.can_retry()) return runtime::ErrorAction::kRetry;
    return previous ? previous(e) : runtime::ErrorAction::kAbort;
  });
}

}  // namespace tornel::storage
