#!/usr/bin/env bash
# The measurements that decide how a threaded unpack is built, on bench/install.sh's
# archives (realistic: 20,000 files of 1 to 50 KiB, 112 MB; bulk: 5,000 files of 80
# KiB, 207 MB), with the floor program bench/install_floor.cpp, natively and under
# Wine. Each figure is the floor's own time from its start to its last file closed
# (without the process's start), the best of RUNS runs, in milliseconds, with the
# floor's options that produced it.
#   1. threads: 1, 2, 4 and 8 worker threads; natively also on two cores only
#      (taskset -c 0,1), as on a CI machine.
#   2. reads under Wine: the one-thread unpack's positioned reads (chunks), one
#      positioned read per entry (at), one plain read after a seek (plain), a
#      mapping of the archive (mapping): time, peak memory, and the requests to
#      wineserver of one run (from a server of this prefix started with
#      `wineserver -f -d1`), beside quillet.exe's install of the same archive.
#   3. the inflater natively: zlib against libdeflate, inflating alone and in the
#      whole floor.
#   4. the hash: before the unpack, on a thread of its own beside it, or none;
#   5. and copying the archive into place first, hashed as it is copied (as an
#      install from a folder index does), against reading it where it is.
#
# Measured on 15 cores shared with other builds (RUNS=3; Wine 8.0). An earlier run
# gave figures within 10 % of these, but for Wine's bulk hash and copy figures,
# which were 25 to 40 % lower there, in the same order:
# 1. Threads (hash before; native --read at, Wine --read plain), ms:
#      threads                    1      2      4      8
#      native realistic        1581    939    520    334
#      native bulk              558    430    301    249
#      Wine realistic          7419   4787   4096   4040
#      Wine bulk               2496   1933   1664   1793
#      Wine realistic, cwc     6686   4067   3933   4195   (create-write-close only)
#      native realistic,
#        on 2 cores            1571    918    838
#    Natively the unpack is inflate's work and scales with cores: 4 threads are 3.0
#    times one, 8 are 4.7 times. Under Wine it stops at 4: every create_file,
#    first write (get_handle_fd) and close_handle is a request that wineserver, one
#    thread for all processes, serves in turn, and at 4 threads it is busy all the
#    time (8 threads are no faster, the create-write-close floor alone neither). On
#    two cores, 4 threads lose nothing against 2 (838 against 918 ms). So min(4,
#    cores): all that Wine gains, and two thirds of what 8 threads gain natively.
# 2. Reads, realistic archive (20,000 entries), hash before:
#                 Wine 4 threads   Wine 1 thread   requests to wineserver
#      chunks     4030 ms          10257 ms        121,567 (60,109 add_fd_completion)
#      at         4002 ms           8328 ms         81,567 (20,109 add_fd_completion)
#      plain      4052 ms           7265 ms         61,566 (109 add_fd_completion)
#      mapping    4078 ms           7291 ms         61,572, peak memory 130 MiB
#    quillet.exe's install of the same archive on one thread, then: 121,465
#    requests, 60,128 of them add_fd_completion (three positioned reads per entry:
#    header, name, data); with the header and name in one read, 101,529 and 40,128;
#    with the threaded unpack's plain reads, 61,699 and none.
#    Wine sends add_fd_completion after every ReadFile given an OVERLAPPED (for a
#    completion port that might be bound to the handle); SetFilePointerEx and a
#    plain ReadFile on a synchronous handle cost no request at all. What is left,
#    3 requests per file (create_file, get_handle_fd at its first write,
#    close_handle), is the floor. On one thread, one plain read per entry gains
#    3.0 s (50 us per request saved); at 4 threads the server is busy with the
#    files' requests and the reads change little. A mapping is no faster than
#    plain reads, and its pages count as the process's: the peak memory grows with
#    the archive (122 MiB natively too, against 16). So: one plain read per entry,
#    after SetFilePointerEx, on a handle of the thread's own. Natively the four
#    patterns are within 10 % (pread of the entry is the simplest).
# 3. The inflater natively, realistic (bulk), ms: inflating and checking alone,
#    one thread, zlib 859 (225) against libdeflate 424 (109): 2.0 times; 4 threads
#    253 (66) against 138 (36); the whole floor without the hash, 4 threads, 456
#    (154) against 328 (117): 1.4 (1.3) times. Entries of at most 1 MiB are
#    inflated whole into one buffer; larger ones would stream through zlib. Debian
#    has no MinGW-w64 build of libdeflate (`apt-cache search libdeflate`: only
#    libdeflate0, -dev and -tools for the host), so quillet.exe keeps zlib.
# 4, 5. The hash and the copy, 4 threads, ms:
#                        before   parallel   none   copied first
#      native realistic     599        516    513            646
#      native bulk          310        174    140            332
#      Wine realistic      4481       3967   3962           4394
#      Wine bulk           2168       1245   1033           2094
#    The hash before the unpack costs 85 ms natively for 112 MB (OpenSSL, with
#    SHA-NI: 1.3 GB/s) and 520 ms under Wine (its BCrypt: 180 to 270 MB/s here); on
#    a thread of its own it costs nearly nothing. A copy into .incoming is cheap in
#    itself (copied first is within 50 ms of hashing in place natively, within the
#    noise under Wine), but it puts the hash on the critical path: against the
#    hash beside the unpack it costs 130 to 160 ms natively and 430 to 850 ms
#    under Wine (a third of the bulk floor). Reading in place is only sound where
#    nobody can change the file between the hash and the unpack: on Windows a
#    handle opened without FILE_SHARE_WRITE keeps writers out while it is held
#    (CreateFileW, dwShareMode); on POSIX nothing does, so there the checked copy
#    stays.
# Usage: [RUNS=N] bench/unpack_choices.sh   (RUNS default 3; about 15 minutes; not run
# by CI)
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

