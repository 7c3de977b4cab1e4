#include <windows.h>

#include <atomic>
#include <string>

#include "platform.h"

namespace {

std::atomic<bool> boardReleased{false};

// Runs on a thread of its own. Ctrl+C and Ctrl+Break return at once; for the close, logoff
// and shutdown events the process ends as soon as this returns, so it waits for the run to
// release the board first.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  RequestStop();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    const ULONGLONG deadline = GetTickCount64() + kCloseGrace.count();
    while (!boardReleased.load() && GetTickCount64() < deadline)
      Sleep(10);
  }
  return TRUE;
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

std::FILE* OpenFirmwareFile(const char* path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return nullptr;
  return _wfopen(wide.c_str(), L"rb");
}

void InstallStopHandlers() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void NoteBoardReleased() {
  boardReleased.store(true);
}
