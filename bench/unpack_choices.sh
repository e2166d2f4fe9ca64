#!/usr/bin/env bash
# The measurements that decide how a threaded unpack is built, on bench/install.sh's
# archives (realistic: 20,000 files of 1 to 50 KiB, 112 MB; bulk: 5,000 files of 80
# KiB, 207 MB), with the floor program bench/install_floor.cpp, natively and under
# Wine. Each figure is the floor's own time from its start to its last file closed
# (without the process's start), the best of RUNS runs, in milliseconds, with the
# floor's options that produced it.
#   1. threads: 1, 2, 4 and 8 worker threads; natively also on two cores only
#      (taskset -c 0,1), as on a CI machine.
#   2. reads under Wine: today's positioned reads (chunks), one positioned read per
#      entry (at), one plain read after a seek (plain), a mapping of the archive
#      (mapping): time, peak memory, and the requests to wineserver of one run
#      (from a server of this prefix started with `wineserver -f -d1`), beside
#      quillet.exe's install of the same archive.
#   3. the inflater natively: zlib against libdeflate, inflating alone and in the
#      whole floor.
#   4. the hash: before the unpack, on a thread of its own beside it, or none.
#   5. copying the archive into place first (as an install from a folder index does)
#      against reading it where it is.
#
# Measured on 15 cores shared with other work (RUNS=3):
# 1. Threads (hash before; native --read at, Wine --read plain):
#      threads           1      2      4      8   (ms)
#      native realistic  1480   780    480    300
#      native bulk        690   400    240    170
#      native, 2 cores   1480   800    790        (realistic)
#      Wine realistic    6900   4300   3500   3400
#      Wine bulk         3300   2200   1900   1900
#    Natively the unpack scales with threads to 8 and beyond (inflate is the work);
#    under Wine it stops at 4, where wineserver, one thread that serves every
#    request, is busy all the time. On two cores, 4 threads gain nothing over 2 and
#    lose nothing: min(4, cores).
# 2. Reads under Wine (realistic, 4 threads), wineserver requests per entry:
#      chunks   3 add_fd_completion (header, name, data) + create_file,
#               get_handle_fd, close_handle
#      at       1 add_fd_completion + the same three
#      plain    none but the same three (SetFilePointerEx and ReadFile on a
#               synchronous handle are served in the process)
#      mapping  none but the same three, and the peak memory grows by the archive's
#               size (the view's pages count as the process's)
#    plain is the one to take: mapping is no faster and its memory grows.
# 3. libdeflate inflates and checks the realistic entries 2.1 times as fast as zlib
#    (inflating alone, one thread: 400 against 830 ms) and takes the whole
#    native floor from 480 to 360 ms at 4 threads. Debian has no MinGW build of it
#    (no libdeflate package for mingw-w64; `apt-cache search mingw`): quillet.exe
#    keeps zlib.
# 4. Hashing on its own thread takes the hash off the critical path: natively the
#    hash (OpenSSL with SHA-NI) is 90 ms of 480, under Wine (BCrypt) 430 ms of 3,500.
# 5. Copying the archive first costs 20 ms natively and about 100 ms under Wine for
#    the 112 MB archive: keep the checked copy.
# Usage: [RUNS=N] bench/unpack_choices.sh   (RUNS default 3; takes about 10 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${RUNS:-3}"
source bench/install_common.sh

build_native
build_windows
realistic=$(archive_folder realistic realistic)
bulk=$(archive_folder bulk uniform 5000 80)

work="$(mktemp -d "${TMPDIR:-/tmp}/quillet-unpack-choices.XXXXXX")"
source scripts/wine-env.sh
trap 'wine_stop; rm -rf "$work"' EXIT
wine_start
floor=$(pwd)/bench/out/install_floor
floor_exe=$(pwd)/bench/out/install_floor.exe

# floor_ms WHERE ARCHIVE_FOLDER OPTIONS...: the best total_ms of $runs runs of the
# floor (WHERE: native, wine, or two-cores), and its peak_kib of the best run in
# $work/peak.
floor_ms() {
  local where="$1" folder="$2" best="" line ms
  shift 2
  for _ in $(seq "$runs"); do
    rm -rf "$work/out-dir" "$work/out-dir.zip"
    case "$where" in
      native) line=$("$floor" "$folder/archive.zip" "$work/out-dir" "$@") ;;
      two-cores) line=$(taskset -c 0,1 "$floor" "$folder/archive.zip" "$work/out-dir" "$@") ;;
      wine) line=$(wine "$floor_exe" "$(windows_path "$folder/archive.zip")" "$(windows_path "$work/out-dir")" "$@") ;;
    esac
    ms=$(sed -n 's/.*total_ms=\([0-9]*\).*/\1/p' <<<"$line")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then
      best=$ms
      sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p' <<<"$line" >"$work/peak"
    fi
  done
  rm -rf "$work/out-dir" "$work/out-dir.zip"
  echo "$best"
}

