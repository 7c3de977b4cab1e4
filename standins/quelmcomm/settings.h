// The simulated board's settings: one table, from which ConfigFromEnvironment reads every value
// and the pages are written. A row is the one place of a setting's name, range and the Config
// field it sets; the field's initial value in quelm_sim.h is its default.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quelm_sim.h"

namespace quelmsim {

enum class SettingKind {
  kNumber,  // 0 to max
  kFlag,    // 0 or 1
  kBlock,   // unset, or a 0-based block index up to max
  kList,    // comma-separated numbers, each 1 to max
  kPath,    // a file or folder name
};

// A setting's value once it has passed its row's range: a number (flags, numbers, blocks), a
// list of numbers, or a path.
struct SettingValue {
  unsigned long long number = 0;
  std::vector<uint64_t> list;
  std::string text;
};

// The Config field that a setting sets, and how the page shows its default.
struct SettingField {
  void (*set)(Config&, const SettingValue&);
  std::string (*show)(const Config&);
};

struct SettingRow {
  const char* name;
  SettingKind kind;
  bool onWindows;            // the rehearsal kit's README.txt lists it
  unsigned long long max;    // for numbers
  const char* shownDefault;  // the default in words; nullptr: the field's value in Config{}
  const char* effect;        // as docs/simulated-board.md gives it, in Markdown
  SettingField field;
};

std::span<const SettingRow> SettingRows();

// A row's default as the page gives it.
std::string DefaultText(const SettingRow& row);

// The range of a setting's values as the pages give it, e.g. "0 to 65535".
std::string RangeText(const SettingRow& row);

// The settings table of docs/simulated-board.md, as the table above makes it.
std::string SettingsMarkdown();

// The names of the table that ConfigFromEnvironment has never read in this process, one
// space before each: "" once it has been called.
std::string SettingsNeverRead();

}  // namespace quelmsim
