/*
 * Turns named text settings into a Config, with one constant table driving the reading, the error
 * messages and the Markdown page. ConfigFromEnvironment walks the table, fetches each text with
 * Setting, has ValueOf parse and check it by the row's kind, and passes the result to the row's
 * set function, which writes one Config field. A text that fails its check ends the process with
 * exit code 2, so a Config that is returned holds only accepted values. The page side takes the
 * same rows the other way: DefaultText shows a fresh Config's field and RangeText words the
 * limits. The only state kept between calls is one flag a row, which SettingsNeverRead reports on.
 */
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

// A block is eight bytes: four 16-bit data registers, which the board's ProgramBlock stores low
// byte first.
constexpr unsigned long long kLastBlock = kFlashSize / 8;

using K = SettingKind;

// A value that passed its row's range, into the field it sets.
void Assign(bool& field, const SettingValue& v) {
  // The kFlag rows have a max of 1, so the number is 0 or 1 by the time it gets here.
  field = v.number != 0;
}
void Assign(std::string& field, const SettingValue& v) {
  field = v.text;
}
void Assign(std::vector<uint64_t>& field, const SettingValue& v) {
  field = v.list;
}
// Takes the numeric fields. For bool, string and list fields the overloads above match equally
// well, and C++ then prefers a non-template. The field's type thus picks which member of
// SettingValue is read, while the row's kind picks which one ValueOf fills. The two must agree in
// each row: a kPath row on a numeric field would compile and store 0.
template <typename T>
void Assign(T& field, const SettingValue& v) {
  // The cast checks nothing, so a row's max must fit its field's type. The unlock rows stop at
  // 0xFF for that reason: 0x1FF let through to an 8-bit field would become 0xFF without a word.
  field = static_cast<T>(v.number);
}

// A field's value as the page shows a default.
std::string Shown(bool value) {
  return value ? "1" : "0";
}
// An empty string has to be given a word, or the table cell for an unset path would be blank.
std::string Shown(const std::string& value) {
  return value.empty() ? "unset" : value;
}
// Writes the list in the form that ValueOf reads back: 3 and 16 give "3,16".
std::string Shown(const std::vector<uint64_t>& value) {
  std::string text;
  for (const uint64_t n : value) {
    // The text is empty only before the first number, so commas come between numbers and not at
    // either end.
    if (!text.empty()) text += ',';
    text += std::to_string(n);
  }
  return text.empty() ? "unset" : text;
}
// Block 0 is a real block, so "no block" needs the marker kEveryBlockAcked instead of 0. Only a
// field of type long comes here; other integer types match the template below exactly and go
// there.
std::string Shown(long value) {  // a block index
  return value == kEveryBlockAcked ? "unset" : std::to_string(value);
}
template <typename T>
std::string Shown(T value) {
  // An 8-bit field is promoted to int here, so it is shown as a number and not as a character.
  return std::to_string(value);
}

// The field of one setting: a member of Config, or one element of an array member.
template <auto Member>
constexpr SettingField Of() {
  // The member is a template argument, not a capture. Only lambdas without captures convert to the
  // plain function pointers of SettingField, which also lets the whole table be constexpr. The
  // Assign and Shown overloads must stay declared above this point: for built-in and std field
  // types, a later one would not be found from inside the template.
  return {[](Config& c, const SettingValue& v) { Assign(c.*Member, v); },
          [](const Config& c) { return Shown(c.*Member); }};
}
// For the settings that come in pairs, such as channel pairs 0-1 and 2-3. Index is fixed at
// compile time and is not checked against the array's size.
template <auto Member, std::size_t Index>
constexpr SettingField At() {
  return {[](Config& c, const SettingValue& v) { Assign((c.*Member)[Index], v); },
          [](const Config& c) { return Shown((c.*Member)[Index]); }};
}
// The seed turns the random mode on as well.
constexpr SettingField kRandomSeed{
    [](Config& c, const SettingValue& v) {
      // ConfigFromEnvironment calls this only for a text that is not empty, so a seed of 0 turns
      // the random mode on too, while an unset seed leaves it as it was.
      c.random = true;
      c.randomSeed = v.number;
    },
    [](const Config& c) { return c.random ? std::to_string(c.randomSeed) : "unset"; }};

