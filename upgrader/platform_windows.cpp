#include "platform_windows.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform.h"
#include "stop_request.h"

namespace {

std::wstring Widen(const char* utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

// Closes the link a stop handler took during the load and ends the process, with no clean-up
// at exit that might touch the link or the stream the run is still reading. A close that
// returns only after a give-up leaves the end to the thread that is writing the last word.
DWORD WINAPI CloseTakenLinkAndEnd(void*) {
  if (!theRun.CloseTakenLink()) AwaitTheEnd();
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

// The last word of a run given up, after whatever print is under way (the C runtime locks the
// stream for each call), then the end, without touching the link again, not even through the
// libraries' own clean-up at exit.
[[noreturn]] void SayLastWordAndEnd(const UnansweredLinkText& message) {
  for (const char* piece : message)
    std::fputs(piece, stdout);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 0);
  AwaitTheEnd();
}

// The watch over both bounds, for the whole run.
DWORD WINAPI Watch(void*) {
  UnansweredLinkText message{};
  if (WatchTheRun(message)) SayLastWordAndEnd(message);
  return 0;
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
  // Windows sends logoff only to the consoles of services, for whichever user logs off; an
  // interactive run ends with its own session instead.
  if (event == CTRL_LOGOFF_EVENT) return TRUE;
  theRun.RequestStop();
  // The close runs on a thread of its own, so that this handler returns, or for a closing
  // console keeps kCloseGrace, whatever the close does.
  if (theRun.TakeLentLink() &&
      CreateThread(nullptr, 0, CloseTakenLinkAndEnd, nullptr, 0, nullptr) == nullptr) {
    CloseTakenLinkAndEnd(nullptr);
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process once this returns: the run's last word must be out by then.
    UnansweredLinkText message{};
    if (AwaitRunning(RunHasEnded, kCloseGrace)) return TRUE;
    if (theRun.GiveUp(message)) SayLastWordAndEnd(message);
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

void InstallStopHandlers() {
  SetConsoleCtrlHandler(HandleConsoleEvent, TRUE);
  const HANDLE watch = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
  if (watch != nullptr) CloseHandle(watch);
}

std::string ReadFailureReason() {
  // The C runtime keeps the system's error code of its last failed call.
  return "error " + std::to_string(_doserrno);
}

void AwaitTheEnd() {
  for (;;)
    Sleep(INFINITE);
}
