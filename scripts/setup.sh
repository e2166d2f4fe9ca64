#!/usr/bin/env bash
# Installs every Debian package that building and testing quillet needs. Safe to run
# again: when everything is present it changes nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ git
  googletest libgtest-dev
  clang libclang-rt-14-dev            # libFuzzer for the configuration reader
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  python3 python3-pytest
  hyperfine                           # benchmarks
  valgrind                            # benchmarks: instructions counted by callgrind
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
