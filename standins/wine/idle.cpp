// Keeps a Wine prefix's services running while a test needs them: Wine stops them once no
// program of the prefix runs. Sleeps for the seconds given (at most ten minutes), then ends.
// Given a file as well, it holds that file open without sharing it meanwhile, as another
// program may, and says "holding" once it does.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  if (argc > 2) {
    const HANDLE file = CreateFileA(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::printf("cannot open %s: error %lu\n", argv[2], GetLastError());
      return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
  }
  Sleep(static_cast<DWORD>(seconds < 0 || seconds > 600 ? 600 : seconds) * 1000);
  return 0;
}