# floor_run WHERE FOLDER OPTIONS...: one run of the floor on FOLDER's archive (WHERE:
# native, wine, or two-cores); prints "TOTAL_MS PEAK_KIB".
floor_run() {
  local where="$1" folder="$2" line
  shift 2
  rm -rf "$work/out-dir" "$work/out-dir.zip"
  case "$where" in
    native) line=$("$floor" "$folder/archive.zip" "$work/out-dir" "$@") ;;
    two-cores) line=$(taskset -c 0,1 "$floor" "$folder/archive.zip" "$work/out-dir" "$@") ;;
    wine) line=$(wine "$floor_exe" "$(windows_path "$folder/archive.zip")" "$(windows_path "$work/out-dir")" "$@") ;;
  esac
  rm -rf "$work/out-dir" "$work/out-dir.zip"
  sed -n 's/.*total_ms=\([0-9]*\).*peak_kib=\([0-9]*\).*/\1 \2/p' <<<"$line"
}

# compare WHERE FOLDER VARIANT...: each VARIANT a string of the floor's options. The
# variants run in turn, $runs rounds, so that a busy spell of the machine falls on
# all of them alike; sets best_ms[i] (the best total_ms of variant i) and peak_mib[i]
# (the peak memory of that run).
compare() {
  local where="$1" folder="$2" round i ms peak
  shift 2
  best_ms=() peak_mib=()
  for round in $(seq "$runs"); do
    i=0
    for variant in "$@"; do
      # shellcheck disable=SC2086 # a variant is a list of options
      read -r ms peak < <(floor_run "$where" "$folder" $variant)
      if [ -z "$ms" ]; then
        echo "bench: the floor failed: $where $variant" >&2
        exit 1
      fi
      if [ -z "${best_ms[i]:-}" ] || [ "$ms" -lt "${best_ms[i]}" ]; then
        best_ms[i]=$ms
        peak_mib[i]=$((peak / 1024))
      fi
      i=$((i + 1))
    done
  done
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
  # The first process of a new server starts Wine's services: not in a timed run.
  wine "$floor_exe" >/dev/null 2>&1 || true
}

