#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "quelm_sim.h"

namespace quelmsim {
namespace {

// The board's own register map. It is deliberately not taken from the upgrader's headers.
constexpr uint32_t kBoardTypeAddress = 0x8140;
constexpr uint32_t kPairStride = 0x200;

struct RegisterMap {
  uint32_t data[4];
  uint32_t command;
  uint32_t status;
  uint32_t control;
};
constexpr RegisterMap kPair01Map{{0x1020, 0x1024, 0x1120, 0x1124}, 0x1034, 0x1038, 0x1134};

constexpr uint16_t kEraseRequest = 0xF1;
constexpr uint16_t kEraseAck = 0xF3;
constexpr uint16_t kBlockRequest = 0xF2;
constexpr uint16_t kBlockAck = 0xF0;
constexpr uint16_t kWithdraw = 0x00;
constexpr uint16_t kInitialFlashByte = 0x00;  // stands for the old firmware
constexpr int32_t kHandle = 0x5143;
constexpr int32_t kFailure = -1;

enum class Exchange { kIdle, kEraseRequested, kBlockRequested, kWithdrawn };

struct Controller {
  bool present = false;
  RegisterMap map{};
  bool unlocked = false;
  bool unlockArmed = false;  // the first unlock value has just reached command
  uint16_t status = 0;
  uint16_t data[4]{};
  Exchange exchange = Exchange::kIdle;
  bool blockExchange = false;  // the exchange under way is a block's
  bool pending = false;        // a status change waits for `readsLeft` more reads
  uint16_t pendingStatus = 0;
  unsigned readsLeft = 0;
  long blocksRequested = 0;
  std::size_t nextOffset = 0;
  std::array<uint8_t, kFlashSize> flash{};
};

class Board {
 public:
  explicit Board(Config config) : config_(std::move(config)) {
    for (int pair = 0; pair < 2; ++pair) {
      Controller& c = controllers_[pair];
      c.present = pair == kPair23 || config_.boardType == 10;
      const uint32_t shift = pair * kPairStride;
      c.map = kPair01Map;
      for (auto& address : c.map.data)
        address += shift;
      c.map.command += shift;
      c.map.status += shift;
      c.map.control += shift;
      c.status = config_.initialStatus[pair];
      c.unlocked = c.status == kBlockAck;
      c.flash.fill(kInitialFlashByte);
    }
    if (!config_.tracePath.empty()) {
      trace_ = std::fopen(config_.tracePath.c_str(), "w");
      if (trace_ == nullptr) Fatal("cannot write the trace file %s", config_.tracePath.c_str());
      std::setvbuf(trace_, nullptr, _IOFBF, 1 << 16);
    }
  }

  ~Board() {
    SaveFlash();
    if (trace_ != nullptr) std::fclose(trace_);
  }

  int32_t Open(int32_t p1, int32_t p2, int32_t p3, int32_t reserved, int32_t* handle) {
    const int32_t rc = config_.failOpen ? kFailure : 0;
    Trace("open %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32 " -> %" PRId32, p1, p2, p3, reserved,
          rc);
    if (rc != 0) return rc;
    if (open_) Violation("open while the link is already open");
    if (reserved != 0) Violation("open with reserved argument %" PRId32, reserved);
    open_ = true;
    *handle = kHandle;
    return 0;
  }

  int32_t Close(int32_t handle) {
    if (!CheckLink("close", handle)) return kFailure;
    Trace("close -> 0");
    open_ = false;
    SaveFlash();
    if (trace_ != nullptr) std::fflush(trace_);
    return 0;
  }

