// The protocol violations that the simulated board records: one table, from which the board
// words each one and docs/simulated-board.md is checked.
#pragma once

#include <span>
#include <string>

namespace quelmsim {

enum class ViolationKind {
  kSecondOpen,
  kReservedArgument,
  kWriteToBoardType,
  kWriteToStatus,
  kDataDuringBlock,
  kReadOfWriteOnly,
  kConcurrentCall,
  kClosedLink,
  kWrongHandle,
  kMissingController,
  kOutsideBothSets,
  kEarlyRequest,
  kPastFlashEnd,
};

struct ViolationRow {
  ViolationKind kind;
  const char* format;  // printf-style: what the trace and Violations() hold
  const char* when;    // as docs/simulated-board.md explains it
};

std::span<const ViolationRow> ViolationRows();
const char* ViolationFormat(ViolationKind kind);

// The list of violations in docs/simulated-board.md, as the table makes it.
std::string ViolationsMarkdown();

}  // namespace quelmsim
