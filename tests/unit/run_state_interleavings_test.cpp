// The run's state driven through every interleaving of its atomic steps. Each atomic operation
// of a BasicRunState over SteppedAtomic waits for this test's scheduler to let it go, so that
// the sides' operations run in exactly the order that the scheduler chooses; a depth-first
// search over those choices runs every order once. A race is then found on every run, not by
// chance.
#include <gtest/gtest.h>
#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "run_state_impl.h"

namespace {

// ThreadSanitizer follows each side's stack as a fiber of its own.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define INTERLEAVINGS_TSAN_FIBERS 1
extern "C" {
void* __tsan_get_current_fiber();
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif
#endif

// Runs a few sides one atomic step at a time, in the order of a list of choices. A choice is also
// made at each weak compare-and-swap: whether it fails spuriously, as the language lets it, at
// most once a run, so that every order ends.
//
// Each side is a fiber with a stack of its own, all of them on the test's one thread: a step
// hands control to the scheduler and back with swapcontext, not through the system's scheduler,
// so that tens of thousands of orders take about a second however loaded the machine is. The
// state's atomics are the real ones; only their order is the scheduler's.
class Scheduler {
 public:
  // Called before each atomic step: on a side, hands control back to the scheduler, which
  // resumes the side when it is its turn.
  void Step() {
    if (current_ < 0) return;
    SwitchTo(main_, mainFiber_, sides_[static_cast<std::size_t>(current_)].context);
  }

  // On the side whose turn it is, at a weak compare-and-swap: true when it is to fail
  // spuriously.
  bool SpuriousFailure() {
    if (current_ < 0 || spuriousFailed_) return false;
    spuriousFailed_ = Choose(2) == 1;
    return spuriousFailed_;
  }

  // Runs each side, the order of their steps as `choices` says and, past them, each first side
  // that can go; appends the choices made, and the number of options at each, to `made` and
  // `options`.
  void Run(const std::vector<std::function<void()>>& bodies, const std::vector<int>& choices,
           std::vector<int>& made, std::vector<int>& options) {
    spuriousFailed_ = false;
    choices_ = &choices;
    made_ = &made;
    options_ = &options;
#if defined(INTERLEAVINGS_TSAN_FIBERS)
    mainFiber_ = __tsan_get_current_fiber();
#endif
    sides_.resize(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      Side& side = sides_[i];
      side.body = &bodies[i];
      side.done = false;
      side.stack.resize(kStackSize);
      getcontext(&side.context);
      side.context.uc_stack.ss_sp = side.stack.data();
      side.context.uc_stack.ss_size = side.stack.size();
      side.context.uc_link = nullptr;
      makecontext(&side.context, &Scheduler::Trampoline, 0);
#if defined(INTERLEAVINGS_TSAN_FIBERS)
      side.fiber = __tsan_create_fiber(0);
#endif
    }
    for (;;) {
      // Every side that is not done waits for its next step (or its first).
      std::vector<int> ready;
      for (std::size_t i = 0; i < sides_.size(); ++i) {
        if (!sides_[i].done) ready.push_back(static_cast<int>(i));
      }
      if (ready.empty()) break;
      const int pick = ready.size() > 1 ? Choose(static_cast<int>(ready.size())) : 0;
      current_ = ready[static_cast<std::size_t>(pick)];
      Side& side = sides_[static_cast<std::size_t>(current_)];
      SwitchTo(side.context, side.fiber, main_);
      current_ = -1;
    }
#if defined(INTERLEAVINGS_TSAN_FIBERS)
    for (Side& side : sides_)
      __tsan_destroy_fiber(side.fiber);
#endif
  }

  static Scheduler& Instance() {
    static Scheduler scheduler;
    return scheduler;
  }

 private:
  struct Side {
    const std::function<void()>* body = nullptr;
    bool done = false;
    std::vector<char> stack;
    ucontext_t context{};
    void* fiber = nullptr;  // ThreadSanitizer's, where it runs
  };
  static constexpr std::size_t kStackSize = 256 * 1024;

  // Saves the running context in `from` and resumes `to`, whose ThreadSanitizer fiber is `fiber`.
  static void SwitchTo(ucontext_t& to, void* fiber, ucontext_t& from) {
#if defined(INTERLEAVINGS_TSAN_FIBERS)
    __tsan_switch_to_fiber(fiber, 0);
#else
    (void)fiber;
#endif
    swapcontext(&from, &to);
  }

  // A side's fiber: its body, then back to the scheduler for good. It never returns, so that
  // ThreadSanitizer sees no frame of it end on another fiber.
  static void Trampoline() {
    Scheduler& scheduler = Instance();
    Side& side = scheduler.sides_[static_cast<std::size_t>(scheduler.current_)];
    (*side.body)();
    side.done = true;
    SwitchTo(scheduler.main_, scheduler.mainFiber_, side.context);
    std::abort();  // a side that is done is never resumed
  }

  // The next choice among `count` options.
  int Choose(int count) {
    const std::size_t at = made_->size();
    const int pick = at < choices_->size() ? (*choices_)[at] : 0;
    made_->push_back(pick);
    options_->push_back(count);
    return pick;
  }

  std::vector<Side> sides_;
  ucontext_t main_{};
  void* mainFiber_ = nullptr;
  int current_ = -1;  // the side that runs, or -1 for the scheduler
  bool spuriousFailed_ = false;
  const std::vector<int>* choices_ = nullptr;
  std::vector<int>* made_ = nullptr;
  std::vector<int>* options_ = nullptr;
};

// A close for a stop that the holder of a taken link found missing: LendLink stores the close
// before it marks the link lent, or a handler may take the link and find none.
int nullCloses = 0;
void NullCloseCalled() {
  ++nullCloses;
}

// std::atomic with a scheduler step before each operation that RunState uses. The channel pair's
// name is not scheduled: no side names one, so its steps commute with every other, and leaving
// them out keeps the orders of three sides few enough to run them all. The close for a stop is
// scheduled, and a missing one, called, is counted in nullCloses instead of crashing the test.
template <typename T>
class SteppedAtomic {
  static constexpr bool kScheduled = !std::is_same_v<T, const char*>;

 public:
  constexpr SteppedAtomic(T value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  T load() const {
    if constexpr (kScheduled) Scheduler::Instance().Step();
    if constexpr (std::is_same_v<T, void (*)()>) {
      if (value_.load() == nullptr) return NullCloseCalled;
    }
    return value_.load();
  }
  void store(T value) {
    if constexpr (kScheduled) Scheduler::Instance().Step();
    value_.store(value);
  }
  T exchange(T value) {
    Scheduler::Instance().Step();
    return value_.exchange(value);
  }
  // A spurious failure leaves `expected` as it was, when the value still equals it.
  bool compare_exchange_weak(T& expected, T desired) {
    Scheduler::Instance().Step();
    if (Scheduler::Instance().SpuriousFailure()) {
      expected = value_.load();
      return false;
    }
    return value_.compare_exchange_strong(expected, desired);
  }
  bool compare_exchange_strong(T& expected, T desired) {
    Scheduler::Instance().Step();
    return value_.compare_exchange_strong(expected, desired);
  }
  T fetch_and(T mask) {
    Scheduler::Instance().Step();
    return value_.fetch_and(mask);
  }
  T fetch_or(T mask) {
    Scheduler::Instance().Step();
    return value_.fetch_or(mask);
  }
  T fetch_add(T step) {
    Scheduler::Instance().Step();
    return value_.fetch_add(step);
  }

 private:
  std::atomic<T> value_;
};

using SteppedRunState = BasicRunState<SteppedAtomic>;

// The sides of a run, each a few calls on one state, and what must hold once all are done.
struct InterleavingCase {
  const char* name;
  std::function<void(SteppedRunState&)> before;  // on the test's thread, unscheduled
  std::vector<std::function<void(SteppedRunState&)>> sides;
  // What must hold after each order; a message for the first order that breaks it.
  std::function<std::string(SteppedRunState&)> verdict;
};

std::string Joined(const UnansweredLinkText& message) {
  return std::string(message[0]) + message[1] + message[2];
}

// Runs every order of the case's steps; returns the number of orders run and the first broken
// verdict, if any.
std::pair<int, std::string> EveryOrder(const InterleavingCase& c) {
  std::vector<int> choices;
  for (int orders = 1;; ++orders) {
    SteppedRunState run;
    c.before(run);
    std::vector<std::function<void()>> sides;
    for (const auto& side : c.sides)
      sides.emplace_back([&run, &side] { side(run); });
    std::vector<int> made, options;
    Scheduler::Instance().Run(sides, choices, made, options);
    if (std::string broken = c.verdict(run); !broken.empty()) return {orders, broken};
    // The next order: the last choice that has an untried alternative, taken the other way.
    while (!made.empty() && made.back() + 1 >= options.back()) {
      made.pop_back();
      options.pop_back();
    }
    if (made.empty()) return {orders, ""};
    ++made.back();
    choices = made;
  }
}

// What the sides of one order did.
struct Outcome {
  UnansweredLinkText message{}, windowMessage{};
  bool began = false, gaveUp = false, windowGaveUp = false, lastCall = false;
  bool reclaimed = false, took = false, stallTook = false, closed = false;
  Lending lending = Lending::kLent;
  unsigned call = 0;
};

void CloseNothing() {}

// A close for a stop that notes whether the run had been marked ended when it was called: a
// closing console window ends the process as soon as the run has ended, so the stop's message
// and close must come before that mark.
SteppedRunState* closingRun = nullptr;
bool endedBeforeTheClose = false;
void CloseNotingTheEnd() {
  endedBeforeTheClose = closingRun->RunEnded();
}

// Exactly one of `winners` is true: the run has one outcome.
std::string OneWinner(std::initializer_list<bool> winners) {
  int count = 0;
  for (const bool won : winners)
    count += won ? 1 : 0;
  if (count == 1) return "";
  return count == 0 ? "nobody won" : std::to_string(count) + " sides won";
}

TEST(RunStateInterleavings, EveryOrderOfTheSidesKeepsOneOutcome) {
  Outcome o;
  auto reset = [&](SteppedRunState& run) {
    o = Outcome{};
    nullCloses = 0;
    closingRun = &run;
    endedBeforeTheClose = false;
  };
  // A link call under way, as the watch sees it.
  auto callUnderWay = [&](SteppedRunState& run) {
    reset(run);
    if (!run.BeginLinkCall() || !run.LinkCallUnderWay(o.call)) ADD_FAILURE();
  };
  // Sides that several cases share.
  auto lendThenReclaim = [&](SteppedRunState& run) {
    o.lending = run.LendLink(CloseNothing);
    if (o.lending == Lending::kLent) o.reclaimed = run.ReclaimLink();
  };
  auto stopThenTake = [&](SteppedRunState& run) {
    run.RequestStop();
    o.took = run.TakeLentLink();
  };
  // As the stop thread does: the taken link is closed through the close that the run lent.
  auto stopThenTakeAndClose = [&](SteppedRunState& run) {
    run.RequestStop();
    o.took = run.TakeLentLink();
    if (o.took) o.closed = run.CloseTakenLink();
  };
  // A block request of channel pair 0-1 under way, as the watch sees it.
  auto requestUnderWayInAStop = [&](SteppedRunState& run) {
    reset(run);
    run.NoteLinkOpen();
    run.NoteChannelPair("CH0..1");
    run.RequestStop();
    if (!run.BeginLinkCall(true) || !run.LinkCallUnderWay(o.call)) ADD_FAILURE();
  };
  auto lastCall = [&](SteppedRunState& run) { o.lastCall = run.NoteLastLinkCallMade(); };
  auto watchGivesUp = [&](SteppedRunState& run) { o.gaveUp = run.GiveUp(o.message); };
  auto windowGivesUp = [&](SteppedRunState& run) {
    o.windowGaveUp = run.GiveUp(o.windowMessage, GiveUpReason::kWindowClosed);
  };
  const std::vector<InterleavingCase> cases = {
      {"a call that begins against a give-up on a stop: the give-up sees the call, or the call "
       "does not begin",
       [&](SteppedRunState& run) {
         reset(run);
         run.RequestStop();
       },
       {[&](SteppedRunState& run) { o.began = run.BeginLinkCall(); }, watchGivesUp},
       [&](SteppedRunState&) -> std::string {
         if (!o.gaveUp) return "the give-up failed";
         const std::string text = Joined(o.message);
         if (o.began && text != "\n\n !!! Interrupted: the link does not answer.") {
           return "a call began after a give-up that said: " + text;
         }
         return "";
       }},
      {"a call that ends against a give-up on it: the end never undoes the give-up",
       callUnderWay,
       {[&](SteppedRunState& run) { run.EndLinkCall(); },
        [&](SteppedRunState& run) {
          unsigned call = 0;
          o.gaveUp = run.LinkCallUnderWay(call) && run.GiveUpOnCall(call, o.message);
        }},
       [&](SteppedRunState& run) -> std::string {
         if (o.gaveUp && !run.GivenUp()) return "the call's end undid the give-up";
         if (o.gaveUp && run.BeginLinkCall()) return "a call began after the give-up";
         return "";
       }},
      // The request's call returns, and its withdrawal is written and answered, against the
      // watch's bound on the request's call: a give-up on that call words its message from the
      // word it swapped, in which the call was under way with the request raised.
      {"a request's call that ends, then its withdrawal, against a give-up on that call during "
       "a stop: the give-up's own wording",
       requestUnderWayInAStop,
       {[&](SteppedRunState& run) {
          run.EndLinkCall();
          if (run.BeginLinkCall()) run.EndLinkCall(true);
        },
        [&](SteppedRunState& run) { o.gaveUp = run.GiveUpOnCall(o.call, o.message); }},
       [&](SteppedRunState&) -> std::string {
         if (!o.gaveUp) return "";
         const std::string text = Joined(o.message);
         if (text !=
             "\n\n !!! Interrupted: the link to CH0..1 does not answer, a request may be "
             "left raised.") {
           return "the give-up on the call said: " + text;
         }
         return "";
       }},
      {"the run's last call against a give-up: one winner",
       reset,
       {lastCall, watchGivesUp},
       [&](SteppedRunState& run) -> std::string {
         if (std::string broken = OneWinner({o.lastCall, o.gaveUp}); !broken.empty()) {
           return broken;
         }
         if (run.GivenUp() != o.gaveUp) return "the state disagrees with the winner";
         return "";
       }},
      {"the lending, then its reclaim, against a stop and its take: exactly one side holds the "
       "link",
       reset,
       {lendThenReclaim, stopThenTake},
       [&](SteppedRunState&) -> std::string {
         return OneWinner({o.lending == Lending::kStopRequested || o.reclaimed, o.took});
       }},
      {"the lending against a stop, its take and its close, the load still under way: the stop "
       "is never lost, and the taken link is closed by the run's own close",
       reset,
       {[&](SteppedRunState& run) { o.lending = run.LendLink(CloseNothing); },
        stopThenTakeAndClose},
       [&](SteppedRunState&) -> std::string {
         if (o.lending == Lending::kLent && !o.took) {
           return "the stop was lost: the link is lent out and no handler took it";
         }
         if (nullCloses != 0) return "the handler took the link before its close was lent";
         return OneWinner({o.lending == Lending::kStopRequested, o.took});
       }},
      {"the run's last word against the watch's give-up on a stop: one word",
       [&](SteppedRunState& run) {
         reset(run);
         run.RequestStop();
       },
       {[&](SteppedRunState& run) {
          o.began = run.BeginLastWord();
          if (o.began) run.EndPrint();
        },
        watchGivesUp},
       [&](SteppedRunState&) -> std::string {
         const bool watchSpoke = o.gaveUp && !Joined(o.message).empty();
         if (std::string broken = OneWinner({o.began, watchSpoke}); !broken.empty()) {
           return broken + " of the run's word and the watch's";
         }
         return "";
       }},
      {"the closing window's give-up against the watch's give-up on a call: one last word",
       callUnderWay,
       {[&](SteppedRunState& run) { o.gaveUp = run.GiveUpOnCall(o.call, o.message); },
        windowGivesUp},
       [&](SteppedRunState& run) -> std::string {
         if (std::string broken = OneWinner({o.gaveUp, o.windowGaveUp}); !broken.empty()) {
           return broken;
         }
         if (!run.GivenUp()) return "the state is not given up";
         if (Joined(o.gaveUp ? o.message : o.windowMessage).empty()) return "no last word";
         return "";
       }},
      {"the run's end against the closing window's give-up: the run ends, or the window has the "
       "last word",
       reset,
       {[&](SteppedRunState& run) {
          o.lastCall = run.NoteLastLinkCallMade();
          if (o.lastCall) run.NoteRunEnded();
        },
        windowGivesUp},
       [&](SteppedRunState& run) -> std::string {
         if (std::string broken = OneWinner({o.lastCall, o.windowGaveUp}); !broken.empty()) {
           return broken;
         }
         if (run.RunEnded() != o.lastCall) return "the run's end was not noted, or undone";
         return "";
       }},
      {"a close of the taken link against a give-up: the closer ends the process, or the "
       "give-up's message is on its way; the run is marked ended only after its close",
       [&](SteppedRunState& run) {
         reset(run);
         run.RequestStop();
         if (run.LendLink(CloseNotingTheEnd) != Lending::kStopRequested) ADD_FAILURE();
         run.ReclaimLink();
         if (run.LendLink(CloseNotingTheEnd) != Lending::kStopRequested) ADD_FAILURE();
       },
       {[&](SteppedRunState& run) { o.closed = run.CloseTakenLink(); }, watchGivesUp},
       [&](SteppedRunState& run) -> std::string {
         if (std::string broken = OneWinner({o.closed, o.gaveUp}); !broken.empty()) return broken;
         if (run.RunEnded() != o.closed) return "the state disagrees with the winner";
         if (endedBeforeTheClose) return "the run was marked ended before its close";
         return "";
       }},
      {"a stop's take and close of the lent link against the closing window's give-up: the "
       "window waits for the run's end, which comes only after the close",
       [&](SteppedRunState& run) {
         reset(run);
         if (run.LendLink(CloseNotingTheEnd) != Lending::kLent) ADD_FAILURE();
       },
       {stopThenTakeAndClose, windowGivesUp},
       [&](SteppedRunState& run) -> std::string {
         if (!o.took) return "the stop did not take the lent link";
         if (endedBeforeTheClose) return "the run was marked ended before its close";
         if (std::string broken = OneWinner({o.closed, o.windowGaveUp}); !broken.empty()) {
           return broken + " of the taken link's close and the window";
         }
         if (o.windowGaveUp != run.GivenUp()) return "the state disagrees with the winner";
         return "";
       }},
      {"the run's last call against the watch's give-up on a stop and the closing window's: one "
       "winner of three",
       [&](SteppedRunState& run) {
         reset(run);
         run.RequestStop();
       },
       {lastCall, watchGivesUp, windowGivesUp},
       [&](SteppedRunState& run) -> std::string {
         if (std::string broken = OneWinner({o.lastCall, o.gaveUp, o.windowGaveUp});
             !broken.empty()) {
           return broken;
         }
         if (run.GivenUp() == o.lastCall) return "the state disagrees with the winner";
         return "";
       }},
      {"the lending and its reclaim against a stop's take and a stalled load's take: one holder "
       "of three",
       reset,
       {lendThenReclaim, stopThenTake,
        [&](SteppedRunState& run) { o.stallTook = run.TakeLentLink(); }},
       [&](SteppedRunState&) -> std::string {
         return OneWinner(
             {o.lending == Lending::kStopRequested || o.reclaimed, o.took, o.stallTook});
       }},
  };
  for (const InterleavingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [orders, broken] = EveryOrder(c);
    EXPECT_EQ(broken, "") << "after " << orders << " orders";
    EXPECT_GT(orders, 1);
    std::printf("%5d orders: %s\n", orders, c.name);
  }
}

}  // namespace
