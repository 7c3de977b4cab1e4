// The run's state driven through every interleaving of its atomic steps. Each atomic operation
// of a BasicRunState over SteppedAtomic waits for this test's scheduler to let it go, so that
// two threads' operations run in exactly the order that the scheduler chooses; a depth-first
// search over those choices runs every order once. A race is then found on every run, not by
// chance.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_state_impl.h"

namespace {

// Lets two threads run one atomic step at a time, in the order of a list of choices.
class Scheduler {
 public:
  // Called before each atomic step: on a thread of a schedule, waits for its turn.
  void Step() {
    if (self_ < 0) return;
    std::unique_lock<std::mutex> held(lock_);
    waiting_[self_] = true;
    changed_.notify_all();
    changed_.wait(held, [&] { return turn_ == self_; });
    waiting_[self_] = false;
    turn_ = -1;
  }

  // Runs `first` and `second` on two threads, the order of their steps as `choices` says and,
  // past them, each first thread that can go; appends the choices made, and the number of
  // threads that could go at each, to `made` and `options`.
  void Run(const std::function<void()>& first, const std::function<void()>& second,
           const std::vector<int>& choices, std::vector<int>& made, std::vector<int>& options) {
    waiting_[0] = waiting_[1] = false;
    done_[0] = done_[1] = false;
    turn_ = -1;
    std::thread threads[2] = {std::thread([&] { Body(0, first); }),
                              std::thread([&] { Body(1, second); })};
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      changed_.wait(held, [&] {
        return turn_ < 0 && (done_[0] || waiting_[0]) && (done_[1] || waiting_[1]);
      });
      std::vector<int> ready;
      for (int i = 0; i < 2; ++i) {
        if (waiting_[i]) ready.push_back(i);
      }
      if (ready.empty()) break;
      int pick = 0;
      if (ready.size() > 1) {
        pick = made.size() < choices.size() ? choices[made.size()] : 0;
        made.push_back(pick);
        options.push_back(static_cast<int>(ready.size()));
      }
      turn_ = ready[static_cast<std::size_t>(pick)];
      changed_.notify_all();
    }
    held.unlock();
    for (std::thread& thread : threads)
      thread.join();
  }

  static Scheduler& Instance() {
    static Scheduler scheduler;
    return scheduler;
  }

 private:
  void Body(int self, const std::function<void()>& body) {
    self_ = self;
    Step();  // the scheduler decides from the first step on
    body();
    self_ = -1;
    const std::lock_guard<std::mutex> held(lock_);
    done_[self] = true;
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool waiting_[2] = {false, false};
  bool done_[2] = {false, false};
  int turn_ = -1;
  static thread_local int self_;
};

thread_local int Scheduler::self_ = -1;

// std::atomic with a scheduler step before each operation that RunState uses.
template <typename T>
class SteppedAtomic {
 public:
  constexpr SteppedAtomic(T value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  T load() const {
    Scheduler::Instance().Step();
    return value_.load();
  }
  void store(T value) {
    Scheduler::Instance().Step();
    value_.store(value);
  }
  T exchange(T value) {
    Scheduler::Instance().Step();
    return value_.exchange(value);
  }
  bool compare_exchange_weak(T& expected, T desired) {
    Scheduler::Instance().Step();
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

// Two sides of a run, each a few calls on one state, and what must hold once both are done.
struct InterleavingCase {
  const char* name;
  std::function<void(SteppedRunState&)> before;  // on the test's thread, unscheduled
  std::function<void(SteppedRunState&)> first, second;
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
    std::vector<int> made, options;
    Scheduler::Instance().Run([&] { c.first(run); }, [&] { c.second(run); }, choices, made,
                              options);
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

TEST(RunStateInterleavings, EveryOrderOfTwoSidesKeepsOneOutcome) {
  UnansweredLinkText message{};
  bool began = false, gaveUp = false, lastCall = false, reclaimed = false, took = false;
  Lending lending = Lending::kLent;
  auto reset = [&](SteppedRunState&) {
    message = {};
    began = gaveUp = lastCall = reclaimed = took = false;
    lending = Lending::kLent;
  };
  const std::vector<InterleavingCase> cases = {
      {"a call that begins against a give-up on a stop: the give-up sees the call, or the call "
       "does not begin",
       [&](SteppedRunState& run) {
         reset(run);
         run.RequestStop();
       },
       [&](SteppedRunState& run) { began = run.BeginLinkCall(); },
       [&](SteppedRunState& run) { gaveUp = run.GiveUp(message); },
       [&](SteppedRunState&) -> std::string {
         if (!gaveUp) return "the give-up failed";
         const std::string text = Joined(message);
         if (began && text != "\n\n !!! Interrupted: the link does not answer.") {
           return "a call began after a give-up that said: " + text;
         }
         return "";
       }},
      {"a call that ends against a give-up on it: the end never undoes the give-up",
       [&](SteppedRunState& run) {
         reset(run);
         if (!run.BeginLinkCall()) ADD_FAILURE();
       },
       [&](SteppedRunState& run) { run.EndLinkCall(); },
       [&](SteppedRunState& run) {
         unsigned call = 0;
         gaveUp = run.LinkCallUnderWay(call) && run.GiveUpOnCall(call, message);
       },
       [&](SteppedRunState& run) -> std::string {
         if (gaveUp && !run.GivenUp()) return "the call's end undid the give-up";
         if (gaveUp && run.BeginLinkCall()) return "a call began after the give-up";
         return "";
       }},
      {"the run's last call against a give-up: one winner",
       [&](SteppedRunState& run) { reset(run); },
       [&](SteppedRunState& run) { lastCall = run.NoteLastLinkCallMade(); },
       [&](SteppedRunState& run) { gaveUp = run.GiveUp(message); },
       [&](SteppedRunState& run) -> std::string {
         if (lastCall == gaveUp) return lastCall ? "both won" : "neither won";
         if (run.GivenUp() != gaveUp) return "the state disagrees with the winner";
         return "";
       }},
      {"the lending against a stop and its take: exactly one side holds the link",
       [&](SteppedRunState& run) { reset(run); },
       [&](SteppedRunState& run) {
         lending = run.LendLink(nullptr);
         if (lending == Lending::kLent) reclaimed = run.ReclaimLink();
       },
       [&](SteppedRunState& run) {
         run.RequestStop();
         took = run.TakeLentLink();
       },
       [&](SteppedRunState&) -> std::string {
         const bool runHolds = lending == Lending::kStopRequested || reclaimed;
         if (runHolds == took) return runHolds ? "both hold the link" : "nobody holds the link";
         return "";
       }},
  };
  for (const InterleavingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [orders, broken] = EveryOrder(c);
    EXPECT_EQ(broken, "") << "after " << orders << " orders";
    EXPECT_GT(orders, 1);
  }
}

}  // namespace
