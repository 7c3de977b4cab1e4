// Preloaded into a program under test: calls of pthread_create fail with EAGAIN, as in a process
// at the system's thread limit. NO_THREADS_FROM=N, 1-based: the Nth call and every later one
// fail. NO_THREADS_ONLY=N: the Nth call alone fails, and the others go through. Unset, every call
// goes through. ThreadSanitizer starts a thread of its own at the program's first start of one,
// through this same call: that one is not counted.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<int> calls{0};

int Setting(const char* name) {
  const char* text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): nothing sets it
  return text == nullptr ? 0 : std::atoi(text);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
  static const bool sanitizerStartsOne = dlsym(RTLD_DEFAULT, "__tsan_init") != nullptr;
  static std::atomic<bool> sanitizerStarted{false};
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (sanitizerStartsOne && !sanitizerStarted.exchange(true)) {
    return next(thread, attributes, body, argument);
  }
  const int call = ++calls;
  const int from = Setting("NO_THREADS_FROM");
  const int only = Setting("NO_THREADS_ONLY");
  if ((from > 0 && call >= from) || call == only) return EAGAIN;
  return next(thread, attributes, body, argument);
}
