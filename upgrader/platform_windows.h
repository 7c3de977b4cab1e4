// The Windows console handler, declared for the Windows tests that call it as Windows does: on
// a thread of its own, with one of the CTRL_*_EVENT codes.
#pragma once

#include <windows.h>

// Raises the stop request. For the close, logoff and shutdown events it returns once the board
// is released, or after kCloseGrace; Windows ends the process then. For the first Ctrl+C or
// Ctrl+Break it returns once the board is released, or ends the process after kStopBound.
BOOL WINAPI HandleConsoleEvent(DWORD event);
