#!/usr/bin/env bash
# `toolchain install` from a local folder index, against the machine's limit for the
# same archive, in one run, natively (the optimised build) and under Wine
# (quillet.exe, in a private prefix):
#   realistic  20,000 files of 1 to 50 KiB, 112 MB (bench/bench_archive.py says
#              what content and why);
#   bulk       5,000 files of 80 KiB, 207 MB, half of them random.
# For each, beside the install:
#   floor          bench/install_floor.cpp: SHA-256 of the archive, then its entries
#                  inflated (zlib) and written on min(4, cores) threads, each with
#                  its own read handle and inflater, one read per entry, folders
#                  made first on one thread. Natively: goal, the install takes at
#                  most 1.5 times as long.
#   bsdtar         `openssl dgst -sha256` and then `bsdtar -xf` of the same file,
#                  for comparison (one thread; libarchive).
#   create-write-close floor (Wine)  the floor's SHA-256 and then only creating,
#                  writing and closing the same files on the same threads: under
#                  Wine each of those is a request to wineserver, and that is the
#                  limit. Goal: the install takes at most 1.5 times as long.
# Then the peak memory of installs of a 20 MB archive (5,000 files of 8 KiB) and of
# the 207 MB one (goal: within 8 MiB of each other, natively and under Wine, since
# nothing is held whole), and `toolchain mirror` of the bulk archive beside `cp`
# plus `sha256sum`.
#
# Measured on 15 cores shared with other builds (RUNS=3, three runs of the script:
# the first's figures, and the range of the three ratios), with the threaded
# unpack: min(4, cores) threads, one plain read of each entry's data, the copy of a
# folder index's archive hashed beside the unpack, libdeflate natively:
#                      install   floor   openssl+bsdtar   create-write-close   ratio
#   realistic  native   0.46 s   0.55 s   2.08 s                               0.78-0.84
#              Wine     3.83 s   4.14 s                    3.99 s              0.94-1.07
#   bulk       native   0.26 s   0.30 s   0.74 s                               0.83-0.97
#              Wine     1.24 s   1.92 s                    1.71 s              0.70-0.73
# The install is faster than the floor where the floor does more on its path: it
# hashes before it unpacks, and natively inflates with zlib alone. Peak memory: 4
# and 5 MiB natively, 18 and 19 MiB under Wine (each writer holds buffers of up to
# 1 MiB for its input and its output); `toolchain mirror` 0.41 to 0.45 s.
# Before, on one thread, two or three positioned reads per entry, the copy hashed as
# it was made and zlib alone, four runs gave (the third's figures):
#   realistic  native   1.64 s   0.52 s   2.00 s                               3.0-3.4
#              Wine    10.0 s    3.61 s                    3.56 s              2.3-3.3
#   bulk       native   0.66 s   0.27 s   0.69 s                               2.3-2.7
#              Wine     3.56 s   1.78 s                    1.69 s              1.3-2.2
# with peak memory 3 MiB natively and 13 MiB under Wine for both archive sizes, and
# perf of the native install (realistic): zlib's inflate 41 %, crc32 4.5 %, SHA-256
# 3.3 %, the rest mostly the kernel creating and writing files. Under Wine one
# thread waited on wineserver for every request (8.1 to 12.4 s between runs).
# bench/unpack_choices.sh measures the choices behind the floor (threads, reads,
# inflater, hash, copy).
# Usage: [RUNS=N] bench/install.sh   (RUNS default 3; about 3 minutes; not run by CI)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${RUNS:-3}"
source bench/install_common.sh

build_native
build_windows
realistic=$(archive_folder realistic realistic)
bulk=$(archive_folder bulk uniform 5000 80)
small=$(archive_folder small uniform 5000 8)

work="$(mktemp -d "${TMPDIR:-/tmp}/quillet-install-bench.XXXXXX")"
source scripts/wine-env.sh
trap 'wine_stop; rm -rf "$work"' EXIT
wine_start
mkdir -p "$work/root/bin" "$work/wroot/bin"
cp build/native/bin/quillet build/native/bin/quillet-fetch "$work/root/bin/"
cp build/windows/bin/quillet.exe "$work/wroot/bin/"
floor=$(pwd)/bench/out/install_floor
floor_exe=$(pwd)/bench/out/install_floor.exe

