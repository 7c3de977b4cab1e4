#include "run_state.h"

RunState theRun;

void RunState::Reset() {
  stopRequested_.store(false);
  state_.store(kCalling);
  channelPair_.store(nullptr);
  holder_.store(kRun);
  closeForStop_.store(nullptr);
}

bool RunState::StopRequested() const {
  return stopRequested_.load();
}

bool RunState::RequestStop() {
  return !stopRequested_.exchange(true);
}

void RunState::NoteChannelPair(const char* name) {
  channelPair_.store(name);
}

// Moves the phase from `from` to `to`, keeping the activities. False, with nothing changed,
// when the phase is another.
bool RunState::Advance(unsigned from, unsigned to) {
  unsigned state = state_.load();
  while ((state & kPhase) == from) {
    if (state_.compare_exchange_weak(state, (state & ~kPhase) | to)) return true;
  }
  return false;
}

bool RunState::NoteLastLinkCallMade() {
  return Advance(kCalling, kLastCallMade) || (state_.load() & kPhase) != kGivenUp;
}

void RunState::NoteRunEnded() {
  if (!Advance(kCalling, kEnded)) Advance(kLastCallMade, kEnded);
}

bool RunState::LastLinkCallMade() const {
  const unsigned phase = state_.load() & kPhase;
  return phase == kLastCallMade || phase == kEnded;
}

bool RunState::RunEnded() const {
  return (state_.load() & kPhase) == kEnded;
}

bool RunState::GivenUp() const {
  return (state_.load() & kPhase) == kGivenUp;
}

bool RunState::GiveUp(UnansweredLinkText& message) {
  unsigned state = state_.load();
  while ((state & kPhase) == kCalling) {
    if (!state_.compare_exchange_weak(state, (state & ~kPhase) | kGivenUp)) continue;
    const char* pair = channelPair_.load();
    if ((state & kLinkCallUnderWay) == 0) {
      message = {"\n\n !!! Interrupted: the run does not answer.", "", ""};
    } else if (pair == nullptr) {
      message = {"\n\n !!! Interrupted: the link does not answer.", "", ""};
    } else {
      message = {"\n\n !!! Interrupted: the link to ", pair,
                 " does not answer, a request may be left raised."};
    }
    return true;
  }
  return false;
}

bool RunState::Begin(unsigned activity) {
  unsigned state = state_.load();
  while ((state & kPhase) != kGivenUp) {
    if (state_.compare_exchange_weak(state, state | activity)) return true;
  }
  return false;
}

void RunState::End(unsigned activity) {
  state_.fetch_and(~activity);
}

bool RunState::BeginLinkCall() {
  return Begin(kLinkCallUnderWay);
}

void RunState::EndLinkCall() {
  End(kLinkCallUnderWay);
}

bool RunState::BeginPrint() {
  return Begin(kPrintUnderWay);
}

void RunState::EndPrint() {
  End(kPrintUnderWay);
}

// Sequentially consistent on both sides: either the handler sees the link lent out, or the run
// sees the stop request after lending, or both, and then the compare-and-swap decides.
Lending RunState::LendLink(void (*closeForStop)()) {
  closeForStop_.store(closeForStop);
  holder_.store(kLentOut);
  if (!StopRequested()) return Lending::kLent;
  int expected = kLentOut;
  if (holder_.compare_exchange_strong(expected, kRun)) return Lending::kStopRequested;
  return Lending::kLent;  // a handler has it; ReclaimLink will say so
}

bool RunState::ReclaimLink() {
  int expected = kLentOut;
  return holder_.compare_exchange_strong(expected, kRun);
}

bool RunState::TakeLentLink() {
  int expected = kLentOut;
  return holder_.compare_exchange_strong(expected, kHandler);
}

bool RunState::CloseTakenLink() {
  closeForStop_.load()();
  // Only now: a closing console window ends the process as soon as the run has ended, and the
  // message must be out by then.
  NoteRunEnded();
  return !GivenUp();
}
