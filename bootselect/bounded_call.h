// A call into the board's driver or the setup services that may block for good (a wedged
// driver, a device that hangs in its open) runs on the driver thread, and the program waits for
// it for at most a bound.
//
// One thread makes every such call, and it lives as long as the process: Windows cancels the
// I/O that a thread issued when that thread ends, so a request left pending by a thread that
// ended would be cancelled at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform.h"

// Runs `job` on the driver thread, started at the first call. True when it returned within
// `bound`; false past the bound, with the job still under way, or when the thread could not be
// started (`started` false then). The caller must not return from a frame that a job still under
// way uses: it ends the process instead.
bool RunOnDriverThread(std::chrono::milliseconds bound, std::function<void()> job, bool& started);

template <typename Result>
struct CallOutcome {
  bool returned = false;  // false: the bound ran out, or no thread could start
  Result result{};
  // The driver thread's last error just after the call; when it did not return, ERROR_TIMEOUT
  // past the bound, or ERROR_NOT_ENOUGH_MEMORY with no thread.
  DWORD error = 0;
};

// Runs `call` on the driver thread and returns what it returned, with its last error, if it
// returns within `bound`.
template <typename Call>
auto CallWithin(std::chrono::milliseconds bound, Call call) -> CallOutcome<decltype(call())> {
  using Outcome = CallOutcome<decltype(call())>;
  // Shared with the job, which may outlive this frame.
  const auto outcome = std::make_shared<Outcome>();
  bool started = false;
  const bool returned = RunOnDriverThread(
      bound,
      [outcome, call]() mutable {
        outcome->result = call();
        outcome->error = GetLastError();
      },
      started);
  if (!returned) {
    return {false, {}, static_cast<DWORD>(started ? ERROR_TIMEOUT : ERROR_NOT_ENOUGH_MEMORY)};
  }
  outcome->returned = true;
  return *outcome;
}
