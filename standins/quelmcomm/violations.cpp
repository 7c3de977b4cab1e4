/*
 * Keeps the wording of the protocol violations in one constant table and derives everything else
 * from it. ViolationFormat looks up the printf-style text of one kind, while ViolationsMarkdown
 * walks the same rows, passes each format through Shown and adds its explanation. The table never
 * changes at run time, so the functions can be called in any order.
 */
#include "violations.h"

#include <cinttypes>

namespace quelmsim {
namespace {

using V = ViolationKind;

// One row a violation. A newcomer who adds one adds a row here, records it with
// Board::Violation, and runs tools/update_pages for docs/simulated-board.md.
constexpr ViolationRow kRows[] = {
    {V::kDataDuringBlock, "data written to 0x%04" PRIX32 " while a block is in flight",
     "a data register written between a block request and the clearing of its acknowledgement"},
    {V::kEarlyRequest, "%s request before the last acknowledgement cleared",
     "a block or erase request made before the last acknowledgement has cleared"},
    {V::kOutsideBothSets, "register 0x%04" PRIX32 " is outside both controllers' sets",
     "a register that is in neither controller's set"},
    {V::kMissingController, "access to 0x%04" PRIX32 " of a controller this board lacks",
     "a register of channel pair 0-1 on a board that has only 2-3"},
    {V::kWriteToStatus, "write to status 0x%04" PRIX32, "a write to a `status` register"},
    {V::kWriteToBoardType, "write to the board-type register", "a write to 0x8140"},
    {V::kReadOfWriteOnly, "read of write-only register 0x%04" PRIX32,
     "a read of a register other than `status` and 0x8140"},
    {V::kClosedLink, "%s on a closed link", "any operation on a link that is not open"},
    {V::kWrongHandle, "%s with wrong handle 0x%" PRIX32,
     "any operation with a handle that `LinkOpen` did not give"},
    {V::kSecondOpen, "open while the link is already open", "a second `LinkOpen`"},
    {V::kReservedArgument, "open with reserved argument %" PRId32,
     "a `LinkOpen` whose fourth argument is not 0"},
    {V::kConcurrentCall, "%s while another link call is under way",
     "a link call made from a second thread while another is under way, the operation first "
     "(`close while another link call is under way`)"},
    {V::kPastFlashEnd, "block request past the end of the flash",
     "a block request after the flash has been filled"},
};

// The format as the pages show it: each conversion as an ellipsis.
std::string Shown(const char* format) {
  std::string shown;
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%') {
      shown += *c;
      continue;
    }
    // Skips flags, width and length modifiers, so "%04X" and "%04lX" both become one ellipsis. A
    // row with another conversion needs its letter added here, or the text up to the next s, X or
    // d is lost.
    while (*c != '\0' && *c != 's' && *c != 'X' && *c != 'd') {
      ++c;
    }
    // The format ended inside a conversion: the outer loop's ++c would step past the terminator.
    if (*c == '\0') break;
    shown += "…";
  }
  return shown;
}

}  // namespace

std::span<const ViolationRow> ViolationRows() {
  return kRows;
}

// Searched by kind, so the rows need not follow the enum's order. The arguments must fit the row:
// kWrongHandle takes a string, then a 32-bit value.
const char* ViolationFormat(ViolationKind kind) {
  for (const ViolationRow& row : kRows) {
    if (row.kind == kind) return row.format;
  }
  // A kind without a row gets a text with no conversions, for which printf ignores the arguments.
  return "unknown violation";
}

std::string ViolationsMarkdown() {
  std::string list;
  for (const ViolationRow& row : kRows) {
    // kWrongHandle, for example, starts "- `violation … with wrong handle 0x…`: ".
    list += std::string("- `violation ") + Shown(row.format) + "`: " + row.when + "\n";
  }
  return list;
}

}  // namespace quelmsim
