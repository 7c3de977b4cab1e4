#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace {

extern "C" void OnStopSignal(int) {
  // alarm() is the bound on the clean stop: the handler below ends the run if the link never
  // lets it get that far.
  if (RequestStop() && !BoardReleased()) alarm(static_cast<unsigned>(kStopBound.count()));
}

extern "C" void OnStopBound(int) {
  if (BoardReleased()) return;
  for (const char* piece : UnansweredLinkMessage()) {
    const ssize_t written = write(STDOUT_FILENO, piece, std::strlen(piece));
    (void)written;
  }
  _exit(0);
}

}  // namespace

FirmwareFile OpenFirmwareFile(const char* path) {
  FirmwareFile opened;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    opened.missing = errno == ENOENT || errno == ENOTDIR;
    opened.reason = std::strerror(errno);
    return opened;
  }
  // fopen opens a directory for reading; only its reads fail.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    opened.reason = std::strerror(EISDIR);
    return opened;
  }
  opened.file = file;
  return opened;
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a read of the firmware file, say from a pipe, goes on
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = OnStopBound;
  sigaction(SIGALRM, &action, nullptr);
  // As on Windows, a closed output pipe fails the prints and never ends a run mid-exchange.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}
