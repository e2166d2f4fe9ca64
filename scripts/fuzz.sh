#!/usr/bin/env bash
# Fuzzes the configuration reader for a bounded time: builds the libFuzzer target
# into build/fuzz, runs every kept input once (seeds and past crashes), then fuzzes
# a scratch copy of the corpus so that the committed one stays as it is. Any crash,
# leak, undefined behaviour or hang fails the run; its input is left in build/fuzz/
# and belongs in tests/fuzz/corpus/config_load/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${QUILLET_FUZZ_SECONDS:-25}"
out=build/fuzz
target="$out/bin/config_load_fuzzer"

# The fuzz target links the configuration layer and the layers below it, built by
# clang with libFuzzer's coverage hooks; CMake rebuilds only what changed.
cmake -S . -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DQUILLET_FUZZ=ON -DQUILLET_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" --target config_load_fuzzer

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quillet-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cp -R tests/fuzz/corpus/config_load "$scratch/corpus"

options=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -dict=tests/fuzz/config_load.dict
         -artifact_prefix="$out/" -print_final_stats=0)

echo "fuzz: replaying the corpus"
"$target" "${options[@]}" tests/fuzz/corpus/config_load/* >"$scratch/replay.log" 2>&1 ||
  { cat "$scratch/replay.log"; exit 1; }

echo "fuzz: fuzzing for ${seconds}s"
"$target" "${options[@]}" -max_total_time="$seconds" "$scratch/corpus" >"$scratch/fuzz.log" 2>&1 ||
  { tail -n 60 "$scratch/fuzz.log"; exit 1; }
grep -E '^Done [0-9]+ runs' "$scratch/fuzz.log"
