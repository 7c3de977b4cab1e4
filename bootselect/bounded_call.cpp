#include "bounded_call.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

struct DriverThread {
  std::mutex lock;
  std::condition_variable changed;
  std::function<void()> job;  // the job waiting for the thread, if any
  unsigned posted = 0;        // jobs posted so far
  unsigned finished = 0;      // jobs the thread has finished

  void Serve() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [&] { return job != nullptr; });
      const std::function<void()> next = std::exchange(job, nullptr);
      held.unlock();
      next();
      held.lock();
      ++finished;
      changed.notify_all();
    }
  }
};

// Never destroyed: the thread may still wait on it while the process ends.
DriverThread* StartedDriverThread() {
  static DriverThread* const thread = []() -> DriverThread* {
    auto* driver = new DriverThread;  // NOLINT(cppcoreguidelines-owning-memory)
    try {
      std::thread([driver] { driver->Serve(); }).detach();
    } catch (const std::system_error&) {
      delete driver;  // NOLINT(cppcoreguidelines-owning-memory)
      return nullptr;
    }
    return driver;
  }();
  return thread;
}

}  // namespace

bool RunOnDriverThread(std::chrono::milliseconds bound, std::function<void()> job, bool& started) {
  DriverThread* const driver = StartedDriverThread();
  started = driver != nullptr;
  if (driver == nullptr) return false;
  std::unique_lock<std::mutex> held(driver->lock);
  driver->job = std::move(job);
  const unsigned number = ++driver->posted;
  driver->changed.notify_all();
  return driver->changed.wait_for(held, bound, [&] { return driver->finished >= number; });
}
