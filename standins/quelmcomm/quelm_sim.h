// Simulated board behind the QuelmComm link operations.
//
// The board has a board-type register and up to two channel-pair controllers, each with its own
// registers, a lock opened by the unlock code, an erase, and a flash that the block exchange
// fills. It plays the controller's side of every request/acknowledge exchange and records
// protocol violations instead of trusting its caller.
//
// This header is the in-process control API for tests. Programs that only link against the
// library are configured from QUELM_SIM_* environment variables (see docs/simulated-board.md)
// and report through a trace file and flash files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmsim {

inline constexpr std::size_t kFlashSize = 30720;
inline constexpr long kEveryBlockAcked = -1;

enum Pair : int { kPair01 = 0, kPair23 = 1 };

struct Config {
  uint16_t boardType = 10;
  std::array<uint16_t, 2> initialStatus{0, 0};  // 0xF0 means "already unlocked"
  std::array<uint8_t, 2> unlock{QUELM_SIM_UNLOCK_FIRST, QUELM_SIM_UNLOCK_SECOND};
  bool failOpen = false;
  bool failBoardTypeRead = false;
  std::array<bool, 2> noEraseAck{false, false};
  std::array<long, 2> noAckBlock{kEveryBlockAcked, kEveryBlockAcked};  // 0-based block index
  std::array<bool, 2> failStatusReads{false, false};
  unsigned ackAfterReads = 0;    // status reads that still show the old value after a request
  unsigned clearAfterReads = 0;  // status reads that still show the ack after a withdrawal
  unsigned delayedBlocks = 0;    // with either: only the erase and the first N blocks lag; 0: all
  std::array<bool, 2> stuckEraseAck{false, false};  // the erase acknowledgement never clears
  std::array<long, 2> stuckBlockAck{kEveryBlockAcked, kEveryBlockAcked};  // nor that block's
  uint64_t loseWrite = 0;          // 1-based: that write fails and is lost; 0: none
  uint64_t hangAtWrite = 0;        // 1-based: that write never returns; 0: none
  uint32_t loseWriteAddress = 0;   // with loseWrite: count only writes to this register
  unsigned failStatusEvery = 0;    // every Nth status read (1-based, both controllers) fails
  unsigned statusReadDelayUs = 0;  // each status read takes this long
  // That status read (1-based, both controllers) answers what it saw, then takes stallMs while
  // the board goes on: an exchange under way completes meanwhile, as when the computer pauses.
  uint64_t stallStatusRead = 0;
  unsigned stallMs = 0;
  std::vector<uint64_t> interruptAtWrites;  // 1-based writes during which the signal is raised
  int interruptSignal = 2;                  // SIGINT; on Windows always a Ctrl+C
  bool interruptAtOpen = false;             // ... and during LinkOpen
  bool interruptAtBoardType = false;        // ... and during the board-type read
  bool hangAfterInterrupt = false;          // the link call after the interrupt never returns
  bool hangAtClose = false;                 // LinkClose never returns
  bool hangAtOpen = false;                  // LinkOpen never returns
  unsigned closeMs = 0;                     // LinkClose takes this long before it closes
  // Every status read of that controller fails once block N (0-based) has been requested.
  std::array<long, 2> failStatusFromBlock{kEveryBlockAcked, kEveryBlockAcked};
  // Seeded random mode: every exchange's acknowledgement and clearing come after 0 to
  // randomMaxDelay reads, or kRandomDelayCap after the change at the latest, and each status
  // read fails with randomFailPermille in 1000.
  bool random = false;
  uint64_t randomSeed = 0;
  unsigned randomMaxDelay = 20;
  unsigned randomFailPermille = 10;
  std::string tracePath;  // empty: no trace file
  std::string flashDir;   // empty: no flash files
};

// The configuration the QUELM_SIM_* variables describe. Exits with a message on a bad value.
Config ConfigFromEnvironment();

// Replaces the board with a new one built from `config`, with no link open.
void Reset(const Config& config);

struct Counters {
  uint64_t reads = 0;
  uint64_t writes = 0;
};

std::vector<std::string> Violations();
// The requests still raised when the link was last closed, as "<register>=<value>".
std::vector<std::string> RaisedAtClose();
Counters LinkCounters();
const std::array<uint8_t, kFlashSize>& Flash(Pair pair);
bool IsUnlocked(Pair pair);
bool IsLinkOpen();

}  // namespace quelmsim
