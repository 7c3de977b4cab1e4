#include "console.h"

#include <cstdarg>
#include <cstdio>

#include "run_state.h"

void Print(const char* format, ...) {
  // Once the stop handlers have given up on the run, theirs is its last message.
  if (!theRun.BeginPrint()) return;
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  theRun.EndPrint();
}