// One row a setting: its name, kind, range, where it applies, its effect and the Config field it
// sets; its default is that field's initial value in quelm_sim.h, shown from it, unless the
// row says it in words (the unlock pair, which the build chooses). ConfigFromEnvironment reads
// every row, and tools/update_pages writes the page's table from them (docs/contributing.md).
constexpr SettingRow kRows[] = {
    {"QUELM_SIM_BOARD_TYPE", K::kNumber, true, 0xFFFF, nullptr,
     "value of register 0x8140; 10 has both controllers, anything else only 2-3",
     Of<&Config::boardType>()},
    {"QUELM_SIM_STATUS_01", K::kNumber, true, 0xFFFF, nullptr,
     "channel pair 0-1's initial `status`; 0xF0 also means \"already unlocked\"",
     At<&Config::initialStatus, 0>()},
    {"QUELM_SIM_STATUS_23", K::kNumber, true, 0xFFFF, nullptr,
     "as `QUELM_SIM_STATUS_01`, for channel pair 2-3", At<&Config::initialStatus, 1>()},
    {"QUELM_SIM_UNLOCK_FIRST", K::kNumber, true, 0xFF, "the build's pair",
     "the first unlock value that the controllers expect, on `command`", At<&Config::unlock, 0>()},
    {"QUELM_SIM_UNLOCK_SECOND", K::kNumber, true, 0xFF, "the build's pair",
     "the second unlock value, on `control`", At<&Config::unlock, 1>()},
    {"QUELM_SIM_FAIL_OPEN", K::kFlag, true, 1, nullptr, "1: `LinkOpen` fails (returns -1)",
     Of<&Config::failOpen>()},
    {"QUELM_SIM_FAIL_BOARD_TYPE", K::kFlag, true, 1, nullptr, "1: the read of 0x8140 fails",
     Of<&Config::failBoardTypeRead>()},
    {"QUELM_SIM_NO_ERASE_ACK_01", K::kFlag, true, 1, nullptr,
     "1: channel pair 0-1 never acknowledges the erase", At<&Config::noEraseAck, 0>()},
    {"QUELM_SIM_NO_ERASE_ACK_23", K::kFlag, true, 1, nullptr,
     "1: channel pair 2-3 never acknowledges the erase", At<&Config::noEraseAck, 1>()},
    {"QUELM_SIM_NO_BLOCK_ACK_01", K::kBlock, true, kLastBlock, nullptr,
     "N: channel pair 0-1 never acknowledges block N (0-based)", At<&Config::noAckBlock, 0>()},
    {"QUELM_SIM_NO_BLOCK_ACK_23", K::kBlock, true, kLastBlock, nullptr,
     "N: channel pair 2-3 never acknowledges block N (0-based)", At<&Config::noAckBlock, 1>()},
    {"QUELM_SIM_FAIL_STATUS_01", K::kFlag, true, 1, nullptr,
     "1: every read of channel pair 0-1's `status` fails", At<&Config::failStatusReads, 0>()},
    {"QUELM_SIM_FAIL_STATUS_23", K::kFlag, true, 1, nullptr,
     "1: every read of channel pair 2-3's `status` fails", At<&Config::failStatusReads, 1>()},
    {"QUELM_SIM_FAIL_STATUS_EVERY", K::kNumber, true, 1000000, nullptr,
     "N: every Nth status read (counted over both controllers) fails",
     Of<&Config::failStatusEvery>()},
    {"QUELM_SIM_FAIL_STATUS_FROM_BLOCK_01", K::kBlock, true, kLastBlock, nullptr,
     "N: every read of channel pair 0-1's `status` fails once block N (0-based) has been "
     "requested",
     At<&Config::failStatusFromBlock, 0>()},
    {"QUELM_SIM_FAIL_STATUS_FROM_BLOCK_23", K::kBlock, true, kLastBlock, nullptr,
     "as `QUELM_SIM_FAIL_STATUS_FROM_BLOCK_01`, for channel pair 2-3",
     At<&Config::failStatusFromBlock, 1>()},
    {"QUELM_SIM_ACK_AFTER_READS", K::kNumber, true, 1000000, nullptr,
     "N: an acknowledgement appears only at the (N+1)th status read after the request. Counted "
     "in reads, not in time: a pause of the computer holds this delay too, where a real "
     "controller's time goes on, so a pause during a poll may end in a timeout that a board "
     "would not give (`QUELM_SIM_STALL_STATUS_READ` is a pause as a board sees it)",
     Of<&Config::ackAfterReads>()},
    {"QUELM_SIM_CLEAR_AFTER_READS", K::kNumber, true, 1000000, nullptr,
     "N: an acknowledgement clears only at the (N+1)th status read after the withdrawal; "
     "counted in reads, as `QUELM_SIM_ACK_AFTER_READS`",
     Of<&Config::clearAfterReads>()},
    {"QUELM_SIM_DELAYED_BLOCKS", K::kNumber, true, 1000000, nullptr,
     "N: with `QUELM_SIM_ACK_AFTER_READS` or `QUELM_SIM_CLEAR_AFTER_READS`, only each pass's "
     "erase and its first N blocks lag; the later blocks answer at the first read. 0: every "
     "block lags",
     Of<&Config::delayedBlocks>()},
    {"QUELM_SIM_STUCK_ERASE_ACK_01", K::kFlag, true, 1, nullptr,
     "1: channel pair 0-1's erase acknowledgement never clears", At<&Config::stuckEraseAck, 0>()},
    {"QUELM_SIM_STUCK_ERASE_ACK_23", K::kFlag, true, 1, nullptr,
     "1: channel pair 2-3's erase acknowledgement never clears", At<&Config::stuckEraseAck, 1>()},
    {"QUELM_SIM_STUCK_BLOCK_ACK_01", K::kBlock, true, kLastBlock, nullptr,
     "N: the acknowledgement of channel pair 0-1's block N never clears",
     At<&Config::stuckBlockAck, 0>()},
    {"QUELM_SIM_STUCK_BLOCK_ACK_23", K::kBlock, true, kLastBlock, nullptr,
     "N: the acknowledgement of channel pair 2-3's block N never clears",
     At<&Config::stuckBlockAck, 1>()},
    {"QUELM_SIM_LOSE_WRITE", K::kNumber, true, UINT64_MAX, nullptr,
     "N: the Nth register write (1-based, counted over the whole run) fails (returns -1) and is "
     "lost: it never reaches the register",
     Of<&Config::loseWrite>()},
    {"QUELM_SIM_LOSE_WRITE_REGISTER", K::kNumber, true, 0xFFFFFFFF, nullptr,
     "with `QUELM_SIM_LOSE_WRITE`: count only the writes to this register; 0: every register",
     Of<&Config::loseWriteAddress>()},
    {"QUELM_SIM_RANDOM_SEED", K::kNumber, true, UINT64_MAX, nullptr,
     "set: random mode with this seed: each acknowledgement and each clearing comes after 0 to "
     "`QUELM_SIM_RANDOM_MAX_DELAY` status reads, and each status read fails with "
     "`QUELM_SIM_RANDOM_FAIL_PERMILLE` in 1,000; the same seed gives the same run. The delays "
     "are counted in reads, as `QUELM_SIM_ACK_AFTER_READS`, but each also ends 200 ms after its "
     "change at the latest, as a controller's own time goes on while the computer pauses: a "
     "campaign on a busy machine then meets no timeout that a board would not give",
     kRandomSeed},
    {"QUELM_SIM_RANDOM_MAX_DELAY", K::kNumber, true, 1000000, nullptr,
     "with `QUELM_SIM_RANDOM_SEED`: the longest delay, in status reads",
     Of<&Config::randomMaxDelay>()},
    {"QUELM_SIM_RANDOM_FAIL_PERMILLE", K::kNumber, true, 1000, nullptr,
     "with `QUELM_SIM_RANDOM_SEED`: the failed status reads in 1,000",
     Of<&Config::randomFailPermille>()},
    {"QUELM_SIM_STATUS_READ_DELAY_US", K::kNumber, true, 1000000, nullptr,
     "N: each status read takes N µs (spun), to slow a run down for the tests that interrupt "
     "it",
     Of<&Config::statusReadDelayUs>()},
    {"QUELM_SIM_STALL_STATUS_READ", K::kNumber, true, UINT64_MAX, nullptr,
     "N: the Nth status read (1-based, counted over both controllers) answers what it saw, then "
     "takes `QUELM_SIM_STALL_MS` while the board goes on: an exchange under way completes "
     "meanwhile, as when the computer pauses in the middle of a link call (traced as `read … "
     "stalled M ms`). A read that is to fail fails after its stall (`read … -> -1 stalled M "
     "ms`); 0: none",
     Of<&Config::stallStatusRead>()},
    {"QUELM_SIM_STALL_MS", K::kNumber, true, 600000, nullptr,
     "with `QUELM_SIM_STALL_STATUS_READ`: how long that read takes, in ms. The program runs "
     "meanwhile, so the stall counts toward the 30 s bound on a link call: one of 30,000 ms or "
     "more ends the run with `Link error: the link does not answer`",
     Of<&Config::stallMs>()},
    {"QUELM_SIM_INTERRUPT_AT_WRITES", K::kList, true, UINT64_MAX, nullptr,
     "`N[,M…]`: interrupt the program during these writes (1-based): natively "
     "`raise(QUELM_SIM_INTERRUPT_SIGNAL)`; on Windows a Ctrl+C to the console, "
     "`GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)`, followed by a 50 ms pause so that the "
     "program's handler runs before the next link call, as it would for a keystroke. A process "
     "without a console gets no Ctrl+C: the board says so once on standard error, traces "
     "`interrupt 2 not sent`, and the run goes on",
     Of<&Config::interruptAtWrites>()},
    {"QUELM_SIM_INTERRUPT_SIGNAL", K::kNumber, false, 64, nullptr,
     "natively, the signal that the board's interrupts raise (2 SIGINT, 15 SIGTERM, 1 SIGHUP); "
     "on Windows the interrupt is always a Ctrl+C",
     Of<&Config::interruptSignal>()},
    {"QUELM_SIM_INTERRUPT_AT_OPEN", K::kFlag, true, 1, nullptr,
     "1: the same interrupt during `LinkOpen`", Of<&Config::interruptAtOpen>()},
    {"QUELM_SIM_INTERRUPT_AT_BOARD_TYPE", K::kFlag, true, 1, nullptr,
     "1: the same interrupt during the read of 0x8140", Of<&Config::interruptAtBoardType>()},
    {"QUELM_SIM_HANG_AFTER_INTERRUPT", K::kFlag, true, 1, nullptr,
     "1: after the board's interrupt the next link call never returns, as when the cable is "
     "pulled (traced as `hang <operation>`)",
     Of<&Config::hangAfterInterrupt>()},
    {"QUELM_SIM_CLOSE_MS", K::kNumber, true, 600000, nullptr,
     "N: `LinkClose` takes N ms before it closes, as a real link's close may (traced as "
     "`closing N ms` as it begins)",
     Of<&Config::closeMs>()},
    {"QUELM_SIM_HANG_AT_CLOSE", K::kFlag, true, 1, nullptr,
     "1: `LinkClose` never returns (traced as `hang close`)", Of<&Config::hangAtClose>()},
    {"QUELM_SIM_HANG_AT_OPEN", K::kFlag, true, 1, nullptr,
     "1: `LinkOpen` never returns, as a wedged driver's (traced as `hang open`, once the trace "
     "file is made)",
     Of<&Config::hangAtOpen>()},
    {"QUELM_SIM_HANG_AT_WRITE", K::kNumber, true, UINT64_MAX, nullptr,
     "N: the Nth register write (1-based) never returns and never reaches the register, as when "
     "the cable is pulled (traced as `hang write 0x1024 0x0000`, with its register and value); 0: "
     "none",
     Of<&Config::hangAtWrite>()},
    {"QUELM_SIM_TRACE", K::kPath, true, 0, nullptr,
     "file for the register trace, made at `LinkOpen`", Of<&Config::tracePath>()},
    {"QUELM_SIM_FLASH_DIR", K::kPath, true, 0, nullptr,
     "folder for `flash-01.bin` and `flash-23.bin`, written at `LinkOpen`, at `LinkClose` and at "
     "exit; at `LinkOpen` the file of a controller that the board lacks is removed, so that the "
     "folder holds only this run's results",
     Of<&Config::flashDir>()},
};
// Also sizes the flags below, where flag i belongs to row i, so a new row gets its flag without
// further change.
constexpr std::size_t kRowCount = std::size(kRows);

