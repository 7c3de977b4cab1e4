// What the upgrader needs from the operating system, beyond the link library. One source file
// per platform implements it (platform_posix.cpp, platform_windows.cpp); CMake picks the file.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

// The firmware file opened for reading in binary mode, or why it could not be.
struct FirmwareFile {
  std::FILE* file = nullptr;
  bool missing = false;  // on failure: the path names nothing
  std::string reason;    // on any other failure: the system's reason or error code
};

// Opens the firmware file. `path` is UTF-8 text as the entry hands it over; on Windows it is
// opened by its UTF-16 name, so that any folder name works. A folder is refused as a file that
// cannot be read; a pipe is read like a file.
FirmwareFile OpenFirmwareFile(const char* path);

// Interrupts (Ctrl+C, Ctrl+Break, closing the console window; SIGINT, SIGTERM and SIGHUP
// elsewhere) only raise the stop request. The run looks at it where stopping leaves the board
// consistent. Installed once the link is open: before that an interrupt ends the program at
// once. Natively a closed output pipe only fails the prints.
//
// If the board has not been released kStopBound after the first request, because a link call
// never returned, the handler prints UnansweredLinkMessage() and ends the process with status
// 0, with no further link call.
void InstallStopHandlers();

inline constexpr std::chrono::seconds kStopBound{15};

// The stop request and the run's progress as the handlers see it, the same on every platform
// (stop_request.cpp). RequestStop, StopRequested, BoardReleased and UnansweredLinkMessage are
// safe in a signal handler and from another thread.
bool StopRequested();
bool RequestStop();  // true for the first request of the run
// The channel pair the run works on from now on, as the last-resort message names it; `name`
// must outlive the run.
void NoteChannelPair(const char* name);
// The last-resort message in pieces, to be written one after the other: a signal handler may
// not format text.
using UnansweredLinkText = std::array<const char*, 3>;
UnansweredLinkText UnansweredLinkMessage();
// The run leaves the board alone from now on: the link is closed, or left for good.
void NoteBoardReleased();
bool BoardReleased();

// Windows ends a process soon after its console window closes; the handler holds that off until
// the board is released, for at most kCloseGrace.
inline constexpr std::chrono::milliseconds kCloseGrace{4000};

// The program itself (main.cpp). The platform's entry calls it with the arguments as UTF-8.
int VantrelMain(int argc, char** argv);
