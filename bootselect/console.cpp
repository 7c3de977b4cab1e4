/*
 * Hands printf-style arguments to vprintf, then flushes stdout after each message.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>

void Say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}
