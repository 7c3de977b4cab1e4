/*
 * Checks the block and progress helpers on their own, then runs UnlockController and
 * ProgramController against the simulated board and compares its flash, its link counters and the
 * captured output. Tests on the board first call Open, which configures the simulator and opens
 * the link, and unlock a pair before programming it unless its starting status makes that
 * needless. The simulator and theRun are shared by the tests of the process, so each test has to
 * set up the state it depends on.
 */
#include "controller.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "quelm_comm.h"
#include "quelm_sim.h"
#include "run_state.h"

namespace {

TEST(BlockWords, LowByteFirst) {
  FirmwareImage image{};
  image.bytes.fill(0xFF);
  // Eight different bytes, so that a swap inside a word or between words shows: 0x01 and 0x02 must
  // give 0x0201.
  const uint8_t block[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  std::copy(std::begin(block), std::end(block), image.bytes.begin() + 0x7F8);
  EXPECT_EQ(BlockWords(image, 0x7F8), (std::array<uint16_t, 4>{0x0201, 0x0403, 0x0605, 0x0807}));
  // This block ends at 0x7F7, right before the one filled above, so reading even one byte too far
  // would bring in 0x01.
  EXPECT_EQ(BlockWords(image, 0x7F0), (std::array<uint16_t, 4>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
}

TEST(ProgressMarks, FortyEightMarksWithNoneOnTheLastBlock) {
  std::string marks;
  uint16_t lastMarked = 0;
  for (uint16_t offset = 0; offset < kImageSize; offset += kBlockSize) {
    const std::string mark = ProgressMark(offset);
    if (!mark.empty()) lastMarked = offset;
    marks += mark;
  }
  // The first mark brings the leading space with it, and 47 more follow.
  EXPECT_EQ(marks, " *" + std::string(47, '*'));
  // The count alone would not show where the marks fall. Counting from offset 0 in steps of 640,
  // the 48th is at 30080.
  EXPECT_EQ(lastMarked, 47 * 640);
  EXPECT_STREQ(ProgressMark(kImageSize - kBlockSize), "");
}

// Drives the simulated board in process.
class OnSimulatedBoard : public testing::Test {
 protected:
  // Reset comes before LinkOpen so that the link opens on a board that already has this
  // configuration. A test may call Open again for a further case.
  void Open(const quelmsim::Config& config) {
    quelmsim::Reset(config);
    ASSERT_EQ(LinkOpen(1, 2, 3, 0, &handle), 0);
  }
  // Fails a test whose own checks passed if the board recorded a violation along the way.
  void TearDown() override { EXPECT_TRUE(quelmsim::Violations().empty()); }
  int32_t handle = 0;
};

TEST_F(OnSimulatedBoard, RegisterSetsReachTheirControllers) {
  FirmwareImage image{};
  // As 7 is odd, the low byte runs through all 256 values before it repeats, so a block written at
  // a neighbour's address shows.
  for (std::size_t i = 0; i < image.bytes.size(); ++i)
    image.bytes[i] = static_cast<uint8_t>(i * 7);
  quelmsim::Config config;
  Open(config);
  UnlockController(handle, kChannelPair01, std::chrono::milliseconds{0});
  UnlockController(handle, kChannelPair23, std::chrono::milliseconds{0});
  testing::internal::CaptureStdout();
  ASSERT_EQ(ProgramController(handle, kChannelPair23, image), 0);
  ASSERT_EQ(ProgramController(handle, kChannelPair01, image), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("\n\n Erasing ... \n\n Programming ...\n\n *") + std::string(47, '*') +
                "\n\n Erasing ... \n\n Programming ...\n\n *" + std::string(47, '*'));
  // Both flashes are compared only after both runs, so a write that went to the wrong pair shows
  // in either order.
  EXPECT_EQ(quelmsim::Flash(quelmsim::kPair01), image.bytes);
  EXPECT_EQ(quelmsim::Flash(quelmsim::kPair23), image.bytes);
}

TEST_F(OnSimulatedBoard, LinkOperationsPerBlockAreTheProtocolFloor) {
  Open(quelmsim::Config{});
  UnlockController(handle, kChannelPair23, std::chrono::milliseconds{0});
  // Taken after the unlock, whose writes must not count towards the programming.
  const auto before = quelmsim::LinkCounters();
  FirmwareImage image{};
  image.bytes.fill(0xFF);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ProgramController(handle, kChannelPair23, image), 0);
  testing::internal::GetCapturedStdout();
  const auto after = quelmsim::LinkCounters();
  constexpr uint64_t kBlocks = kImageSize / kBlockSize;
  // Erase: request, withdrawal, two reads; then two zero writes before and after the blocks.
  EXPECT_EQ(after.writes - before.writes, 6 * kBlocks + 2 + 2 + 2);
  // Both counts are exact: one extra poll or one repeated write anywhere fails the test.
  EXPECT_EQ(after.reads - before.reads, 2 * kBlocks + 2);
  EXPECT_EQ(quelmsim::Flash(quelmsim::kPair23), image.bytes);
}

TEST_F(OnSimulatedBoard, SlowAcknowledgementsStillProgramEveryByte) {
  quelmsim::Config config;
  config.ackAfterReads = 300;
  config.clearAfterReads = 200;
  Open(config);
  UnlockController(handle, kChannelPair23, std::chrono::milliseconds{0});
  FirmwareImage image{};
  for (std::size_t i = 0; i < image.bytes.size(); ++i)
    image.bytes[i] = static_cast<uint8_t>(i ^ 0xA5);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ProgramController(handle, kChannelPair23, image), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(quelmsim::Flash(quelmsim::kPair23), image.bytes);
}

struct UnlockCase {
  // All 16 bits count: 0x01F0 has the low byte of 0xF0, yet the code must still be sent.
  uint16_t status;
  // A failed read must not pass for an acknowledgement, even when the status behind it is 0xF0.
  bool failRead;
  bool sendsCode;
};

class UnlockStep : public OnSimulatedBoard, public testing::WithParamInterface<UnlockCase> {};

TEST_P(UnlockStep, SendsCodeUnlessStatusReadsBlockAck) {
  quelmsim::Config config;
  config.initialStatus[quelmsim::kPair23] = GetParam().status;
  config.failStatusReads[quelmsim::kPair23] = GetParam().failRead;
  Open(config);
  const auto start = std::chrono::steady_clock::now();
  UnlockController(handle, kChannelPair23, std::chrono::milliseconds{200});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Sending the code takes two writes; when it is not needed, nothing is written.
  EXPECT_EQ(quelmsim::LinkCounters().writes, GetParam().sendsCode ? 2u : 0u);
  // Works both ways: the 200 ms must be waited out after a code is sent, and must not be spent
  // when none is.
  EXPECT_EQ(elapsed >= std::chrono::milliseconds{200}, GetParam().sendsCode);
  // A board whose status reads 0xF0 starts unlocked, so only the others show what the code did.
  if (GetParam().status != 0xF0) {
    EXPECT_TRUE(quelmsim::IsUnlocked(quelmsim::kPair23));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, UnlockStep,
    testing::Values(UnlockCase{0xF0, false, false}, UnlockCase{0x0000, false, true},
                    UnlockCase{0x00F3, false, true}, UnlockCase{0x01F0, false, true},
                    UnlockCase{0xF0, true, true}),
    [](const testing::TestParamInfo<UnlockCase>& info) {
      char name[32];
      // The prefix keeps the two rows with status 0xF0 apart, as Status0x00F0 and
      // FailedReadAfter0x00F0. The longer has 21 characters and fits the buffer.
      std::snprintf(name, sizeof name, "%s0x%04X",
                    info.param.failRead ? "FailedReadAfter" : "Status", info.param.status);
      return std::string(name);
    });

TEST_F(OnSimulatedBoard, WrongUnlockCodeLeavesControllerLockedAndTheEraseTimesOut) {
  quelmsim::Config config;
  // The board expects a code one bit away from the one UnlockController sends.
  config.unlock = {static_cast<uint8_t>(kUnlockCode.first ^ 1), kUnlockCode.second};
  Open(config);
  UnlockController(handle, kChannelPair23, std::chrono::milliseconds{0});
  EXPECT_FALSE(quelmsim::IsUnlocked(quelmsim::kPair23));
  FirmwareImage image{};
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ProgramController(handle, kChannelPair23, image), -1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Neither "Erasing" nor "Programming" is expected: the run ends before it prints them.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\n !!! CH2..3 Timeout: erase not acknowledged.");
  // The lower bound shows that the whole timeout was waited out, the upper one that the run ended
  // soon after it.
  EXPECT_GE(elapsed, kEraseAckTimeout);
  EXPECT_LT(elapsed, kEraseAckTimeout + std::chrono::seconds{2});
}

}  // namespace

// A stop before the first block: once the erase is complete both requests are withdrawn, with no
// clearing before the first block beside them, and only once both withdrawals have been answered
// does the run stop naming the pair as one that may have a request raised.
struct WithdrawalCase {
  const char* name;
  uint64_t lostWrite;  // 1-based; 0: none. The erase takes writes 1-2, the withdrawals 3 and 4
  bool pairStaysNamed;
  const char* output;
  uint64_t writes;  // nothing is sent after a lost write
};

TEST_F(OnSimulatedBoard, ThePairIsUnnamedOnlyOnceBothWithdrawalsAreAnswered) {
  const WithdrawalCase cases[] = {
      {"both answered", 0, false,
       "\n\n !!! Interrupted: CH0..1 stopped before the block at 0x0000.", 4},
      {"command's lost", 3, true,
       "\n\n !!! CH0..1 Link error: write to command failed for the withdrawal after the "
       "interrupt.",
       3},
      {"control's lost", 4, true,
       "\n\n !!! CH0..1 Link error: write to control failed for the withdrawal after the "
       "interrupt.",
       4},
  };
  FirmwareImage image{};
  for (const WithdrawalCase& c : cases) {
    SCOPED_TRACE(c.name);
    quelmsim::Config config;
    // With this starting status the pair needs no UnlockController, whose two writes would shift
    // the numbering that lostWrite relies on.
    config.initialStatus = {kCodes.blockAck, kCodes.blockAck};
    config.loseWrite = c.lostWrite;
    Open(config);
    theRun.Reset();
    // Requested before the run begins, yet the erase is still carried out; the stop takes effect
    // ahead of the block at 0x0000.
    theRun.RequestStop();
    theRun.NoteChannelPair(kChannelPair01.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ProgramController(handle, kChannelPair01, image), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("\n\n Erasing ... \n\n Programming ...\n\n") + c.output);
    EXPECT_EQ(theRun.ChannelPair() != nullptr, c.pairStaysNamed);
    // The lost write is itself counted: losing write 3 gives 3, as the withdrawal from control is
    // then not sent.
    EXPECT_EQ(quelmsim::LinkCounters().writes, c.writes);
  }
  // The stop request must not outlast this test, or a later ProgramController in the process could
  // be interrupted by it.
  theRun.Reset();
}
