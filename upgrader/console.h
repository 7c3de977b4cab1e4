// Console output of the upgrader. Every message, header and progress mark is flushed as it is
// printed, so that a technician (or a program reading a pipe) sees the run as it happens. Once
// the stop handlers have given up on a run that does not answer, its prints are dropped.
#pragma once

#if defined(__GNUC__)
#define VANTREL_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define VANTREL_PRINTF_FORMAT
#endif

void Print(const char* format, ...) VANTREL_PRINTF_FORMAT;
