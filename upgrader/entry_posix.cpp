#include <signal.h>

#include "main.h"

int main(int argc, char** argv) {
  // As on Windows, a closed output pipe only fails the prints: it never ends a run, before the
  // link is open or in the middle of an exchange.
  signal(SIGPIPE, SIG_IGN);
  return VantrelMain(argc, argv);
}
