#include "stop_request.h"

#include <atomic>

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<bool> lastLinkCallMade{false};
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

void NoteLastLinkCallMade() {
  lastLinkCallMade.store(true);
}

bool LastLinkCallMade() {
  return lastLinkCallMade.load();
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
}
