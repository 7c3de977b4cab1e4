// The run's state driven through every interleaving of its atomic steps. Each atomic operation
// of a BasicRunState over SteppedAtomic waits for this test's scheduler to let it go, so that
// two threads' operations run in exactly the order that the scheduler chooses; a depth-first
// search over those choices runs every order once. A race is then found on every run, not by
// chance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "run_state_impl.h"

namespace {

// Lets a few threads run one atomic step at a time, in the order of a list of choices. A choice
// is also made at each weak compare-and-swap: whether it fails spuriously, as the language lets
// it, at most once a run, so that every order ends. The hand-overs spin instead of
// sleeping on a condition: tens of thousands of orders then take seconds, not minutes.
class Scheduler {
 public:
  // Called before each atomic step: on a thread of a schedule, waits for its turn.
  void Step() {
    if (self_ < 0) return;
    auto& mine = status_[static_cast<std::size_t>(self_)];
    mine.store(kWaiting);
    AwaitTrue([&] { return turn_.load() == self_; });
    mine.store(kRunning);  // before the turn is handed back: the scheduler then sees it run
    turn_.store(-1);
  }

  // On the thread whose turn it is, at a weak compare-and-swap: true when it is to fail
  // spuriously.
  bool SpuriousFailure() {
    if (self_ < 0 || spuriousFailed_) return false;
    spuriousFailed_ = Choose(2) == 1;
    return spuriousFailed_;
  }

  // Runs each side on a thread of its own, the order of their steps as `choices` says and, past
  // them, each first thread that can go; appends the choices made, and the number of options at
  // each, to `made` and `options`. The threads are kept from one run to the next.
  void Run(const std::vector<std::function<void()>>& sides, const std::vector<int>& choices,
           std::vector<int>& made, std::vector<int>& options) {
    const std::size_t count = sides.size();
    if (count > kMostSides) std::abort();
    while (workers_.size() < count) {
      const int self = static_cast<int>(workers_.size());
      workers_.emplace_back([this, self] { Serve(self); });
    }
    turn_.store(-1);
    spuriousFailed_ = false;
    choices_ = &choices;
    made_ = &made;
    options_ = &options;
    for (std::size_t i = 0; i < count; ++i) {
      sides_[i] = &sides[i];
      status_[i].store(kRunning);
    }
    for (std::size_t i = count; i < kMostSides; ++i)
      sides_[i] = nullptr;
    generation_.fetch_add(1);  // the workers start
    for (;;) {
      // Every side waits for its next step or is done.
      std::vector<int> ready;
      for (std::size_t i = 0; i < count; ++i) {
        AwaitTrue([&] { return status_[i].load() != kRunning; });
        if (status_[i].load() == kWaiting) ready.push_back(static_cast<int>(i));
      }
      if (ready.empty()) break;
      const int pick = ready.size() > 1 ? Choose(static_cast<int>(ready.size())) : 0;
      turn_.store(ready[static_cast<std::size_t>(pick)]);
      AwaitTrue([&] { return turn_.load() == -1; });
    }
  }

  ~Scheduler() {
    quit_.store(true);
    generation_.fetch_add(1);
    for (std::thread& worker : workers_)
      worker.join();
  }

  static Scheduler& Instance() {
    static Scheduler scheduler;
    return scheduler;
  }

 private:
  enum : int { kRunning, kWaiting, kDone };
  static constexpr std::size_t kMostSides = 4;

  // Spins until `done()`, yielding the processor only after a while: on a machine with fewer
  // processors than sides, the thread that has the turn must get one.
  template <typename Done>
  static void AwaitTrue(Done done) {
    for (int spins = 0; !done(); ++spins) {
      if (spins > kSpinsBeforeYield) std::this_thread::yield();
    }
  }
  static constexpr int kSpinsBeforeYield = 2000;

  // The next choice among `count` options. Only one thread runs at a time: the scheduler's, or
  // the side whose turn it is.
  int Choose(int count) {
    const std::size_t at = made_->size();
    const int pick = at < choices_->size() ? (*choices_)[at] : 0;
    made_->push_back(pick);
    options_->push_back(count);
    return pick;
  }

  // A worker: runs side `self` of each run that has one.
  void Serve(int self) {
    unsigned seen = 0;
    for (;;) {
      AwaitTrue([&] { return generation_.load() != seen; });
      seen = generation_.load();
      if (quit_.load()) return;
      const std::function<void()>* body = sides_[static_cast<std::size_t>(self)];
      if (body == nullptr) continue;
      self_ = self;
      Step();  // the scheduler decides from the first step on
      (*body)();
      self_ = -1;
      status_[static_cast<std::size_t>(self)].store(kDone);
    }
  }

