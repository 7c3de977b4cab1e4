#!/usr/bin/env bash
# Builds everything and runs every test. This is the README's test command; CI calls it.
#   0. installs the Debian packages it needs when run as root, or says which are missing;
#   1. the native build against the stand-ins: unit and end-to-end tests (benchmarks built only);
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer, with a bounded fuzz run;
#   3. the same under ThreadSanitizer, every report failing its test;
#   4. a Debug build of everything with g++, warning-free like the others, and its unit tests;
#   5. both Windows cross-builds, the package, and the tests of the binaries under Wine.
# Every preset runs even when one before it failed, so that one failure hides no other; the
# command fails at the end, naming each preset that failed.
set -euo pipefail
cd "$(dirname "$0")"
tools/dependencies.sh
failed=()
for preset in default sanitize tsan debug windows; do
  echo "=== preset ${preset}"
  cmake --workflow --preset "${preset}" || failed+=("${preset}")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "Failed presets: ${failed[*]}" >&2
  exit 1
fi
echo "Every preset passed."
