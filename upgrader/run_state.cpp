#include "run_state.h"

RunState theRun;

void RunState::Reset() {
  stopRequested_.store(false);
  state_.store(kCalling);
  channelPair_.store(nullptr);
  linkOpen_.store(false);
  holder_.store(kRun);
  closeForStop_.store(nullptr);
  loadProgress_.store(0);
  loadStalled_.store(false);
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

const char* RunState::ChannelPair() const {
  return channelPair_.load();
}

void RunState::NoteLinkOpen() {
  linkOpen_.store(true);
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

bool RunState::GiveUp(UnansweredLinkText& message, GiveUpReason reason) {
  unsigned state = state_.load();
  while ((state & kPhase) == kCalling) {
    if (GiveUpFrom(state, message, reason)) return true;
    state = state_.load();
  }
  return false;
}

bool RunState::LinkCallUnderWay(unsigned& call) const {
  const unsigned state = state_.load();
  call = state >> kCallShift;
  return (state & kPhase) == kCalling && (state & kLinkCallUnderWay) != 0;
}

bool RunState::GiveUpOnCall(unsigned call, UnansweredLinkText& message) {
  const unsigned state = state_.load();
  if ((state & kPhase) != kCalling || (state & kLinkCallUnderWay) == 0 ||
      state >> kCallShift != call) {
    return false;
  }
  return GiveUpFrom(state, message, GiveUpReason::kBound);
}

bool RunState::GiveUpFrom(unsigned state, UnansweredLinkText& message, GiveUpReason reason) {
  if (!state_.compare_exchange_strong(state, (state & ~kPhase) | kGivenUp)) return false;
  const char* pair = channelPair_.load();
  const bool linkCall = (state & kLinkCallUnderWay) != 0;
  if (reason == GiveUpReason::kWindowClosed) {
    // Whether the link answers is not known yet: only that time ran out.
    if (pair == nullptr) {
      message = {"\n\n !!! Interrupted: the window closed before the run could end.", "", ""};
    } else {
      message = {"\n\n !!! Interrupted: the window closed before the run could end, a request to ",
                 pair, " may be left raised."};
    }
  } else if (StopRequested()) {
    if (!linkCall && pair == nullptr) {
      message = {"\n\n !!! Interrupted: the run does not answer.", "", ""};
    } else if (!linkCall) {
      message = {"\n\n !!! Interrupted: the run does not answer, a request to ", pair,
                 " may be left raised."};
    } else if (pair == nullptr) {
      message = {"\n\n !!! Interrupted: the link does not answer.", "", ""};
    } else {
      message = {"\n\n !!! Interrupted: the link to ", pair,
                 " does not answer, a request may be left raised."};
    }
  } else if (!linkOpen_.load()) {
    message = {"\n !!! Communication Error: the link does not answer.", "", ""};
  } else if (pair == nullptr) {
    message = {"\n\n !!! Link error: the link does not answer.", "", ""};
  } else {
    message = {"\n\n !!! ", pair,
               " Link error: the link does not answer, a request may be left raised."};
  }
  return true;
}

bool RunState::Begin(unsigned activity, unsigned callStep) {
  unsigned state = state_.load();
  while ((state & kPhase) != kGivenUp) {
    if (state_.compare_exchange_weak(state, (state | activity) + callStep)) return true;
  }
  return false;
}

// One atomic step: a load and a store would undo a give-up that came between them.
void RunState::End(unsigned activity) {
  state_.fetch_and(~activity);
}

bool RunState::BeginLinkCall() {
  return Begin(kLinkCallUnderWay, 1U << kCallShift);
}

void RunState::EndLinkCall() {
  End(kLinkCallUnderWay);
}

bool RunState::BeginPrint() {
  return Begin(kPrintUnderWay, 0);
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

bool RunState::LinkLent() const {
  return holder_.load() == kLentOut;
}

void RunState::NoteLoadProgress() {
  loadProgress_.fetch_add(1);
}

unsigned RunState::LoadProgress() const {
  return loadProgress_.load();
}

void RunState::NoteLoadStalled() {
  loadStalled_.store(true);
}

bool RunState::LoadStalled() const {
  return loadStalled_.load();
}
