// Calls Vantrel's console handler as Windows does, on a thread of its own, with each event, and
// prints one line a case: "<case> <ms held> <result> <stop requested>". Run under Wine by
// tests/e2e/test_wine.py, which judges the lines. The cases share the process's one stop request
// and its one last link call, so they run in this order:
//   logoff          no stop: answered at once
//   close-never     the run never makes its last link call: the handler returns after about 4 s
//   close-later     the last link call comes 1 s after the event: the handler returns just after
//   then each event once the last link call has been made: answered at once
#include <windows.h>

#include <cstdio>

#include "platform_windows.h"
#include "stop_request.h"

namespace {

DWORD WINAPI Deliver(void* event) {
  return HandleConsoleEvent(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(event)));
}

void Measure(const char* name, DWORD event, DWORD lastCallAfterMs = INFINITE) {
  const ULONGLONG start = GetTickCount64();
  const HANDLE handler =
      CreateThread(nullptr, 0, Deliver, reinterpret_cast<void*>(UINT_PTR{event}), 0, nullptr);
  if (lastCallAfterMs != INFINITE) {
    Sleep(lastCallAfterMs);
    NoteLastLinkCallMade();
  }
  WaitForSingleObject(handler, 20000);
  DWORD result = 2;
  GetExitCodeThread(handler, &result);
  CloseHandle(handler);
  std::printf("%s %llu %s %d\n", name, static_cast<unsigned long long>(GetTickCount64() - start),
              result == TRUE ? "TRUE" : "FALSE", StopRequested() ? 1 : 0);
  std::fflush(stdout);
}

}  // namespace

int main() {
  Measure("logoff", CTRL_LOGOFF_EVENT);
  Measure("close-never", CTRL_CLOSE_EVENT);
  Measure("close-later", CTRL_CLOSE_EVENT, 1000);
  Measure("close", CTRL_CLOSE_EVENT);
  Measure("shutdown", CTRL_SHUTDOWN_EVENT);
  Measure("ctrl-c", CTRL_C_EVENT);
  Measure("ctrl-break", CTRL_BREAK_EVENT);
  Measure("logoff-after", CTRL_LOGOFF_EVENT);
  return 0;
}
