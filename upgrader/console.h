// Console output of the upgrader. Every message, header and progress mark is flushed as it is
// printed, so that a technician (or a program reading a pipe) sees the run as it happens. Once
// the stop handlers have given up on a run that does not answer, its prints are dropped.
#pragma once

#include <chrono>

#if defined(__GNUC__)
#define VANTREL_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define VANTREL_PRINTF_FORMAT
#endif

// Holds the output lock from the first byte to the flush.
void Print(const char* format, ...) VANTREL_PRINTF_FORMAT;
// The same for the run's last word: a stop's or a failure's message, after which the run makes at
// most its close. A bound that runs out while it is under way (a pipe that nobody reads) adds no
// word of its own to it: the process ends once it is out.
void PrintLastWord(const char* format, ...) VANTREL_PRINTF_FORMAT;

// The program's own lock over standard output. Every print holds it from its first byte to its
// flush; the last word of a run given up takes it before its first piece and keeps it until the
// process ends, so that it comes after the whole of any print under way and nothing follows it.
// The C runtime's lock of the stream is not enough: a print is more than one call, and on
// Windows a call blocked on a full pipe does not keep another thread's write out.
void LockOutput();
// The same, for a thread that Windows ends soon whatever it does: false when the lock was not
// had within `bound` (a print is blocked), and the output must be left alone.
bool LockOutputWithin(std::chrono::milliseconds bound);
