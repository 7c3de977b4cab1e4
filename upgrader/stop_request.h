// The bound on a clean stop, and the link calls that it watches. The state behind both is the
// run's (run_state.h); the platform files raise the stop request from their handlers.
#pragma once

#include <chrono>

#include "platform.h"
#include "run_state.h"

// If the run has not made its last link call kStopBound after the first stop request, because
// a link call never returned, the handlers print the last-resort message that RunState::GiveUp
// words and end the process with status 0, with no further link call. Only time in which the
// program ran counts toward it (RunningTime): a pause of the computer itself is not the link's
// fault.
inline constexpr std::chrono::seconds kStopBound{15};

// The thread that holds the link makes each link call through OnLink, so that the last-resort
// message blames the link only while a call is under way. Once the handlers have given up on
// the run (a print that blocked past the bound returns, say), no further call begins: the run
// waits for them to end the process.
template <typename Call>
auto OnLink(Call call) {
  if (!theRun.BeginLinkCall()) AwaitTheEnd();
  const auto result = call();
  theRun.EndLinkCall();
  return result;
}

// The watch over a bound counts in steps of kWatchStep. A step that took longer than
// kLongestStep by the clock was a pause of the computer (a sleep, a suspended virtual machine,
// a stopped process) or of this thread, not time in which the program could run: it counts as
// one step.
inline constexpr std::chrono::milliseconds kWatchStep{10};
inline constexpr std::chrono::milliseconds kLongestStep{1000};

class RunningTime {
 public:
  explicit RunningTime(std::chrono::nanoseconds bound) : left_(bound) {}
  // One step of the watch, which took `elapsed` by the clock; true once the bound has passed.
  bool Add(std::chrono::nanoseconds elapsed);

 private:
  std::chrono::nanoseconds left_;
};

// Waits in steps of kWatchStep until done() holds, or until `bound` of RunningTime has passed;
// returns done(). For a thread of the handlers', never a signal handler.
bool AwaitRunning(bool (*done)(), std::chrono::milliseconds bound);

// The conditions that the handlers wait for, as AwaitRunning takes them.
inline bool RunMadeItsLastLinkCall() {
  return theRun.LastLinkCallMade();
}
inline bool RunHasEnded() {
  return theRun.RunEnded();
}
