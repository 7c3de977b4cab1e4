// The faults that the simulated board injects, as its Config describes them: an open or a
// board-type read that fails, calls that never return or take long, lost writes, status reads
// that fail, stall or come late, interrupts, and controllers that never answer. The board asks
// this plan at each step (the open, the board-type read, each write and read, the close, after
// an interrupt) and keeps no setting of when or whether a fault comes; the plan keeps the
// counts that the settings refer to. What the board is (its type, its unlock pair, the signal
// that its interrupt raises) the board reads itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

#include "quelm_sim.h"

namespace quelmsim {

// In random mode, the longest that a status change waits for its reads, by the clock.
inline constexpr std::chrono::milliseconds kRandomDelayCap{200};

class FaultPlan {
 public:
  explicit FaultPlan(const Config& config);

  // The open: whether it never returns, whether it fails, and whether the program is
  // interrupted while it is under way.
  bool HangsAtOpen() const { return config_.hangAtOpen; }
  bool FailsOpen() const { return config_.failOpen; }
  bool InterruptsAtOpen() const { return config_.interruptAtOpen; }

  // The read of the board type: whether the program is interrupted during it, and whether it
  // fails.
  bool InterruptsAtBoardType() const { return config_.interruptAtBoardType; }
  bool FailsBoardTypeRead() const { return config_.failBoardTypeRead; }

  // The close: whether it never returns, and how long it takes (0: at once).
  bool HangsAtClose() const { return config_.hangAtClose; }
  unsigned CloseMs() const { return config_.closeMs; }

  // True when write `writes` (1-based, all writes) never returns.
  bool HangsAtWrite(uint64_t writes) const { return config_.hangAtWrite == writes; }
  // True when, once an interrupt has been sent, the link stops answering.
  bool HangsAfterInterrupt() const { return config_.hangAfterInterrupt; }

  // Counts a register write; true when it is the one to be lost.
  bool LosesWrite(uint32_t address);
  // True when the program is to be interrupted during write `writes` (1-based, all writes).
  bool InterruptsAtWrite(uint64_t writes) const;

  // One status read of `pair`, after `blocksRequested` block requests to it, counted over both
  // controllers: whether it fails, and whether it stalls.
  struct StatusRead {
    bool fails;
    bool stalls;
  };
  StatusRead NextStatusRead(int pair, long blocksRequested);
  // How long a status read that stalls is held up.
  unsigned StallMs() const { return config_.stallMs; }
  // The time that every status read takes, spun.
  void HoldStatusRead() const;
  // How many reads an acknowledgement, or its clearing, lags behind its request to block
  // `block` of a pass (-1: the erase): the setting's number, or a random delay.
  unsigned AckDelay(long block) { return Delay(config_.ackAfterReads, block); }
  unsigned ClearDelay(long block) { return Delay(config_.clearAfterReads, block); }
  // When a status change made now is due at the latest, whatever the reads: in random mode
  // kRandomDelayCap from now, as a controller's own time goes on while the computer pauses;
  // otherwise never by time.
  std::chrono::steady_clock::time_point DueBy() const;

  bool NoEraseAck(int pair) const { return config_.noEraseAck[pair]; }
  bool NoAckForBlock(int pair, long block) const { return block == config_.noAckBlock[pair]; }
  bool StuckEraseAck(int pair) const { return config_.stuckEraseAck[pair]; }
  bool StuckAckForBlock(int pair, long block) const { return block == config_.stuckBlockAck[pair]; }

 private:
  unsigned Delay(unsigned fixed, long block);
  unsigned Draw(unsigned max);

  const Config& config_;
  uint64_t writesCounted_ = 0;
  uint64_t statusReads_ = 0;
  std::mt19937_64 random_;
};

}  // namespace quelmsim
