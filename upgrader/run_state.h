// Who has the last word in a run, and who may call the link: the stop request, the run's
// outcome, the activity under way, the link call under way and the hand-over of the link during
// the load. The program uses one instance, theRun; tests make their own.
//
// Every member but Reset is lock-free, safe in a signal handler and from any thread.
//
// The state is a template over its atomic type, so that a test can step through every
// interleaving of its atomic operations; the program's is RunState, over std::atomic. The members
// are defined in run_state_impl.h.
#pragma once

#include <array>
#include <atomic>
#include <string>

// The last-resort message in pieces, to be written one after the other: a signal handler may
// not format text.
using UnansweredLinkText = std::array<const char*, 3>;

// The pieces as one text, for a thread that writes the message in one piece.
inline std::string WholeText(const UnansweredLinkText& message) {
  return std::string(message[0]) + message[1] + message[2];
}

// Why the watch or a handler gives up on a run: the bound on a stop or on a link call ran out,
// or the console window closed and Windows is about to end the process.
enum class GiveUpReason {
  kBound,
  kWindowClosed,
};

enum class Lending {
  kLent,           // the handlers may take the link until ReclaimLink
  kStopRequested,  // a stop came first: the run still holds the link and must stop
};

template <template <typename> class Atomic>
class BasicRunState {
 public:
  constexpr BasicRunState() = default;
  BasicRunState(const BasicRunState&) = delete;
  BasicRunState& operator=(const BasicRunState&) = delete;

  // Back to the state of a new run. For tests, with no other thread using the instance.
  void Reset();

  bool StopRequested() const;
  bool RequestStop();  // true for the first request of the run

  // The channel pair in work from now on, whose exchanges the last-resort message names;
  // nullptr once none is. Whether a request of it may be raised is told by the link calls
  // themselves (BeginLinkCall, EndLinkCall). `name` must outlive the run.
  void NoteChannelPair(const char* name);
  const char* ChannelPair() const;
  // True from the start of a call that raises a request until a call that withdraws it has
  // returned with success: a request of the pair in work may be raised on the board.
  bool RequestMayBeRaised() const;
  // LinkOpen has returned with the link open: from now on a call that does not return is the
  // link's, not the open's.
  void NoteLinkOpen();

  // The end of a run. Either the run makes its last link call, then prints its last message, if
  // any, and ends:
  //   calling --NoteLastLinkCallMade--> last call made --NoteRunEnded--> ended
  // or a bound runs out first (on a stop, or on one link call), and the watch has the last word:
  //   calling --GiveUp or GiveUpOnCall--> given up
  // Each transition is one compare-and-swap on one word, so that a run has one outcome.
  //
  // The run's side, after the link is closed or left for good: false when the handlers have
  // given up on the run, which must then make no output and wait for them to end the process.
  [[nodiscard]] bool NoteLastLinkCallMade();
  // Everything the run prints has been written: a closing console may end the process now.
  void NoteRunEnded();
  bool LastLinkCallMade() const;  // also true once the run has ended
  bool RunEnded() const;
  bool GivenUp() const;
  // The watch's side, once the bound on a stop has run out: true when the run had not made its
  // last link call; `message` is then the last-resort message, worded from the activity under
  // way at that very moment, the request that may be raised at that moment, and the pair named
  // just after it, and the caller prints it and ends the process. (A pair named in between gets
  // no request, since no link call begins once given up; a request is raised only in a pair's
  // exchange, and its pair stays named while it may be.) Once the run's own last word has
  // begun (BeginLastWord), the message is empty unless a link call (the close) is under way: the
  // run has answered, and its word is the only one; the caller waits for it under the output
  // lock, then ends the process.
  bool GiveUp(UnansweredLinkText& message, GiveUpReason reason = GiveUpReason::kBound);
  // The link call under way, as a number that no other call of the run shares for long (it
  // wraps after 2^26 calls): false when none is, or the run is no longer calling.
  bool LinkCallUnderWay(unsigned& call) const;
  // The watch's side, once one link call has not returned within its bound: as GiveUp, but only
  // while that very call is still under way.
  bool GiveUpOnCall(unsigned call, UnansweredLinkText& message);