// Which rows ConfigFromEnvironment has read.
std::array<std::atomic<bool>, kRowCount> read{};

// RangeText completes the sentence, so its phrases must read well after "is not":
// QUELM_SIM_FAIL_OPEN=2 gives "quelmsim: QUELM_SIM_FAIL_OPEN=2 is not 0 or 1". Parse relies on
// this never returning, since it would otherwise go on to return the refused value.
[[noreturn]] void BadSetting(const SettingRow& row, const std::string& text) {
  std::fprintf(stderr, "quelmsim: %s=%s is not %s\n", row.name, text.c_str(),
               RangeText(row).c_str());
  // The settings are read at the first link call, before the board starts a thread of its own.
  std::exit(2);  // NOLINT(concurrency-mt-unsafe)
}

// Decimal, or hexadecimal after 0x: a leading 0 does not make a number octal.
unsigned long long Parse(const SettingRow& row, const std::string& whole, const std::string& text) {
  // An empty text, as from the list ",3", is fine to index: a std::string has a '\0' at its end,
  // and text[1] is looked at only after a '0'.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // "0x1F" is read from "1F" in base 16 and gives 31; "010" is read whole in base 10 and gives 10.
  const char* digits = text.c_str() + (hex ? 2 : 0);
  // strtoull would skip leading spaces and accept a sign, turning "-1" into the largest value,
  // which passes a row whose max is UINT64_MAX. Asking for a digit first refuses both. The cast is
  // needed because these functions are undefined for a negative char.
  const bool isDigit = hex ? std::isxdigit(static_cast<unsigned char>(*digits)) != 0
                           : std::isdigit(static_cast<unsigned char>(*digits)) != 0;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would look like a failure here.
  errno = 0;
  const unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
  // Catches in turn a wrong first character, trailing text as in "12a", overflow, and a value
  // above the row's limit, such as 65536 for QUELM_SIM_BOARD_TYPE. Overflow needs its own test:
  // strtoull then returns the largest value, which is within a max of UINT64_MAX. The message
  // shows the whole setting, not just the list item that failed.
  if (!isDigit || *end != '\0' || errno != 0 || value > row.max) BadSetting(row, whole);
  return value;
}

