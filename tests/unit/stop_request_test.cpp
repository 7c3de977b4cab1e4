/*
 * Feeds made-up step lengths to RunningTime with a bound of 1 s and checks at which step Add first
 * reports it passed, so nothing here waits on the clock.
 */
#include "stop_request.h"

#include <gtest/gtest.h>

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
         // The pause counts as one 10 ms step, so with the 99 steps after it the total reaches
         // 1000 ms at step 100 of 101.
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
      // Reaching the bound exactly is enough: four steps of 250 ms pass at the fourth.
      if (running.Add(c.steps[i])) passed = i + 1;
    }
    EXPECT_EQ(passed, c.passesAtStep);
  }
}

}  // namespace
