// Preloaded into Vantrel: holds one print of standard output for a while, at a point of the
// test's choosing, as a scheduler that stopped the printing thread there would:
//   HOLD_PRINT=format:N  the Nth formatting call on stdout, before it formats anything: the print
//                        has begun and nothing of it is in the stream yet
//   HOLD_PRINT=flush:N   the Nth fflush of stdout, before it writes: the print's text is in the
//                        stream's buffer, and the stream's lock is free
// HOLD_PRINT_SECONDS: how long, by the clock (default 18); HOLD_PRINT_MARK: a file made when the
// hold begins, for the test to wait on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::atomic<int> formats{0};
std::atomic<int> flushes{0};

const char* Setting(const char* name) {
  return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): nothing sets it
}

// Holds the calling thread when `count` reaches the N that HOLD_PRINT gives for `point`.
void MaybeHold(const char* point, std::atomic<int>& count) {
  const char* setting = Setting("HOLD_PRINT");
  const std::size_t length = std::strlen(point);
  if (setting == nullptr || std::strncmp(setting, point, length) != 0 || setting[length] != ':') {
    return;
  }
  if (++count != std::atoi(setting + length + 1)) return;
  if (const char* mark = Setting("HOLD_PRINT_MARK")) {
    const int made = open(mark, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (made >= 0) close(made);
  }
  const char* seconds = Setting("HOLD_PRINT_SECONDS");
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 18);
  // A signal breaks a sleep off; the hold goes on to its end all the same.
  while (std::chrono::steady_clock::now() < until) {
    const timespec step{0, 10'000'000};
    nanosleep(&step, nullptr);
  }
}

}  // namespace

extern "C" int vfprintf(FILE* stream, const char* format, va_list args) {
  if (stream == stdout) MaybeHold("format", formats);
  using Next = int (*)(FILE*, const char*, va_list);
  static const auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "vfprintf"));
  return next(stream, format, args);
}

extern "C" int fflush(FILE* stream) {
  if (stream == stdout) MaybeHold("flush", flushes);
  using Next = int (*)(FILE*);
  static const auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "fflush"));
  return next(stream);
}
