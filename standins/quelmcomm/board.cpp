/*
 * Simulates two flash controllers behind the link calls: register writes unlock, erase and program
 * them, and status reads deliver the acknowledgements. A request stages its acknowledgement with
 * SetStatusAfter, AdvanceStatus delivers it on a later status read, and the client's write of 0
 * stages the return to 0 that must arrive before the next request. Breaches of this order are
 * recorded as violations, while faults_ decides which calls fail, stall, hang or get lost. Open
 * must succeed before Close, Write or Read, and the flash contents are saved at the first Open, at
 * Close and at destruction.
 */
#include "board.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "sim_platform.h"

namespace quelmsim {
namespace {

constexpr uint32_t kBoardTypeAddress = 0x8140;
// Distance between the two register sets: the data register at 0x1020 in the first set is at
// 0x1220 in the second.
constexpr uint32_t kPairStride = 0x200;
constexpr RegisterMap kPair01Map{{0x1020, 0x1024, 0x1120, 0x1124}, 0x1034, 0x1038, 0x1134};

// Erase requests go through the control register and block requests through the command register;
// both acknowledgements appear in the status register.
constexpr uint16_t kEraseRequest = 0xF1;
constexpr uint16_t kEraseAck = 0xF3;
constexpr uint16_t kBlockRequest = 0xF2;
constexpr uint16_t kBlockAck = 0xF0;
constexpr uint16_t kWithdraw = 0x00;
constexpr const char* kFlashNames[] = {"flash-01.bin", "flash-23.bin"};
constexpr uint16_t kInitialFlashByte = 0x00;  // stands for the old firmware
constexpr int32_t kHandle = 0x5143;
constexpr int32_t kFailure = -1;

bool Refuse(const char* what, const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "quelmsim: cannot write %s %s: %s\n", what, path.c_str(), reason.c_str());
  return false;
}

// Stages a status change without touching the status that reads answer. A change staged while
// another is pending replaces it.
void SetStatusAfter(Controller& c, uint16_t status, unsigned reads,
                    std::chrono::steady_clock::time_point dueBy) {
  c.pending = true;
  c.pendingStatus = status;
  c.readsLeft = reads;
  c.dueBy = dueBy;
}

}  // namespace

Board::Board(Config config) : config_(std::move(config)) {
  for (int pair = 0; pair < 2; ++pair) {
    Controller& c = controllers_[pair];
    // The kPair23 controller is on every board, the other one only on board type 10.
    c.present = pair == kPair23 || config_.boardType == 10;
    const uint32_t shift = pair * kPairStride;
    c.map = kPair01Map;
    for (auto& address : c.map.data)
      address += shift;
    c.map.command += shift;
    c.map.status += shift;
    c.map.control += shift;
    c.status = config_.initialStatus[pair];
    // A controller that starts out showing the block acknowledgement counts as unlocked, so its
    // first writes are taken as requests and not as unlock values.
    c.unlocked = c.status == kBlockAck;
    c.flash.fill(kInitialFlashByte);
  }
}

// Saves once more even if the client never closed the link, so that blocks programmed until then
// still reach the files.
Board::~Board() {
  if (opened_) SaveFlash();
  if (trace_ != nullptr) trace_->Close(Microseconds(), "unload");
}

int32_t Board::Open(int32_t p1, int32_t p2, int32_t p3, int32_t reserved, int32_t* handle) {
  // The trace and the flash files are checked here, so that a bad path fails at once
  // instead of at the end of a whole run.
  if (!opened_ && !OpenOutputs()) return kFailure;
  // Unlike open_, this stays set after Close, so a later Open does not set up the trace and the
  // flash files again.
  opened_ = true;
  if (faults_.HangsAtOpen()) hangArmed_ = true;
  HangIfArmed("open");
  const int32_t rc = faults_.FailsOpen() ? kFailure : 0;
  Trace("open %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32 " -> %" PRId32, p1, p2, p3, reserved,
        rc);
  if (faults_.InterruptsAtOpen()) Interrupt();
  // A failed open leaves open_ and *handle untouched.
  if (rc != 0) return rc;
  if (open_) Violation(ViolationKind::kSecondOpen);
  if (reserved != 0) Violation(ViolationKind::kReservedArgument, reserved);
  open_ = true;
  *handle = kHandle;
  return 0;
}