  int32_t Write(int32_t handle, uint32_t address, uint16_t value) {
    if (!CheckLink("write", handle)) return kFailure;
    ++counters_.writes;
    Trace("write 0x%04" PRIX32 " 0x%04X", address, value);
    if (address == kBoardTypeAddress) {
      Violation("write to the board-type register");
      return kFailure;
    }
    int field = 0;
    Controller* c = Find(address, field);
    if (c == nullptr) return kFailure;
    if (address == c->map.status) {
      Violation("write to status 0x%04" PRIX32, address);
      return kFailure;
    }
    if (address == c->map.command) {
      WriteCommand(*c, value);
    } else if (address == c->map.control) {
      WriteControl(*c, value);
    } else {
      if (c->exchange != Exchange::kIdle && c->blockExchange) {
        Violation("data written to 0x%04" PRIX32 " while a block is in flight", address);
      }
      c->data[field] = value;
    }
    return 0;
  }

  int32_t Read(int32_t handle, uint32_t address, uint16_t* value) {
    if (!CheckLink("read", handle)) return kFailure;
    ++counters_.reads;
    if (address == kBoardTypeAddress) {
      if (config_.failBoardTypeRead) {
        Trace("read 0x%04" PRIX32 " -> %" PRId32, address, kFailure);
        return kFailure;
      }
      *value = config_.boardType;
      Trace("read 0x%04" PRIX32 " -> 0 0x%04X", address, *value);
      return 0;
    }
    int field = 0;
    Controller* c = Find(address, field);
    if (c == nullptr) return kFailure;
    if (address != c->map.status) {
      Violation("read of write-only register 0x%04" PRIX32, address);
      return kFailure;
    }
    if (config_.failStatusReads[IndexOf(*c)]) {
      Trace("read 0x%04" PRIX32 " -> %" PRId32, address, kFailure);
      return kFailure;
    }
    AdvanceStatus(*c);
    *value = c->status;
    Trace("read 0x%04" PRIX32 " -> 0 0x%04X", address, *value);
    return 0;
  }

  const Controller& controller(Pair pair) const { return controllers_[pair]; }
  const std::vector<std::string>& violations() const { return violations_; }
  Counters counters() const { return counters_; }
  bool open() const { return open_; }

 private:
  [[noreturn]] static void Fatal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("quelmsim: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(2);
  }

  // One line per link operation, "<microseconds since load> <operation>". A run of identical
  // lines, as a poll that waits produces, is written once and followed by "<t> repeat <n>".
  void Trace(const char* format, ...) {
    if (trace_ == nullptr) return;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    char text[200];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (lastLine_ == text) {
      ++repeats_;
      lastRepeatUs_ = us;
      return;
    }
    FlushRepeats();
    std::fprintf(trace_, "%lld %s\n", static_cast<long long>(us), text);
    lastLine_ = text;
  }

  void FlushRepeats() {
    if (repeats_ == 0) return;
    std::fprintf(trace_, "%lld repeat %llu\n", static_cast<long long>(lastRepeatUs_),
                 static_cast<unsigned long long>(repeats_));
    repeats_ = 0;
  }

  void Violation(const char* format, ...) {
    char text[160];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    violations_.emplace_back(text);
    Trace("violation %s", text);
  }

  bool CheckLink(const char* op, int32_t handle) {
    if (!open_) {
      Violation("%s on a closed link", op);
      return false;
    }
    if (handle != kHandle) {
      Violation("%s with wrong handle 0x%" PRIX32, op, static_cast<uint32_t>(handle));
      return false;
    }
    return true;
  }

  // The controller that owns `address`, with the data field index for data registers.
  Controller* Find(uint32_t address, int& field) {
    for (Controller& c : controllers_) {
      const RegisterMap& m = c.map;
      const auto data = std::find(std::begin(m.data), std::end(m.data), address);
      if (data == std::end(m.data) && address != m.command && address != m.status &&
          address != m.control) {
        continue;
      }
      field = static_cast<int>(data - std::begin(m.data));
      if (!c.present) {
        Violation("access to 0x%04" PRIX32 " of a controller this board lacks", address);
        return nullptr;
      }
      return &c;
    }
    Violation("register 0x%04" PRIX32 " is outside both controllers' sets", address);
    return nullptr;
  }

