// The bounds on a run: on a clean stop, and on each link call. The state behind them is the
// run's (run_state.h); the platform files raise the stop request from their handlers and run the
// watch that keeps both bounds on a thread of its own.
#pragma once

#include <chrono>

#include "platform.h"
#include "run_state.h"

// If the run has not made its last link call kStopBound after the first stop request, because
// a link call never returned, the watch prints the last-resort message that RunState::GiveUp
// words and ends the process with status 0, with no further link call. Only time in which the
// program ran counts toward it (RunningTime): a pause of the computer itself is not the link's
// fault.
inline constexpr std::chrono::seconds kStopBound{15};

// A link call that has not returned kLinkCallBound after it began, with or without a stop, ends
// the run in the same way: a cable pulled or a driver wedged must not hold an unattended run
// for ever. The open is one such call. Running time only, as for kStopBound; a print that
// blocks (a paused console, a pipe nobody reads) is the user's doing and is not bounded.
inline constexpr std::chrono::seconds kLinkCallBound{30};

// A load whose reads have handed over no byte for kLoadBound, with no stop, ends the run in the
// same way: a firmware file on a share that stops answering, or a pipe whose writer is silent,
// must not hold an unattended run either. The handler that holds the lent link closes it and
// says that the file does not answer. Running time only; a slow file that keeps delivering is
// never cut.
inline constexpr std::chrono::seconds kLoadBound{30};

// The thread that holds the link makes each link call through OnLink, so that the last-resort
// message blames the link only while a call is under way, and the watch can time each call.
// Once a bound has run out (a print that blocked past it returns, say), no further call begins:
// the run waits for the watch to end the process.
//
// A write of an erase or block request raises it from the moment the call begins, since it may
// land whether or not its answer comes back; the write of its withdrawal lowers it only once
// it has returned with success. The last-resort message says that a request may be left raised
// exactly in between.
enum class RequestWrite { kNone, kRaises, kWithdraws };
template <typename Call>
auto OnLink(Call call, RequestWrite request = RequestWrite::kNone) {
  if (!theRun.BeginLinkCall(request == RequestWrite::kRaises)) AwaitTheEnd();
  const auto result = call();
  theRun.EndLinkCall(request == RequestWrite::kWithdraws && result == 0);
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

// The watch over one run, step by step: the two bounds in running time.
class RunWatch {
 public:
  explicit RunWatch(RunState& run) : run_(run) {}
  enum class Verdict {
    kGoOn,         // watch on
    kDone,         // the run has made its last link call: nothing more to watch
    kGivenUp,      // a bound ran out: the message is the run's last word, and the caller ends it
    kLoadStalled,  // the load has had no byte for kLoadBound: noted, for the caller to end it
  };
  // One step of the watch, which took `elapsed` by the clock.
  Verdict Step(std::chrono::nanoseconds elapsed, UnansweredLinkText& message);

 private:
  RunState& run_;
  bool stopSeen_ = false;
  RunningTime stopTime_{kStopBound};
  bool callSeen_ = false;
  unsigned call_ = 0;
  RunningTime callTime_{kLinkCallBound};
  bool loadSeen_ = false;
  bool loadStalled_ = false;
  unsigned loadProgress_ = 0;
  RunningTime loadTime_{kLoadBound};
};

// Runs the watch over theRun in steps of kWatchStep. True when a bound ran out: `message` is then
// the last word, for the caller to write before it ends the process with no further link call.
// False once the run has made its last link call. A load that stalls is handed to
// `endStalledLoad`, which wakes the handler that takes the lent link; that handler words the
// file's message, since no stop was requested. The watch goes on over its close.
bool WatchTheRun(UnansweredLinkText& message, void (*endStalledLoad)());
