#include "settings.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quelm_sim.h"
#include "sim_platform.h"

namespace quelmsim {
namespace {

constexpr unsigned long long kLastBlock = kFlashSize / 8;

using K = SettingKind;

// One row a setting. A newcomer who adds one adds a row here, reads it in
// ConfigFromEnvironment below, and pastes the table that the unit test prints into
// docs/simulated-board.md (and, where it applies on Windows, a line into the rehearsal kit's
// README.txt).
constexpr SettingRow kRows[] = {
    {"QUELM_SIM_BOARD_TYPE", K::kNumber, true, 0xFFFF, "10",
     "value of register 0x8140; 10 has both controllers, anything else only 2-3"},
    {"QUELM_SIM_STATUS_01", K::kNumber, true, 0xFFFF, "0",
     "channel pair 0-1's initial `status`; 0xF0 also means \"already unlocked\""},
    {"QUELM_SIM_STATUS_23", K::kNumber, true, 0xFFFF, "0",
     "as `QUELM_SIM_STATUS_01`, for channel pair 2-3"},
    {"QUELM_SIM_UNLOCK_FIRST", K::kNumber, true, 0xFF, "the build's pair",
     "the first unlock value that the controllers expect, on `command`"},
    {"QUELM_SIM_UNLOCK_SECOND", K::kNumber, true, 0xFF, "the build's pair",
     "the second unlock value, on `control`"},
    {"QUELM_SIM_FAIL_OPEN", K::kFlag, true, 1, "0", "1: `LinkOpen` fails (returns -1)"},
    {"QUELM_SIM_FAIL_BOARD_TYPE", K::kFlag, true, 1, "0", "1: the read of 0x8140 fails"},
    {"QUELM_SIM_NO_ERASE_ACK_01", K::kFlag, true, 1, "0",
     "1: channel pair 0-1 never acknowledges the erase"},
    {"QUELM_SIM_NO_ERASE_ACK_23", K::kFlag, true, 1, "0",
     "1: channel pair 2-3 never acknowledges the erase"},
    {"QUELM_SIM_NO_BLOCK_ACK_01", K::kBlock, true, kLastBlock, "unset",
     "N: channel pair 0-1 never acknowledges block N (0-based)"},
    {"QUELM_SIM_NO_BLOCK_ACK_23", K::kBlock, true, kLastBlock, "unset",
     "N: channel pair 2-3 never acknowledges block N (0-based)"},
    {"QUELM_SIM_FAIL_STATUS_01", K::kFlag, true, 1, "0",
     "1: every read of channel pair 0-1's `status` fails"},
    {"QUELM_SIM_FAIL_STATUS_23", K::kFlag, true, 1, "0",
     "1: every read of channel pair 2-3's `status` fails"},
    {"QUELM_SIM_FAIL_STATUS_EVERY", K::kNumber, true, 1000000, "0",
     "N: every Nth status read (counted over both controllers) fails"},
    {"QUELM_SIM_FAIL_STATUS_FROM_BLOCK_01", K::kBlock, true, kLastBlock, "unset",
     "N: every read of channel pair 0-1's `status` fails once block N (0-based) has been "
     "requested"},
    {"QUELM_SIM_FAIL_STATUS_FROM_BLOCK_23", K::kBlock, true, kLastBlock, "unset",
     "as `QUELM_SIM_FAIL_STATUS_FROM_BLOCK_01`, for channel pair 2-3"},
    {"QUELM_SIM_ACK_AFTER_READS", K::kNumber, true, 1000000, "0",
     "N: an acknowledgement appears only at the (N+1)th status read after the request. Counted "
     "in reads, not in time: a pause of the computer holds this delay too, where a real "
     "controller's time goes on, so a pause during a poll may end in a timeout that a board "
     "would not give (`QUELM_SIM_STALL_STATUS_READ` is a pause as a board sees it)"},
    {"QUELM_SIM_CLEAR_AFTER_READS", K::kNumber, true, 1000000, "0",
     "N: an acknowledgement clears only at the (N+1)th status read after the withdrawal; "
     "counted in reads, as `QUELM_SIM_ACK_AFTER_READS`"},
    {"QUELM_SIM_STUCK_ERASE_ACK_01", K::kFlag, true, 1, "0",
     "1: channel pair 0-1's erase acknowledgement never clears"},
    {"QUELM_SIM_STUCK_ERASE_ACK_23", K::kFlag, true, 1, "0",
     "1: channel pair 2-3's erase acknowledgement never clears"},
    {"QUELM_SIM_STUCK_BLOCK_ACK_01", K::kBlock, true, kLastBlock, "unset",
     "N: the acknowledgement of channel pair 0-1's block N never clears"},
    {"QUELM_SIM_STUCK_BLOCK_ACK_23", K::kBlock, true, kLastBlock, "unset",
     "N: the acknowledgement of channel pair 2-3's block N never clears"},
    {"QUELM_SIM_LOSE_WRITE", K::kNumber, true, UINT64_MAX, "0",
     "N: the Nth register write (1-based, counted over the whole run) fails (returns -1) and is "
     "lost: it never reaches the register"},
    {"QUELM_SIM_LOSE_WRITE_REGISTER", K::kNumber, true, 0xFFFFFFFF, "unset",
     "with `QUELM_SIM_LOSE_WRITE`: count only the writes to this register"},
    {"QUELM_SIM_RANDOM_SEED", K::kNumber, true, UINT64_MAX, "unset",
     "set: random mode with this seed: each acknowledgement and each clearing comes after 0 to "
     "`QUELM_SIM_RANDOM_MAX_DELAY` status reads, and each status read fails with "
     "`QUELM_SIM_RANDOM_FAIL_PERMILLE` in 1,000; the same seed gives the same run. The delays "
     "are counted in reads, as `QUELM_SIM_ACK_AFTER_READS`"},
    {"QUELM_SIM_RANDOM_MAX_DELAY", K::kNumber, true, 1000000, "20",
     "with `QUELM_SIM_RANDOM_SEED`: the longest delay, in status reads"},
    {"QUELM_SIM_RANDOM_FAIL_PERMILLE", K::kNumber, true, 1000, "10",
     "with `QUELM_SIM_RANDOM_SEED`: the failed status reads in 1,000"},
    {"QUELM_SIM_STATUS_READ_DELAY_US", K::kNumber, true, 1000000, "0",
     "N: each status read takes N µs (spun), to slow a run down for the tests that interrupt "
     "it"},
    {"QUELM_SIM_STALL_STATUS_READ", K::kNumber, true, UINT64_MAX, "unset",
     "N: the Nth status read (1-based, counted over both controllers) answers what it saw, then "
     "takes `QUELM_SIM_STALL_MS` while the board goes on: an exchange under way completes "
     "meanwhile, as when the computer pauses in the middle of a link call (traced as `read … "
     "stalled M ms`). A read that is to fail fails after its stall (`read … -> -1 stalled M ms`)"},
    {"QUELM_SIM_STALL_MS", K::kNumber, true, 600000, "0",
     "with `QUELM_SIM_STALL_STATUS_READ`: how long that read takes, in ms"},
    {"QUELM_SIM_INTERRUPT_AT_WRITES", K::kList, true, UINT64_MAX, "unset",
     "`N[,M…]`: interrupt the program during these writes (1-based): natively "
     "`raise(QUELM_SIM_INTERRUPT_SIGNAL)`; on Windows a Ctrl+C to the console, "
     "`GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)`, followed by a 50 ms pause so that the "
     "program's handler runs before the next link call, as it would for a keystroke. A process "
     "without a console gets no Ctrl+C: the board says so once on standard error, traces "
     "`interrupt 2 not sent`, and the run goes on"},
    {"QUELM_SIM_INTERRUPT_SIGNAL", K::kNumber, false, 64, "2",
     "natively, the signal that the board's interrupts raise (2 SIGINT, 15 SIGTERM, 1 SIGHUP); "
     "on Windows the interrupt is always a Ctrl+C"},
    {"QUELM_SIM_INTERRUPT_AT_OPEN", K::kFlag, true, 1, "0",
     "1: the same interrupt during `LinkOpen`"},
    {"QUELM_SIM_INTERRUPT_AT_BOARD_TYPE", K::kFlag, true, 1, "0",
     "1: the same interrupt during the read of 0x8140"},
    {"QUELM_SIM_HANG_AFTER_INTERRUPT", K::kFlag, true, 1, "0",
     "1: after the board's interrupt the next link call never returns, as when the cable is "
     "pulled (traced as `hang <operation>`)"},
    {"QUELM_SIM_CLOSE_MS", K::kNumber, true, 600000, "0",
     "N: `LinkClose` takes N ms before it closes, as a real link's close may (traced as `closing N "
     "ms` "
     "as it begins)"},
    {"QUELM_SIM_HANG_AT_CLOSE", K::kFlag, true, 1, "0",
     "1: `LinkClose` never returns (traced as `hang close`)"},
    {"QUELM_SIM_HANG_AT_OPEN", K::kFlag, true, 1, "0",
     "1: `LinkOpen` never returns, as a wedged driver's (traced as `hang open`, once the trace "
     "file is made)"},
    {"QUELM_SIM_HANG_AT_WRITE", K::kNumber, true, UINT64_MAX, "0",
     "N: the Nth register write (1-based) never returns and never reaches the register, as when "
     "the cable is pulled (traced as `hang write`); 0: none"},
    {"QUELM_SIM_TRACE", K::kPath, true, 0, "unset",
     "file for the register trace, made at `LinkOpen`"},
    {"QUELM_SIM_FLASH_DIR", K::kPath, true, 0, "unset",
     "folder for `flash-01.bin` and `flash-23.bin`, written at `LinkOpen`, at `LinkClose` and at "
     "exit"},

};
constexpr std::size_t kRowCount = std::size(kRows);

// Which rows ConfigFromEnvironment has read.
std::array<std::atomic<bool>, kRowCount> read{};

const SettingRow& RowOf(const char* name) {
  for (std::size_t i = 0; i < kRowCount; ++i) {
    if (std::strcmp(kRows[i].name, name) == 0) {
      read[i].store(true);
      return kRows[i];
    }
  }
  std::fprintf(stderr, "quelmsim: the setting %s is not in the board's table\n", name);
  // The settings are read at the first link call, before the board starts a thread of its own.
  std::exit(2);  // NOLINT(concurrency-mt-unsafe)
}

[[noreturn]] void BadSetting(const SettingRow& row, const char* text) {
  std::fprintf(stderr, "quelmsim: %s=%s is not %s\n", row.name, text, RangeText(row).c_str());
  std::exit(2);  // NOLINT(concurrency-mt-unsafe): as above
}

// Decimal, or hexadecimal after 0x: a leading 0 does not make a number octal.
unsigned long long Parse(const SettingRow& row, const char* text) {
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  const bool isDigit = hex ? std::isxdigit(static_cast<unsigned char>(*digits)) != 0
                           : std::isdigit(static_cast<unsigned char>(*digits)) != 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
  if (!isDigit || *end != '\0' || errno != 0 || value > row.max) BadSetting(row, text);
  return value;
}

bool IsSet(const char* name) {
  RowOf(name);
  return !Setting(name).empty();
}

unsigned long long Number(const char* name, unsigned long long fallback) {
  const SettingRow& row = RowOf(name);
  const std::string text = Setting(name);
  if (text.empty()) return fallback;
  return Parse(row, text.c_str());
}

bool Flag(const char* name) {
  return Number(name, 0) != 0;
}

// A block setting, or kEveryBlockAcked when unset.
long Block(const char* name) {
  return IsSet(name) ? static_cast<long>(Number(name, 0)) : kEveryBlockAcked;
}

// A comma-separated list of numbers.
std::vector<uint64_t> Numbers(const char* name) {
  const SettingRow& row = RowOf(name);
  std::vector<uint64_t> values;
  std::string rest = Setting(name);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    values.push_back(Parse(row, rest.substr(0, comma).c_str()));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return values;
}

std::string Path(const char* name) {
  RowOf(name);
  return Setting(name);
}

}  // namespace

std::span<const SettingRow> SettingRows() {
  return kRows;
}

std::string RangeText(const SettingRow& row) {
  switch (row.kind) {
    case SettingKind::kFlag:
      return "0 or 1";
    case SettingKind::kNumber:
      return "a number up to " + std::to_string(row.max);
    case SettingKind::kBlock:
      return "unset, or a block up to " + std::to_string(row.max);
    case SettingKind::kList:
      return "a list of numbers up to " + std::to_string(row.max);
    case SettingKind::kPath:
      return "a path";
  }
  return "";
}

std::string SettingsMarkdown() {
  std::string table = "| Variable | Default | Values | Effect |\n|---|---|---|---|\n";
  for (const SettingRow& row : kRows) {
    table += std::string("| `") + row.name + "` | " + row.shownDefault + " | " + RangeText(row) +
             " | " + row.effect + " |\n";
  }
  return table;
}

std::string SettingsNeverRead() {
  std::string names;
  for (std::size_t i = 0; i < kRowCount; ++i) {
    if (!read[i].load()) names += std::string(" ") + kRows[i].name;
  }
  return names;
}

Config ConfigFromEnvironment() {
  Config c;
  c.boardType = static_cast<uint16_t>(Number("QUELM_SIM_BOARD_TYPE", c.boardType));
  c.initialStatus = {static_cast<uint16_t>(Number("QUELM_SIM_STATUS_01", 0)),
                     static_cast<uint16_t>(Number("QUELM_SIM_STATUS_23", 0))};
  c.unlock[0] = static_cast<uint8_t>(Number("QUELM_SIM_UNLOCK_FIRST", c.unlock[0]));
  c.unlock[1] = static_cast<uint8_t>(Number("QUELM_SIM_UNLOCK_SECOND", c.unlock[1]));
  c.failOpen = Flag("QUELM_SIM_FAIL_OPEN");
  c.failBoardTypeRead = Flag("QUELM_SIM_FAIL_BOARD_TYPE");
  c.noEraseAck = {Flag("QUELM_SIM_NO_ERASE_ACK_01"), Flag("QUELM_SIM_NO_ERASE_ACK_23")};
  c.noAckBlock = {Block("QUELM_SIM_NO_BLOCK_ACK_01"), Block("QUELM_SIM_NO_BLOCK_ACK_23")};
  c.failStatusReads = {Flag("QUELM_SIM_FAIL_STATUS_01"), Flag("QUELM_SIM_FAIL_STATUS_23")};
  c.failStatusEvery = static_cast<unsigned>(Number("QUELM_SIM_FAIL_STATUS_EVERY", 0));
  c.failStatusFromBlock = {Block("QUELM_SIM_FAIL_STATUS_FROM_BLOCK_01"),
                           Block("QUELM_SIM_FAIL_STATUS_FROM_BLOCK_23")};
  c.ackAfterReads = static_cast<unsigned>(Number("QUELM_SIM_ACK_AFTER_READS", 0));
  c.clearAfterReads = static_cast<unsigned>(Number("QUELM_SIM_CLEAR_AFTER_READS", 0));
  c.stuckEraseAck = {Flag("QUELM_SIM_STUCK_ERASE_ACK_01"), Flag("QUELM_SIM_STUCK_ERASE_ACK_23")};
  c.stuckBlockAck = {Block("QUELM_SIM_STUCK_BLOCK_ACK_01"), Block("QUELM_SIM_STUCK_BLOCK_ACK_23")};
  c.loseWrite = Number("QUELM_SIM_LOSE_WRITE", 0);
  c.loseWriteAddress = static_cast<uint32_t>(Number("QUELM_SIM_LOSE_WRITE_REGISTER", 0));
  c.random = IsSet("QUELM_SIM_RANDOM_SEED");
  c.randomSeed = Number("QUELM_SIM_RANDOM_SEED", 0);
  c.randomMaxDelay = static_cast<unsigned>(Number("QUELM_SIM_RANDOM_MAX_DELAY", 20));
  c.randomFailPermille = static_cast<unsigned>(Number("QUELM_SIM_RANDOM_FAIL_PERMILLE", 10));
  c.statusReadDelayUs = static_cast<unsigned>(Number("QUELM_SIM_STATUS_READ_DELAY_US", 0));
  c.stallStatusRead = Number("QUELM_SIM_STALL_STATUS_READ", 0);
  c.stallMs = static_cast<unsigned>(Number("QUELM_SIM_STALL_MS", 0));
  c.interruptAtWrites = Numbers("QUELM_SIM_INTERRUPT_AT_WRITES");
  c.interruptSignal = static_cast<int>(Number("QUELM_SIM_INTERRUPT_SIGNAL", 2));
  c.interruptAtOpen = Flag("QUELM_SIM_INTERRUPT_AT_OPEN");
  c.interruptAtBoardType = Flag("QUELM_SIM_INTERRUPT_AT_BOARD_TYPE");
  c.hangAfterInterrupt = Flag("QUELM_SIM_HANG_AFTER_INTERRUPT");
  c.closeMs = static_cast<unsigned>(Number("QUELM_SIM_CLOSE_MS", 0));
  c.hangAtClose = Flag("QUELM_SIM_HANG_AT_CLOSE");
  c.hangAtOpen = Flag("QUELM_SIM_HANG_AT_OPEN");
  c.hangAtWrite = Number("QUELM_SIM_HANG_AT_WRITE", 0);
  c.tracePath = Path("QUELM_SIM_TRACE");
  c.flashDir = Path("QUELM_SIM_FLASH_DIR");
  return c;
}

}  // namespace quelmsim
