// Which controllers a board of each type has, in the order they are served, and what a stop
// before one of them says.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "controller.h"

// One controller to serve: its registers, the pause after its unlock, the header before it.
struct PlanRow {
  const ControllerRegisterSet* set;
  std::chrono::milliseconds unlockWait;
  const char* header;
};

// The board type register's value for a board of both channel pairs; any other value is a
// board of channel pair 2-3 alone.
inline constexpr uint16_t kFourChannelBoard = 10;

std::span<const PlanRow> PlanFor(uint16_t boardType);

inline constexpr char kNothingErased[] = "\n\n !!! Interrupted: nothing erased.";

// The message of a stop that comes before `next` of `plan` is erased: nothing was erased before
// its first controller, whichever the board; else `next` alone was not.
std::string StopBeforeMessage(std::span<const PlanRow> plan, const PlanRow& next);
