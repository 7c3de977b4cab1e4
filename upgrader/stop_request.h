// The stop request, and who may call the link while a stop is under way. The same on every
// platform (stop_request.cpp); the platform files raise the request from their handlers.
//
// Every function here but AwaitRunning is safe in a signal handler and from another thread.
#pragma once

#include <array>
#include <chrono>

#include "platform.h"

// If the run has not made its last link call kStopBound after the first stop request, because
// a link call never returned, the handlers print UnansweredLinkMessage() and end the process
// with status 0, with no further link call. Only time in which the program ran counts toward it
// (RunningTime): a pause of the computer itself is not the link's fault.
inline constexpr std::chrono::seconds kStopBound{15};

bool StopRequested();
bool RequestStop();  // true for the first request of the run

// The channel pair whose requests the run may have raised from now on, as the last-resort
// message names it; nullptr when none can be. `name` must outlive the run.
void NoteChannelPair(const char* name);

// The last-resort message in pieces, to be written one after the other: a signal handler may
// not format text.
using UnansweredLinkText = std::array<const char*, 3>;
UnansweredLinkText UnansweredLinkMessage();

// The end of a run, as the handlers see it. Either the run makes its last link call, then
// prints its last message, if any, and ends:
//   calling --NoteLastLinkCallMade--> last call made --NoteRunEnded--> ended
// or the bound runs out first, and the handlers have the last word:
//   calling --GiveUpOnTheRun--> given up
// One compare-and-swap decides between the two, so that a run has one outcome.
//
// The run's side, after the link is closed or left for good: false when the handlers have given
// up on the run, which must then make no output and wait for them to end the process.
[[nodiscard]] bool NoteLastLinkCallMade();
// Everything the run prints has been written: a closing console may end the process now.
void NoteRunEnded();
bool LastLinkCallMade();  // also true once the run has ended
bool RunEnded();
bool RunGivenUp();  // the run's prints are then dropped, and its link calls not made
// The handlers' side, once the bound has run out: true when the run had not made its last link
// call; the caller then prints UnansweredLinkMessage() and ends the process.
bool GiveUpOnTheRun();

// The thread that holds the link wraps each link call in OnLink, so that the last-resort message
// blames the link only while a call is under way. Once the handlers have given up on the run (a
// print that blocked past the bound returns, say), the run makes no further link call and waits
// for them to end the process.
void NoteLinkCall(bool underWay);
template <typename Call>
auto OnLink(Call call) {
  if (RunGivenUp()) AwaitTheEnd();
  NoteLinkCall(true);
  const auto result = call();
  NoteLinkCall(false);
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

// The hand-over of the link while the firmware file loads. A read may stall for good there (a
// pipe whose writer is silent, a share that stops answering), and no link call is under way, so
// the run lends the link to the stop handlers: a stop request then takes it, closes it through
// `closeForStop` and ends the process at once. One compare-and-swap on each side decides who
// holds the link, so that exactly one thread ever makes link calls.
enum class Lending {
  kLent,           // the handlers may take the link until ReclaimLink
  kStopRequested,  // a stop came first: the run still holds the link and must stop
};
// `closeForStop` makes the last link call and prints the run's one message; CloseTakenLink
// notes the end of the run once it has returned.
Lending LendLink(void (*closeForStop)());
// True when the run holds the link again. False when a stop handler took it: the run then makes
// no link call and no output, and waits for the handler to end the process.
bool ReclaimLink();
// For the handlers, after RequestStop: true when the caller now holds the lent link and must
// call CloseTakenLink, then end the process.
bool TakeLentLink();
void CloseTakenLink();
