#!/usr/bin/env bash
# Load time of toolchains.json for 1,000 / 10,000 / 100,000 toolchains, with the
# optimised native build of the reader. Generated files go to bench/out/.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native --target quillet_config >/dev/null
mkdir -p bench/out
g++ -std=c++20 -O3 -DNDEBUG -Isrc bench/load_bench.cpp build/native/libquillet_config.a build/native/libquillet_platform.a build/native/libquillet_support.a -o bench/out/load_bench
bench/out/load_bench bench/out
