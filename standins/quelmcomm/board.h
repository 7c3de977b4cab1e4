// The simulated board behind the link: its board-type register, its channel-pair controllers
// with their own copy of the register map, their locks, exchanges and flash, and the protocol
// violations it records. The exported link calls (link_exports.cpp) go to the one Board.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "quelm_sim.h"
#include "trace_sink.h"
#include "violations.h"

namespace quelmsim {

// The board's own register map. It is deliberately not taken from the upgrader's headers.
struct RegisterMap {
  uint32_t data[4];
  uint32_t command;
  uint32_t status;
  uint32_t control;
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
  // ... or until this moment, whichever comes first.
  std::chrono::steady_clock::time_point dueBy = std::chrono::steady_clock::time_point::max();
  long blocksRequested = 0;
  bool stuck = false;    // the acknowledgement under way never clears
  uint16_t command = 0;  // last values written while unlocked
  uint16_t control = 0;
  std::size_t nextOffset = 0;
  std::array<uint8_t, kFlashSize> flash{};
};

class Board {
 public:
  explicit Board(Config config);
  // The library's clean-up at exit: a program that ends with TerminateProcess or _exit after a
  // link call that never returned must not get here, and the trace shows whether it did.
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The four link operations, with the results the link library gives.
  int32_t Open(int32_t p1, int32_t p2, int32_t p3, int32_t reserved, int32_t* handle);
  int32_t Close(int32_t handle);
  int32_t Write(int32_t handle, uint32_t address, uint16_t value);
  int32_t Read(int32_t handle, uint32_t address, uint16_t* value);

  const Controller& controller(Pair pair) const { return controllers_[pair]; }
  const std::vector<std::string>& raisedAtClose() const { return raisedAtClose_; }
  std::vector<std::string> violations();
  Counters counters() const { return counters_; }
  bool open() const { return open_; }

  // Each link operation holds one of these: the library serves one call at a time, and a
  // program that calls it from two threads at once has lost track of who holds the link.
  class Call {
   public:
    Call(Board& board, const char* op);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Board& board_;
  };

 private:
  bool OpenOutputs();
  void AddRaised(std::string& text, uint32_t address, uint16_t value);
  void Interrupt();
  void HangIfArmed(const char* op);
  // The same for a register call, traced with its register and, for a write, its value, so that
  // a test can tell which request a write that never returns would have raised or withdrawn.
  // The text is made only once a hang is armed: every call of a run passes here.
  void HangIfArmedAt(const char* op, uint32_t address, std::optional<uint16_t> value);
  uint16_t Answer(uint32_t address, uint16_t value) const;
  long long Microseconds() const;
  void Trace(const char* format, ...);
  void Violation(ViolationKind kind, ...);
  bool CheckLink(const char* op, int32_t handle);
  Controller* Find(uint32_t address, int& field);
  void AdvanceStatus(Controller& c);
  bool StartRequest(Controller& c, const char* what);
  void Withdraw(Controller& c, Exchange expected);
  int IndexOf(const Controller& c) const;
  void WriteCommand(Controller& c, uint16_t value);
  void WriteControl(Controller& c, uint16_t value);
  void ProgramBlock(Controller& c);
  bool SaveFlash() const;

  Config config_;
  FaultPlan faults_{config_};
  std::array<Controller, 2> controllers_{};
  std::mutex violationsMutex_;
  std::vector<std::string> violations_;
  std::atomic<int> callsUnderWay_{0};
  Counters counters_;
  bool open_ = false;
  bool opened_ = false;  // the outputs have been checked and created
  std::vector<std::string> raisedAtClose_;
  TraceSink* trace_ = nullptr;
  bool hangArmed_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace quelmsim
