/*
 * Measures bounds in running time: a loop sleeps in short steps and charges what each took to a
 * budget. WatchTheRun passes its steps to RunWatch::Step, which keeps separate budgets for a stop
 * and for the current link call. AwaitRunning polls a condition the same way.
 */
#include "stop_request.h"

#include <algorithm>
#include <thread>

bool RunningTime::Add(std::chrono::nanoseconds elapsed) {
  // A step over kLongestStep costs only kWatchStep, so a suspended computer does not use up the
  // bound.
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
    // The condition may have come true during the last sleep, so it decides even now.
    if (running.Add(now - last)) return done();
    last = now;
  }
  return true;
}

RunWatch::Verdict RunWatch::Step(std::chrono::nanoseconds elapsed, UnansweredLinkText& message) {
  if (run_.LastLinkCallMade()) return Verdict::kDone;
  // A stop is watched from the step that first sees it, at most kWatchStep after it came.
  if (stopSeen_ && stopTime_.Add(elapsed) && run_.GiveUp(message)) return Verdict::kGivenUp;
  stopSeen_ = stopSeen_ || run_.StopRequested();

  unsigned call = 0;
  if (!run_.LinkCallUnderWay(call)) {
    callSeen_ = false;
  } else if (!callSeen_ || call != call_) {
    // A changed number restarts the bound, even when no step fell between the two calls.
    callSeen_ = true;
    call_ = call;
    callTime_ = RunningTime(kLinkCallBound);
  } else if (callTime_.Add(elapsed) && run_.GiveUpOnCall(call, message)) {
    return Verdict::kGivenUp;
  }
  // Given up elsewhere: that caller has the message, so this watch ends without one.
  return run_.GivenUp() ? Verdict::kDone : Verdict::kGoOn;
}

bool WatchTheRun(UnansweredLinkText& message) {
  RunWatch watch(theRun);
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kWatchStep);
    const auto now = std::chrono::steady_clock::now();
    switch (watch.Step(now - last, message)) {
      case RunWatch::Verdict::kGoOn:
        break;
      case RunWatch::Verdict::kDone:
        return false;
      case RunWatch::Verdict::kGivenUp:
        return true;
    }
    last = now;
  }
}
