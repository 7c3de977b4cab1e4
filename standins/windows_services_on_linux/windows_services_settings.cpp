/*
 * Keeps the table of settings in one place and lets the rest of the program reach the environment
 * through it. SettingText finds the name's row, sets that row's flag and returns the variable's
 * text, while SettingsMarkdown renders the same rows for the page. SettingsNeverRead reports the
 * rows whose flag is still unset. Flags are kept for the life of the process and not cleared, so
 * its answer means something only after the settings have been read.
 */
#include "windows_services_settings.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace windowsservices {
namespace {

struct SettingRow {
  const char* name;
  // Text for the page alone: SettingText returns nullptr for an unset variable, not this, so the
  // caller applies the default and the two must be kept in step by hand.
  const char* shownDefault;
  const char* effect;  // as docs/windows-services-on-linux.md gives it, in Markdown
};

// One row a setting: a newcomer who adds one adds a row here and reads it in ReadSettings
// (windows_services.cpp), and runs tools/update_pages for docs/windows-services-on-linux.md.
constexpr SettingRow kRows[] = {
    {"BOOTDEV_SIM_DEVICES", "0", "0, 1 or 2 boards attached (interfaces at member index 0 and 1)"},
    {"BOOTDEV_SIM_FAIL_CLASS", "0",
     "N: the class query returns `INVALID_HANDLE_VALUE` with error N"},
    {"BOOTDEV_SIM_FAIL_DETAIL", "0", "N: the detail query fails with error N"},
    {"BOOTDEV_SIM_DETAIL_SIZE", "the path's size", "the size that the size query reports"},
    {"BOOTDEV_SIM_FAIL_CREATE", "0", "N: `CreateFileA` fails with error N"},
    {"BOOTDEV_SIM_REFUSE_FIRST", "0",
     "N: the driver refuses the first request of the pair with error N"},
    {"BOOTDEV_SIM_REFUSE_SECOND", "0",
     "N: the driver refuses the second request of the pair with error N"},
    {"BOOTDEV_SIM_SILENT_FAILURE", "0", "1 or 2: that request fails, and the last error is 0"},
    {"BOOTDEV_SIM_FAIL_EVENT", "0", "N: `CreateEventA` fails with error N"},
    {"BOOTDEV_SIM_FAIL_WAIT", "0",
     "N: `GetOverlappedResult` fails with error N; only with `BOOTDEV_SIM_ASYNC=1`, since "
     "`Skeldor` waits only for a request that is pending"},
    {"BOOTDEV_SIM_REWRITE", "none",
     "`offset=value,...`: the driver writes these bytes into the block on output"},
    {"BOOTDEV_SIM_ASYNC", "0",
     "1: the driver completes asynchronously: each request is first pending, and done only when "
     "the program waits for it"},
    {"BOOTDEV_SIM_NEVER_COMPLETE", "0",
     "1 or 2: with `BOOTDEV_SIM_ASYNC=1`, that request stays pending until it is cancelled "
     "(`CancelIoEx`), which completes it with error 995; a wait for it lasts its whole "
     "timeout, and a wait with no timeout is a violation"},
    {"BOOTDEV_SIM_IGNORE_CANCEL", "0",
     "1: `CancelIoEx` succeeds but the request stays pending, as a driver that ignores the "
     "cancellation"},
    {"BOOTDEV_SIM_COMPLETE_ON_CANCEL", "0",
     "1 or 2: with `BOOTDEV_SIM_NEVER_COMPLETE` set to the same request, the driver completes "
     "it, accepted, just as its cancellation reaches it: `CancelIoEx` then fails with error "
     "1168"},
    {"BOOTDEV_SIM_HANG_CREATE", "0", "1: `CreateFileA` on the board's path never returns"},
    {"BOOTDEV_SIM_HANG_REQUEST", "0",
     "1 or 2: `DeviceIoControl` of that request never returns, as a driver that blocks in it"},
    {"BOOTDEV_SIM_HANG_CANCEL", "0",
     "1: `CancelIoEx` of a pending request never returns, as a driver that blocks in the "
     "cancellation"},
    {"BOOTDEV_SIM_REQUEST_MS", "0",
     "N: each request takes N ms in the driver, to see that the messages come as they are "
     "printed"},
    {"BOOTDEV_SIM_TRACE", "unset", "file for the trace"},
};
constexpr std::size_t kRowCount = std::size(kRows);
// Parallel to kRows: read[i] belongs to kRows[i]. The flags are plain bools with no lock, which
// relies on calls coming one at a time.
std::array<bool, kRowCount> read{};

}  // namespace

const char* SettingText(const char* name) {
  for (std::size_t i = 0; i < kRowCount; ++i) {
    if (std::strcmp(kRows[i].name, name) != 0) continue;
    // Set before the environment is looked at, so a setting that is unset still counts as read.
    read[i] = true;
    // Skeldor makes one call at a time, and nothing sets the environment.
    return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  }
  // No row matched. Stopping here keeps a misspelled name from passing for a variable that is
  // merely unset.
  std::fprintf(stderr, "windows services stand-in: the setting %s is not in the stand-in's table\n",
               name);
  std::exit(2);  // NOLINT(concurrency-mt-unsafe): Skeldor makes one call at a time
}

std::string SettingsMarkdown() {
  // The page test compares this text exactly, so a change of spacing or line ends here makes the
  // page stale. Cells go in unescaped: a row's text must hold no "|" or line break.
  std::string table = "| Variable | Default | Effect |\n|---|---|---|\n";
  for (const SettingRow& row : kRows) {
    table +=
        std::string("| `") + row.name + "` | " + row.shownDefault + " | " + row.effect + " |\n";
  }
  return table;
}

std::string SettingsNeverRead() {
  std::string names;
  for (std::size_t i = 0; i < kRowCount; ++i) {
    // With every row read the result is "", which is what the page test expects.
    if (!read[i]) names += std::string(" ") + kRows[i].name;
  }
  return names;
}

}  // namespace windowsservices
