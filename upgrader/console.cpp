/*
 * Both print functions hand their arguments to one helper, which holds the output lock while it
 * asks the run's state for leave, prints and flushes.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "run_state.h"

namespace {

// Timed, so that LockOutputWithin can give up at its bound.
std::timed_mutex outputLock;

void PrintUnderLock(bool lastWord, const char* format, std::va_list args) {
  const std::lock_guard<std::timed_mutex> held(outputLock);
  // Once the stop handlers have given up on the run, theirs is its last message.
  if (!(lastWord ? theRun.BeginLastWord() : theRun.BeginPrint())) return;
  std::vprintf(format, args);
  std::fflush(stdout);
  // Reached only when the begin call gave leave.
  theRun.EndPrint();
}

}  // namespace

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintUnderLock(false, format, args);
  va_end(args);
}

void PrintLastWord(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintUnderLock(true, format, args);
  va_end(args);
}

void LockOutput() {
  outputLock.lock();
}

bool LockOutputWithin(std::chrono::milliseconds bound) {
  return outputLock.try_lock_for(bound);
}
