#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "run_state.h"

namespace {

std::timed_mutex outputLock;

}  // namespace

void Print(const char* format, ...) {
  const std::lock_guard<std::timed_mutex> held(outputLock);
  // Once the stop handlers have given up on the run, theirs is its last message.
  if (!theRun.BeginPrint()) return;
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  theRun.EndPrint();
}

void LockOutput() {
  outputLock.lock();
}

bool LockOutputWithin(std::chrono::milliseconds bound) {
  return outputLock.try_lock_for(bound);
}
