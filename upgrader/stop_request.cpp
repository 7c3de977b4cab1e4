#include "stop_request.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

std::atomic<bool> stopRequested{false};
enum RunState : int { kCalling, kLastCallMade, kEnded, kGivenUp };
std::atomic<int> runState{kCalling};
std::atomic<bool> linkCallUnderWay{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

std::atomic<const char*> channelPair{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

enum Holder : int { kRun, kLentOut, kHandler };
std::atomic<int> holder{kRun};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<void (*)()> closeForStop{nullptr};

}  // namespace

bool StopRequested() {
  return stopRequested.load();
}

bool RequestStop() {
  return !stopRequested.exchange(true);
}

void NoteChannelPair(const char* name) {
  channelPair.store(name);
}

// Relaxed: this runs twice for every link call, and its one reader only picks the wording of
// a message kStopBound after a call that never returned, long after the store is visible.
void NoteLinkCall(bool underWay) {
  linkCallUnderWay.store(underWay, std::memory_order_relaxed);
}

UnansweredLinkText UnansweredLinkMessage() {
  if (!linkCallUnderWay.load()) return {"\n\n !!! Interrupted: the run does not answer.", "", ""};
  const char* pair = channelPair.load();
  if (pair == nullptr) return {"\n\n !!! Interrupted: the link does not answer.", "", ""};
  return {"\n\n !!! Interrupted: the link to ", pair,
          " does not answer, a request may be left raised."};
}

bool NoteLastLinkCallMade() {
  int expected = kCalling;
  return runState.compare_exchange_strong(expected, kLastCallMade) || expected != kGivenUp;
}

void NoteRunEnded() {
  int state = runState.load();
  while (state != kGivenUp && !runState.compare_exchange_weak(state, kEnded)) {
  }
}

bool LastLinkCallMade() {
  const int state = runState.load();
  return state == kLastCallMade || state == kEnded;
}

bool RunEnded() {
  return runState.load() == kEnded;
}

bool RunGivenUp() {
  return runState.load() == kGivenUp;
}

bool GiveUpOnTheRun() {
  int expected = kCalling;
  return runState.compare_exchange_strong(expected, kGivenUp);
}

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

// Sequentially consistent on both sides: either the handler sees the link lent out, or the run
// sees the stop request after lending, or both, and then the compare-and-swap decides.
Lending LendLink(void (*close)()) {
  closeForStop.store(close);
  holder.store(kLentOut);
  if (!StopRequested()) return Lending::kLent;
  int expected = kLentOut;
  if (holder.compare_exchange_strong(expected, kRun)) return Lending::kStopRequested;
  return Lending::kLent;  // a handler has it; ReclaimLink will say so
}

bool ReclaimLink() {
  int expected = kLentOut;
  return holder.compare_exchange_strong(expected, kRun);
}

bool TakeLentLink() {
  int expected = kLentOut;
  return holder.compare_exchange_strong(expected, kHandler);
}

void CloseTakenLink() {
  closeForStop.load()();
  // Only now: a closing console window ends the process as soon as the run has ended, and the
  // message must be out by then.
  NoteRunEnded();
}
