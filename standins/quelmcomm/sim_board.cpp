#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "quelm_sim.h"
#include "sim_platform.h"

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
// The trace reaches its file at least this often, so that a killed run still leaves one.
constexpr std::chrono::milliseconds kTraceWriteThrough{50};
// How long the clean-up at exit waits for the writer thread to let go of the trace.
constexpr std::chrono::milliseconds kExitLockWait{200};

// The trace file and the text not yet written to it. A thread of its own writes the text
// through every kTraceWriteThrough, whether or not the program calls the link meanwhile, as
// during its pauses. It is never freed, since that thread may outlive the board; every sink
// stays reachable from `sinks`, so that a leak checker sees it kept on purpose.
class TraceSink {
 public:
  static TraceSink* Open(const std::string& path, std::string& reason) {
    auto* sink = new TraceSink;
    if (!sink->file_.Open(path, reason)) {
      delete sink;
      return nullptr;
    }
    sink->older_ = sinks;
    sinks = sink;
    StartBoardThread([sink] { sink->WriteThroughLoop(); });
    return sink;
  }

  // One line, "<t> <text>". A run of identical texts, as a poll that waits produces, is written
  // once and followed by "<t> repeat <n>"; a run that lasts is written in parts, whose repeat
  // lines add up.
  void Line(long long us, const char* text) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (last_ == text) {
      ++repeats_;
      lastRepeatUs_ = us;
      return;
    }
    AppendLine(us, text);
    if (pending_.size() >= kBuffer) WriteOut();
  }

  // Writes everything out now, as before the board interrupts the program.
  void Flush() {
    std::lock_guard lock(mutex_);
    WriteOut();
  }

  // The clean-up at exit. The writer thread may hold the lock for good: at the end of a Windows
  // process it is gone, and anywhere a write to a trace that nobody reads (a full FIFO) may
  // never return. Then the rest of the trace is given up rather than written beside it.
  void Close(long long us, const char* lastLine) {
    std::unique_lock lock(mutex_, std::defer_lock);
    // Tried in steps rather than with try_lock_for, which ThreadSanitizer cannot follow.
    const auto giveUp = std::chrono::steady_clock::now() + kExitLockWait;
    while (!lock.try_lock()) {
      if (std::chrono::steady_clock::now() >= giveUp) return;
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    if (closed_) return;
    AppendLine(us, lastLine);
    WriteOut();
    file_.Close();
    closed_ = true;
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 16;

  TraceSink() = default;

  void WriteThroughLoop() {
    for (;;) {
      std::this_thread::sleep_for(kTraceWriteThrough);
      std::lock_guard lock(mutex_);
      if (closed_) return;
      WriteOut();
    }
  }

  void AppendLine(long long us, const char* text) {
    EndRepeats();
    char line[256];
    const int size = std::snprintf(line, sizeof line, "%lld %s\n", us, text);
    pending_.append(line, static_cast<std::size_t>(std::min<int>(size, sizeof line - 1)));
    last_ = text;
  }

  void EndRepeats() {
    if (repeats_ == 0) return;
    char line[64];
    const int size = std::snprintf(line, sizeof line, "%lld repeat %llu\n", lastRepeatUs_,
                                   static_cast<unsigned long long>(repeats_));
    pending_.append(line, static_cast<std::size_t>(size));
    repeats_ = 0;
  }

  // Ends a run of repeats, then writes all pending text to the file.
  void WriteOut() {
    if (closed_) return;
    EndRepeats();
    if (pending_.empty()) return;
    file_.Write(pending_.data(), pending_.size());
    pending_.clear();
  }

  static inline TraceSink* sinks = nullptr;  // the newest, linked to the older ones
  TraceSink* older_ = nullptr;
  std::mutex mutex_;
  OutputFile file_;
  std::string pending_;
  std::string last_;
  uint64_t repeats_ = 0;
  long long lastRepeatUs_ = 0;
  bool closed_ = false;
};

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
  bool stuck = false;    // the acknowledgement under way never clears
  uint16_t command = 0;  // last values written while unlocked
  uint16_t control = 0;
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
    random_.seed(config_.randomSeed);
  }

  // The library's clean-up at exit: a program that ends with TerminateProcess or _exit after a
  // link call that never returned must not get here, and the trace shows whether it did.
  ~Board() {
    if (opened_) SaveFlash();
    if (trace_ != nullptr) trace_->Close(Microseconds(), "unload");
  }

  int32_t Open(int32_t p1, int32_t p2, int32_t p3, int32_t reserved, int32_t* handle) {
    // The trace and the flash files are checked here, so that a bad path fails at once
    // instead of at the end of a whole run.
    if (!opened_ && !OpenOutputs()) return kFailure;
    opened_ = true;
    const int32_t rc = config_.failOpen ? kFailure : 0;
    Trace("open %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32 " -> %" PRId32, p1, p2, p3, reserved,
          rc);
    if (config_.interruptAtOpen) Interrupt();
    if (rc != 0) return rc;
    if (open_) Violation("open while the link is already open");
    if (reserved != 0) Violation("open with reserved argument %" PRId32, reserved);
    open_ = true;
    *handle = kHandle;
    return 0;
  }

  int32_t Close(int32_t handle) {
    if (config_.hangAtClose) hangArmed_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds{config_.closeMs});
    if (!CheckLink("close", handle)) return kFailure;
    raisedAtClose_.clear();
    std::string raised;
    for (const Controller& c : controllers_) {
      if (!c.present) continue;
      // Only requests count: an unlock value that reaches an unlocked controller asks nothing.
      if (c.command == kBlockRequest) AddRaised(raised, c.map.command, c.command);
      if (c.control == kEraseRequest) AddRaised(raised, c.map.control, c.control);
    }
    Trace("close -> 0%s", raised.c_str());
    open_ = false;
    SaveFlash();
    if (trace_ != nullptr) trace_->Flush();
    return 0;
  }

  int32_t Write(int32_t handle, uint32_t address, uint16_t value) {
    if (!CheckLink("write", handle)) return kFailure;
    ++counters_.writes;
    if (config_.loseWrite != 0 &&
        (config_.loseWriteAddress == 0 || config_.loseWriteAddress == address) &&
        ++writesCounted_ == config_.loseWrite) {
      Trace("write 0x%04" PRIX32 " 0x%04X -> %" PRId32 " lost", address, value, kFailure);
      RaiseIfDue();
      return kFailure;
    }
    Trace("write 0x%04" PRIX32 " 0x%04X", address, value);
    RaiseIfDue();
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
      if (config_.interruptAtBoardType) Interrupt();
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
    if (config_.statusReadDelayUs != 0) {
      // Spun, not slept: short sleeps are much longer or shorter than asked on some systems.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::microseconds{config_.statusReadDelayUs};
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    ++statusReads_;
    const int pair = IndexOf(*c);
    const bool fails =
        config_.failStatusReads[pair] ||
        (config_.failStatusFromBlock[pair] != kEveryBlockAcked &&
         c->blocksRequested > config_.failStatusFromBlock[pair]) ||
        (config_.failStatusEvery != 0 && statusReads_ % config_.failStatusEvery == 0) ||
        (config_.random && Draw(999) < config_.randomFailPermille);
    if (fails && statusReads_ == config_.stallStatusRead) {
      Trace("read 0x%04" PRIX32 " -> %" PRId32 " stalled %u ms", address, kFailure,
            config_.stallMs);
      std::this_thread::sleep_for(std::chrono::milliseconds{config_.stallMs});
      return kFailure;
    }
    if (fails) {
      Trace("read 0x%04" PRIX32 " -> %" PRId32, address, kFailure);
      return kFailure;
    }
    if (statusReads_ == config_.stallStatusRead) {
      *value = c->status;
      Trace("read 0x%04" PRIX32 " -> 0 0x%04X stalled %u ms", address, *value, config_.stallMs);
      c->readsLeft = 0;
      AdvanceStatus(*c);
      std::this_thread::sleep_for(std::chrono::milliseconds{config_.stallMs});
      return 0;
    }
    AdvanceStatus(*c);
    *value = c->status;
    Trace("read 0x%04" PRIX32 " -> 0 0x%04X", address, *value);
    return 0;
  }

  const Controller& controller(Pair pair) const { return controllers_[pair]; }
  const std::vector<std::string>& raisedAtClose() const { return raisedAtClose_; }
  std::vector<std::string> violations() {
    std::lock_guard lock(violationsMutex_);
    return violations_;
  }
  Counters counters() const { return counters_; }
  bool open() const { return open_; }

 private:
  bool OpenOutputs() {
    if (!config_.tracePath.empty()) {
      std::string reason;
      trace_ = TraceSink::Open(config_.tracePath, reason);
      if (trace_ == nullptr) return Refuse("the trace file", config_.tracePath, reason);
    }
    return config_.flashDir.empty() || SaveFlash();
  }

  static bool Refuse(const char* what, const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "quelmsim: cannot write %s %s: %s\n", what, path.c_str(), reason.c_str());
    return false;
  }

  void AddRaised(std::string& text, uint32_t address, uint16_t value) {
    char item[32];
    std::snprintf(item, sizeof item, "0x%04" PRIX32 "=0x%04X", address, value);
    raisedAtClose_.emplace_back(item);
    text += raisedAtClose_.size() == 1 ? " raised " : " ";
    text += item;
  }

  void RaiseIfDue() {
    const auto& due = config_.interruptAtWrites;
    if (std::find(due.begin(), due.end(), counters_.writes) == due.end()) return;
    Interrupt();
  }

  // The trace is on disk before the program hears of the interrupt, which may end it. An
  // interrupt that cannot be sent is traced as such, and changes nothing.
  void Interrupt() {
    const bool sent = RaiseInterrupt(config_.interruptSignal, [this] {
      Trace("interrupt %d", config_.interruptSignal);
      if (trace_ != nullptr) trace_->Flush();
    });
    if (!sent) {
      Trace("interrupt %d not sent", config_.interruptSignal);
      return;
    }
    hangArmed_ = config_.hangAfterInterrupt;
  }

  // After the interrupt, with QUELM_SIM_HANG_AFTER_INTERRUPT, the link stops answering: the next
  // call never returns, as when the cable is pulled.
  void HangIfArmed(const char* op) {
    if (!hangArmed_) return;
    Trace("hang %s", op);
    if (trace_ != nullptr) trace_->Flush();
    for (;;)
      std::this_thread::sleep_for(std::chrono::seconds{1});
  }

  unsigned Draw(unsigned max) {
    return static_cast<unsigned>(std::uniform_int_distribution<unsigned>(0, max)(random_));
  }

  unsigned Delay(unsigned fixed) { return config_.random ? Draw(config_.randomMaxDelay) : fixed; }

  // One line per link operation, "<microseconds since load> <operation>" (TraceSink).
  long long Microseconds() const {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - start_)
                                      .count());
  }

  void Trace(const char* format, ...) {
    if (trace_ == nullptr) return;
    const long long us = Microseconds();
    char text[200];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    trace_->Line(us, text);
  }

  void Violation(const char* format, ...) {
    char text[160];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    {
      std::lock_guard lock(violationsMutex_);
      violations_.emplace_back(text);
    }
    Trace("violation %s", text);
  }

 public:
  // Each link operation holds one of these: the library serves one call at a time, and a
  // program that calls it from two threads at once has lost track of who holds the link.
  class Call {
   public:
    Call(Board& board, const char* op) : board_(board) {
      if (board_.callsUnderWay_.fetch_add(1) != 0) {
        board_.Violation("%s while another link call is under way", op);
      }
    }
    ~Call() { board_.callsUnderWay_.fetch_sub(1); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Board& board_;
  };

 private:
  bool CheckLink(const char* op, int32_t handle) {
    HangIfArmed(op);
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
    if (c.stuck) {
      c.pending = false;  // the acknowledgement stays
      return;
    }
    SetStatusAfter(c, 0, Delay(config_.clearAfterReads));
  }

  int IndexOf(const Controller& c) const { return static_cast<int>(&c - controllers_.data()); }

  void WriteCommand(Controller& c, uint16_t value) {
    const int pair = IndexOf(c);
    if (!c.unlocked) {
      c.unlockArmed = value == config_.unlock[0];
      return;
    }
    c.command = value;
    if (value == kWithdraw) {
      Withdraw(c, Exchange::kBlockRequested);
    } else if (value == kBlockRequest) {
      if (!StartRequest(c, "block")) return;
      c.exchange = Exchange::kBlockRequested;
      c.blockExchange = true;
      const long block = c.blocksRequested++;
      if (block == config_.noAckBlock[pair]) return;
      c.stuck = block == config_.stuckBlockAck[pair];
      ProgramBlock(c);
      SetStatusAfter(c, kBlockAck, Delay(config_.ackAfterReads));
    }
  }

  void WriteControl(Controller& c, uint16_t value) {
    const int pair = IndexOf(c);
    if (!c.unlocked) {
      c.unlocked = c.unlockArmed && value == config_.unlock[1];
      c.unlockArmed = false;
      return;
    }
    c.control = value;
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
      c.stuck = config_.stuckEraseAck[pair];
      SetStatusAfter(c, kEraseAck, Delay(config_.ackAfterReads));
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

  bool SaveFlash() const {
    if (config_.flashDir.empty()) return true;
    static constexpr const char* kNames[] = {"flash-01.bin", "flash-23.bin"};
    for (int pair = 0; pair < 2; ++pair) {
      if (!controllers_[pair].present) continue;
      const std::string path = config_.flashDir + "/" + kNames[pair];
      OutputFile file;
      std::string reason;
      if (!file.Open(path, reason)) return Refuse("the flash file", path, reason);
      if (!file.Write(controllers_[pair].flash.data(), kFlashSize) || !file.Close()) {
        return Refuse("the flash file", path, "the write failed");
      }
    }
    return true;
  }

  Config config_;
  std::array<Controller, 2> controllers_{};
  std::mutex violationsMutex_;
  std::vector<std::string> violations_;
  std::atomic<int> callsUnderWay_{0};
  Counters counters_;
  bool open_ = false;
  bool opened_ = false;  // the outputs have been checked and created
  std::vector<std::string> raisedAtClose_;
  uint64_t writesCounted_ = 0;
  uint64_t statusReads_ = 0;
  std::mt19937_64 random_;
  TraceSink* trace_ = nullptr;
  bool hangArmed_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

[[noreturn]] void BadSetting(const char* name, const char* text, unsigned long long max) {
  std::fprintf(stderr, "quelmsim: %s=%s is not a number up to %llu\n", name, text, max);
  std::exit(2);
}

// Decimal, or hexadecimal after 0x: a leading 0 does not make a number octal.
unsigned long long Parse(const char* name, const char* text, unsigned long long max) {
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  const bool isDigit = hex ? std::isxdigit(static_cast<unsigned char>(*digits)) != 0
                           : std::isdigit(static_cast<unsigned char>(*digits)) != 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
  if (!isDigit || *end != '\0' || errno != 0 || value > max) BadSetting(name, text, max);
  return value;
}

unsigned long long Number(const char* name, unsigned long long fallback, unsigned long long max) {
  const std::string text = Setting(name);
  if (text.empty()) return fallback;
  return Parse(name, text.c_str(), max);
}

// A comma-separated list of numbers.
std::vector<uint64_t> Numbers(const char* name, unsigned long long max) {
  std::vector<uint64_t> values;
  std::string rest = Setting(name);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    values.push_back(Parse(name, rest.substr(0, comma).c_str(), max));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return values;
}

std::string Text(const char* name) {
  return Setting(name);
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
    c.stuckEraseAck[pair] = Number(name("QUELM_SIM_STUCK_ERASE_ACK").c_str(), 0, 1) != 0;
    for (auto [base, block] :
         {std::pair{"QUELM_SIM_NO_BLOCK_ACK", &c.noAckBlock[pair]},
          std::pair{"QUELM_SIM_STUCK_BLOCK_ACK", &c.stuckBlockAck[pair]},
          std::pair{"QUELM_SIM_FAIL_STATUS_FROM_BLOCK", &c.failStatusFromBlock[pair]}}) {
      if (!Text(name(base).c_str()).empty()) {
        *block = static_cast<long>(Number(name(base).c_str(), 0, kFlashSize / 8));
      }
    }
  }
  c.loseWrite = Number("QUELM_SIM_LOSE_WRITE", 0, UINT64_MAX);
  c.loseWriteAddress =
      static_cast<uint32_t>(Number("QUELM_SIM_LOSE_WRITE_REGISTER", 0, 0xFFFFFFFF));
  c.failStatusEvery = static_cast<unsigned>(Number("QUELM_SIM_FAIL_STATUS_EVERY", 0, 1000000));
  c.statusReadDelayUs = static_cast<unsigned>(Number("QUELM_SIM_STATUS_READ_DELAY_US", 0, 1000000));
  c.stallStatusRead = Number("QUELM_SIM_STALL_STATUS_READ", 0, UINT64_MAX);
  c.stallMs = static_cast<unsigned>(Number("QUELM_SIM_STALL_MS", 0, 600000));
  c.interruptAtWrites = Numbers("QUELM_SIM_INTERRUPT_AT_WRITES", UINT64_MAX);
  c.interruptSignal = static_cast<int>(Number("QUELM_SIM_INTERRUPT_SIGNAL", 2, 64));
  c.interruptAtOpen = Number("QUELM_SIM_INTERRUPT_AT_OPEN", 0, 1) != 0;
  c.interruptAtBoardType = Number("QUELM_SIM_INTERRUPT_AT_BOARD_TYPE", 0, 1) != 0;
  c.hangAfterInterrupt = Number("QUELM_SIM_HANG_AFTER_INTERRUPT", 0, 1) != 0;
  c.hangAtClose = Number("QUELM_SIM_HANG_AT_CLOSE", 0, 1) != 0;
  c.closeMs = static_cast<unsigned>(Number("QUELM_SIM_CLOSE_MS", 0, 600000));
  c.random = !Text("QUELM_SIM_RANDOM_SEED").empty();
  c.randomSeed = Number("QUELM_SIM_RANDOM_SEED", 0, UINT64_MAX);
  c.randomMaxDelay = static_cast<unsigned>(Number("QUELM_SIM_RANDOM_MAX_DELAY", 20, 1000000));
  c.randomFailPermille = static_cast<unsigned>(Number("QUELM_SIM_RANDOM_FAIL_PERMILLE", 10, 1000));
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
std::vector<std::string> RaisedAtClose() {
  return Instance()->raisedAtClose();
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
  quelmsim::Board& board = *quelmsim::Instance();
  const quelmsim::Board::Call call(board, "open");
  return board.Open(p1, p2, p3, reserved, handle);
}
int32_t LinkClose(int32_t handle) {
  quelmsim::Board& board = *quelmsim::Instance();
  const quelmsim::Board::Call call(board, "close");
  return board.Close(handle);
}
int32_t LinkWrite16(int32_t handle, uint32_t address, uint16_t value) {
  quelmsim::Board& board = *quelmsim::Instance();
  const quelmsim::Board::Call call(board, "write");
  return board.Write(handle, address, value);
}
int32_t LinkRead16(int32_t handle, uint32_t address, uint16_t* value) {
  quelmsim::Board& board = *quelmsim::Instance();
  const quelmsim::Board::Call call(board, "read");
  return board.Read(handle, address, value);
}
}
