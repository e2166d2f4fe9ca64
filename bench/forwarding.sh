#!/usr/bin/env bash
# What the shim costs a forwarded command line, natively:
#   direct   the sample toolchain program started directly (the baseline);
#   wrapper  the same through a bare exec wrapper of a few lines of C (the floor),
#            linked as the C compiler links by default (dynamically);
#   static   the same wrapper linked statically, as quillet is;
#   quillet  the same through the shim (quillet build --fast), started ten directory
#            levels below the work directory with no quillet-toolchain.json on the
#            way up, so that every level is looked at (the faults are also given
#            for a start in the work directory);
#   rustup   for comparison, when installed: rustc --version through rustup's
#            proxy, against the toolchain's own rustc started directly.
# Figures, each beside its goal:
# - minor page faults added over a direct start (the fewest of many runs): with the
#   instructions, the figure that repeats on a shared machine, where a fault costs
#   several microseconds. Goal: at most 40.
# - instructions quillet executes until it hands its process to the program
#   (callgrind, when valgrind is installed; exec ends what callgrind follows), and the
#   functions among them that the link's order file (cmake/forwarding.order) lacks:
#   each may cost a fault. WRITE_ORDER=1 writes the file anew from this run.
# - time: what quillet adds as a multiple of what the wrapper adds, from the medians
#   of each of several hyperfine rounds, with the spread of the rounds; a busy machine
#   moves single rounds a lot. Goal: at most 1.5; the proxy adds at least 20 times
#   what quillet adds.
# Usage: bench/forwarding.sh [BINARY]   (default: the native build's quillet)
# Environment: ROUNDS (default 5) rounds of RUNS (default 200) runs each.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-5}
runs=${RUNS:-200}
binary="${1:-}"
cmake --preset native >/dev/null
cmake --build --preset native --target quillet sample_toolchain >/dev/null
binary=${binary:-build/native/bin/quillet}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/bin" "$work/sample/bin"
cp "$binary" "$work/root/bin/quillet"
cp build/native/bin/sample_toolchain "$work/sample/bin/quillet"
cat >"$work/root/toolchains.json" <<JSON
{
  "default_toolchain": "sample",
  "toolchains": {
    "sample": {"type": "local", "path": "$work/sample", "env": {"SAMPLE_FROM_TOOLCHAIN": "1"}}
  }
}
JSON

cat >"$work/wrapper.c" <<C
#include <unistd.h>
int main(int argc, char **argv) {
  (void)argc;
  execv("$work/sample/bin/quillet", argv);
  return 127;
}
C
cc -O2 -o "$work/wrapper" "$work/wrapper.c"
cc -O2 -static -o "$work/static" "$work/wrapper.c"
deep="$work/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10"
mkdir -p "$deep"

# Minor page faults of each way to start the program: the fewest of 50 runs (the
# counts differ by a fault or two from run to run).
python3 - "$work" "$deep" >"$work/faults" <<'PY'
import os, subprocess, sys
work, deep = sys.argv[1], sys.argv[2]
commands = {"direct": (f"{work}/sample/bin/quillet", work), "wrapper": (f"{work}/wrapper", work),
            "static": (f"{work}/static", work), "shallow": (f"{work}/root/bin/quillet", work),
            "quillet": (f"{work}/root/bin/quillet", deep)}
