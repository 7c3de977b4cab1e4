// Keeps a Wine prefix's services running while a test needs them: Wine stops them once no
// program of the prefix runs. Sleeps for the seconds given (at most ten minutes), then ends.
//
//   wine_idle.exe <seconds> [<file> [exclusive|writing]]
//
// Given a file as well, it holds that file meanwhile as another program may, and says "holding"
// once it does:
//   exclusive  open for reading without sharing it (the default)
//   writing    open for writing, sharing reading and writing, as an editor or a sync client
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  if (argc > 2) {
    const char* mode = argc > 3 ? argv[3] : "exclusive";
    const bool exclusive = std::strcmp(mode, "exclusive") == 0;
    const HANDLE file =
        CreateFileA(argv[2], exclusive ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                    exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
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
