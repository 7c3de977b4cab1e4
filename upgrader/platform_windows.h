// The Windows console handler, declared for the Windows tests that call it as Windows does: on
// a thread of its own, with one of the CTRL_*_EVENT codes.
#pragma once

#include <windows.h>

// Answers every event as handled (TRUE). A logoff raises nothing. Every other event raises the
// stop request; while the link is lent out for the load, a thread of the handler's closes it
// and ends the process. Then, for the close and shutdown events, it returns once the run has
// made its last link call, or after kCloseGrace; Windows ends the process then. For the first
// Ctrl+C or Ctrl+Break it returns once the run has made its last link call, or ends the process
// after kStopBound.
BOOL WINAPI HandleConsoleEvent(DWORD event);