// The value of a setting that is set, as its kind reads it.
SettingValue ValueOf(const SettingRow& row, const std::string& text) {
  // Only the member that belongs to the row's kind is filled; the others stay 0 or empty.
  SettingValue value;
  switch (row.kind) {
    case SettingKind::kNumber:
    case SettingKind::kFlag:
    case SettingKind::kBlock:
      value.number = Parse(row, text, text);
      break;
    case SettingKind::kList:
      // "3,0x10,7" gives 3 and leaves "0x10,7", then gives 16 and leaves "7", then gives 7 and
      // leaves nothing, which ends the loop. Order and duplicates are kept.
      for (std::string rest = text; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        // Without a comma the count is npos, and substr then takes everything that is left.
        value.list.push_back(Parse(row, text, rest.substr(0, comma)));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      }
      break;
    case SettingKind::kPath:
      // Taken as it stands. Whether the path can be written shows only at LinkOpen, when the board
      // creates its outputs.
      value.text = text;
      break;
  }
  return value;
}

}  // namespace

// The span refers to a constant with static lifetime, so callers may keep it.
std::span<const SettingRow> SettingRows() {
  return kRows;
}

// Serves both the refusal message and the page's Values column, so a change of wording shows in
// both. A row's max plays no part for flags and paths.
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
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "";
}