for name, (program, cwd) in commands.items():
    fewest = None
    for _ in range(50):
        proc = subprocess.Popen([program, "build", "--fast"], stdout=subprocess.DEVNULL, cwd=cwd)
        _, status, usage = os.wait4(proc.pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0, name
        fewest = usage.ru_minflt if fewest is None else min(fewest, usage.ru_minflt)
    print(name, fewest)
PY

# Callgrind writes nothing when the process execs: it dumps the counts on entering
# execve instead, into a file of its own ($out.1).
instructions=0 unordered=0
if command -v valgrind >/dev/null; then
  (cd "$deep" && valgrind --tool=callgrind --dump-before=execve --callgrind-out-file="$work/callgrind" \
    --demangle=no --compress-strings=no "$work/root/bin/quillet" build --fast >/dev/null 2>&1)
fi
# A stripped binary has no execve symbol to dump at: it gets no figures of its own.
if [ -f "$work/callgrind.1" ]; then
  instructions=$(sed -n 's/^summary: //p' "$work/callgrind.1")
  # The symbols of the functions that ran: a clone's "NAME [clone .isra.0]" is the
  # symbol NAME.isra.0; "(below main)" and bare addresses are not symbols.
  sed -n 's/^fn=//p' "$work/callgrind.1" | sed 's/ \[clone \(\.[^]]*\)\]$/\1/' \
    | grep -v -e '^(' -e '^0x' | LC_ALL=C sort -u >"$work/ran"
  if [ "${WRITE_ORDER:-0}" = 1 ]; then
    cp "$work/ran" cmake/forwarding.order
  fi
  unordered=$(LC_ALL=C comm -23 "$work/ran" cmake/forwarding.order | wc -l)
elif [ "${WRITE_ORDER:-0}" = 1 ]; then
  echo "bench: no functions to write: valgrind is missing or $binary is stripped" >&2
  exit 1
fi
instructions=${instructions:-0}

rustup_commands=()
if [ -x "$HOME/.cargo/bin/rustup" ] && rustc_direct=$("$HOME/.cargo/bin/rustup" which rustc 2>/dev/null); then
  rustup_commands=(-n rustc "$rustc_direct --version" -n rustup "$HOME/.cargo/bin/rustc --version")
fi
# hyperfine's warnings of outliers are expected here; its errors are shown.
for round in $(seq "$rounds"); do
  if ! (cd "$deep" && hyperfine -N --style none --warmup 20 --runs "$runs" --export-json "$work/round-$round.json" \
    -n direct "$work/sample/bin/quillet build --fast" \
    -n wrapper "$work/wrapper build --fast" \
    -n static "$work/static build --fast" \
    -n quillet "$work/root/bin/quillet build --fast" \
    "${rustup_commands[@]}" >/dev/null 2>"$work/hyperfine.err"); then
    cat "$work/hyperfine.err" >&2
    exit 1
  fi
  # The proxy is a hundred times slower: one round shows its goal, far from the edge.
  rustup_commands=()
done

python3 - "$work" "$rounds" "$instructions" "$unordered" <<'PY'
import json, statistics, sys
work, rounds, instructions, unordered = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
faults = dict((name, int(count)) for name, count in (line.split() for line in open(f"{work}/faults")))
added = {name: faults[name] - faults["direct"] for name in ("wrapper", "static", "shallow", "quillet")}
print(f"minor page faults added over a direct start ({faults['direct']}), fewest of 50 runs:")
print(f"  bare exec wrapper {added['wrapper']}, linked statically {added['static']}, "
      f"quillet from ten levels deep {added['quillet']} (goal: at most 40), from the work directory "
      f"{added['shallow']}")
if instructions:
    print(f"instructions until the program runs: {instructions / 1e3:.0f} k (callgrind); "
          f"functions run that cmake/forwarding.order lacks: {unordered} "
          f"(WRITE_ORDER=1 writes it anew)")

ratios, proxy_ratios, microseconds = [], [], []
for round in range(1, rounds + 1):
    results = {r["command"]: r for r in json.load(open(f"{work}/round-{round}.json"))["results"]}
    median = {name: r["median"] * 1e6 for name, r in results.items()}
    wrapper, quillet = median["wrapper"] - median["direct"], median["quillet"] - median["direct"]
    microseconds.append((wrapper, median["static"] - median["direct"], quillet))
    ratios.append(quillet / wrapper)
    if "rustup" in median:
        proxy_ratios.append((median["rustup"] - median["rustc"]) / quillet)
print(f"time added over a direct start, median of each round in microseconds (wrapper, static, quillet): "
      + ", ".join(f"{w:.0f}/{s:.0f}/{q:.0f}" for w, s, q in microseconds))
print(f"quillet adds {statistics.median(ratios):.2f} x what the wrapper adds, median of {rounds} rounds "
      f"(goal: at most 1.5); rounds from {min(ratios):.2f} to {max(ratios):.2f}: "
      + ", ".join(f"{r:.2f}" for r in sorted(ratios)))
if proxy_ratios:
    print(f"rustup's proxy adds {statistics.median(proxy_ratios):.0f} x what quillet adds (goal: at least 20)")
PY
