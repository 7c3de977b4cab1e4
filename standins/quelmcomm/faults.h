// The faults that the simulated board injects, as its Config describes them: lost writes,
// status reads that fail, stall or come late, interrupts, and controllers that never answer.
// The board asks this plan at each step; the plan keeps the counts that the settings refer to.
#pragma once

#include <cstdint>
#include <random>

#include "quelm_sim.h"

namespace quelmsim {

class FaultPlan {
 public:
  explicit FaultPlan(const Config& config);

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
  // The time that every status read takes, spun.
  void HoldStatusRead() const;
  // How many reads an acknowledgement or its clearing lags behind: `fixed`, or a random delay.
  unsigned Delay(unsigned fixed);

  bool NoEraseAck(int pair) const { return config_.noEraseAck[pair]; }
  bool NoAckForBlock(int pair, long block) const { return block == config_.noAckBlock[pair]; }
  bool StuckEraseAck(int pair) const { return config_.stuckEraseAck[pair]; }
  bool StuckAckForBlock(int pair, long block) const { return block == config_.stuckBlockAck[pair]; }

 private:
  unsigned Draw(unsigned max);

  const Config& config_;
  uint64_t writesCounted_ = 0;
  uint64_t statusReads_ = 0;
  std::mt19937_64 random_;
};

}  // namespace quelmsim
