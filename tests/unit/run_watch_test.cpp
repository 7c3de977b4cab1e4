#include "run_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

struct RunningCase {
  const char* name;
  std::vector<milliseconds> steps;  // what each step of the watch took by the clock
  std::size_t passesAtStep;         // 1-based step at which a 1 s bound has passed; 0: never
};

TEST(RunningTime, PausesOfTheComputerCountAsOneStep) {
  const std::vector<RunningCase> cases = {
      {"steps as asked", std::vector<milliseconds>(100, kWatchStep), 100},
      {"late steps count in full", std::vector<milliseconds>(4, milliseconds{250}), 4},
      {"a step just within the longest", {kLongestStep}, 1},
      {"a pause of 17 s", {milliseconds{17000}}, 0},
      {"a pause, then steps as asked",
       [] {
         std::vector<milliseconds> steps{milliseconds{17000}};
         steps.resize(101, kWatchStep);
         return steps;
       }(),
       100},
      {"the clock going back", {milliseconds{-5000}, milliseconds{900}, milliseconds{100}}, 3},
  };
  for (const RunningCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunningTime running(milliseconds{1000});
    std::size_t passed = 0;
    for (std::size_t i = 0; i < c.steps.size() && passed == 0; ++i) {
      if (running.Add(c.steps[i])) passed = i + 1;
    }
    EXPECT_EQ(passed, c.passesAtStep);
  }
}

// The watch, stepped by hand: what the run does at each step, and when the watch gives up.
struct WatchCase {
  const char* name;
  // Called before each step with the step's number (0-based); returns what that step took by
  // the clock.
  std::function<milliseconds(RunState&, int)> atStep;
  int givesUpAtStep;  // -1: never within the steps tried
  const char* message;
};

constexpr int kStepsTried = 4000;  // 40 s of steps as asked
constexpr int kCallSteps = 3000;   // kLinkCallBound in steps as asked
constexpr int kStopSteps = 1500;   // kStopBound

TEST(RunWatch, EachLinkCallAndEachStopIsBounded) {
  static_assert(kLinkCallBound == kCallSteps * kWatchStep && kStopBound == kStopSteps * kWatchStep);
  auto beginAt = [](int first) {
    return [first](RunState& run, int step) {
      if (step == first && !run.BeginLinkCall()) ADD_FAILURE();
      return kWatchStep;
    };
  };
  const std::vector<WatchCase> cases = {
      {"a call that never returns", beginAt(0), kCallSteps,
       "\n\n !!! Link error: the link does not answer."},
      {"the bound counts from the call's start, not the watch's", beginAt(500), 500 + kCallSteps,
       "\n\n !!! Link error: the link does not answer."},
      {"calls that return, however many",
       [](RunState& run, int) {
         if (run.BeginLinkCall()) run.EndLinkCall();
         return kWatchStep;
       },
       -1, ""},
      {"a new call at every step is no hung call",
       [](RunState& run, int step) {
         if (step > 0) run.EndLinkCall();
         if (!run.BeginLinkCall()) ADD_FAILURE();
         return kWatchStep;
       },
       -1, ""},
      {"a print that blocks, with no stop",
       [](RunState& run, int step) {
         if (step == 0 && !run.BeginPrint()) ADD_FAILURE();
         return kWatchStep;
       },
       -1, ""},
      {"a pause of the computer in the call counts as one step",
       [](RunState& run, int step) {
         if (step == 0 && !run.BeginLinkCall()) ADD_FAILURE();
         return step == 10 ? milliseconds{3'600'000} : kWatchStep;
       },
       kCallSteps, "\n\n !!! Link error: the link does not answer."},
      // The bound is running time, not a count of steps: a loaded machine's late steps count in
      // full.
      {"late steps of a call count in full",
       [](RunState& run, int step) {
         if (step == 0 && !run.BeginLinkCall()) ADD_FAILURE();
         return milliseconds{500};
       },
       60, "\n\n !!! Link error: the link does not answer."},
      {"late steps of a stop count in full",
       [](RunState& run, int step) {
         if (step == 0) run.RequestStop();
         return milliseconds{500};
       },
       30, "\n\n !!! Interrupted: the run does not answer."},
      {"a stop: 15 s, with nothing under way",
       [](RunState& run, int step) {
         if (step == 100) run.RequestStop();
         return kWatchStep;
       },
       // The step that first sees the request starts the count.
       100 + kStopSteps, "\n\n !!! Interrupted: the run does not answer."},
      {"a stop in a call that began long before: the call's bound comes first",
       [](RunState& run, int step) {
         if (step == 0 && !run.BeginLinkCall()) ADD_FAILURE();
         if (step == 2000) run.RequestStop();
         return kWatchStep;
       },
       kCallSteps, "\n\n !!! Interrupted: the link does not answer."},
      {"the last call made: nothing more to watch",
       [](RunState& run, int step) {
         if (step == 0) {
           run.RequestStop();
           if (!run.NoteLastLinkCallMade()) ADD_FAILURE();
         }
         return kWatchStep;
       },
       -1, ""},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run;
    run.NoteLinkOpen();
    RunWatch watch(run);
    UnansweredLinkText message{};
    int gaveUpAt = -1;
    for (int step = 0; step < kStepsTried && gaveUpAt < 0; ++step) {
      const milliseconds took = c.atStep(run, step);
      const RunWatch::Verdict verdict = watch.Step(took, message);
      if (verdict == RunWatch::Verdict::kGivenUp) gaveUpAt = step;
      if (verdict == RunWatch::Verdict::kDone) break;
    }
    EXPECT_EQ(gaveUpAt, c.givesUpAtStep);
    if (gaveUpAt >= 0) {
      EXPECT_EQ(std::string(message[0]) + message[1] + message[2], c.message);
      EXPECT_TRUE(run.GivenUp());
    } else {
      EXPECT_FALSE(run.GivenUp());
    }
  }
}

