/*
 * Decides when a fault comes by matching running counts against the settings or, in random mode,
 * by drawing from one seeded generator. Delays and status failures share that generator, so a
 * repeatable run needs the same order of calls. The settings are held by reference and must
 * outlive the plan.
 */
#include "faults.h"

#include <algorithm>
#include <chrono>

namespace quelmsim {

// Seeded from the settings on purpose: the same seed gives the same run.
FaultPlan::FaultPlan(const Config& config) : config_(config), random_(config.randomSeed) {}

bool FaultPlan::LosesWrite(uint32_t address) {
  // The count comes last, so writes to other registers don't advance it.
  return config_.loseWrite != 0 &&
         (config_.loseWriteAddress == 0 || config_.loseWriteAddress == address) &&
         ++writesCounted_ == config_.loseWrite;
}

bool FaultPlan::InterruptsAtWrite(uint64_t writes) const {
  const auto& due = config_.interruptAtWrites;
  return std::find(due.begin(), due.end(), writes) != due.end();
}

FaultPlan::StatusRead FaultPlan::NextStatusRead(int pair, long blocksRequested) {
  ++statusReads_;
  // With failStatusFromBlock at 2, reads fail once three blocks are requested. The draw stays
  // last: a read already failing uses up no random number.
  const bool fails =
      config_.failStatusReads[pair] ||
      (config_.failStatusFromBlock[pair] != kEveryBlockAcked &&
       blocksRequested > config_.failStatusFromBlock[pair]) ||
      (config_.failStatusEvery != 0 && statusReads_ % config_.failStatusEvery == 0) ||
      (config_.random && Draw(999) < config_.randomFailPermille);
  return {fails, statusReads_ == config_.stallStatusRead};
}

void FaultPlan::HoldStatusRead() const {
  if (config_.statusReadDelayUs == 0) return;
  // Spun, not slept: short sleeps are much longer or shorter than asked on some systems.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::microseconds{config_.statusReadDelayUs};
  while (std::chrono::steady_clock::now() < until) {
  }
}

unsigned FaultPlan::Delay(unsigned fixed, long block) {
  if (config_.random) return Draw(config_.randomMaxDelay);
  // With delayedBlocks at 3, blocks 0 to 2 lag; the signed cast keeps the erase's -1 below them.
  return config_.delayedBlocks > 0 && block >= static_cast<long>(config_.delayedBlocks) ? 0 : fixed;
}

std::chrono::steady_clock::time_point FaultPlan::DueBy() const {
  if (!config_.random) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + kRandomDelayCap;
}

unsigned FaultPlan::Draw(unsigned max) {
  // Both ends are included, so Draw(999) has 1000 outcomes.
  return static_cast<unsigned>(std::uniform_int_distribution<unsigned>(0, max)(random_));
}

}  // namespace quelmsim
