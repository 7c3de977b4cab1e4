#include "plan.h"

#include <gtest/gtest.h>

namespace {

// A stop before a controller is erased, for each board and each controller of its plan: before
// the first, whichever pair it is, nothing was erased.
TEST(Plan, AStopBeforeAControllerNamesWhatWasNotErased) {
  const struct {
    uint16_t boardType;
    std::size_t next;
    const char* message;
  } cases[] = {
      {kFourChannelBoard, 0, "\n\n !!! Interrupted: nothing erased."},
      {kFourChannelBoard, 1, "\n\n !!! Interrupted: CH2..3 not erased."},
      {3, 0, "\n\n !!! Interrupted: nothing erased."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.boardType << ", controller " << c.next);
    const auto plan = PlanFor(c.boardType);
    ASSERT_LT(c.next, plan.size());
    EXPECT_EQ(StopBeforeMessage(plan, plan[c.next]), c.message);
  }
  EXPECT_EQ(PlanFor(kFourChannelBoard).size(), 2U);
  EXPECT_EQ(PlanFor(3).front().set, &kChannelPair23);
}

}  // namespace