std::string SettingsMarkdown() {
  std::string table = "| Variable | Default | Values | Effect |\n|---|---|---|---|\n";
  for (const SettingRow& row : kRows) {
    // The texts go into the cells unescaped, so a "|" in an effect or a default would split its
    // cell. The first piece is made a std::string because two character pointers cannot be added.
    table += std::string("| `") + row.name + "` | " + DefaultText(row) + " | " + RangeText(row) +
             " | " + row.effect + " |\n";
  }
  return table;
}

std::string SettingsNeverRead() {
  std::string names;
  for (std::size_t i = 0; i < kRowCount; ++i) {
    // Names come in table order. A flag says that the row was looked up, not that the setting had
    // a value.
    if (!read[i].load()) names += std::string(" ") + kRows[i].name;
  }
  return names;
}

Config ConfigFromEnvironment() {
  // Starts from the initial values, which stay wherever a setting is unset.
  Config c;
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const SettingRow& row = kRows[i];
    // Marked before the lookup, so unset rows count as read too.
    read[i].store(true);
    const std::string text = Setting(row.name);
    // An empty text counts as unset and is not parsed, so it is never refused. With
    // QUELM_SIM_UNLOCK_SECOND=0x1F, ValueOf gives the number 31 and the row's set function stores
    // it in unlock[1].
    if (!text.empty()) row.field.set(c, ValueOf(row, text));
  }
  return c;
}

std::string DefaultText(const SettingRow& row) {
  // Shows a newly made Config, not the one in use, so the page comes out the same whatever the
  // environment holds.
  return row.shownDefault != nullptr ? row.shownDefault : row.field.show(Config{});
}

}  // namespace quelmsim
