#include "platform_windows.h"

#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform.h"

namespace {

// Waits at most `bound` for the run to release the board.
bool AwaitRelease(std::chrono::milliseconds bound) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
  while (!BoardReleased() && GetTickCount64() < deadline)
    Sleep(10);
  return BoardReleased();
}

std::wstring Widen(const char* utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

}  // namespace

BOOL WINAPI HandleConsoleEvent(DWORD event) {
  const bool first = RequestStop();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    AwaitRelease(kCloseGrace);
    return TRUE;
  }
  if (first && !AwaitRelease(kStopBound)) {
    // A link call has not returned: say so, and end without touching the link again, not even
    // through the libraries' own clean-up at exit.
    for (const char* piece : UnansweredLinkMessage())
      std::fputs(piece, stdout);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 0);
  }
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
    opened.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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
}
