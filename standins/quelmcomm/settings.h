// The simulated board's settings: one table, from which ConfigFromEnvironment reads every value
// and the pages are checked. A setting that is not in the table cannot be read: the board stops
// with a message naming it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quelmsim {

enum class SettingKind {
  kNumber,  // 0 to max
  kFlag,    // 0 or 1
  kBlock,   // unset, or a 0-based block index up to max
  kList,    // comma-separated numbers, each 1 to max
  kPath,    // a file or folder name
};

struct SettingRow {
  const char* name;
  SettingKind kind;
  bool onWindows;          // the rehearsal kit's README.txt lists it
  unsigned long long max;  // for numbers
  const char* shownDefault;
  const char* effect;  // as docs/simulated-board.md gives it, in Markdown
};

std::span<const SettingRow> SettingRows();

// The range of a setting's values as the pages give it, e.g. "0 to 65535".
std::string RangeText(const SettingRow& row);

// The settings table of docs/simulated-board.md, as the table above makes it.
std::string SettingsMarkdown();

// The names of the table that ConfigFromEnvironment has never read in this process, one
// space before each: "" once it has been called.
std::string SettingsNeverRead();

}  // namespace quelmsim
