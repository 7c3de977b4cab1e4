// The BOOTDEV_SIM_* settings of the Windows-services stand-in: one table, through which the
// stand-in reads every setting and from which docs/windows-services-on-linux.md is checked.
#pragma once

#include <string>

namespace windowsservices {

// The setting's text from the environment, or nullptr when unset. A name that is not in the
// table stops the program with a message naming it.
const char* SettingText(const char* name);

// The settings table of docs/windows-services-on-linux.md, as the table makes it.
std::string SettingsMarkdown();

// The names of the table that SettingText has never been asked for in this process, one space
// before each.
std::string SettingsNeverRead();

}  // namespace windowsservices
