// The simulated board must catch the protocol faults that the end-to-end tests rely on it to
// report; otherwise "no violations" would prove nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "faults.h"
#include "quelm_comm.h"
#include "quelm_sim.h"

namespace {

constexpr uint32_t kData0 = 0x1220;
constexpr uint32_t kCommand = 0x1234;
constexpr uint32_t kStatus = 0x1238;
constexpr uint32_t kControl = 0x1334;

struct ViolationCase {
  const char* name;
  std::function<void(int32_t handle)> steps;
  const char* expected;  // a part of the one violation recorded
};

// Opens a four-channel board whose 2-3 controller is unlocked and erased.
int32_t ErasedBoard() {
  quelmsim::Config config;
  config.initialStatus = {0xF0, 0xF0};
  quelmsim::Reset(config);
  int32_t handle = 0;
  LinkOpen(0, 0, 0, 0, &handle);
  uint16_t status = 0;
  LinkWrite16(handle, kControl, 0xF1);
  LinkRead16(handle, kStatus, &status);
  LinkWrite16(handle, kControl, 0);
  LinkRead16(handle, kStatus, &status);
  return handle;
}

class SimulatedBoardViolations : public testing::TestWithParam<ViolationCase> {};

TEST_P(SimulatedBoardViolations, AreRecorded) {
  const int32_t handle = ErasedBoard();
  ASSERT_TRUE(quelmsim::Violations().empty());
  GetParam().steps(handle);
  const auto violations = quelmsim::Violations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations[0].find(GetParam().expected), std::string::npos) << violations[0];
}

uint16_t word = 0;