int32_t Board::Close(int32_t handle) {
  // Armed ahead of CheckLink, which is where this call then hangs.
  if (faults_.HangsAtClose()) hangArmed_ = true;
  if (const unsigned closeMs = faults_.CloseMs(); closeMs != 0) {
    // On disk at once, so that a test can act while the close is under way.
    Trace("closing %u ms", closeMs);
    if (trace_ != nullptr) trace_->Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds{closeMs});
  }
  if (!CheckLink("close", handle)) return kFailure;
  raisedAtClose_.clear();
  std::string raised;
  for (const Controller& c : controllers_) {
    // A request value still in its register here was never withdrawn, and the trace line names it.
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

int32_t Board::Write(int32_t handle, uint32_t address, uint16_t value) {
  // Comes before CheckLink, whose own hang check would trace the operation without its address and
  // value.
  HangIfArmedAt("write", address, value);
  if (!CheckLink("write", handle)) return kFailure;
  ++counters_.writes;
  // The count already includes this write, and the check that follows makes this same write hang,
  // not the next call.
  if (faults_.HangsAtWrite(counters_.writes)) hangArmed_ = true;
  HangIfArmedAt("write", address, value);
  // A lost write is counted and traced, but returns before any register or controller changes.
  if (faults_.LosesWrite(address)) {
    Trace("write 0x%04" PRIX32 " 0x%04X -> %" PRId32 " lost", address, value, kFailure);
    if (faults_.InterruptsAtWrite(counters_.writes)) Interrupt();
    return kFailure;
  }
  Trace("write 0x%04" PRIX32 " 0x%04X", address, value);
  if (faults_.InterruptsAtWrite(counters_.writes)) Interrupt();
  if (address == kBoardTypeAddress) {
    Violation(ViolationKind::kWriteToBoardType);
    return kFailure;
  }
  int field = 0;
  Controller* c = Find(address, field);
  if (c == nullptr) return kFailure;
  if (address == c->map.status) {
    Violation(ViolationKind::kWriteToStatus, address);
    return kFailure;
  }
  if (address == c->map.command) {
    WriteCommand(*c, value);
  } else if (address == c->map.control) {
    WriteControl(*c, value);
  } else {
    // Data written during a block exchange is a violation, yet it is stored and goes into the next
    // block unless overwritten. During an erase it is accepted.
    if (c->exchange != Exchange::kIdle && c->blockExchange) {
      Violation(ViolationKind::kDataDuringBlock, address);
    }
    c->data[field] = value;
  }
  return 0;
}

int32_t Board::Read(int32_t handle, uint32_t address, uint16_t* value) {
  HangIfArmedAt("read", address, std::nullopt);
  if (!CheckLink("read", handle)) return kFailure;
  ++counters_.reads;
  if (address == kBoardTypeAddress) {
    if (faults_.InterruptsAtBoardType()) Interrupt();
    if (faults_.FailsBoardTypeRead()) {
      Trace("read 0x%04" PRIX32 " -> %" PRId32, address, kFailure);
      return kFailure;
    }
    *value = Answer(address, config_.boardType);
    Trace("read 0x%04" PRIX32 " -> 0 0x%04X", address, *value);
    return 0;
  }
  int field = 0;
  Controller* c = Find(address, field);
  if (c == nullptr) return kFailure;
  if (address != c->map.status) {
    Violation(ViolationKind::kReadOfWriteOnly, address);
    return kFailure;
  }
  faults_.HoldStatusRead();
  // A read that fails returns before AdvanceStatus, so it uses up none of the reads that a pending
  // status still waits for.
  const auto read = faults_.NextStatusRead(IndexOf(*c), c->blocksRequested);
  if (read.fails && read.stalls) {
    Trace("read 0x%04" PRIX32 " -> %" PRId32 " stalled %u ms", address, kFailure,
          faults_.StallMs());
    std::this_thread::sleep_for(std::chrono::milliseconds{faults_.StallMs()});
    return kFailure;
  }
  if (read.fails) {
    Trace("read 0x%04" PRIX32 " -> %" PRId32, address, kFailure);
    return kFailure;
  }
  // A stalled read answers with the status from before the stall. Clearing readsLeft then delivers
  // the pending change, so the next successful read sees it however many reads were still to go.
  if (read.stalls) {
    *value = Answer(address, c->status);
    Trace("read 0x%04" PRIX32 " -> 0 0x%04X stalled %u ms", address, *value, faults_.StallMs());
    c->readsLeft = 0;
    AdvanceStatus(*c);
    std::this_thread::sleep_for(std::chrono::milliseconds{faults_.StallMs()});
    return 0;
  }
  // Advancing before answering lets a change staged with 0 reads show in the very next status
  // read.
  AdvanceStatus(*c);
  *value = Answer(address, c->status);
  Trace("read 0x%04" PRIX32 " -> 0 0x%04X", address, *value);
  return 0;
}

// Every read that succeeds answers through here, with the register's value as it stands: the
// one place for a fault that changes what a read answers.
uint16_t Board::Answer(uint32_t /*address*/, uint16_t value) const {
  return value;
}

// Returns a copy made under the lock, so the caller can go through it while another thread records
// a violation.
std::vector<std::string> Board::violations() {
  std::lock_guard lock(violationsMutex_);
  return violations_;
}

Board::Call::Call(Board& board, const char* op) : board_(board) {
  // fetch_add gives the count before this call, so anything but 0 means that another call is still
  // under way. The overlap is recorded; neither call is held back.
  if (board_.callsUnderWay_.fetch_add(1) != 0) {
    board_.Violation(ViolationKind::kConcurrentCall, op);
  }
}

Board::Call::~Call() {
  board_.callsUnderWay_.fetch_sub(1);
}

bool Board::OpenOutputs() {
  if (!config_.tracePath.empty()) {
    std::string reason;
    trace_ = TraceSink::Open(config_.tracePath, reason);
    if (trace_ == nullptr) return Refuse("the trace file", config_.tracePath, reason);
  }
  if (config_.flashDir.empty()) return true;
  // The folder holds only this run's results: a controller that this board lacks leaves no flash
  // file of an earlier run beside the others.
  for (int pair = 0; pair < 2; ++pair) {
    if (controllers_[pair].present) continue;
    const std::string path = config_.flashDir + "/" + kFlashNames[pair];
    if (!RemoveFile(path)) return Refuse("the flash file", path, "an older one cannot be removed");
  }
  // The initial contents go through the same save as the final ones, so a flash file that cannot
  // be written makes Open fail.
  return SaveFlash();
}

void Board::AddRaised(std::string& text, uint32_t address, uint16_t value) {
  char item[32];
  std::snprintf(item, sizeof item, "0x%04" PRIX32 "=0x%04X", address, value);
  raisedAtClose_.emplace_back(item);
  // The size is 1 just after the first item of this close, so only that item brings the lead word;
  // the caller must clear raisedAtClose_ beforehand.
  text += raisedAtClose_.size() == 1 ? " raised " : " ";
  text += item;
}

// The trace is on disk before the program hears of the interrupt, which may end it. An
// interrupt that cannot be sent is traced as such, and changes nothing.
void Board::Interrupt() {
  const bool sent = RaiseInterrupt(config_.interruptSignal, [this] {
    Trace("interrupt %d", config_.interruptSignal);
    if (trace_ != nullptr) trace_->Flush();
  });
  if (!sent) {
    Trace("interrupt %d not sent", config_.interruptSignal);
    return;
  }
  // Takes effect at the next link call, since the current one is past its hang checks.
  hangArmed_ = faults_.HangsAfterInterrupt();
}

// After the interrupt, with QUELM_SIM_HANG_AFTER_INTERRUPT, the link stops answering: the next
// call never returns, as when the cable is pulled.
void Board::HangIfArmed(const char* op) {
  if (!hangArmed_) return;
  Trace("hang %s", op);
  // The call never returns, so the trace must be on disk before the endless sleep.
  if (trace_ != nullptr) trace_->Flush();
  for (;;)
    std::this_thread::sleep_for(std::chrono::seconds{1});
}

void Board::HangIfArmedAt(const char* op, uint32_t address, std::optional<uint16_t> value) {
  if (!hangArmed_) return;
  char call[40];
  if (value) {
    std::snprintf(call, sizeof call, "%s 0x%04" PRIX32 " 0x%04X", op, address, *value);
  } else {
    std::snprintf(call, sizeof call, "%s 0x%04" PRIX32, op, address);
  }
  HangIfArmed(call);
}

long long Board::Microseconds() const {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start_)
                                    .count());
}

