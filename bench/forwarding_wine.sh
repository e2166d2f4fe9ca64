#!/usr/bin/env bash
# What the shim costs a forwarded command line on Windows, under Wine, beside a bare
# launcher (tests/fixtures/win32/bare_launcher.cpp: CreateProcessW, wait, exit with
# the child's code; the floor for a program that must stay to pass on the code):
#   direct   the sample toolchain program started directly (the baseline);
#   bare     the same through the bare launcher;
#   quillet  the same through the shim (quillet build --fast), started ten levels
#            deep, so that it looks for a project's file at every level.
# Three hyperfine runs side by side (with the wine loader's own start in every
# figure, which the differences cancel); in each, the overhead of a launcher is its
# median minus the direct start's median. Goal: the median of the three ratios
# quillet / bare is at most 1.2.
# Then the minor page faults of the launching process alone (those of the program
# it starts are not among them), which repeat where times do not: the fewest of 20
# runs.
# Then, on a wineserver of its own that traces every request, the server requests
# of each process of one run (under Wine most system calls are a round trip to the
# server; on Windows they are kernel transitions).
# Usage: [MIN_RUNS=40] bench/forwarding_wine.sh [BIN_DIR [hyperfine options]]   (BIN_DIR holds
# quillet.exe, sample_toolchain.exe and bare_launcher.exe; default: the windows
# preset's build)
set -euo pipefail
cd "$(dirname "$0")/.."

