// The members of BasicRunState, for run_state.cpp's RunState and for the tests that step
// through its interleavings.
#pragma once

#include "run_state.h"

template <template <typename> class Atomic>
void BasicRunState<Atomic>::Reset() {
  stopRequested_.store(false);
  state_.store(kCalling);
  channelPair_.store(nullptr);
  linkOpen_.store(false);
  holder_.store(kRun);
  closeForStop_.store(nullptr);
  loadProgress_.store(0);
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::StopRequested() const {
  return stopRequested_.load();
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::RequestStop() {
  return !stopRequested_.exchange(true);
}

template <template <typename> class Atomic>
void BasicRunState<Atomic>::NoteChannelPair(const char* name) {
  channelPair_.store(name);
}

template <template <typename> class Atomic>
const char* BasicRunState<Atomic>::ChannelPair() const {
  return channelPair_.load();
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::RequestMayBeRaised() const {
  return (state_.load() & kRequestRaised) != 0;
}

template <template <typename> class Atomic>
void BasicRunState<Atomic>::NoteLinkOpen() {
  linkOpen_.store(true);
}

// Moves the phase from `from` to `to`, keeping the activities. False, with nothing changed,
// when the phase is another.
template <template <typename> class Atomic>
bool BasicRunState<Atomic>::Advance(unsigned from, unsigned to) {
  unsigned state = state_.load();
  while ((state & kPhase) == from) {
    if (state_.compare_exchange_weak(state, (state & ~kPhase) | to)) return true;
  }
  return false;
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::NoteLastLinkCallMade() {
  return Advance(kCalling, kLastCallMade) || (state_.load() & kPhase) != kGivenUp;
}

template <template <typename> class Atomic>
void BasicRunState<Atomic>::NoteRunEnded() {
  if (!Advance(kCalling, kEnded)) Advance(kLastCallMade, kEnded);
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::LastLinkCallMade() const {
  const unsigned phase = state_.load() & kPhase;
  return phase == kLastCallMade || phase == kEnded;
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::RunEnded() const {
  return (state_.load() & kPhase) == kEnded;
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::GivenUp() const {
  return (state_.load() & kPhase) == kGivenUp;
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::GiveUp(UnansweredLinkText& message, GiveUpReason reason) {
  unsigned state = state_.load();
  while ((state & kPhase) == kCalling) {
    if (GiveUpFrom(state, message, reason)) return true;
    state = state_.load();
  }
  return false;
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::LinkCallUnderWay(unsigned& call) const {
  const unsigned state = state_.load();
  call = state >> kCallShift;
  return (state & kPhase) == kCalling && (state & kLinkCallUnderWay) != 0;
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::GiveUpOnCall(unsigned call, UnansweredLinkText& message) {
  const unsigned state = state_.load();
  if ((state & kPhase) != kCalling || (state & kLinkCallUnderWay) == 0 ||
      state >> kCallShift != call) {
    return false;
  }
  return GiveUpFrom(state, message, GiveUpReason::kBound);
}

// Every word of the message comes from `state`, the word this call swapped, and from the pair
// named: a call that ends just after the swap still clears its bits in the word, and a message
// worded from the word read again would no longer blame the link that hung, or would drop the
// request that the call had raised.
template <template <typename> class Atomic>
bool BasicRunState<Atomic>::GiveUpFrom(unsigned state, UnansweredLinkText& message,
                                       GiveUpReason reason) {
  if (!state_.compare_exchange_strong(state, (state & ~kPhase) | kGivenUp)) return false;
  const bool linkCall = (state & kLinkCallUnderWay) != 0;
  if ((state & kLastWordBegun) != 0 && !linkCall) {
    message = {"", "", ""};
    return true;
  }
  const char* pair = channelPair_.load();
  // A request is raised only in an exchange of the pair in work, which stays named meanwhile.
  const char* raised = (state & kRequestRaised) != 0 ? pair : nullptr;
  if (reason == GiveUpReason::kWindowClosed) {
    // Whether the link answers is not known yet: only that time ran out.
    if (raised == nullptr) {
      message = {"\n\n !!! Interrupted: the window closed before the run could end.", "", ""};
    } else {
      message = {"\n\n !!! Interrupted: the window closed before the run could end, a request to ",
                 raised, " may be left raised."};
    }
  } else if (StopRequested()) {
    if (!linkCall && raised == nullptr) {
      message = {"\n\n !!! Interrupted: the run does not answer.", "", ""};
    } else if (!linkCall) {
      message = {"\n\n !!! Interrupted: the run does not answer, a request to ", raised,
                 " may be left raised."};
    } else if (pair == nullptr) {
      message = {"\n\n !!! Interrupted: the link does not answer.", "", ""};
    } else if (raised == nullptr) {
      message = {"\n\n !!! Interrupted: the link to ", pair, " does not answer."};
    } else {
      message = {"\n\n !!! Interrupted: the link to ", pair,
                 " does not answer, a request may be left raised."};
    }
  } else if (!linkOpen_.load()) {
    message = {"\n !!! Communication Error: the link does not answer.", "", ""};
  } else if (pair == nullptr) {
    message = {"\n\n !!! Link error: the link does not answer.", "", ""};
  } else if (raised == nullptr) {
    message = {"\n\n !!! ", pair, " Link error: the link does not answer."};
  } else {
    message = {"\n\n !!! ", pair,
               " Link error: the link does not answer, a request may be left raised."};
  }
  return true;
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::Begin(unsigned activity, unsigned callStep) {
  unsigned state = state_.load();
  while ((state & kPhase) != kGivenUp) {
    if (state_.compare_exchange_weak(state, (state | activity) + callStep)) return true;
  }
  return false;
}

// One atomic step: a load and a store would undo a give-up that came between them.
template <template <typename> class Atomic>
void BasicRunState<Atomic>::End(unsigned activity) {
  state_.fetch_and(~activity);
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::BeginLinkCall(bool raises) {
  return Begin(kLinkCallUnderWay | (raises ? kRequestRaised : 0U), 1U << kCallShift);
}

template <template <typename> class Atomic>
void BasicRunState<Atomic>::EndLinkCall(bool withdrew) {
  End(kLinkCallUnderWay | (withdrew ? kRequestRaised : 0U));
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::BeginPrint() {
  return Begin(kPrintUnderWay, 0);
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::BeginLastWord() {
  return Begin(kPrintUnderWay | kLastWordBegun, 0);
}

template <template <typename> class Atomic>
void BasicRunState<Atomic>::EndPrint() {
  End(kPrintUnderWay);
}

// Sequentially consistent on both sides: either the handler sees the link lent out, or the run
// sees the stop request after lending, or both, and then the compare-and-swap decides.
template <template <typename> class Atomic>
Lending BasicRunState<Atomic>::LendLink(void (*closeForStop)()) {
  closeForStop_.store(closeForStop);
  holder_.store(kLentOut);
  if (!StopRequested()) return Lending::kLent;
  int expected = kLentOut;
  if (holder_.compare_exchange_strong(expected, kRun)) return Lending::kStopRequested;
  return Lending::kLent;  // a handler has it; ReclaimLink will say so
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::ReclaimLink() {
  int expected = kLentOut;
  return holder_.compare_exchange_strong(expected, kRun);
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::TakeLentLink() {
  int expected = kLentOut;
  return holder_.compare_exchange_strong(expected, kHandler);
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::CloseTakenLink() {
  closeForStop_.load()();
  // Only now: a closing console window ends the process as soon as the run has ended, and the
  // message must be out by then.
  NoteRunEnded();
  return !GivenUp();
}

template <template <typename> class Atomic>
bool BasicRunState<Atomic>::LinkLent() const {
  return holder_.load() == kLentOut;
}

template <template <typename> class Atomic>
void BasicRunState<Atomic>::NoteLoadProgress() {
  loadProgress_.fetch_add(1);
}

template <template <typename> class Atomic>
unsigned BasicRunState<Atomic>::LoadProgress() const {
  return loadProgress_.load();
}
