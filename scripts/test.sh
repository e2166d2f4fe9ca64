#!/usr/bin/env bash
# Builds every preset and runs every test: the CI workflow's lint; unit tests natively,
# with sanitizers and under Wine; the fuzz target for a bounded time; the release
# archives and MSI, built twice to show they are reproducible; end-to-end tests of both
# binaries, of the archives and of the MSI.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

step "CI workflow lint (actionlint)"
node scripts/workflow-lint/lint.cjs

step "native build and unit tests"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

step "sanitizer build and unit tests"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

step "windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows

step "release archives and MSI, built twice from scratch"
bash scripts/package.sh --verify

source scripts/wine-env.sh
trap wine_stop EXIT
step "booting a private Wine prefix"
wine_start

step "windows unit tests under Wine"
ctest --preset windows

# Through bash, so that a lost execute bit cannot drop the fuzzing without a word.
step "fuzzing"
bash scripts/fuzz.sh

# On twice as many workers as cores (at most 8): most of a test's time is spent
# waiting for the programs it starts, and on two cores four workers take the suite
# from three minutes to one. The tests that share the Wine prefix's registry run on
# one worker (conftest.SHARED_REGISTRY).
workers=$(( $(nproc) * 2 ))
if [ "$workers" -gt 8 ]; then workers=8; fi
step "end-to-end tests, native and under Wine ($workers workers)"
LC_ALL=C.UTF-8 /usr/bin/python3 -m pytest -q -n "$workers" --dist loadgroup tests/e2e