bin="${1:-}"
[ $# -gt 0 ] && shift
if [ -z "$bin" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target quillet sample_toolchain bare_launcher >/dev/null
  bin=build/windows/bin
fi
bin=$(cd "$bin" && pwd)

source scripts/wine-env.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'wine_stop; rm -rf "$work"' EXIT
wine_start

mkdir -p "$work/root/bin" "$work/sample/bin"
cp "$bin/quillet.exe" "$work/root/bin/quillet.exe"
cp "$bin/sample_toolchain.exe" "$work/sample/bin/quillet.exe"
cp "$bin/bare_launcher.exe" "$work/bare_launcher.exe"
windows_path() { echo "Z:${1//\//\\}"; }
sample=$(windows_path "$work/sample/bin/quillet.exe")
cat >"$work/root/toolchains.json" <<JSON
{
  "default_toolchain": "sample",
  "toolchains": {
    "sample": {"type": "local", "path": "$(windows_path "$work/sample" | sed 's/\\/\\\\/g')",
               "env": {"SAMPLE_FROM_TOOLCHAIN": "1"}}
  }
}
JSON

# Every start is ten directory levels below the work directory with no
# quillet-toolchain.json on the way up, so that quillet looks at every level.
deep="$work/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10"
mkdir -p "$deep"
cd "$deep"

direct=(wine "$work/sample/bin/quillet.exe" build --fast)
bare=(wine "$work/bare_launcher.exe" "$sample" build --fast)
quillet=(wine "$work/root/bin/quillet.exe" build --fast)
"${quillet[@]}" >/dev/null  # a broken setup fails here, not in hyperfine

for run in 1 2 3; do
  hyperfine -N --warmup 5 --min-runs "${MIN_RUNS:-40}" --export-json "$work/run$run.json" "$@" \
    -n direct "${direct[*]}" -n bare "wine $work/bare_launcher.exe '$sample' build --fast" \
    -n quillet "${quillet[*]}" >/dev/null
done

python3 - "$work"/run{1,2,3}.json <<'PY'
import json, statistics, sys
ratios, cpu_ratios = [], []
print("added over a direct start under Wine, medians in milliseconds, and the mean CPU time\n"
      "(user and system) added, which a busy machine disturbs less:")
for path in sys.argv[1:]:
    results = {r["command"]: r for r in json.load(open(path))["results"]}
    t = {name: r["median"] * 1e3 for name, r in results.items()}
    cpu = {name: (r["user"] + r["system"]) * 1e3 for name, r in results.items()}
    bare, quillet = t["bare"] - t["direct"], t["quillet"] - t["direct"]
    cpu_bare, cpu_quillet = cpu["bare"] - cpu["direct"], cpu["quillet"] - cpu["direct"]
    ratios.append(quillet / bare)
    cpu_ratios.append(cpu_quillet / cpu_bare)
    print(f"  direct {t['direct']:6.1f}   bare launcher adds {bare:6.1f}   quillet adds {quillet:6.1f}"
          f"   ratio {quillet / bare:.2f}   (CPU: {cpu_bare:5.1f} and {cpu_quillet:5.1f},"
          f" ratio {cpu_quillet / cpu_bare:.2f})")
median = statistics.median(ratios)
print(f"median of the three ratios: {median:.2f} (goal: at most 1.2) -> {'met' if median <= 1.2 else 'NOT met'}"
      f"; of the CPU ratios: {statistics.median(cpu_ratios):.2f}")
PY

python3 - "$work" "$sample" <<'PY'
import os, subprocess, sys
work, sample = sys.argv[1:]
commands = {"direct": ["wine", f"{work}/sample/bin/quillet.exe"],
            "bare": ["wine", f"{work}/bare_launcher.exe", sample],
            "quillet": ["wine", f"{work}/root/bin/quillet.exe"]}
fewest = {}
for name, command in commands.items():
    for _ in range(20):
        proc = subprocess.Popen(command + ["build", "--fast"], stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0, name
        fewest[name] = min(fewest.get(name, usage.ru_minflt), usage.ru_minflt)
print(f"\nminor page faults of the launching process, fewest of 20 runs: the program alone "
      f"{fewest['direct']}, the bare launcher {fewest['bare']}, quillet {fewest['quillet']}")
PY

# Server requests: a wineserver of its own, tracing (-d1), on the same prefix.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
(wineserver -d1 -f -p 2>"$work/server.trace" &)
sleep 1
"${direct[@]}" >/dev/null; "${bare[@]}" >/dev/null; "${quillet[@]}" >/dev/null  # warm
count_requests() {
  local start
  start=$(wc -c <"$work/server.trace")
  "$@" >/dev/null 2>&1
  sleep 0.5
  tail -c +$((start + 1)) "$work/server.trace" | python3 -c '
import re, sys
# Threads belong to the process whose first thread (init_first_thread) or whose
# thread (new_thread in itself) made them; processes are listed as they start.
owner, order, counts, asked = {}, [], {}, set()
for line in sys.stdin.buffer.read().decode("latin-1").splitlines():
    m = re.match(r"([0-9a-f]{4}): init_first_thread\(\) = 0 \{ pid=([0-9a-f]+)", line)
    if m:
        owner[m[1]] = m[2]; order.append(m[2]); counts[m[2]] = 0
    m = re.match(r"([0-9a-f]{4}): new_thread\( process=ffffffff", line)
    if m:
        asked.add(m[1])
    m = re.match(r"([0-9a-f]{4}): new_thread\(\) = 0 \{ tid=([0-9a-f]+)", line)
    if m and m[1] in asked and m[1] in owner:
        asked.discard(m[1]); owner[m[2]] = owner[m[1]]
    # A request; its reply reads "name() = STATUS".
    m = re.match(r"([0-9a-f]{4}): [a-z_]+\(", line)
    if m and m[1] in owner and ") = " not in line:
        counts[owner[m[1]]] += 1
print(" ".join(str(counts[p]) for p in order))'
}
echo
echo "Wine server requests of one run, per process in order of start (the launcher, then the program):"
echo "  direct   $(count_requests "${direct[@]}")"
echo "  bare     $(count_requests "${bare[@]}")"
echo "  quillet  $(count_requests "${quillet[@]}")"
wineserver -k >/dev/null 2>&1 || true
