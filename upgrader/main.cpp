// Vantrel: upgrades the firmware of a board's channel controllers over the QuelmComm link.
//
//   Vantrel <param1> <param2> <param3> <firmware.hex>
//
// The exit status is 0 on every path; callers tell success from failure by the text.
#include <chrono>
#include <span>

#include "connection_parameter.h"
#include "console.h"
#include "controller.h"
#include "firmware_image.h"
#include "platform.h"
#include "quelm_comm.h"

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kBoardTypeRegister = 0x8140;
constexpr uint16_t kFourChannelBoard = 10;

// One controller to serve: its registers, the pause after its unlock, the header before it.
struct PlanRow {
  const ControllerRegisterSet* set;
  milliseconds unlockWait;
  const char* header;
};

constexpr PlanRow kFourChannelPlan[] = {
    {&kChannelPair01, milliseconds{100}, "\n CH0..1 Firmware Upgrade "},
    {&kChannelPair23, milliseconds{1000}, "\n\n CH2..3 Firmware Upgrade "},
};
constexpr PlanRow kTwoChannelPlan[] = {
    {&kChannelPair23, milliseconds{1000}, ""},
};

std::span<const PlanRow> PlanFor(uint16_t boardType) {
  if (boardType == kFourChannelBoard) return kFourChannelPlan;
  return kTwoChannelPlan;
}

FirmwareImage image;

// Where the run leaves the board, once it has been opened: the last link operation, after which
// a stop handler lets the process end.
int32_t CloseLink(int32_t handle) {
  LinkClose(handle);
  NoteBoardReleased();
  return 0;
}

// A stop request before the erase of `next`, or before any erase when it is null (the first
// controller of the plan): nothing more is sent.
int32_t Interrupted(int32_t handle, const ControllerRegisterSet* next) {
  CloseLink(handle);
  if (next == nullptr) {
    Print("\n\n !!! Interrupted: nothing erased.");
  } else {
    Print("\n\n !!! Interrupted: %s not erased.", next->name);
  }
  return 0;
}

}  // namespace

int VantrelMain(int argc, char** argv) {
  if (argc != 5) {
    Print("\n !!! To few parameters.");
    return 0;
  }
  const int32_t p1 = ParseConnectionParameter(argv[1]);
  const int32_t p2 = ParseConnectionParameter(argv[2]);
  const int32_t p3 = ParseConnectionParameter(argv[3]);

  int32_t handle = 0;
  if (LinkOpen(p1, p2, p3, 0, &handle) != 0) {
    Print("\n !!! Communication Error.");
    return 0;
  }
  // Until here an interrupt ends the program at once: nothing has reached the board.
  InstallStopHandlers();
  uint16_t boardType = 0;
  if (LinkRead16(handle, kBoardTypeRegister, &boardType) != 0) {
    // This path ends with the link open: no further link operation, not even LinkClose.
    NoteBoardReleased();
    Print("\n !!! Error on board type reading. Press any key to exit ... ");
    return 0;
  }
  const auto plan = PlanFor(boardType);
  for (const PlanRow& row : plan) {
    if (StopRequested()) return Interrupted(handle, nullptr);
    NoteChannelPair(row.set->name);
    if (UnlockController(handle, *row.set, row.unlockWait) != 0) return CloseLink(handle);
  }
  if (StopRequested()) return Interrupted(handle, nullptr);
  if (LoadFirmwareImage(argv[4], image) != 0) return CloseLink(handle);

  for (const PlanRow& row : plan) {
    if (StopRequested()) return Interrupted(handle, &row == plan.data() ? nullptr : row.set);
    NoteChannelPair(row.set->name);
    Print("%s", row.header);
    if (ProgramController(handle, *row.set, image) != 0) return CloseLink(handle);
  }
  CloseLink(handle);
  Print("\n\n Ok");
  return 0;
}
