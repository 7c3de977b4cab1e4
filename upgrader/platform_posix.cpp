#include "platform_posix.h"

#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "platform.h"
#include "run_watch.h"

namespace {

// The system's text for `error`, without strerror's shared buffer: other threads of the process
// may ask at the same moment. glibc's strerror_r returns the text.
std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

// Posted by the signal handler for every stop signal, and by the watch for a load that stalls;
// the stop thread waits on it, since no link call may be made in a signal handler.
sem_t stopSignalled;

extern "C" void OnStopSignal(int) {
  const int savedErrno = errno;
  theRun.RequestStop();
  sem_post(&stopSignalled);
  errno = savedErrno;
}

void WakeStopThread() {
  sem_post(&stopSignalled);
}

// Takes the link when a stop comes, or the load stalls, while it is lent out, closes it and ends
// the process, with no clean-up at exit that might touch the link or the stream the run is still
// reading. A close that returns only after the watch gave up leaves the end to the watch, which
// is writing its message.
void* StopThread(void*) {
  for (;;) {
    if (sem_wait(&stopSignalled) != 0) continue;  // EINTR
    if (theRun.TakeLentLink()) {
      if (!theRun.CloseTakenLink()) AwaitTheEnd();
      _exit(0);
    }
  }
}

// The watch over the bounds. When one runs out it writes the last word and ends the process,
// with no clean-up at exit that might touch the link again. The message comes after the whole of
// whatever print is under way: the output lock is kept from then on, so that nothing follows it.
void* WatchThread(void*) {
  UnansweredLinkText message{};
  if (!WatchTheRun(message, WakeStopThread)) return nullptr;
  LockOutput();
  flockfile(stdout);
  std::fflush(stdout);
  WriteWhole(STDOUT_FILENO, WholeText(message));
  _exit(0);
}

// The body of a thread of the program's own, as pthread_create takes it.
using ThreadBody = void* (*)(void*);

// Starts `body` on a thread that takes no signal, so that the handlers run where the run's own
// calls are. 0, or the error that kept it from starting.
int StartThread(ThreadBody body) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int error = pthread_create(&thread, nullptr, body, nullptr);
  if (error == 0) pthread_detach(thread);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

}  // namespace

bool WriteWhole(int descriptor, std::string_view text, std::chrono::milliseconds stallBound) {
  while (!text.empty()) {
    const ssize_t written = write(descriptor, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;  // gone
    // Full: wait for the reader to take some, within the bound.
    pollfd output{descriptor, POLLOUT, 0};
    int ready = 0;
    do {
      ready = poll(&output, 1, static_cast<int>(stallBound.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (output.revents & (POLLERR | POLLNVAL)) != 0) return false;
  }
  return true;
}

FirmwareFile OpenFirmwareFile(const char* path) {
  FirmwareFile opened;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    opened.missing = errno == ENOENT || errno == ENOTDIR;
    opened.reason = ErrorText(errno);
    return opened;
  }
  // fopen opens a directory for reading; only its reads fail.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    opened.reason = ErrorText(EISDIR);
    return opened;
  }
  opened.file = file;
  return opened;
}

long ReadFirmwareBytes(std::FILE* file, char* buffer, std::size_t size) {
  const int descriptor = fileno(file);
  if (descriptor < 0) {
    const std::size_t got = std::fread(buffer, 1, size, file);
    return got == 0 && std::ferror(file) != 0 ? -1 : static_cast<long>(got);
  }
  // The wait for the next byte is a poll with no timeout, and the read comes only once poll says
  // it will not block. ThreadSanitizer's runtime takes a stop signal at once during poll, but
  // holds it for as long as a plain read blocks. poll returns for data, and also for a writer
  // that has closed (POLLHUP alone: the read then gives the end of the file) and for an error,
  // which the read reports. A file that poll does not wait on (a regular file) is read at once.
  // The stop handler, not this wait, ends a stalled load: the read is never cut short.
  pollfd input{descriptor, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&input, 1, -1);
  } while (ready < 0 && errno == EINTR);
  ssize_t got = 0;
  do {
    got = read(descriptor, buffer, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

std::string ReadFailureReason() {
  return ErrorText(errno);
}

bool InstallStopHandlers(std::string& reason) {
  sem_init(&stopSignalled, 0, 0);
  // The stop thread first: a watch without it could not end a stalled load.
  for (const ThreadBody body : {StopThread, WatchThread}) {
    if (const int error = StartThread(body); error != 0) {
      reason = ErrorText(error);
      return false;
    }
  }

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls are restarted: the link library's own calls and the read of the
  // firmware file go on as if no signal had come.
  action.sa_flags = SA_RESTART;
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored from the start stays ignored, as under nohup or for a job that a script
    // started in the background.
    struct sigaction inherited {};
    if (sigaction(stop, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(stop, &action, nullptr);
  }
  return true;
}

void AwaitTheEnd() {
  for (;;)
    pause();
}
