// Prints "<error> <1 or 0>" for each Windows error code on the command line: 1 when the
// firmware loader takes that open error to mean that the path names no file. Run under Wine by
// tests/e2e/test_wine.py, which holds the table: Wine itself gives only a few of these errors
// for the names that can be tried there.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform_windows.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto error = static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10));
    std::printf("%lu %d\n", static_cast<unsigned long>(error), NamesNothing(error) ? 1 : 0);
  }
  return 0;
}
