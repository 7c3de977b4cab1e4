#include "controller.h"

#include <cstdio>
#include <thread>

#include "console.h"
#include "quelm_comm.h"
#include "run_watch.h"

namespace {

constexpr uint16_t kProgressInterval = 640;

// The steps of the protocol, as failure messages name them.
enum class Step { kUnlock, kEraseRequest, kEraseWithdrawal, kPrepare, kBlock, kFinish, kStop };

struct StepText {
  // Completes "write to <register> failed ..." and "status cannot be read ..."; the block step's
  // text is followed by the offset of the block (see Report).
  const char* where;
  const char* noAck;       // the timeout text of the poll for the acknowledgement
  const char* notCleared;  // the timeout text of the poll for its clearing
};

constexpr StepText TextOf(Step step) {
  switch (step) {
    case Step::kUnlock:
      return {"for the unlock code", "", ""};
    case Step::kEraseRequest:
      return {"for the erase request", "erase not acknowledged", ""};
    case Step::kEraseWithdrawal:
      return {"for the erase withdrawal", "", "erase acknowledgement not cleared"};
    case Step::kPrepare:
      return {"before the first block", "", ""};
    case Step::kBlock:
      return {"for the block at", "no acknowledgement", "acknowledgement not cleared"};
    case Step::kFinish:
      return {"after the last block", "", ""};
    case Step::kStop:
      return {"for the withdrawal after the interrupt", "", ""};
  }
  return {"", "", ""};
}

enum class Until { kEquals, kDiffers };

// One controller's session on the link: its writes and status polls. Each operation returns
// false at the first thing that goes wrong and remembers it; Report() then prints it in the
// upgrader's style. Nothing is retried: a write whose answer was lost may have landed.
class ControllerSession {
 public:
  ControllerSession(int32_t handle, const ControllerRegisterSet& set)
      : handle_(handle), set_(set) {}

  void AtBlock(uint16_t offset) { offset_ = offset; }

  bool Write(Step step, uint32_t address, uint16_t value,
             RequestWrite request = RequestWrite::kNone) {
    if (OnLink([&] { return LinkWrite16(handle_, address, value); }, request) == 0) return true;
    return Fail(Fault::kWriteFailed, step, address);
  }

  // Reads status back to back until it meets the condition or `bound` runs out.
  //
  // Only a read that gave a value and began once the bound had passed ends the poll: a read that
  // the computer itself held up (sleep, a paused machine, a busy system) is followed by another,
  // since the controller may have answered meanwhile, and a failed read tells nothing either
  // way. A controller that never answers, on a link that reads, fails within its bound plus one
  // read. After the bound, kFailedReadsAfterBound failed reads in a row mean that the status
  // cannot be read.
  bool Poll(Step step, Until until, uint16_t ack, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool pastBound = false;
    for (unsigned failedAfterBound = 0;;) {
      uint16_t word = 0;
      if (OnLink([&] { return LinkRead16(handle_, set_.status, &word); }) == 0) {
        if ((word == ack) == (until == Until::kEquals)) return true;
        if (pastBound) {
          return Fail(until == Until::kEquals ? Fault::kNoAck : Fault::kNotCleared, step,
                      set_.status);
        }
      } else if (pastBound && ++failedAfterBound == kFailedReadsAfterBound) {
        return Fail(Fault::kStatusUnreadable, step, set_.status);
      }
      // Taken between two reads: the next one begins after this moment. A read that meets its
      // condition at once, as most do, needs no clock.
      if (!pastBound) pastBound = std::chrono::steady_clock::now() >= deadline;
    }
  }

  // After a stop request, between exchanges: command 0, then control 0, though neither request
  // is raised then. Once both have been answered the last-resort message no longer names this
  // pair. False, remembered as any failed write, when one of them fails: the pair stays named.
  bool WithdrawBothRequests() {
    if (!Write(Step::kStop, set_.command, kCodes.withdraw) ||
        !Write(Step::kStop, set_.control, kCodes.withdraw)) {
      return false;
    }
    theRun.NoteChannelPair(nullptr);
    return true;
  }

  // A stop request before the block at the current offset: both requests withdrawn, then its
  // message; a withdrawal that fails is reported as any failed write.
  int32_t Stop() {
    if (!WithdrawBothRequests()) return Report();
    PrintLastWord("\n\n !!! Interrupted: %s stopped before the block at 0x%04X.", set_.name,
                  offset_);
    return -1;
  }

  int32_t Report() const {
    const StepText text = TextOf(step_);
    char where[64];
    if (step_ == Step::kBlock) {
      std::snprintf(where, sizeof where, "%s 0x%04X", text.where, offset_);
    } else {
      std::snprintf(where, sizeof where, "%s", text.where);
    }
    switch (fault_) {
      case Fault::kWriteFailed:
        PrintLastWord("\n\n !!! %s Link error: write to %s failed %s.", set_.name, NameOf(address_),
                      where);
        break;
      case Fault::kStatusUnreadable:
        PrintLastWord("\n\n !!! %s Link error: status cannot be read %s.", set_.name, where);
        break;
      case Fault::kNoAck:
      case Fault::kNotCleared: {
        const char* what = fault_ == Fault::kNoAck ? text.noAck : text.notCleared;
        if (step_ == Step::kBlock) {
          PrintLastWord("\n\n !!! %s Timeout: %s %s.", set_.name, what, where);
        } else {
          PrintLastWord("\n\n !!! %s Timeout: %s.", set_.name, what);
        }
        break;
      }
    }
    return -1;
  }

