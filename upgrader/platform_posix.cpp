#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
// Posted for the first stop request only; the watch over kStopBound waits on it.
sem_t firstStop;

extern "C" void OnStopSignal(int) {
  const int savedErrno = errno;
  if (theRun.RequestStop()) sem_post(&firstStop);
  sem_post(&stopSignalled);
  errno = savedErrno;
}

// Takes the link when a stop comes while it is lent out, closes it and ends the process, with
// no clean-up at exit that might touch the link or the stream the run is still reading. A close
// that returns only after the bound gave up leaves the end to the bound thread, which is
// writing its message.
void* StopThread(void*) {
  for (;;) {
    if (sem_wait(&stopSignalled) != 0) continue;  // EINTR
    if (theRun.TakeLentLink()) {
      if (!theRun.CloseTakenLink()) AwaitTheEnd();
      _exit(0);
    }
  }
}

// The bound on the clean stop, also over a close that the stop thread makes. It ends the run
// if the link never lets it make its last link call, with no clean-up at exit that might touch
// the link again.
void* BoundThread(void*) {
  while (sem_wait(&firstStop) != 0) {
  }
  UnansweredLinkText message{};
  if (AwaitRunning(RunMadeItsLastLinkCall, kStopBound) || !theRun.GiveUp(message)) return nullptr;
  for (const char* piece : message) {
    const ssize_t written = write(STDOUT_FILENO, piece, std::strlen(piece));
    (void)written;
  }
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
  sem_init(&firstStop, 0, 0);
  StartThread(StopThread);
  StartThread(BoundThread);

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
