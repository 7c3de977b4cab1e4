#include "controller.h"

#include <cstdio>
#include <thread>

#include "quelm_comm.h"

namespace {

constexpr uint16_t kProgressInterval = 640;

enum class Until { kEquals, kDiffers };

// Reads status back to back until it meets the condition or `bound` runs out. A failed read
// meets neither condition: its word is not the register's value.
bool PollStatus(int32_t handle, uint32_t status, Until until, uint16_t ack,
                std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    uint16_t word = 0;
    if (LinkRead16(handle, status, &word) == 0 && (word == ack) == (until == Until::kEquals)) {
      return true;
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

int32_t ReportTimeout(const ControllerRegisterSet& set, const char* what, long offset = -1) {
  if (offset < 0) {
    std::printf("\n\n !!! %s Timeout: %s.", set.name, what);
  } else {
    std::printf("\n\n !!! %s Timeout: %s for the block at 0x%04lX.", set.name, what, offset);
  }
  return -1;
}

void Print(const char* text) {
  std::printf("%s", text);
  std::fflush(stdout);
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

void UnlockController(int32_t handle, const ControllerRegisterSet& set,
                      std::chrono::milliseconds wait) {
  uint16_t status = 0;
  if (LinkRead16(handle, set.status, &status) == 0 && status == kCodes.blockAck) return;
  LinkWrite16(handle, set.command, kUnlockCode.first);
  LinkWrite16(handle, set.control, kUnlockCode.second);
  std::this_thread::sleep_for(wait);
}

int32_t ProgramController(int32_t handle, const ControllerRegisterSet& set,
                          const FirmwareImage& image) {
  LinkWrite16(handle, set.control, kCodes.eraseRequest);
  if (!PollStatus(handle, set.status, Until::kEquals, kCodes.eraseAck, kEraseAckTimeout)) {
    return ReportTimeout(set, "erase not acknowledged");
  }
  Print("\n\n Erasing ... ");
  LinkWrite16(handle, set.control, kCodes.withdraw);
  if (!PollStatus(handle, set.status, Until::kDiffers, kCodes.eraseAck, kEraseClearTimeout)) {
    return ReportTimeout(set, "erase acknowledgement not cleared");
  }
  Print("\n\n Programming ...\n\n");
  LinkWrite16(handle, set.command, kCodes.withdraw);
  LinkWrite16(handle, set.control, kCodes.withdraw);

  const std::array<uint32_t, 4> dataRegisters{set.data0, set.data1, set.data2, set.data3};
  for (uint16_t offset = 0; offset < kImageSize; offset += kBlockSize) {
    if (const char* mark = ProgressMark(offset); *mark != '\0') Print(mark);
    const auto words = BlockWords(image, offset);
    for (std::size_t i = 0; i < words.size(); ++i) {
      LinkWrite16(handle, dataRegisters[i], words[i]);
    }
    LinkWrite16(handle, set.command, kCodes.blockRequest);
    if (!PollStatus(handle, set.status, Until::kEquals, kCodes.blockAck, kBlockAckTimeout)) {
      return ReportTimeout(set, "no acknowledgement", offset);
    }
    LinkWrite16(handle, set.command, kCodes.withdraw);
    if (!PollStatus(handle, set.status, Until::kDiffers, kCodes.blockAck, kBlockClearTimeout)) {
      return ReportTimeout(set, "acknowledgement not cleared", offset);
    }
  }
  LinkWrite16(handle, set.command, kCodes.withdraw);
  LinkWrite16(handle, set.control, kCodes.withdraw);
  return 0;
}
