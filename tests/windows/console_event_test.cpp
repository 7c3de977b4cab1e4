// Calls Vantrel's console handler as Windows does, on a thread of its own, with a close event,
// and prints how long it held the process, in milliseconds: "<case> <ms>". Run under Wine by
// tests/e2e/test_wine.py, which judges the times.
//   never     the board is never released: the handler must return after about 4 s
//   later     the board is released 1 s after the event: the handler must return just after
//   released  the board is already released: the handler must return at once
// The cases share the process's one stop request, so they run in this order.
#include <windows.h>

#include <cstdio>

#include "platform_windows.h"
#include "stop_request.h"

namespace {

DWORD WINAPI CloseEvent(void*) {
  return HandleConsoleEvent(CTRL_CLOSE_EVENT) ? 0 : 1;
}

void Measure(const char* name, DWORD releaseAfterMs, bool release) {
  const ULONGLONG start = GetTickCount64();
  const HANDLE handler = CreateThread(nullptr, 0, CloseEvent, nullptr, 0, nullptr);
  if (release) {
    Sleep(releaseAfterMs);
    NoteLastLinkCallMade();
  }
  WaitForSingleObject(handler, 10000);
  CloseHandle(handler);
  std::printf("%s %llu\n", name, static_cast<unsigned long long>(GetTickCount64() - start));
  std::fflush(stdout);
}

}  // namespace

int main() {
  Measure("never", 0, false);
  Measure("later", 1000, true);
  Measure("released", 0, false);
  return StopRequested() ? 0 : 1;
}
