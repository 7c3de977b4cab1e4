// The upgrader's program: the platform's entry (entry_posix.cpp, entry_windows.cpp) calls it
// with the arguments as UTF-8 and ends the process with its result.
#pragma once

// Always 0: callers tell success from failure by the printed text.
inline constexpr int kVantrelExitStatus = 0;

int VantrelMain(int argc, char** argv);