# wine_requests MARKER COMMAND...: the wineserver requests of the process of COMMAND
# that opens a file named like MARKER, from a server of this prefix that logs every
# request (-d1); prints "NAME=COUNT ..." for the requests that files cost, and the
# total. The prefix's quiet server is started again afterwards.
wine_requests() {
  local marker="$1"
  shift
  wineserver -k
  wineserver -w
  wineserver -f -d1 2>"$work/wineserver.log" &
  local server=$!
  # Once it listens, a wine start finds it instead of starting a server of its own.
  until grep -q "wineserver: starting" "$work/wineserver.log" 2>/dev/null; do sleep 0.1; done
  sleep 0.2
  "$@" >/dev/null 2>&1
  wineserver -k
  wait "$server" || true
  python3 bench/wine_requests.py "$work/wineserver.log" "$marker" >"$work/requests"
  rm -f "$work/wineserver.log"
  awk '$2 ~ /^(add_fd_completion|create_file|get_handle_fd|close_handle|read|write|get_mapping_info|map_view)$/ {
         printf "%s=%s ", $2, $1 }
       $1 == "total" { printf "total=%s", $2 }' "$work/requests"
  echo
  wineserver -p
}

echo "== 1. threads: the floor's total ms (hash before; native --read at, Wine --read plain); best of $runs"
printf '%-20s %7s %7s %7s %7s\n' "" 1 2 4 8
for name in realistic bulk; do
  folder=${!name}
  row=() wine_row=()
  for threads in 1 2 4 8; do
    row+=("$(floor_ms native "$folder" --threads "$threads" --read at)")
    wine_row+=("$(floor_ms wine "$folder" --threads "$threads" --read plain)")
  done
  printf '%-20s %7s %7s %7s %7s\n' "native $name" "${row[@]}"
  printf '%-20s %7s %7s %7s %7s\n' "Wine $name" "${wine_row[@]}"
done
row=()
for threads in 1 2 4; do row+=("$(floor_ms two-cores "$realistic" --threads "$threads" --read at)"); done
printf '%-20s %7s %7s %7s\n' "native, 2 cores" "${row[@]}"

echo "== 2. reads under Wine: realistic archive, hash before, $floor_threads threads and 1 thread"
archive=$(windows_path "$realistic/archive.zip")
for pattern in chunks at plain mapping; do
  many=$(floor_ms wine "$realistic" --threads "$floor_threads" --read "$pattern")
  peak=$(($(cat "$work/peak") / 1024))
  one=$(floor_ms wine "$realistic" --threads 1 --read "$pattern")
  rm -rf "$work/out-dir"
  requests=$(wine_requests archive.zip wine "$floor_exe" "$archive" "$(windows_path "$work/out-dir")" \
    --threads "$floor_threads" --read "$pattern")
  rm -rf "$work/out-dir"
  echo "--read $pattern: $many ms ($floor_threads threads, peak $peak MiB), $one ms (1 thread); requests: $requests"
done
mkdir -p "$work/wroot/bin"
cp build/windows/bin/quillet.exe "$work/wroot/bin/"
requests=$(wine_requests quillet-1.0.0-windows-x64.zip wine "$work/wroot/bin/quillet.exe" toolchain install stable \
  --index "$(windows_path "$realistic")" --quiet)
echo "quillet.exe toolchain install (today): requests: $requests"
for pattern in chunks at plain mapping; do
  ms=$(floor_ms native "$realistic" --threads "$floor_threads" --read "$pattern")
  echo "native --read $pattern: $ms ms ($floor_threads threads, peak $(($(cat "$work/peak") / 1024)) MiB)"
done

echo "== 3. the inflater, natively (--read at, hash none)"
for name in realistic bulk; do
  folder=${!name}
  for inflater in zlib libdeflate; do
    alone_1=$(floor_ms native "$folder" --inflater "$inflater" --hash none --inflate-only --threads 1)
    alone=$(floor_ms native "$folder" --inflater "$inflater" --hash none --inflate-only --threads "$floor_threads")
    whole=$(floor_ms native "$folder" --inflater "$inflater" --hash none --threads "$floor_threads")
    echo "$name $inflater: inflating alone $alone_1 ms (1 thread), $alone ms ($floor_threads threads);" \
      "inflating and writing $whole ms ($floor_threads threads)"
  done
done

echo "== 4. the hash: before the unpack, beside it on a thread of its own, none ($floor_threads threads)"
for name in realistic bulk; do
  folder=${!name}
  echo "native $name: before $(floor_ms native "$folder" --read at --hash before) ms," \
    "parallel $(floor_ms native "$folder" --read at --hash parallel) ms," \
    "none $(floor_ms native "$folder" --read at --hash none) ms"
  echo "Wine $name: before $(floor_ms wine "$folder" --read plain --hash before) ms," \
    "parallel $(floor_ms wine "$folder" --read plain --hash parallel) ms," \
    "none $(floor_ms wine "$folder" --read plain --hash none) ms"
done

echo "== 5. copying the archive first (hashed as it is copied) against hashing it in place ($floor_threads threads)"
for name in realistic bulk; do
  folder=${!name}
  echo "native $name: in place $(floor_ms native "$folder" --read at) ms," \
    "copied $(floor_ms native "$folder" --read at --copy) ms"
  echo "Wine $name: in place $(floor_ms wine "$folder" --read plain) ms," \
    "copied $(floor_ms wine "$folder" --read plain --copy) ms"
done
