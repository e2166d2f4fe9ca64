#!/usr/bin/env bash
# What closing 5,000 small files costs, and an unpack of an archive of them, with the
# optimised native build and with quillet.exe's build under Wine (`FILES=N` for
# another count). Wine closes a file in its own process and never runs a scanner,
# so its figure cannot show the antivirus latency that Windows adds to a close.
set -euo pipefail
cd "$(dirname "$0")/.."
files="${FILES:-5000}"
mkdir -p bench/out

cmake --preset native >/dev/null
cmake --build --preset native --target quillet_install >/dev/null
g++ -std=c++20 -O2 -DNDEBUG -Itests/unit -Ibuild/native/layers/quillet_install -Ibuild/native/layers/quillet_config \
  -Ibuild/native/layers/quillet_platform -Ibuild/native/layers/quillet_support bench/unpack_bench.cpp \
  build/native/libquillet_install.a build/native/libquillet_config.a build/native/libquillet_platform.a \
  build/native/libquillet_support.a /usr/lib/x86_64-linux-gnu/libz.a /usr/lib/x86_64-linux-gnu/libdeflate.a \
  -o bench/out/unpack_bench
echo "native:"
bench/out/unpack_bench "${TMPDIR:-/tmp}/quillet-unpack-bench" "$files"

cmake --preset windows >/dev/null
cmake --build --preset windows --target quillet_install >/dev/null
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -DNDEBUG -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -Itests/unit -Ibuild/windows/layers/quillet_install -Ibuild/windows/layers/quillet_config \
  -Ibuild/windows/layers/quillet_platform -Ibuild/windows/layers/quillet_support bench/unpack_bench.cpp \
  build/windows/libquillet_install.a build/windows/libquillet_config.a build/windows/libquillet_platform.a \
  build/windows/libquillet_support.a /usr/x86_64-w64-mingw32/lib/libz.a -ladvapi32 -static -o bench/out/unpack_bench.exe
source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
echo "Wine:"
wine bench/out/unpack_bench.exe 'C:\users\Public\quillet-unpack-bench' "$files"
