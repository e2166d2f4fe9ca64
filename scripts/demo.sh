#!/usr/bin/env bash
# The main job, end to end: build quillet, install it into a throwaway root, register
# the bundled sample toolchain as the default, and forward a command line to it.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native >/dev/null

root=$(mktemp -d "${TMPDIR:-/tmp}/quillet-demo.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/sample/bin"
cp build/native/bin/quillet "$root/bin/quillet"
cp build/native/bin/sample_toolchain "$root/sample/bin/quillet"

set -x
"$root/bin/quillet" toolchain add local sample --path "$root/sample" --default
"$root/bin/quillet" toolchain list
"$root/bin/quillet" which
"$root/bin/quillet" build --fast "two words"
