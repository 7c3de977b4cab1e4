// Keeps a Wine prefix's services running while a test needs them: Wine stops them once no
// program of the prefix runs. Sleeps for the seconds given (at most ten minutes), then ends.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  Sleep(static_cast<DWORD>(seconds < 0 || seconds > 600 ? 600 : seconds) * 1000);
  return 0;
}
