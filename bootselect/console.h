// Console output of the boot selector: each message is flushed as it is printed, so that a
// console or a program reading a pipe sees it at once.
#pragma once

#if defined(__GNUC__)
#define SKELDOR_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define SKELDOR_PRINTF_FORMAT
#endif

void Say(const char* format, ...) SKELDOR_PRINTF_FORMAT;