INSTANTIATE_TEST_SUITE_P(
    Protocol, SimulatedBoardViolations,
    testing::Values(ViolationCase{"DataWhileBlockInFlight",
                                  [](int32_t h) {
                                    LinkWrite16(h, kCommand, 0xF2);
                                    LinkWrite16(h, kData0, 1);
                                  },
                                  "while a block is in flight"},
                    ViolationCase{"DataBeforeAckCleared",
                                  [](int32_t h) {
                                    LinkWrite16(h, kCommand, 0xF2);
                                    LinkRead16(h, kStatus, &word);
                                    LinkWrite16(h, kCommand, 0);
                                    LinkWrite16(h, kData0, 1);  // the clearing was never read
                                  },
                                  "while a block is in flight"},
                    ViolationCase{"RequestBeforeAckCleared",
                                  [](int32_t h) {
                                    LinkWrite16(h, kCommand, 0xF2);
                                    LinkRead16(h, kStatus, &word);
                                    LinkWrite16(h, kCommand, 0);
                                    LinkWrite16(h, kCommand, 0xF2);
                                  },
                                  "before the last acknowledgement cleared"},
                    ViolationCase{"RegisterOutsideBothSets",
                                  [](int32_t h) { LinkWrite16(h, 0x1228, 0); }, "outside both"},
                    ViolationCase{"WriteToStatus", [](int32_t h) { LinkWrite16(h, kStatus, 0); },
                                  "write to status"},
                    ViolationCase{"WrongHandle",
                                  [](int32_t h) { LinkRead16(h + 1, kStatus, &word); },
                                  "wrong handle"},
                    ViolationCase{"ClosedLink",
                                  [](int32_t h) {
                                    LinkClose(h);
                                    LinkWrite16(h, kCommand, 0);
                                  },
                                  "closed link"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatedBoard, TwoChannelBoardHasNoPair01Controller) {
  quelmsim::Config config;
  config.boardType = 3;
  quelmsim::Reset(config);
  int32_t handle = 0;
  LinkOpen(0, 0, 0, 0, &handle);
  LinkWrite16(handle, 0x1034, 0);
  ASSERT_EQ(quelmsim::Violations().size(), 1u);
  EXPECT_NE(quelmsim::Violations()[0].find("lacks"), std::string::npos);
}

// The campaign relies on these: a lost write must not reach the register, and a request left
// raised must show at the close.
TEST(SimulatedBoard, LostWriteNeverReachesTheRegister) {
  quelmsim::Config config;
  config.initialStatus = {0xF0, 0xF0};
  config.loseWrite = 1;
  config.loseWriteAddress = kControl;
  quelmsim::Reset(config);
  int32_t handle = 0;
  LinkOpen(0, 0, 0, 0, &handle);
  EXPECT_EQ(LinkWrite16(handle, kCommand, 0), 0);
  EXPECT_NE(LinkWrite16(handle, kControl, 0xF1), 0);  // the erase request is lost
  LinkRead16(handle, kStatus, &word);
  EXPECT_EQ(word, 0xF0);  // nothing was erased: the status is still the unlocked one
  EXPECT_EQ(quelmsim::Flash(quelmsim::kPair23)[0], 0x00);
  EXPECT_EQ(LinkWrite16(handle, kControl, 0xF1), 0);  // the next one lands
  LinkRead16(handle, kStatus, &word);
  EXPECT_EQ(word, 0xF3);
}

// Reads channel pair 2-3's status until it shows `value`, at most `limit` reads; the reads
// taken, or limit + 1 when it never did.
unsigned ReadsUntil(int32_t handle, uint16_t value, unsigned limit) {
  for (unsigned reads = 1; reads <= limit; ++reads) {
    uint16_t word = 0;
    if (LinkRead16(handle, kStatus, &word) == 0 && word == value) return reads;
  }
  return limit + 1;
}

// The delays the tests set: in reads, for the erase and the first blocks alone when so limited,
// and in random mode no longer than a controller's own time, however slowly the host reads.
TEST(SimulatedBoard, DelaysLagByReadsAndRandomOnesEndByTheClock) {
  quelmsim::Config config;
  config.initialStatus = {0xF0, 0xF0};
  config.ackAfterReads = 30;
  config.delayedBlocks = 1;
  quelmsim::Reset(config);
  int32_t handle = 0;
  LinkOpen(0, 0, 0, 0, &handle);
  LinkWrite16(handle, kControl, 0xF1);
  EXPECT_EQ(ReadsUntil(handle, 0xF3, 100), 31u) << "the erase lags";
  LinkWrite16(handle, kControl, 0);
  ReadsUntil(handle, 0, 1);
  for (unsigned block = 0; block < 2; ++block) {
    LinkWrite16(handle, kCommand, 0xF2);
    EXPECT_EQ(ReadsUntil(handle, 0xF0, 100), block == 0 ? 31u : 1u) << "block " << block;
    LinkWrite16(handle, kCommand, 0);
    ReadsUntil(handle, 0, 1);
  }
  LinkClose(handle);

  config = {};
  config.initialStatus = {0xF0, 0xF0};
  config.random = true;
  config.randomMaxDelay = 1000000;
  config.randomFailPermille = 0;
  quelmsim::Reset(config);
  LinkOpen(0, 0, 0, 0, &handle);
  LinkWrite16(handle, kControl, 0xF1);
  uint16_t word = 0;
  LinkRead16(handle, kStatus, &word);
  EXPECT_NE(word, 0xF3) << "a delay of up to a million reads";
  std::this_thread::sleep_for(quelmsim::kRandomDelayCap);
  LinkRead16(handle, kStatus, &word);
  EXPECT_EQ(word, 0xF3) << "the controller's time went on while the host paused";
  LinkClose(handle);
}

TEST(SimulatedBoard, RequestsStillRaisedShowAtTheClose) {
  const int32_t handle = ErasedBoard();
  LinkWrite16(handle, kCommand, 0xF2);
  LinkClose(handle);
  EXPECT_EQ(quelmsim::RaisedAtClose(), std::vector<std::string>{"0x1234=0x00F2"});
  const int32_t again = ErasedBoard();
  LinkClose(again);
  EXPECT_TRUE(quelmsim::RaisedAtClose().empty());
}

}  // namespace

namespace {

// Settings are decimal unless they start with 0x: a leading 0 does not make a number octal.
TEST(SimulatedBoardSettings, NumbersAreDecimalUnlessHex) {
  const struct {
    const char* text;
    uint16_t value;
  } cases[] = {{"10", 10}, {"010", 10}, {"09", 9}, {"0x10", 16}, {"0X0a", 10}, {"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ::setenv("QUELM_SIM_BOARD_TYPE", c.text, 1);
    EXPECT_EQ(quelmsim::ConfigFromEnvironment().boardType, c.value);
  }
  ::unsetenv("QUELM_SIM_BOARD_TYPE");
}

TEST(SimulatedBoardSettingsDeathTest, BadNumbersStopTheProgram) {
  for (const char* text : {"0x", "-1", "+1", " 1", "1 ", "0b1", "65536", "ten"}) {
    SCOPED_TRACE(text);
    ::setenv("QUELM_SIM_BOARD_TYPE", text, 1);
    EXPECT_EXIT(quelmsim::ConfigFromEnvironment(), testing::ExitedWithCode(2), "is not a number");
  }
  ::unsetenv("QUELM_SIM_BOARD_TYPE");
}

}  // namespace