  void SetStatusAfter(Controller& c, uint16_t status, unsigned reads) {
    c.pending = true;
    c.pendingStatus = status;
    c.readsLeft = reads;
  }

  void AdvanceStatus(Controller& c) {
    if (!c.pending) return;
    if (c.readsLeft > 0) {
      --c.readsLeft;
      return;
    }
    c.pending = false;
    c.status = c.pendingStatus;
    if (c.exchange == Exchange::kWithdrawn) c.exchange = Exchange::kIdle;
  }

  bool StartRequest(Controller& c, const char* what) {
    if (c.exchange == Exchange::kIdle) return true;
    Violation("%s request before the last acknowledgement cleared", what);
    return false;
  }

  void Withdraw(Controller& c, Exchange expected) {
    if (c.exchange != expected) return;
    c.exchange = Exchange::kWithdrawn;
    SetStatusAfter(c, 0, config_.clearAfterReads);
  }

  int IndexOf(const Controller& c) const { return static_cast<int>(&c - controllers_.data()); }

  void WriteCommand(Controller& c, uint16_t value) {
    const int pair = IndexOf(c);
    if (!c.unlocked) {
      c.unlockArmed = value == config_.unlock[0];
      return;
    }
    if (value == kWithdraw) {
      Withdraw(c, Exchange::kBlockRequested);
    } else if (value == kBlockRequest) {
      if (!StartRequest(c, "block")) return;
      c.exchange = Exchange::kBlockRequested;
      c.blockExchange = true;
      const long block = c.blocksRequested++;
      if (block == config_.noAckBlock[pair]) return;
      ProgramBlock(c);
      SetStatusAfter(c, kBlockAck, config_.ackAfterReads);
    }
  }

  void WriteControl(Controller& c, uint16_t value) {
    const int pair = IndexOf(c);
    if (!c.unlocked) {
      c.unlocked = c.unlockArmed && value == config_.unlock[1];
      c.unlockArmed = false;
      return;
    }
    if (value == kWithdraw) {
      Withdraw(c, Exchange::kEraseRequested);
    } else if (value == kEraseRequest) {
      if (!StartRequest(c, "erase")) return;
      c.exchange = Exchange::kEraseRequested;
      c.blockExchange = false;
      if (config_.noEraseAck[pair]) return;
      c.flash.fill(0xFF);
      c.nextOffset = 0;
      c.blocksRequested = 0;
      SetStatusAfter(c, kEraseAck, config_.ackAfterReads);
    }
  }

  void ProgramBlock(Controller& c) {
    if (c.nextOffset + 8 > kFlashSize) {
      Violation("block request past the end of the flash");
      return;
    }
    for (int i = 0; i < 4; ++i) {
      c.flash[c.nextOffset + 2 * i] = static_cast<uint8_t>(c.data[i] & 0xFF);
      c.flash[c.nextOffset + 2 * i + 1] = static_cast<uint8_t>(c.data[i] >> 8);
    }
    c.nextOffset += 8;
  }

  void SaveFlash() const {
    if (config_.flashDir.empty()) return;
    static constexpr const char* kNames[] = {"flash-01.bin", "flash-23.bin"};
    for (int pair = 0; pair < 2; ++pair) {
      if (!controllers_[pair].present) continue;
      const std::string path = config_.flashDir + "/" + kNames[pair];
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) Fatal("cannot write %s", path.c_str());
      std::fwrite(controllers_[pair].flash.data(), 1, kFlashSize, file);
      std::fclose(file);
    }
  }

