#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "sim_platform.h"

namespace quelmsim {
namespace {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const wchar_t* wide, std::size_t length) {
  if (length == 0) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), size, nullptr,
                      nullptr);
  return utf8;
}

constexpr std::chrono::milliseconds kCtrlCDelivery{50};

HANDLE AsHandle(long long handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

}  // namespace

std::string Setting(const char* name) {
  const std::wstring wideName = Widen(name);
  std::vector<wchar_t> value(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::string();  // unset, or set to nothing
    if (length < value.size()) return Narrow(value.data(), length);
    value.resize(length);
  }
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileW(Widen(path).c_str())) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool OutputFile::Open(const std::string& path, std::string& reason) {
  Close();
  const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = "error " + std::to_string(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!WriteFile(AsHandle(handle_), bytes, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool OutputFile::Close() {
  if (!is_open()) return true;
  const bool closed = CloseHandle(AsHandle(handle_)) != 0;
  handle_ = kNone;
  return closed;
}

bool RaiseInterrupt(int, const std::function<void()>& record) {
  // Ctrl+C to every process of this console, as the key does. The program's console handler
  // runs on a thread of its own, a moment later: recording right after the event has gone is
  // still before the handler. The pause lets it run before the next link call, as it would for
  // a person's keystroke, which comes far more slowly than a block.
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    record();
    Sleep(static_cast<DWORD>(kCtrlCDelivery.count()));
    return true;
  }
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    std::fprintf(stderr,
                 "quelmsim: no console to send Ctrl+C to (error %lu); the run goes on without "
                 "the interrupt\n",
                 static_cast<unsigned long>(GetLastError()));
  }
  return false;
}

bool StartBoardThread(std::function<void()> body, std::string& reason) {
  return StartDetached(std::move(body), reason);
}

}  // namespace quelmsim
