// Calls Vantrel's console handler as Windows does, on a thread of its own, with each event, and
// prints one line a case: "<case> <ms until the handler returned> <result> <stop requested>". Run
// under Wine by tests/e2e/test_wine.py, which judges the lines. The cases share the process's one
// stop request and its one run, so they run in this order:
//   logoff          no stop: answered at once
//   close-later     the run makes its last link call 0.5 s after the event and ends 1 s after
//                   it: the handler returns just after the end
//   then each event once the run has ended: answered at once
//
// With the argument "lent", a close event comes while the link is lent out for the load: the
// handler's close prints "closed" 0.5 s later; then, as Windows does once the handler has
// returned, the process is ended with status 3. The line must be out by then.
//
// With the argument "hung", a close event comes while a link call of channel pair 0-1 never
// returns: after kCloseGrace the handler must give up, write that the window closed before the
// run could end and end the process with status 0. Had it returned instead, the program prints
// "returned" and ends with status 3, as Windows would end it.
//
// With "slow-erase", the close event comes during an erase of channel pair 0-1 whose status
// reads each answer within 20 ms but that takes 10 s in all: the link answers, and the last word
// after kCloseGrace must not say otherwise.
//
// With "lent-hung", the close event comes while the link is lent out and its close never
// returns: the closer thread's close prints "closing" and hangs; the handler must still give up
// after kCloseGrace with the window's message.
//
// "hung" also writes "sent" to standard error once the event is on its way, so that a test can
// pause the process during the grace.
//
// With "blocked-print", standard output is a pipe that the test filled before the start: the
// close event comes 0.5 s after the start, while the run's print blocks in its flush, holding the
// output lock. The handler must give up after kCloseGrace, fail to take the lock within
// kCloseLockBound and end the process itself with status 0, writing nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "platform.h"
#include "platform_windows.h"
#include "run_watch.h"

namespace {

// When the handler last returned: the times are the handler's own, not the main thread's.
ULONGLONG returnedAt = 0;

DWORD WINAPI Deliver(void* event) {
  const BOOL result = HandleConsoleEvent(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(event)));
  returnedAt = GetTickCount64();
  return result;
}

HANDLE Send(DWORD event) {
  return CreateThread(nullptr, 0, Deliver, reinterpret_cast<void*>(UINT_PTR{event}), 0, nullptr);
}

void Measure(const char* name, DWORD event, bool runEndsLater = false) {
  const ULONGLONG start = GetTickCount64();
  const HANDLE handler = Send(event);
  if (runEndsLater) {
    Sleep(500);
    if (!theRun.NoteLastLinkCallMade()) std::printf("given up\n");
    Sleep(500);
    theRun.NoteRunEnded();
  }
  WaitForSingleObject(handler, 20000);
  DWORD result = 2;
  GetExitCodeThread(handler, &result);
  CloseHandle(handler);
  std::printf("%s %llu %s %d\n", name, static_cast<unsigned long long>(returnedAt - start),
              result == TRUE ? "TRUE" : "FALSE", theRun.StopRequested() ? 1 : 0);
  std::fflush(stdout);
}

void CloseAfterAWhile() {
  Sleep(500);
  if (theRun.NoteLastLinkCallMade()) std::printf("closed\n");
  std::fflush(stdout);
}

void CloseThatHangs() {
  std::printf("closing\n");
  std::fflush(stdout);
  if (theRun.BeginLinkCall()) Sleep(INFINITE);
}

// The watch and the closer, as Vantrel starts them before its open.
bool Install() {
  std::string reason;
  if (InstallStopHandlers(reason)) return true;
  std::printf("no handlers: %s\n", reason.c_str());
  return false;
}

// Waits for the handler that Windows would have ended the process after: prints "returned" and
// ends with status 3, as Windows would.
[[noreturn]] void AwaitHandler(HANDLE handler) {
  WaitForSingleObject(handler, 20000);
  std::printf("returned\n");
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;)
    Sleep(INFINITE);
}

}  // namespace

int main(int argc, char** argv) {
  if (!Install()) return 2;
  if (argc == 2 && std::strcmp(argv[1], "slow-erase") == 0) {
    theRun.NoteLinkOpen();
    theRun.NoteChannelPair("CH0..1");
    const HANDLE handler = Send(CTRL_CLOSE_EVENT);
    for (int read = 0; read < 500; ++read) {
      if (!theRun.BeginLinkCall()) AwaitTheEnd();
      Sleep(20);
      theRun.EndLinkCall();
    }
    AwaitHandler(handler);
  }
  if (argc == 2 && std::strcmp(argv[1], "lent-hung") == 0) {
    theRun.NoteLinkOpen();
    if (theRun.LendLink(CloseThatHangs) != Lending::kLent) return 2;
    AwaitHandler(Send(CTRL_CLOSE_EVENT));
  }
  if (argc == 2 && std::strcmp(argv[1], "lent") == 0) {
    if (theRun.LendLink(CloseAfterAWhile) != Lending::kLent) return 2;
    const HANDLE handler = Send(CTRL_CLOSE_EVENT);
    WaitForSingleObject(handler, 20000);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  if (argc == 2 && std::strcmp(argv[1], "hung") == 0) {
    theRun.NoteLinkOpen();
    theRun.NoteChannelPair("CH0..1");
    if (!theRun.BeginLinkCall()) return 2;
    const HANDLE handler = Send(CTRL_CLOSE_EVENT);
    std::fputs("sent\n", stderr);
    std::fflush(stderr);
    AwaitHandler(handler);
  }
  if (argc == 2 && std::strcmp(argv[1], "blocked-print") == 0) {
    theRun.NoteLinkOpen();
    const HANDLE closing = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
          Sleep(500);
          return HandleConsoleEvent(CTRL_CLOSE_EVENT);
        },
        nullptr, 0, nullptr);
    if (closing == nullptr) return 2;
    Print("\n CH0..1 Firmware Upgrade ");  // blocks in its flush: the pipe is full
    AwaitHandler(closing);
  }
  Measure("logoff", CTRL_LOGOFF_EVENT);
  Measure("close-later", CTRL_CLOSE_EVENT, true);
  Measure("close", CTRL_CLOSE_EVENT);
  Measure("shutdown", CTRL_SHUTDOWN_EVENT);
  Measure("ctrl-c", CTRL_C_EVENT);
  Measure("ctrl-break", CTRL_BREAK_EVENT);
  Measure("logoff-after", CTRL_LOGOFF_EVENT);
  return 0;
}