// One line per link operation, "<microseconds since load> <operation>" (TraceSink).
void Board::Trace(const char* format, ...) {
  if (trace_ == nullptr) return;
  const long long us = Microseconds();
  char text[200];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  trace_->Line(us, text);
}

// The arguments must match the conversions in ViolationFormat(kind), since a mismatch is undefined
// behaviour. The lock covers only the list and is released before tracing.
void Board::Violation(ViolationKind kind, ...) {
  char text[160];
  std::va_list args;
  va_start(args, kind);
  std::vsnprintf(text, sizeof text, ViolationFormat(kind), args);
  va_end(args);
  {
    std::lock_guard lock(violationsMutex_);
    violations_.emplace_back(text);
  }
  Trace("violation %s", text);
}

bool Board::CheckLink(const char* op, int32_t handle) {
  HangIfArmed(op);
  if (!open_) {
    Violation(ViolationKind::kClosedLink, op);
    return false;
  }
  if (handle != kHandle) {
    Violation(ViolationKind::kWrongHandle, op, static_cast<uint32_t>(handle));
    return false;
  }
  return true;
}

// The controller that owns `address`, with the data field index for data registers.
Controller* Board::Find(uint32_t address, int& field) {
  for (Controller& c : controllers_) {
    const RegisterMap& m = c.map;
    const auto data = std::find(std::begin(m.data), std::end(m.data), address);
    if (data == std::end(m.data) && address != m.command && address != m.status &&
        address != m.control) {
      continue;
    }
    // For a command, status or control address this is one past the last data field, so callers
    // must rule those registers out before using it as an index.
    field = static_cast<int>(data - std::begin(m.data));
    // An absent controller keeps its register map, which tells an access to it apart from an
    // address outside both sets.
    if (!c.present) {
      Violation(ViolationKind::kMissingController, address);
      return nullptr;
    }
    return &c;
  }
  Violation(ViolationKind::kOutsideBothSets, address);
  return nullptr;
}

