/*
 * Picks one of two static tables by board type, and words a stop message by the row's place in its
 * table.
 */
#include "plan.h"

namespace {

using std::chrono::milliseconds;

constexpr PlanRow kFourChannelPlan[] = {
    {&kChannelPair01, milliseconds{100}, "\n CH0..1 Firmware Upgrade "},
    {&kChannelPair23, milliseconds{1000}, "\n\n CH2..3 Firmware Upgrade "},
};
constexpr PlanRow kTwoChannelPlan[] = {
    {&kChannelPair23, milliseconds{1000}, ""},
};

}  // namespace

std::span<const PlanRow> PlanFor(uint16_t boardType) {
  if (boardType == kFourChannelBoard) return kFourChannelPlan;
  return kTwoChannelPlan;
}

std::string StopBeforeMessage(std::span<const PlanRow> plan, const PlanRow& next) {
  // Compares addresses, not contents: `next` must be an element of `plan` itself, since a copy of
  // the first row would get the message below.
  if (&next == &plan.front()) return kNothingErased;
  return std::string("\n\n !!! Interrupted: ") + next.set->name + " not erased.";
}