  // Each link call and each print is bracketed by Begin and End. Begin checks and marks in one
  // step: false once the handlers have given up, and the caller must then not begin. A call
  // that began before the give-up may be the very one that hangs; the give-up goes on over it.
  // A call that writes a request notes, in the same step, that a request may be raised from its
  // start on (`raises`); a call that withdraws it and returned with success (`withdrew`) notes,
  // in the step that ends it, that none is. A withdrawal that failed may not have landed.
  // BeginLastWord begins the print of a message that ends the run (a stop's, a failure's), and
  // notes for the rest of the run that it has begun: at most the close follows it. EndPrint ends
  // either kind of print.
  [[nodiscard]] bool BeginLinkCall(bool raises = false);
  void EndLinkCall(bool withdrew = false);
  [[nodiscard]] bool BeginPrint();
  [[nodiscard]] bool BeginLastWord();
  void EndPrint();

  // The hand-over of the link while the firmware file loads. A read may stall for good there (a
  // pipe whose writer is silent, a share that stops answering), and no link call is under way,
  // so the run lends the link to the stop handlers: a stop request then takes it, closes it
  // through `closeForStop` and ends the process at once. One compare-and-swap on each side
  // decides who holds the link, so that exactly one thread ever makes link calls.
  //
  // `closeForStop` makes the last link call and prints the run's one message.
  Lending LendLink(void (*closeForStop)());
  // True when the run holds the link again. False when a stop handler took it: the run then
  // makes no link call and no output, and waits for the handler to end the process.
  bool ReclaimLink();
  // For the handlers, after RequestStop: true when the caller now holds the lent link and must
  // call CloseTakenLink.
  bool TakeLentLink();
  // Closes the taken link and notes the end of the run. True when the caller now ends the
  // process; false when a bound ran out meanwhile: its message is then on its way, and the
  // caller waits for the process to end.
  bool CloseTakenLink();
  // True while the link is lent out: the load is under way and no handler has taken it.
  bool LinkLent() const;

  // The load's side: a read of the firmware file has handed over bytes. The watch times the
  // reads between two such notes.
  void NoteLoadProgress();
  unsigned LoadProgress() const;

 private:
  // One word: the phase in the low bits, the activities under way above them, and the number of
  // the last link call begun above those.
  enum : unsigned {
    kCalling = 0,
    kLastCallMade = 1,
    kEnded = 2,
    kGivenUp = 3,
    kPhase = 3,
    kLinkCallUnderWay = 4,
    kPrintUnderWay = 8,
    kLastWordBegun = 16,
    kRequestRaised = 32,
    kCallShift = 6,
  };
  bool Begin(unsigned activity, unsigned callStep);
  void End(unsigned activity);
  bool Advance(unsigned from, unsigned to);
  // Moves `state` to given up; true when this call did, with the message worded from `state`.
  bool GiveUpFrom(unsigned state, UnansweredLinkText& message, GiveUpReason reason);

  enum Holder : int { kRun, kLentOut, kHandler };

  Atomic<bool> stopRequested_{false};
  Atomic<unsigned> state_{kCalling};
  Atomic<const char*> channelPair_{nullptr};
  Atomic<bool> linkOpen_{false};
  Atomic<int> holder_{kRun};
  Atomic<void (*)()> closeForStop_{nullptr};
  Atomic<unsigned> loadProgress_{0};

  static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free state");
  static_assert(std::atomic<unsigned>::is_always_lock_free);
  static_assert(std::atomic<const char*>::is_always_lock_free);
  static_assert(std::atomic<int>::is_always_lock_free);
};

using RunState = BasicRunState<std::atomic>;
extern template class BasicRunState<std::atomic>;

// The program's one run. Constant-initialised: ready before any handler can run.
extern RunState theRun;
