// What the upgrader needs from the operating system, beyond the link library. One source file
// per platform implements it (platform_posix.cpp, platform_windows.cpp); CMake picks the file.
#pragma once

#include <chrono>
#include <cstdio>

// Opens the firmware file for reading in binary mode. `path` is UTF-8 text as the entry hands
// it over; on Windows it is opened by its UTF-16 name, so that any folder name works.
std::FILE* OpenFirmwareFile(const char* path);

// Interrupts (Ctrl+C, Ctrl+Break, closing the console window; SIGINT and SIGTERM elsewhere)
// only raise the stop request. The run looks at it where stopping leaves the board consistent.
void InstallStopHandlers();

// The stop request itself, the same on every platform (stop_request.cpp). RequestStop is safe
// in a signal handler and from another thread.
bool StopRequested();
void RequestStop();

// Tells a waiting handler that the run leaves the board alone from now on. Windows ends a
// process soon after its console window closes; the handler holds that off until this call,
// for at most kCloseGrace.
void NoteBoardReleased();

inline constexpr std::chrono::milliseconds kCloseGrace{4000};

// The program itself (main.cpp). The platform's entry calls it with the arguments as UTF-8.
int VantrelMain(int argc, char** argv);
