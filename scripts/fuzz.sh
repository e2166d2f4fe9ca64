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
target="$out/config_load_fuzzer"
sources=(tests/fuzz/config_load_fuzzer.cpp src/config/config_reader.cpp src/config/json_reader.cpp
         src/config/found_text.cpp src/config/json_writer.cpp src/config/config_writer.cpp src/config/kind_reader.cpp src/config/model.cpp src/support/error.cpp src/support/text.cpp)
mkdir -p "$out"

if [ ! -x "$target" ] || [ -n "$(find "${sources[@]}" src/config src/support -newer "$target" 2>/dev/null | head -n 1)" ]; then
  echo "fuzz: building $target"
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -fno-omit-frame-pointer -Isrc "${sources[@]}" -o "$target"
fi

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
