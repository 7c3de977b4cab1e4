#include <signal.h>

#include <atomic>

#include "platform.h"

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnStopSignal(int) {
  stopRequested.store(true);
}

}  // namespace

std::FILE* OpenFirmwareFile(const char* path) {
  return std::fopen(path, "rb");
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a second signal runs the same handler again
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
  return stopRequested.load();
}

void RequestStop() {
  stopRequested.store(true);
}

void NoteBoardReleased() {}
