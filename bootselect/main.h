// The boot selector's program: the platform's entry (entry_posix.cpp, entry_windows.cpp) calls
// it with the arguments as UTF-8 and ends the process with its result.
#pragma once

// The exit statuses: the device cannot be opened; the driver did not accept a request of the
// pair, or the command line is no option; else 0.
inline constexpr int kSkeldorNoDevice = -1;
inline constexpr int kSkeldorRefused = 1;
inline constexpr int kSkeldorDone = 0;

int SkeldorMain(int argc, char** argv);
