# Sourced by bench/install.sh and bench/unpack_choices.sh: the builds they time, the
# floor program (bench/install_floor.cpp) natively and for Windows, the benchmark
# archives in folder indexes, and timing helpers. Expects to run from the
# repository's root with `set -euo pipefail`.

# min(4, cores): the worker threads of the floor, as the threaded unpack would take.
floor_threads=$(nproc)
if [ "$floor_threads" -gt 4 ]; then floor_threads=4; fi

# build_native: build/native/bin/quillet and quillet-fetch, and bench/out/install_floor
# (zlib and libdeflate, both static, and OpenSSL's SHA-256 as quillet takes it).
build_native() {
  cmake --preset native >/dev/null
  cmake --build --preset native --target quillet quillet-fetch >/dev/null
  mkdir -p bench/out
  g++ -std=c++20 -O2 -DNDEBUG -DFLOOR_LIBDEFLATE bench/install_floor.cpp /usr/lib/x86_64-linux-gnu/libz.a \
    /usr/lib/x86_64-linux-gnu/libdeflate.a /usr/lib/x86_64-linux-gnu/libcrypto.a -pthread -ldl \
    -o bench/out/install_floor
}

# build_windows: build/windows/bin/quillet.exe and bench/out/install_floor.exe (zlib
# static, BCrypt's SHA-256 as quillet.exe takes it).
build_windows() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target quillet >/dev/null
  mkdir -p bench/out
  x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -DNDEBUG -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
    bench/install_floor.cpp /usr/x86_64-w64-mingw32/lib/libz.a -lbcrypt -static -o bench/out/install_floor.exe
}

# archive_folder NAME KIND [ARGS...]: prints the path of a folder index that holds the
# archive bench/bench_archive.py writes (KIND ARGS) as 1.0.0 of channel stable, for
# linux-x64 and windows-x64 (one file, two names). Made once for each version of
# the generator, in bench/out/archives, since writing the realistic one takes 20 s.
archive_folder() {
  local name="$1"
  shift
  local stamp
  stamp=$(sha256sum bench/bench_archive.py | cut -c1-12)
  local folder="bench/out/archives/$name-$stamp"
  if [ ! -f "$folder/index.json" ]; then
    # Within $(...), set -e stops nothing: each step's failure is returned.
    rm -rf "$folder" && mkdir -p "$folder" &&
      python3 bench/bench_archive.py "$folder/archive.zip" "$@" &&
      ln "$folder/archive.zip" "$folder/quillet-1.0.0-linux-x64.zip" &&
      ln "$folder/archive.zip" "$folder/quillet-1.0.0-windows-x64.zip" &&
      python3 scripts/make-index.py "$folder" --channel stable=1.0.0 >/dev/null || return 1
  fi
  echo "$(pwd)/$folder"
}

# archive_summary FOLDER: "N entries, M MB (U MB unpacked)".
archive_summary() {
  python3 - "$1/archive.zip" <<'PY'
import os, sys, zipfile
entries = zipfile.ZipFile(sys.argv[1]).infolist()
print(f"{len(entries)} entries, {os.path.getsize(sys.argv[1]) / 1e6:.0f} MB "
      f"({sum(e.file_size for e in entries) / 1e6:.0f} MB unpacked)")
PY
}

# best_times PREPARE COMMAND...: runs the COMMANDs in turn, $runs rounds, each after
# PREPARE, so that a busy spell of a shared machine falls on all of them alike; sets
# best_s[i] to the best wall-clock time of COMMAND i, in seconds. Needs $work.
best_times() {
  local prepare="$1" round i t command
  shift
  best_s=()
  for round in $(seq "$runs"); do
    i=0
    for command in "$@"; do
      eval "$prepare"
      if ! /usr/bin/time -o "$work/time" -f %e bash -c "$command" >"$work/out" 2>&1; then
        echo "bench: failed: $command" >&2
        cat "$work/out" >&2
        exit 1
      fi
      t=$(tail -1 "$work/time")
      if [ -z "${best_s[i]:-}" ] || awk -v a="$t" -v b="${best_s[i]}" 'BEGIN { exit !(a < b) }'; then best_s[i]=$t; fi
      i=$((i + 1))
    done
  done
}

# ratio A B: A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# windows_path PATH: the path as Wine's Z: drive shows it.
windows_path() { echo "Z:${1//\//\\}"; }
