#include "stop_request.h"

#include <algorithm>
#include <thread>

bool RunningTime::Add(std::chrono::nanoseconds elapsed) {
  left_ -= elapsed > kLongestStep ? std::chrono::nanoseconds{kWatchStep}
                                  : std::max(elapsed, std::chrono::nanoseconds::zero());
  return left_ <= std::chrono::nanoseconds::zero();
}

bool AwaitRunning(bool (*done)(), std::chrono::milliseconds bound) {
  RunningTime running(bound);
  auto last = std::chrono::steady_clock::now();
  while (!done()) {
    std::this_thread::sleep_for(kWatchStep);
    const auto now = std::chrono::steady_clock::now();
    if (running.Add(now - last)) return done();
    last = now;
  }
  return true;
}
