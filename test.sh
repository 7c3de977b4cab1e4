#!/usr/bin/env bash
# Builds everything and runs every test. This is the README's test command; CI calls it.
#   0. installs the Debian packages it needs when run as root, or says which are missing;
#   1. the native build against the stand-ins: unit and end-to-end tests (benchmarks built only);
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer, with a bounded fuzz run;
#   3. a Debug build of everything with g++, warning-free like the others, and its unit tests;
#   4. both Windows cross-builds, the package, and the tests of the binaries under Wine.
set -euo pipefail
cd "$(dirname "$0")"
tools/dependencies.sh
cmake --workflow --preset default
cmake --workflow --preset sanitize
cmake --workflow --preset debug
cmake --workflow --preset windows