void Board::AdvanceStatus(Controller& c) {
  if (!c.pending) return;
  // The change is delivered when the reads run out or the due time passes, whichever comes first;
  // time_point::max() means no due time. With readsLeft at 2 and no due time, two status reads
  // still answer the old value and the third answers the new one.
  if (c.readsLeft > 0 && (c.dueBy == std::chrono::steady_clock::time_point::max() ||
                          std::chrono::steady_clock::now() < c.dueBy)) {
    --c.readsLeft;
    return;
  }
  c.pending = false;
  c.status = c.pendingStatus;
  // Only the change that follows a withdrawal frees the controller; a delivered acknowledgement
  // leaves the exchange open until the client writes 0.
  if (c.exchange == Exchange::kWithdrawn) c.exchange = Exchange::kIdle;
}

bool Board::StartRequest(Controller& c, const char* what) {
  if (c.exchange == Exchange::kIdle) return true;
  Violation(ViolationKind::kEarlyRequest, what);
  return false;
}

void Board::Withdraw(Controller& c, Exchange expected) {
  // A 0 with no matching request changes nothing, such as one written to the command register
  // during an erase.
  if (c.exchange != expected) return;
  c.exchange = Exchange::kWithdrawn;
  // With nothing staged, AdvanceStatus cannot bring the controller back to kIdle, so each later
  // request on it counts as early.
  if (c.stuck) {
    c.pending = false;  // the acknowledgement stays
    return;
  }
  // blocksRequested already includes the current block, so its number from 0 is one less: the
  // first block passes 0, and an erase passes -1.
  SetStatusAfter(c, 0, faults_.ClearDelay(c.blockExchange ? c.blocksRequested - 1 : -1),
                 faults_.DueBy());
}