echo "best of $runs rounds, each variant in turn; milliseconds from the floor's start to its last file closed"
echo "== 1. threads (hash before; native --read at, Wine --read plain; cwc: --write-only, create-write-close)"
printf '%-20s %7s %7s %7s %7s\n' "" 1 2 4 8
for name in realistic bulk; do
  folder=${!name}
  compare native "$folder" "--threads 1 --read at" "--threads 2 --read at" "--threads 4 --read at" \
    "--threads 8 --read at"
  printf '%-20s %7s %7s %7s %7s\n' "native $name" "${best_ms[@]}"
  compare wine "$folder" "--threads 1 --read plain" "--threads 2 --read plain" "--threads 4 --read plain" \
    "--threads 8 --read plain"
  printf '%-20s %7s %7s %7s %7s\n' "Wine $name" "${best_ms[@]}"
done
compare wine "$realistic" "--threads 1 --write-only" "--threads 2 --write-only" "--threads 4 --write-only" \
  "--threads 8 --write-only"
printf '%-20s %7s %7s %7s %7s\n' "Wine realistic, cwc" "${best_ms[@]}"
compare two-cores "$realistic" "--threads 1 --read at" "--threads 2 --read at" "--threads 4 --read at"
printf '%-20s %7s %7s %7s\n' "realistic, 2 cores" "${best_ms[@]}"

echo "== 2. reads: realistic archive, hash before"
patterns=(chunks at plain mapping)
variants=()
for pattern in "${patterns[@]}"; do
  variants+=("--threads $floor_threads --read $pattern" "--threads 1 --read $pattern")
done
compare wine "$realistic" "${variants[@]}"
archive=$(windows_path "$realistic/archive.zip")
for i in "${!patterns[@]}"; do
  requests=$(wine_requests archive.zip wine "$floor_exe" "$archive" "$(windows_path "$work/out-dir")" \
    --threads "$floor_threads" --read "${patterns[i]}")
  rm -rf "$work/out-dir"
  echo "Wine --read ${patterns[i]}: ${best_ms[2 * i]} ms ($floor_threads threads, peak ${peak_mib[2 * i]} MiB)," \
    "${best_ms[2 * i + 1]} ms (1 thread); requests: $requests"
done
mkdir -p "$work/wroot/bin"
cp build/windows/bin/quillet.exe "$work/wroot/bin/"
requests=$(wine_requests quillet-1.0.0-windows-x64.zip wine "$work/wroot/bin/quillet.exe" toolchain install stable \
  --index "$(windows_path "$realistic")" --quiet)
echo "Wine quillet.exe toolchain install: requests: $requests"
compare native "$realistic" "${variants[@]}"
for i in "${!patterns[@]}"; do
  echo "native --read ${patterns[i]}: ${best_ms[2 * i]} ms ($floor_threads threads, peak ${peak_mib[2 * i]} MiB)," \
    "${best_ms[2 * i + 1]} ms (1 thread)"
done

echo "== 3. the inflater, natively (--read at, hash none)"
for name in realistic bulk; do
  compare native "${!name}" \
    "--inflater zlib --hash none --inflate-only --threads 1" \
    "--inflater libdeflate --hash none --inflate-only --threads 1" \
    "--inflater zlib --hash none --inflate-only --threads $floor_threads" \
    "--inflater libdeflate --hash none --inflate-only --threads $floor_threads" \
    "--inflater zlib --hash none --threads $floor_threads" "--inflater libdeflate --hash none --threads $floor_threads"
  echo "$name, zlib against libdeflate: inflating alone ${best_ms[0]} against ${best_ms[1]} ms (1 thread)," \
    "${best_ms[2]} against ${best_ms[3]} ms ($floor_threads threads); inflating and writing ${best_ms[4]} against" \
    "${best_ms[5]} ms ($floor_threads threads)"
done

echo "== 4. the hash: before the unpack, beside it on a thread of its own, none ($floor_threads threads)"
echo "== 5. the archive copied first (hashed as it is copied) against hashed in place ($floor_threads threads)"
for name in realistic bulk; do
  for where in native wine; do
    read_pattern=at
    if [ "$where" = wine ]; then read_pattern=plain; fi
    compare "$where" "${!name}" "--read $read_pattern --hash before" "--read $read_pattern --hash parallel" \
      "--read $read_pattern --hash none" "--read $read_pattern --copy"
    echo "$where $name: hash before ${best_ms[0]} ms, parallel ${best_ms[1]} ms, none ${best_ms[2]} ms;" \
      "copied first ${best_ms[3]} ms"
  done
done
