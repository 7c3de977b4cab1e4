// A call into the board's driver or the setup services that may block for good (a wedged
// driver, a device that hangs in its open) runs on a thread of its own, and the program waits
// for it for at most a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform.h"

template <typename Result>
struct CallOutcome {
  bool returned = false;  // false: the bound ran out, or no thread could start
  Result result{};
  // The calling thread's last error just after the call; when it did not return,
  // ERROR_TIMEOUT past the bound, or ERROR_NOT_ENOUGH_MEMORY with no thread.
  DWORD error = 0;
};

// Runs `call` and returns what it returned, with its last error, if it returns within `bound`.
// A call still under way then is left running: it may still use whatever `call` refers to, so
// the caller must not return from the frame that holds it, and ends the process instead.
template <typename Call>
auto CallWithin(std::chrono::milliseconds bound, Call call) -> CallOutcome<decltype(call())> {
  using Outcome = CallOutcome<decltype(call())>;
  struct Shared {
    std::mutex lock;
    std::condition_variable returned;
    Outcome outcome;
  };
  // Shared with the thread, which may outlive this frame.
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call]() mutable {
      auto result = call();
      const DWORD error = GetLastError();
      const std::lock_guard<std::mutex> held(shared->lock);
      shared->outcome = Outcome{true, result, error};
      shared->returned.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return Outcome{false, {}, ERROR_NOT_ENOUGH_MEMORY};
  }
  std::unique_lock<std::mutex> held(shared->lock);
  if (!shared->returned.wait_for(held, bound, [&] { return shared->outcome.returned; })) {
    return Outcome{false, {}, ERROR_TIMEOUT};
  }
  return shared->outcome;
}
