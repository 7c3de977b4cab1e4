// What the upgrader needs from the operating system, beyond the link library. One source file
// per platform implements it (platform_posix.cpp, platform_windows.cpp); CMake picks the file.
#pragma once

#include <chrono>
#include <cstddef>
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

// One read of the firmware file: the bytes the system hands over at once, at most `size`; 0 at
// its end, -1 on failure (ReadFailureReason says why). It waits only for the first byte, so that
// the watch sees a slow file deliver. A stream with no descriptor of its own (a test's memory
// stream) is read through the C runtime.
long ReadFirmwareBytes(std::FILE* file, char* buffer, std::size_t size);

// Why the last read of the firmware file failed, in the same terms as FirmwareFile::reason.
std::string ReadFailureReason();

// Interrupts (Ctrl+C, Ctrl+Break, closing the console window, shutdown; SIGINT, SIGTERM and
// SIGHUP elsewhere) raise the stop request (run_state.h). The run looks at it where stopping
// leaves the board consistent; while the link is lent out during the load, the handler takes
// it, closes it and ends the process. Installed just before the open, with the watch that keeps
// kStopBound and kLinkCallBound (run_watch.h): from the open on, an interrupt follows the
// rules of the run. Natively, a signal that is ignored from the start stays ignored.
// The watch and the handler that closes a taken link run on threads of their own. False, with
// the system's reason and nothing installed that could touch the link, when one of them could
// not start: the run must then end before the open, since it would have no bound.
bool InstallStopHandlers(std::string& reason);

// For the run after a stop handler took the link: the handler ends the process.
[[noreturn]] void AwaitTheEnd();

// Windows ends a process soon after its console window closes (5 s by default, by the clock);
// the handler holds that off until the run has ended, for at most kCloseGrace by the clock, then
// takes the output lock within kCloseLockBound to write the last word. Grace and lock together
// leave 1.5 s of Windows' 5 s, and the word itself needs milliseconds: a loaded machine may hold
// the handler's thread for a second before Windows' end comes.
inline constexpr std::chrono::milliseconds kCloseGrace{3000};
inline constexpr std::chrono::milliseconds kCloseLockBound{500};