  std::vector<std::thread> workers_;
  std::atomic<unsigned> generation_{0};
  std::atomic<bool> quit_{false};
  const std::function<void()>* sides_[kMostSides]{};
  std::atomic<int> status_[kMostSides]{};
  std::atomic<int> turn_{-1};
  bool spuriousFailed_ = false;
  const std::vector<int>* choices_ = nullptr;
  std::vector<int>* made_ = nullptr;
  std::vector<int>* options_ = nullptr;
  static thread_local int self_;
};

thread_local int Scheduler::self_ = -1;

// std::atomic with a scheduler step before each operation that RunState uses. The pointers are
// not scheduled: no side names a channel pair, and the close for a stop, which LendLink stores
// before it marks the link lent, is read only by the holder of the taken link, after the
// hand-over. Their steps commute with every other, and leaving them out keeps the orders of three
// sides few enough to run them all.
template <typename T>
class SteppedAtomic {
 public:
  constexpr SteppedAtomic(T value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  T load() const {
    if constexpr (!std::is_pointer_v<T>) Scheduler::Instance().Step();
    return value_.load();
  }
  void store(T value) {
    if constexpr (!std::is_pointer_v<T>) Scheduler::Instance().Step();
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
  auto reset = [&](SteppedRunState&) { o = Outcome{}; };
  // A link call under way, as the watch sees it.
  auto callUnderWay = [&](SteppedRunState& run) {
    reset(run);
    if (!run.BeginLinkCall() || !run.LinkCallUnderWay(o.call)) ADD_FAILURE();
  };
  const std::vector<InterleavingCase> cases = {
      {"a call that begins against a give-up on a stop: the give-up sees the call, or the call "
       "does not begin",
       [&](SteppedRunState& run) {
         reset(run);
         run.RequestStop();
       },
       {[&](SteppedRunState& run) { o.began = run.BeginLinkCall(); },
        [&](SteppedRunState& run) { o.gaveUp = run.GiveUp(o.message); }},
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
      {"the run's last call against a give-up: one winner",
       reset,
       {[&](SteppedRunState& run) { o.lastCall = run.NoteLastLinkCallMade(); },
        [&](SteppedRunState& run) { o.gaveUp = run.GiveUp(o.message); }},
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
       {[&](SteppedRunState& run) {
          o.lending = run.LendLink(CloseNothing);
          if (o.lending == Lending::kLent) o.reclaimed = run.ReclaimLink();
        },
        [&](SteppedRunState& run) {
          run.RequestStop();
          o.took = run.TakeLentLink();
        }},
       [&](SteppedRunState&) -> std::string {
         return OneWinner({o.lending == Lending::kStopRequested || o.reclaimed, o.took});
       }},
      {"the lending against a stop and its take, the load still under way: the stop is never "
       "lost",
       reset,
       {[&](SteppedRunState& run) { o.lending = run.LendLink(CloseNothing); },
        [&](SteppedRunState& run) {
          run.RequestStop();
          o.took = run.TakeLentLink();
        }},
       [&](SteppedRunState&) -> std::string {
         if (o.lending == Lending::kLent && !o.took) {
           return "the stop was lost: the link is lent out and no handler took it";
         }
         return OneWinner({o.lending == Lending::kStopRequested, o.took});
       }},
      {"the closing window's give-up against the watch's give-up on a call: one last word",
       callUnderWay,
       {[&](SteppedRunState& run) { o.gaveUp = run.GiveUpOnCall(o.call, o.message); },
        [&](SteppedRunState& run) {
          o.windowGaveUp = run.GiveUp(o.windowMessage, GiveUpReason::kWindowClosed);
        }},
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
        [&](SteppedRunState& run) {
          o.windowGaveUp = run.GiveUp(o.windowMessage, GiveUpReason::kWindowClosed);
        }},
       [&](SteppedRunState& run) -> std::string {
         if (std::string broken = OneWinner({o.lastCall, o.windowGaveUp}); !broken.empty()) {
           return broken;
         }
         if (run.RunEnded() != o.lastCall) return "the run's end was not noted, or undone";
         return "";
       }},
      {"a close of the taken link against a give-up: the closer ends the process, or the "
       "give-up's message is on its way",
       [&](SteppedRunState& run) {
         reset(run);
         run.RequestStop();
         if (run.LendLink(CloseNothing) != Lending::kStopRequested) ADD_FAILURE();
         run.ReclaimLink();
         if (run.LendLink(CloseNothing) != Lending::kStopRequested) ADD_FAILURE();
       },
       {[&](SteppedRunState& run) { o.closed = run.CloseTakenLink(); },
        [&](SteppedRunState& run) { o.gaveUp = run.GiveUp(o.message); }},
       [&](SteppedRunState& run) -> std::string {
         if (std::string broken = OneWinner({o.closed, o.gaveUp}); !broken.empty()) return broken;
         if (run.RunEnded() != o.closed) return "the state disagrees with the winner";
         return "";
       }},
      {"the run's last call against the watch's give-up on a stop and the closing window's: one "
       "winner of three",
       [&](SteppedRunState& run) {
         reset(run);
         run.RequestStop();
       },
       {[&](SteppedRunState& run) { o.lastCall = run.NoteLastLinkCallMade(); },
        [&](SteppedRunState& run) { o.gaveUp = run.GiveUp(o.message); },
        [&](SteppedRunState& run) {
          o.windowGaveUp = run.GiveUp(o.windowMessage, GiveUpReason::kWindowClosed);
        }},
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
       {[&](SteppedRunState& run) {
          o.lending = run.LendLink(CloseNothing);
          if (o.lending == Lending::kLent) o.reclaimed = run.ReclaimLink();
        },
        [&](SteppedRunState& run) {
          run.RequestStop();
          o.took = run.TakeLentLink();
        },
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
