#!/usr/bin/env bash
# Makes sure that the Debian packages the build and the tests need are installed. Run as root
# on Debian, it installs whatever is missing (apt-get update, the i386 architecture for 32-bit
# Wine, then the packages); anywhere else it prints the command to run and fails.
set -euo pipefail

packages=(
  ca-certificates cmake ninja-build g++ make python3
  libgtest-dev libgmock-dev libbenchmark-dev
  valgrind clang clang-format clang-tidy libclang-rt-14-dev
  binutils bsdutils srecord python3-intelhex time
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 wine32:i386
)

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
if command -v dpkg-query >/dev/null; then
  for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
  done
else
  missing=("${packages[@]}")
fi
[ ${#missing[@]} -eq 0 ] && exit 0

command="dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends ${packages[*]}"
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root on Debian 12 with:" >&2
  echo "  $command" >&2
  exit 1
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture i386
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
