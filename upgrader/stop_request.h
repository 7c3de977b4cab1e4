// The stop request, and who may call the link while a stop is under way. The same on every
// platform (stop_request.cpp); the platform files raise the request from their handlers.
//
// Every function here is safe in a signal handler and from another thread.
#pragma once

#include <array>
#include <chrono>

// If the run has not made its last link call kStopBound after the first stop request, because
// a link call never returned, the handlers print UnansweredLinkMessage() and end the process
// with status 0, with no further link call.
inline constexpr std::chrono::seconds kStopBound{15};

bool StopRequested();
bool RequestStop();  // true for the first request of the run

// The channel pair whose requests the run may have raised from now on, as the last-resort
// message names it; nullptr when none can be. `name` must outlive the run.
void NoteChannelPair(const char* name);

// The thread that holds the link wraps each link call in OnLink, so that the last-resort message
// blames the link only while a call is under way.
void NoteLinkCall(bool underWay);
template <typename Call>
auto OnLink(Call call) {
  NoteLinkCall(true);
  const auto result = call();
  NoteLinkCall(false);
  return result;
}

// The last-resort message in pieces, to be written one after the other: a signal handler may
// not format text.
using UnansweredLinkText = std::array<const char*, 3>;
UnansweredLinkText UnansweredLinkMessage();

// The run makes no further link call from now on: the link is closed, or left for good.
void NoteLastLinkCallMade();
bool LastLinkCallMade();

// The hand-over of the link while the firmware file loads. A read may stall for good there (a
// pipe whose writer is silent, a share that stops answering), and no link call is under way, so
// the run lends the link to the stop handlers: a stop request then takes it, closes it through
// `closeForStop` and ends the process at once. One compare-and-swap on each side decides who
// holds the link, so that exactly one thread ever makes link calls.
enum class Lending {
  kLent,           // the handlers may take the link until ReclaimLink
  kStopRequested,  // a stop came first: the run still holds the link and must stop
};
Lending LendLink(void (*closeForStop)());
// True when the run holds the link again. False when a stop handler took it: the run then makes
// no link call and no output, and waits for the handler to end the process.
bool ReclaimLink();
// For the handlers, after RequestStop: true when the caller now holds the lent link and must
// call CloseTakenLink, then end the process.
bool TakeLentLink();
void CloseTakenLink();