 private:
  enum class Fault { kWriteFailed, kStatusUnreadable, kNoAck, kNotCleared };

  bool Fail(Fault fault, Step step, uint32_t address) {
    fault_ = fault;
    step_ = step;
    address_ = address;
    return false;
  }

  const char* NameOf(uint32_t address) const {
    if (address == set_.data0) return "data0";
    if (address == set_.data1) return "data1";
    if (address == set_.data2) return "data2";
    if (address == set_.data3) return "data3";
    if (address == set_.command) return "command";
    if (address == set_.control) return "control";
    return "status";
  }

  int32_t handle_;
  const ControllerRegisterSet& set_;
  uint16_t offset_ = 0;
  Fault fault_ = Fault::kWriteFailed;
  Step step_ = Step::kUnlock;
  uint32_t address_ = 0;
};

// The unlock pause, cut short by a stop request.
void Pause(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (auto now = std::chrono::steady_clock::now(); now < end && !theRun.StopRequested();
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPauseSlice, end - now));
  }
}

}  // namespace

std::array<uint16_t, 4> BlockWords(const FirmwareImage& image, uint16_t offset) {
  const auto* b = image.bytes.data() + offset;
  std::array<uint16_t, 4> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
  }
  return words;
}

const char* ProgressMark(uint16_t offset) {
  if (offset == 0) return " *";
  return offset % kProgressInterval == 0 ? "*" : "";
}

int32_t UnlockController(int32_t handle, const ControllerRegisterSet& set,
                         std::chrono::milliseconds wait) {
  uint16_t status = 0;
  if (OnLink([&] { return LinkRead16(handle, set.status, &status); }) == 0 &&
      status == kCodes.blockAck) {
    return 0;
  }
  ControllerSession link(handle, set);
  if (!link.Write(Step::kUnlock, set.command, kUnlockCode.first) ||
      !link.Write(Step::kUnlock, set.control, kUnlockCode.second)) {
    return link.Report();
  }
  Pause(wait);
  return 0;
}

int32_t ProgramController(int32_t handle, const ControllerRegisterSet& set,
                          const FirmwareImage& image) {
  ControllerSession link(handle, set);
  if (!link.Write(Step::kEraseRequest, set.control, kCodes.eraseRequest, RequestWrite::kRaises) ||
      !link.Poll(Step::kEraseRequest, Until::kEquals, kCodes.eraseAck, kEraseAckTimeout)) {
    return link.Report();
  }
  Print("\n\n Erasing ... ");
  if (!link.Write(Step::kEraseWithdrawal, set.control, kCodes.withdraw, RequestWrite::kWithdraws) ||
      !link.Poll(Step::kEraseWithdrawal, Until::kDiffers, kCodes.eraseAck, kEraseClearTimeout)) {
    return link.Report();
  }
  Print("\n\n Programming ...\n\n");
  // A stop during either print: the erase exchange is complete, and no block has gone out.
  if (theRun.StopRequested()) return link.Stop();
  if (!link.Write(Step::kPrepare, set.command, kCodes.withdraw) ||
      !link.Write(Step::kPrepare, set.control, kCodes.withdraw)) {
    return link.Report();
  }

  const std::array<uint32_t, 4> dataRegisters{set.data0, set.data1, set.data2, set.data3};
  for (uint16_t offset = 0; offset < kImageSize; offset += kBlockSize) {
    link.AtBlock(offset);
    // Looked at again after the mark, which may block (a paused console): the stop is honoured
    // at the last moment before the block's first write.
    if (theRun.StopRequested()) return link.Stop();
    if (const char* mark = ProgressMark(offset); *mark != '\0') {
      Print("%s", mark);
      if (theRun.StopRequested()) return link.Stop();
    }
    const auto words = BlockWords(image, offset);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!link.Write(Step::kBlock, dataRegisters[i], words[i])) return link.Report();
    }
    if (!link.Write(Step::kBlock, set.command, kCodes.blockRequest, RequestWrite::kRaises) ||
        !link.Poll(Step::kBlock, Until::kEquals, kCodes.blockAck, kBlockAckTimeout) ||
        !link.Write(Step::kBlock, set.command, kCodes.withdraw, RequestWrite::kWithdraws) ||
        !link.Poll(Step::kBlock, Until::kDiffers, kCodes.blockAck, kBlockClearTimeout)) {
      return link.Report();
    }
  }
  if (!link.Write(Step::kFinish, set.command, kCodes.withdraw) ||
      !link.Write(Step::kFinish, set.control, kCodes.withdraw)) {
    return link.Report();
  }
  return 0;
}
