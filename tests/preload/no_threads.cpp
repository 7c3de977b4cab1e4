// Preloaded into a program under test: the Nth call of pthread_create and every later one fail
// with EAGAIN, as in a process at the system's thread limit. NO_THREADS_FROM=N, 1-based; unset,
// every call goes through.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<int> calls{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
  const char* from = std::getenv("NO_THREADS_FROM");
  if (from != nullptr && ++calls >= std::atoi(from)) return EAGAIN;
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attributes, body, argument);
}
