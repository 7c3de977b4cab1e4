#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim_platform.h"

namespace quelmsim {
namespace {

// The system's text for `error`, without strerror's shared buffer: other threads of the process
// may ask at the same moment. glibc's strerror_r returns the text.
std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

std::string Setting(const char* name) {
  // Nothing in the process sets the environment: getenv races with nothing.
  const char* text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return text != nullptr ? text : "";
}

bool OutputFile::Open(const std::string& path, std::string& reason) {
  Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = ErrorText(errno);
    return false;
  }
  // A program started with standard input, output or error closed would otherwise print into
  // the file that took that descriptor.
  if (fd <= STDERR_FILENO) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    if (moved < 0) {
      reason = ErrorText(error);
      return false;
    }
    fd = moved;
  }
  handle_ = fd;
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(handle_), bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool OutputFile::Close() {
  if (!is_open()) return true;
  const bool closed = ::close(static_cast<int>(handle_)) == 0;
  handle_ = kNone;
  return closed;
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RaiseInterrupt(int signal, const std::function<void()>& record) {
  record();
  std::raise(signal);
  return true;
}

bool StartBoardThread(std::function<void()> body, std::string& reason) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const bool started = StartDetached(std::move(body), reason);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace quelmsim
