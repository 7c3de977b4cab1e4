// Calls Vantrel's console handler as Windows does, on a thread of its own, with each event, and
// prints one line a case: "<case> <ms until the handler returned> <result> <stop requested>". Run
// under Wine by tests/e2e/test_wine.py, which judges the lines. The cases share the process's one
// stop request and its one run, so they run in this order:
//   logoff          no stop: answered at once
//   close-later     the run makes its last link call 0.5 s after the event and ends 1 s after
//                   it: the handler returns just after the end
//   then each event once the run has ended: answered at once
//
// With an argument, one close event comes and the program then ends the process as Windows
// does: at once once the handler returns, or 5 s after the event by the clock, whichever comes
// first, with status 3 ("returned" on standard error in the first case). A handler that ends
// the process itself before that leaves its own status, 0, and whatever it wrote by then.
//
// With "lent", the close event comes while the link is lent out for the load: the handler's
// close prints "closed" 0.5 s later, and the handler returns. The line must be out by then.
//
// With "hung", the close event comes while a block request of channel pair 0-1 never returns:
// after kCloseGrace the handler must give up, write that the window closed before the run could
// end, with the request that may be left raised, and end the process with status 0, all within
// Windows' 5 s.
//
// With "slow-erase", the close event comes during an erase of channel pair 0-1, its request
// raised, whose status reads each answer within 20 ms but that takes 10 s in all: the link
// answers, and the last word after kCloseGrace must not say otherwise.
//
// With "lent-hung", the close event comes while the link is lent out and its close never
// returns: the closer thread's close prints "closing" and hangs; the handler must still give up
// after kCloseGrace with the window's message.
//
// Each close case also writes "sent" to standard error once the event is on its way, and
// "handling" once the handler has begun (it has requested the stop), so that a test can pause
// the process during the handler's grace: a handler that has not begun has no grace to count.
// "hung-on-go" is "hung" that sends the event only once a line comes on standard input, so that
// the test can find the process first and pause it right after the handler began.
//
// With "blocked-print", standard output is a pipe that the test filled before the start: the
// close event comes 0.5 s after the start, while the run's print blocks in its flush, holding the
// output lock. The handler must give up after kCloseGrace, fail to take the lock within
// kCloseLockBound and end the process itself with status 0, writing nothing, within Windows' 5 s.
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

// How long Windows lets a console handler run on a close before it ends the process itself.
constexpr ULONGLONG kWindowsCloseGraceMs = 5000;

// Windows' side of one close event: sends it, then ends the process with status 3 once the
// handler returns, or kWindowsCloseGraceMs after the event by the clock.
DWORD WINAPI CloseAsWindowsDoes(void* delayMs) {
  Sleep(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(delayMs)));
  const ULONGLONG sentAt = GetTickCount64();
  const HANDLE handler = Send(CTRL_CLOSE_EVENT);
  std::fputs("sent\n", stderr);
  std::fflush(stderr);
  const ULONGLONG deadline = sentAt + kWindowsCloseGraceMs;
  // The handler's first step is the stop request: from then on it counts its grace.
  while (!theRun.StopRequested() && GetTickCount64() < deadline)
    Sleep(1);
  std::fputs("handling\n", stderr);
  std::fflush(stderr);
  for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
    if (WaitForSingleObject(handler, static_cast<DWORD>(deadline - now)) == WAIT_OBJECT_0) {
      std::fputs("returned\n", stderr);
      std::fflush(stderr);
      break;
    }
  }
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

// Sends the close event `delayMs` from now on Windows' own thread; false if it cannot start.
bool CloseLater(DWORD delayMs = 0) {
  return CreateThread(nullptr, 0, CloseAsWindowsDoes, reinterpret_cast<void*>(UINT_PTR{delayMs}), 0,
                      nullptr) != nullptr;
}

[[noreturn]] void AwaitWindows() {
  for (;;)
    Sleep(INFINITE);
}

}  // namespace

int main(int argc, char** argv) {
  if (!Install()) return 2;
  if (argc == 2 && std::strcmp(argv[1], "slow-erase") == 0) {
    theRun.NoteLinkOpen();
    theRun.NoteChannelPair("CH0..1");
    if (!theRun.BeginLinkCall(true)) return 2;  // the erase request, answered
    theRun.EndLinkCall();
    if (!CloseLater()) return 2;
    for (int read = 0; read < 500; ++read) {
      if (!theRun.BeginLinkCall()) AwaitTheEnd();
      Sleep(20);
      theRun.EndLinkCall();
    }
    AwaitWindows();
  }
  if (argc == 2 && std::strcmp(argv[1], "lent-hung") == 0) {
    theRun.NoteLinkOpen();
    if (theRun.LendLink(CloseThatHangs) != Lending::kLent) return 2;
    if (!CloseLater()) return 2;
    AwaitWindows();
  }
  if (argc == 2 && std::strcmp(argv[1], "lent") == 0) {
    if (theRun.LendLink(CloseAfterAWhile) != Lending::kLent) return 2;
    if (!CloseLater()) return 2;
    AwaitWindows();
  }
  const bool onGo = argc == 2 && std::strcmp(argv[1], "hung-on-go") == 0;
  if (onGo || (argc == 2 && std::strcmp(argv[1], "hung") == 0)) {
    theRun.NoteLinkOpen();
    theRun.NoteChannelPair("CH0..1");
    if (!theRun.BeginLinkCall(true)) return 2;  // a block request
    char go[8];
    if (onGo && std::fgets(go, sizeof go, stdin) == nullptr) return 2;
    if (!CloseLater()) return 2;
    AwaitWindows();
  }
  if (argc == 2 && std::strcmp(argv[1], "blocked-print") == 0) {
    theRun.NoteLinkOpen();
    if (!CloseLater(500)) return 2;
    Print("\n CH0..1 Firmware Upgrade ");  // blocks in its flush: the pipe is full
    AwaitWindows();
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
