#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "stop_request.h"

namespace {

// The system's text for `error`, without strerror's shared buffer: other threads of the process
// may ask at the same moment. glibc's strerror_r returns the text.
std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

// Posted by the signal handler for every stop signal; the stop thread waits on it, since no
// link call may be made in a signal handler.
sem_t stopSignalled;

extern "C" void OnStopSignal(int) {
  const int savedErrno = errno;
  theRun.RequestStop();
  sem_post(&stopSignalled);
  errno = savedErrno;
}

// Takes the link when a stop comes while it is lent out, closes it and ends the process, with
// no clean-up at exit that might touch the link or the stream the run is still reading. A close
// that returns only after the watch gave up leaves the end to the watch, which is writing its
// message.
void* StopThread(void*) {
  for (;;) {
    if (sem_wait(&stopSignalled) != 0) continue;  // EINTR
    if (theRun.TakeLentLink()) {
      if (!theRun.CloseTakenLink()) AwaitTheEnd();
      _exit(0);
    }
  }
}

// All of `text`, however the system splits the write, and whatever signal breaks it off.
void WriteWhole(const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t written = write(STDOUT_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the output is gone: nobody is left to read the message
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

// The watch over both bounds. When one runs out it writes the last word and ends the process,
// with no clean-up at exit that might touch the link again. The message comes after whatever
// print is under way: the stream stays locked from then on, so that nothing follows it.
void* WatchThread(void*) {
  UnansweredLinkText message{};
  if (!WatchTheRun(message)) return nullptr;
  flockfile(stdout);
  std::fflush(stdout);
  for (const char* piece : message)
    WriteWhole(piece);
  _exit(0);
}

// Starts `body` on a thread that takes no signal, so that the handlers run where the run's own
// calls are.
void StartThread(void* (*body)(void*)) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, body, nullptr) == 0) pthread_detach(thread);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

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

std::string ReadFailureReason() {
  return ErrorText(errno);
}

void InstallStopHandlers() {
  sem_init(&stopSignalled, 0, 0);
  StartThread(StopThread);
  StartThread(WatchThread);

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
}

void AwaitTheEnd() {
  for (;;)
    pause();
}
