#!/usr/bin/env bash
# `which` on 10,000 toolchains (about 1.5 MB) against `which` on 10, natively:
# - memory: the peak resident set above the program's floor (the peak with 10
#   toolchains), as a multiple of the file's size; the goal is at most 4;
# - time: the mean time of one run, as a multiple of the run with 10 toolchains;
#   the goal is at most 12;
# - instructions: counted by callgrind when valgrind is installed, the figure that a
#   busy machine does not disturb (this machine's page faults cost more than the
#   parsing, so time follows memory as much as instructions).
# Usage: bench/which_scale.sh [BINARY]   (default: the native build's quillet)
set -euo pipefail
cd "$(dirname "$0")/.."

binary="${1:-}"
if [ -z "$binary" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native --target quillet >/dev/null
  binary=build/native/bin/quillet
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Mostly managed toolchains, every tenth a local one with an env entry, and an
# alias as the default, so that `which` follows a chain.
make_root() {
  local n=$1 root="$work/root-$1"
  mkdir -p "$root/bin" "$root/toolchains/2026.1.0/bin"
  cp "$binary" "$root/bin/quillet"
  : >"$root/toolchains/2026.1.0/bin/quillet"
  python3 - "$n" "$root/toolchains.json" <<'PY'
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
toolchains = {}
for i in range(n):
    name = f"toolchain-{i:06d}"
    if i % 10 == 7:
        toolchains[name] = {"type": "local", "path": f"C:\\Tools\\quillet-{i}",
                            "env": {"QUILLET_EXTENSIONS_DIR": f"C:\\ext\\{i}"}}
    else:
        toolchains[name] = {"type": "managed", "channel": "stable", "version": f"2026.1.{i}", "arch": "x64"}
toolchains["lts"] = {"type": "alias", "target": "toolchain-000000"}
with open(out, "w", encoding="utf-8") as f:
    json.dump({"default_toolchain": "lts", "toolchains": toolchains}, f, indent=2)
PY
  "$root/bin/quillet" which >/dev/null
}

# The largest peak resident set of several runs, in KiB (the runs differ by a few
# pages; the largest is the one the goal must hold for).
peak_kib() {
  local most=0 kib
  for _ in 1 2 3 4 5; do
    kib=$(/usr/bin/time -f %M "$1/bin/quillet" which 2>&1 >/dev/null)
    [ "$kib" -gt "$most" ] && most=$kib
  done
  echo "$most"
}

mean_seconds() {
  hyperfine -N --style none --warmup 3 --min-runs 30 --export-json "$work/time.json" \
    "'$1/bin/quillet' which" >/dev/null
  # The mean time that passed, and the mean processor time (user and system), which
  # a busy machine disturbs less.
  python3 -c 'import json,sys; r = json.load(open(sys.argv[1]))["results"][0]; print(r["mean"], r["user"] + r["system"])' \
    "$work/time.json"
}

make_root 10
make_root 10000
small="$work/root-10" large="$work/root-10000"
bytes=$(stat -c %s "$large/toolchains.json")

floor=$(peak_kib "$small")
peak=$(peak_kib "$large")
read -r small_time small_cpu < <(mean_seconds "$small")
read -r large_time large_cpu < <(mean_seconds "$large")

instructions() {
  if ! command -v valgrind >/dev/null; then echo 0; return; fi
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1/bin/quillet" which 2>&1 >/dev/null |
    sed -n 's/.*refs: *//p' | tr -d ,
}
small_instructions=$(instructions "$small")
large_instructions=$(instructions "$large")

python3 - "$bytes" "$floor" "$peak" "$small_time" "$large_time" "$small_cpu" "$large_cpu" \
  "$small_instructions" "$large_instructions" <<'PY'
import sys
size, floor, peak = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
small, large, small_cpu, large_cpu = (float(a) for a in sys.argv[4:8])
small_count, large_count = int(sys.argv[8]), int(sys.argv[9])
memory = (peak - floor) * 1024 / size
print(f"file of 10,000 toolchains: {size / 1e6:.2f} MB")
print(f"peak RSS: {floor} KiB with 10 toolchains (the floor), {peak} KiB with 10,000")
print(f"memory above the floor: {memory:.2f} x the file size (goal: at most 4)")
print(f"time: {small * 1e3:.2f} ms with 10, {large * 1e3:.2f} ms with 10,000: {large / small:.1f} x (goal: at most 12)")
print(f"processor time: {small_cpu * 1e3:.2f} ms with 10, {large_cpu * 1e3:.2f} ms with 10,000: "
      f"{large_cpu / small_cpu:.1f} x")
if small_count:
    print(f"instructions: {small_count / 1e6:.2f} M with 10, {large_count / 1e6:.1f} M with 10,000 (callgrind)")
PY
