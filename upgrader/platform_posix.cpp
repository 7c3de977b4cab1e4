#include <signal.h>

#include "platform.h"

namespace {

extern "C" void OnStopSignal(int) {
  RequestStop();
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

void NoteBoardReleased() {}
