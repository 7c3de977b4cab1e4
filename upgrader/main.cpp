// Vantrel: upgrades the firmware of a board's channel controllers over the QuelmComm link.
//
//   Vantrel <param1> <param2> <param3> <firmware.hex>
//
// The exit status is 0 on every path; callers tell success from failure by the text.
#include <span>
#include <string>

#include "connection_parameter.h"
#include "console.h"
#include "controller.h"
#include "firmware_image.h"
#include "main.h"
#include "plan.h"
#include "platform.h"
#include "quelm_comm.h"
#include "run_watch.h"

namespace {

constexpr uint32_t kBoardTypeRegister = 0x8140;

FirmwareImage image;
int32_t linkHandle = 0;

constexpr char kFileDoesNotAnswer[] = "\n\n !!! Firmware file does not answer: nothing erased.";

// The run's last link operation. Once a bound has run out, the watch has the last word: the
// run then says nothing more.
void CloseLink() {
  OnLink([] { return LinkClose(linkHandle); });
  if (!theRun.NoteLastLinkCallMade()) AwaitTheEnd();
}

// A stop request before a controller is erased: its message, then the close, so that a close
// that never returns adds the watch's line after it. Nothing more is sent.
int Stop(const std::string& message) {
  PrintLastWord("%s", message.c_str());
  CloseLink();
  return kVantrelExitStatus;
}

int StopBeforeAnyErase() {
  return Stop(kNothingErased);
}

// A stop handler's end of a run whose link it took during the load, on a stop or on a load that
// stalled: the run's one message, then the close.
void CloseForStopDuringLoad() {
  PrintLastWord("%s", theRun.StopRequested() ? kNothingErased : kFileDoesNotAnswer);
  OnLink([] { return LinkClose(linkHandle); });
  (void)theRun.NoteLastLinkCallMade();
}

// Loads the firmware file with the link lent to the stop handlers. False when a stop request
// came before the file was read; the run then still holds the link. The loader's verdict is
// printed only once the run holds the link again: a handler that took it meanwhile ends the run
// with its own message.
bool LoadWithLinkLent(const char* path, int32_t& loaded) {
  if (theRun.LendLink(CloseForStopDuringLoad) == Lending::kStopRequested) return false;
  const LoadVerdict verdict = ReadFirmwareImage(path, image);
  if (!theRun.ReclaimLink()) AwaitTheEnd();
  loaded = PrintVerdict(verdict);
  return true;
}

int Upgrade(int argc, char** argv) {
  if (argc != 5) {
    Print("\n !!! To few parameters.");
    return kVantrelExitStatus;
  }
  const int32_t p1 = ParseConnectionParameter(argv[1]);
  const int32_t p2 = ParseConnectionParameter(argv[2]);
  const int32_t p3 = ParseConnectionParameter(argv[3]);

  // From here on an interrupt stops the run by its rules, and the open itself is a link call
  // under the watch's bounds.
  if (std::string reason; !InstallStopHandlers(reason)) {
    Print("\n !!! Cannot start the run: a thread of its own did not start (%s).", reason.c_str());
    return kVantrelExitStatus;
  }
  if (OnLink([&] { return LinkOpen(p1, p2, p3, 0, &linkHandle); }) != 0) {
    if (!theRun.NoteLastLinkCallMade()) AwaitTheEnd();
    PrintLastWord("\n !!! Communication Error.");
    return kVantrelExitStatus;
  }
  theRun.NoteLinkOpen();
  if (theRun.StopRequested()) return StopBeforeAnyErase();
  uint16_t boardType = 0;
  if (OnLink([&] { return LinkRead16(linkHandle, kBoardTypeRegister, &boardType); }) != 0) {
    // This path ends with the link open: no further link operation, not even LinkClose.
    if (!theRun.NoteLastLinkCallMade()) AwaitTheEnd();
    PrintLastWord("\n !!! Error on board type reading. Press any key to exit ... ");
    return kVantrelExitStatus;
  }
  const auto plan = PlanFor(boardType);
  for (const PlanRow& row : plan) {
    if (theRun.StopRequested()) return StopBeforeAnyErase();
    theRun.NoteChannelPair(row.set->name);
    const int32_t unlocked = UnlockController(linkHandle, *row.set, row.unlockWait);
    theRun.NoteChannelPair(nullptr);
    if (unlocked != 0) {
      CloseLink();
      return kVantrelExitStatus;
    }
  }
  int32_t loaded = 0;
  if (!LoadWithLinkLent(argv[4], loaded)) return StopBeforeAnyErase();
  if (loaded != 0) {
    CloseLink();
    return kVantrelExitStatus;
  }

  for (const PlanRow& row : plan) {
    if (theRun.StopRequested()) return Stop(StopBeforeMessage(plan, row));
    Print("%s", row.header);
    // Looked at again after the header, which may block: a stop during it erases nothing.
    if (theRun.StopRequested()) return Stop(StopBeforeMessage(plan, row));
    // Named from its erase request on: the header is printed before any request to the pair.
    theRun.NoteChannelPair(row.set->name);
    if (ProgramController(linkHandle, *row.set, image) != 0) {
      // After a timeout or a link error the pair stays named, with its request as the link
      // calls left it; after a clean stop ProgramController has unnamed it.
      CloseLink();
      return kVantrelExitStatus;
    }
    theRun.NoteChannelPair(nullptr);
  }
  CloseLink();
  PrintLastWord("\n\n Ok");
  return kVantrelExitStatus;
}

}  // namespace

int VantrelMain(int argc, char** argv) {
  const int status = Upgrade(argc, argv);
  theRun.NoteRunEnded();
  return status;
}
