// The Windows parts that the Windows tests reach directly: the console handler, which they call
// as Windows does, on a thread of its own with one of the CTRL_*_EVENT codes, and the table of
// open errors that mean a path names no file.
#pragma once

#include <windows.h>

// Answers every event as handled (TRUE). A logoff raises nothing. Every other event raises the
// stop request and wakes the closer thread of InstallStopHandlers, which closes a link lent out
// for the load and ends the process. Then, for the close and shutdown events, it returns once
// the run has ended (its last message written), since Windows ends the process then; after
// kCloseGrace by the clock with the run not ended, it gives up on the run: it writes that the
// window closed before the run could end, with the pair that may have a request raised, and ends
// the process. A Ctrl+C or Ctrl+Break returns at once: the watch keeps kStopBound.
BOOL WINAPI HandleConsoleEvent(DWORD event);

// True for the errors that the C runtime reports as ENOENT, and for a name that Windows cannot
// hold (a wildcard, say): each means that the path names no file.
bool NamesNothing(DWORD error);