int Board::IndexOf(const Controller& c) const {
  // Works by pointer distance, so `c` must be an element of controllers_ and not a copy.
  return static_cast<int>(&c - controllers_.data());
}

void Board::WriteCommand(Controller& c, uint16_t value) {
  const int pair = IndexOf(c);
  if (!c.unlocked) {
    // The first half of the unlock; any other value written here disarms it again.
    c.unlockArmed = value == config_.unlock[0];
    return;
  }
  // Stored before the request is checked, so Close also reports a request that was refused as
  // early.
  c.command = value;
  if (value == kWithdraw) {
    Withdraw(c, Exchange::kBlockRequested);
  } else if (value == kBlockRequest) {
    if (!StartRequest(c, "block")) return;
    c.exchange = Exchange::kBlockRequested;
    c.blockExchange = true;
    const long block = c.blocksRequested++;
    // Without an acknowledgement the block is not programmed either, but it keeps its number and
    // the exchange stays open until the client writes 0.
    if (faults_.NoAckForBlock(pair, block)) return;
    c.stuck = faults_.StuckAckForBlock(pair, block);
    // The data registers are copied when the request arrives, however long the acknowledgement is
    // delayed.
    ProgramBlock(c);
    SetStatusAfter(c, kBlockAck, faults_.AckDelay(block), faults_.DueBy());
  }
}

void Board::WriteControl(Controller& c, uint16_t value) {
  const int pair = IndexOf(c);
  if (!c.unlocked) {
    c.unlocked = c.unlockArmed && value == config_.unlock[1];
    // Each arming allows one attempt: after a wrong second value, both unlock values must be
    // written again.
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
    if (faults_.NoEraseAck(pair)) return;
    c.flash.fill(0xFF);
    // Programming restarts at offset 0 and block numbers at 0, so the block numbers given to
    // faults_ count from the latest erase carried out.
    c.nextOffset = 0;
    c.blocksRequested = 0;
    c.stuck = faults_.StuckEraseAck(pair);
    SetStatusAfter(c, kEraseAck, faults_.AckDelay(-1), faults_.DueBy());
  }
}

void Board::ProgramBlock(Controller& c) {
  // A block that does not fit is recorded and dropped, though WriteCommand still acknowledges it.
  if (c.nextOffset + 8 > kFlashSize) {
    Violation(ViolationKind::kPastFlashEnd);
    return;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    // The low byte goes first: with nextOffset at 16, a first data value of 0x1234 puts 0x34 at 16
    // and 0x12 at 17.
    c.flash[c.nextOffset + 2 * i] = static_cast<uint8_t>(c.data[i] & 0xFF);
    c.flash[c.nextOffset + 2 * i + 1] = static_cast<uint8_t>(c.data[i] >> 8);
  }
  c.nextOffset += 8;
}

bool Board::SaveFlash() const {
  if (config_.flashDir.empty()) return true;
  for (int pair = 0; pair < 2; ++pair) {
    if (!controllers_[pair].present) continue;
    const std::string path = config_.flashDir + "/" + kFlashNames[pair];
    OutputFile file;
    std::string reason;
    if (!file.Open(path, reason)) return Refuse("the flash file", path, reason);
    // Close is part of the test, so an error that shows only on closing also counts as a failed
    // write.
    if (!file.Write(controllers_[pair].flash.data(), kFlashSize) || !file.Close()) {
      return Refuse("the flash file", path, "the write failed");
    }
  }
  return true;
}

}  // namespace quelmsim
