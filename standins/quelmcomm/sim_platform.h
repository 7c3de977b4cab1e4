// What the simulated board needs from the operating system. sim_platform_posix.cpp and
// sim_platform_windows.cpp implement it; CMake picks the file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace quelmsim {

// The value of an environment setting as UTF-8, or "" when it is unset. On Windows it is read
// as UTF-16, so that a path in any language arrives intact.
std::string Setting(const char* name);

// A file the board writes (trace, flash), opened by its UTF-8 name, created or truncated.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Close(); }

  // False, with the system's reason in `reason`, when the file cannot be created.
  bool Open(const std::string& path, std::string& reason);
  bool Write(const void* data, std::size_t size);
  bool Close();
  bool is_open() const { return handle_ != kNone; }

 private:
  static constexpr long long kNone = -1;
  long long handle_ = kNone;  // a file descriptor, or a Windows HANDLE
};

// Removes the file at the UTF-8 `path`. True when it is gone, or was never there.
bool RemoveFile(const std::string& path);

// Interrupts the program as its user would: natively raise(signal); on Windows a Ctrl+C sent to
// the console, which the program's handler receives on a thread of its own. `record` runs once
// the interrupt is sure to go and before the program can hear of it. Where there is no console,
// says so on standard error once and returns false; the run goes on.
bool RaiseInterrupt(int signal, const std::function<void()>& record);

// Starts a detached thread of the board's own. Natively it takes none of the program's
// signals: they go to the program's threads, as with the board maker's library. False, with the
// system's reason, when it cannot start (a process at the system's thread limit).
bool StartBoardThread(std::function<void()> body, std::string& reason);

// The start itself, for both platforms' StartBoardThread: false, with the system's reason, when
// the thread could not start.
inline bool StartDetached(std::function<void()> body, std::string& reason) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error& error) {
    reason = error.code().message();
    return false;
  }
}

}  // namespace quelmsim