// The load, stepped by hand: when the watch finds that it has stalled.
struct LoadCase {
  const char* name;
  // Called before each step with the step's number (0-based), after the link was lent at step
  // 0; returns what that step took by the clock.
  std::function<milliseconds(RunState&, int)> atStep;
  int stallsAtStep;  // -1: never within the steps tried
};

constexpr int kLoadSteps = 3000;  // kLoadBound in steps as asked

void NoClose() {}

TEST(RunWatch, ALoadIsBoundedFromTheLastByteItGot) {
  static_assert(kLoadBound == kLoadSteps * kWatchStep);
  const std::vector<LoadCase> cases = {
      {"a file that never delivers", [](RunState&, int) { return kWatchStep; }, kLoadSteps},
      {"a slow file that keeps delivering is never cut",
       [](RunState& run, int step) {
         if (step % 1000 == 999) run.NoteLoadProgress();
         return kWatchStep;
       },
       -1},
      {"a file that goes silent: counted from its last byte",
       [](RunState& run, int step) {
         if (step == 2000) run.NoteLoadProgress();
         return kWatchStep;
       },
       2000 + kLoadSteps},
      {"a pause of the computer counts as one step",
       [](RunState&, int step) { return step == 10 ? milliseconds{3'600'000} : kWatchStep; },
       kLoadSteps},
      {"late steps count in full", [](RunState&, int) { return milliseconds{500}; }, 60},
      {"a stop during the load: its own bound applies",
       [](RunState& run, int step) {
         if (step == 100) run.RequestStop();
         return kWatchStep;
       },
       -1},
      {"the link reclaimed before the bound",
       [](RunState& run, int step) {
         if (step == 2000 && !run.ReclaimLink()) ADD_FAILURE();
         return kWatchStep;
       },
       -1},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run;
    run.NoteLinkOpen();
    ASSERT_EQ(run.LendLink(NoClose), Lending::kLent);
    RunWatch watch(run);
    UnansweredLinkText message{};
    int stalledAt = -1;
    int stalls = 0;
    for (int step = 0; step < 6000; ++step) {
      const milliseconds took = c.atStep(run, step);
      const RunWatch::Verdict verdict = watch.Step(took, message);
      if (verdict == RunWatch::Verdict::kLoadStalled && stalls++ == 0) stalledAt = step;
      if (verdict == RunWatch::Verdict::kDone) break;
    }
    EXPECT_EQ(stalledAt, c.stallsAtStep);
    EXPECT_LE(stalls, 1);  // the stall is handed on once, then the close is watched
  }
}

}  // namespace
