#include "platform_windows.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "console.h"
#include "platform.h"
#include "run_watch.h"

namespace {

std::wstring Widen(const char* utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

// Set by the console handler for every event that stops the run, and by the watch for a load
// that stalls; the closer thread waits on it, so that no handler makes a link call itself.
HANDLE closerWake = nullptr;

void WakeCloser() {
  SetEvent(closerWake);
}

// Takes the link when a stop comes, or the load stalls, while it is lent out, closes it and ends
// the process, with no clean-up at exit that might touch the link or the stream the run is still
// reading. A close that returns only after a give-up leaves the end to the thread that is writing
// the last word.
DWORD WINAPI Closer(void*) {
  for (;;) {
    WaitForSingleObject(closerWake, INFINITE);
    if (theRun.TakeLentLink()) {
      if (!theRun.CloseTakenLink()) AwaitTheEnd();
      TerminateProcess(GetCurrentProcess(), 0);
    }
  }
}

// The last word of a run given up, in one write after whatever print is under way (each print
// holds the output lock up to its flush), then the end, without touching the link again, not
// even through the libraries' own clean-up at exit. The output lock is kept to the end.
[[noreturn]] void SayLastWordAndEnd(const UnansweredLinkText& message) {
  std::fputs(WholeText(message).c_str(), stdout);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 0);
  AwaitTheEnd();
}

// The watch over both bounds, for the whole run.
DWORD WINAPI Watch(void*) {
  UnansweredLinkText message{};
  if (WatchTheRun(message, WakeCloser)) {
    LockOutput();
    SayLastWordAndEnd(message);
  }
  return 0;
}

// Waits until the run has ended, until `deadline` at most by the clock: Windows counts its own
// grace for a closing console that way.
bool AwaitRunEnded(std::chrono::steady_clock::time_point deadline) {
  while (!theRun.RunEnded()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(static_cast<DWORD>(kWatchStep.count()));
  }
  return true;
}

}  // namespace

bool NamesNothing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
      return true;
    default:
      return false;
  }
}

BOOL WINAPI HandleConsoleEvent(DWORD event) {
  // The grace is counted from the handler's first step, before any call that may be held up.
  const auto graceEnds = std::chrono::steady_clock::now() + kCloseGrace;
  // Windows sends logoff only to the consoles of services, for whichever user logs off; an
  // interactive run ends with its own session instead.
  if (event == CTRL_LOGOFF_EVENT) return TRUE;
  theRun.RequestStop();
  // A lent link is closed by the closer thread, so that this handler returns, or for a closing
  // console keeps its grace, whatever the close does.
  WakeCloser();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process once this returns: the run's last word must be out by then. A
    // print blocked past the lock's bound keeps the output: nobody reads it.
    UnansweredLinkText message{};
    if (AwaitRunEnded(graceEnds)) return TRUE;
    if (theRun.GiveUp(message, GiveUpReason::kWindowClosed)) {
      if (LockOutputWithin(kCloseLockBound)) SayLastWordAndEnd(message);
      TerminateProcess(GetCurrentProcess(), 0);
    }
    // The watch gave up first and is writing its message; it ends the process.
    if (theRun.GivenUp()) AwaitTheEnd();
  }
  // A Ctrl+C or Ctrl+Break: the watch keeps the bound on the stop.
  return TRUE;
}

FirmwareFile OpenFirmwareFile(const char* path) {
  FirmwareFile opened;
  const std::wstring wide = Widen(path);
  if (wide.empty()) {
    opened.missing = true;
    return opened;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    opened.reason = "Is a directory";
    return opened;
  }
  // The sharing of the C runtime's own open; another program that holds the file without
  // sharing it makes this fail with a sharing violation.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    opened.missing = NamesNothing(error);
    opened.reason = "error " + std::to_string(error);
    return opened;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(handle);
    opened.reason = "error " + std::to_string(GetLastError());
    return opened;
  }
  opened.file = _fdopen(descriptor, "rb");
  if (opened.file == nullptr) {
    _close(descriptor);
    opened.reason = "error " + std::to_string(GetLastError());
  }
  return opened;
}

bool InstallStopHandlers(std::string& reason) {
  closerWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (closerWake == nullptr) {
    reason = "error " + std::to_string(GetLastError());
    return false;
  }
  // The closer first: a watch without it could not end a stalled load.
  for (LPTHREAD_START_ROUTINE body : {Closer, Watch}) {
    const HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    if (thread == nullptr) {
      reason = "error " + std::to_string(GetLastError());
      return false;
    }
    CloseHandle(thread);
  }
  SetConsoleCtrlHandler(HandleConsoleEvent, TRUE);
  return true;
}

long ReadFirmwareBytes(std::FILE* file, char* buffer, std::size_t size) {
  // At most what one call of the C runtime takes; a pipe hands over what it holds.
  const unsigned most = size > 0x40000000 ? 0x40000000U : static_cast<unsigned>(size);
  return _read(_fileno(file), buffer, most);
}

std::string ReadFailureReason() {
  // The C runtime keeps the system's error code of its last failed call.
  return "error " + std::to_string(_doserrno);
}

void AwaitTheEnd() {
  for (;;)
    Sleep(INFINITE);
}