clean="rm -rf '$work/root/toolchains' '$work/root/toolchains.json' '$work/wroot/toolchains' \
  '$work/wroot/toolchains.json' '$work/out-dir'"
echo "threads of the floor: $floor_threads (min(4, cores)); best of $runs rounds, each command in turn"
for name in realistic bulk; do
  folder=${!name}
  archive="$folder/archive.zip"
  echo "== $name: $(archive_summary "$folder")"
  # Natively: pread of each entry's span. Under Wine: SetFilePointerEx and a plain
  # ReadFile, which wineserver serves without a completion request (see
  # bench/unpack_choices.sh).
  best_times "$clean" "'$work/root/bin/quillet' toolchain install stable --index '$folder' --quiet" \
    "'$floor' '$archive' '$work/out-dir' --threads $floor_threads --read at" \
    "openssl dgst -sha256 '$archive' && mkdir '$work/out-dir' && bsdtar -xf '$archive' -C '$work/out-dir'"
  echo "native: install ${best_s[0]} s, floor ${best_s[1]} s, openssl dgst + bsdtar -xf ${best_s[2]} s;" \
    "install / floor $(ratio "${best_s[0]}" "${best_s[1]}") (goal: at most 1.5)"

  out_dir=$(windows_path "$work/out-dir")
  wine_archive=$(windows_path "$archive")
  best_times "$clean" \
    "wine '$work/wroot/bin/quillet.exe' toolchain install stable --index '$(windows_path "$folder")' --quiet" \
    "wine '$floor_exe' '$wine_archive' '$out_dir' --threads $floor_threads --read plain" \
    "wine '$floor_exe' '$wine_archive' '$out_dir' --threads $floor_threads --write-only"
  echo "Wine:   install ${best_s[0]} s, floor ${best_s[1]} s, create-write-close floor ${best_s[2]} s;" \
    "install / create-write-close floor $(ratio "${best_s[0]}" "${best_s[2]}") (goal: at most 1.5)"
done

# peak_kib COMMAND...: the maximum resident set of one run, in KiB.
peak_kib() {
  eval "$clean"
  /usr/bin/time -o "$work/memory" -f %M "$@" >/dev/null 2>&1
  tail -1 "$work/memory"
}
native_small=$(peak_kib "$work/root/bin/quillet" toolchain install stable --index "$small" --quiet)
native_big=$(peak_kib "$work/root/bin/quillet" toolchain install stable --index "$bulk" --quiet)
wine_install=(wine "$work/wroot/bin/quillet.exe" toolchain install stable --quiet --index)
wine_small=$(peak_kib "${wine_install[@]}" "$(windows_path "$small")")
wine_big=$(peak_kib "${wine_install[@]}" "$(windows_path "$bulk")")
echo "== peak memory of an install, 20 MB against 207 MB archives (goal: within 8 MiB)"
echo "native: $((native_small / 1024)) MiB against $((native_big / 1024)) MiB" \
  "(difference $(((native_big - native_small) / 1024)) MiB)"
echo "Wine:   $((wine_small / 1024)) MiB against $((wine_big / 1024)) MiB" \
  "(difference $(((wine_big - wine_small) / 1024)) MiB; Wine's own libraries are in both)"
# The floor's own, at its thread count: each thread holds a buffer of 1 MiB for an
# entry's compressed data and one for its output.
floor_peak() {
  eval "$clean"
  "$floor" "$1/archive.zip" "$work/out-dir" --threads "$floor_threads" --read at | sed -n 's/.*peak_kib=//p'
}
floor_small=$(floor_peak "$small")
floor_big=$(floor_peak "$bulk")
echo "floor, native, $floor_threads threads: $((floor_small / 1024)) MiB against $((floor_big / 1024)) MiB"

# The bulk folder names its one file for two targets: the mirror copies and checks
# both, as cp and sha256sum do here.
archive="$bulk/archive.zip"
echo "== toolchain mirror of the bulk archive (two targets)"
best_times "rm -rf '$work/mirrored' '$work/copied-1.zip' '$work/copied-2.zip'" \
  "'$work/root/bin/quillet' toolchain mirror '$work/mirrored' --index '$bulk' --quiet" \
  "cp '$archive' '$work/copied-1.zip' && cp '$archive' '$work/copied-2.zip' && \
   sha256sum '$work/copied-1.zip' '$work/copied-2.zip'"
echo "native: mirror ${best_s[0]} s, cp + sha256sum ${best_s[1]} s"