  Config config_;
  std::array<Controller, 2> controllers_{};
  std::vector<std::string> violations_;
  Counters counters_;
  bool open_ = false;
  std::FILE* trace_ = nullptr;
  std::string lastLine_;
  uint64_t repeats_ = 0;
  long long lastRepeatUs_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

unsigned long Number(const char* name, unsigned long fallback, unsigned long max) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (*end != '\0' || value > max) {
    std::fprintf(stderr, "quelmsim: %s=%s is not a number up to %lu\n", name, text, max);
    std::exit(2);
  }
  return value;
}

std::string Text(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? text : "";
}

std::unique_ptr<Board>& Instance() {
  static std::unique_ptr<Board> board = std::make_unique<Board>(ConfigFromEnvironment());
  return board;
}

}  // namespace

Config ConfigFromEnvironment() {
  Config c;
  c.boardType = static_cast<uint16_t>(Number("QUELM_SIM_BOARD_TYPE", c.boardType, 0xFFFF));
  const char* suffix[] = {"_01", "_23"};
  for (int pair = 0; pair < 2; ++pair) {
    auto name = [&](const char* base) { return std::string(base) + suffix[pair]; };
    c.initialStatus[pair] =
        static_cast<uint16_t>(Number(name("QUELM_SIM_STATUS").c_str(), 0, 0xFFFF));
    c.noEraseAck[pair] = Number(name("QUELM_SIM_NO_ERASE_ACK").c_str(), 0, 1) != 0;
    c.failStatusReads[pair] = Number(name("QUELM_SIM_FAIL_STATUS").c_str(), 0, 1) != 0;
    const std::string block = Text(name("QUELM_SIM_NO_BLOCK_ACK").c_str());
    if (!block.empty()) {
      c.noAckBlock[pair] =
          static_cast<long>(Number(name("QUELM_SIM_NO_BLOCK_ACK").c_str(), 0, kFlashSize / 8));
    }
  }
  c.unlock[0] = static_cast<uint8_t>(Number("QUELM_SIM_UNLOCK_FIRST", c.unlock[0], 0xFF));
  c.unlock[1] = static_cast<uint8_t>(Number("QUELM_SIM_UNLOCK_SECOND", c.unlock[1], 0xFF));
  c.failOpen = Number("QUELM_SIM_FAIL_OPEN", 0, 1) != 0;
  c.failBoardTypeRead = Number("QUELM_SIM_FAIL_BOARD_TYPE", 0, 1) != 0;
  c.ackAfterReads = static_cast<unsigned>(Number("QUELM_SIM_ACK_AFTER_READS", 0, 1000000));
  c.clearAfterReads = static_cast<unsigned>(Number("QUELM_SIM_CLEAR_AFTER_READS", 0, 1000000));
  c.tracePath = Text("QUELM_SIM_TRACE");
  c.flashDir = Text("QUELM_SIM_FLASH_DIR");
  return c;
}

void Reset(const Config& config) {
  Instance().reset();
  Instance() = std::make_unique<Board>(config);
}

std::vector<std::string> Violations() {
  return Instance()->violations();
}
Counters LinkCounters() {
  return Instance()->counters();
}
const std::array<uint8_t, kFlashSize>& Flash(Pair pair) {
  return Instance()->controller(pair).flash;
}
bool IsUnlocked(Pair pair) {
  return Instance()->controller(pair).unlocked;
}
bool IsLinkOpen() {
  return Instance()->open();
}

}  // namespace quelmsim

// The link library's four operations, as the board maker's library exports them.
extern "C" {
int32_t LinkOpen(int32_t p1, int32_t p2, int32_t p3, int32_t reserved, int32_t* handle) {
  return quelmsim::Instance()->Open(p1, p2, p3, reserved, handle);
}
int32_t LinkClose(int32_t handle) {
  return quelmsim::Instance()->Close(handle);
}
int32_t LinkWrite16(int32_t handle, uint32_t address, uint16_t value) {
  return quelmsim::Instance()->Write(handle, address, value);
}
int32_t LinkRead16(int32_t handle, uint32_t address, uint16_t* value) {
  return quelmsim::Instance()->Read(handle, address, value);
}
}
