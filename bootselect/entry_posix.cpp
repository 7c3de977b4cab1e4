#include <signal.h>

#include "main.h"

int main(int argc, char** argv) {
  // As on Windows, a reader that has gone only fails the prints: the requests are still sent
  // and the device is closed.
  signal(SIGPIPE, SIG_IGN);
  return SkeldorMain(argc, argv);
}
