#!/usr/bin/env bash
# What the shim costs a forwarded command line, natively, in one hyperfine run:
#   direct   the sample toolchain program started directly (the baseline);
#   wrapper  the same through a bare exec wrapper of a few lines of C (the floor);
#   quillet  the same through the shim (quillet build --fast);
#   rustup   for comparison, rustc --version through rustup's proxy, against the
#            toolchain's own rustc started directly.
# Goals: the shim adds at most 1.5 times what the wrapper adds, and at least 20 times
# less than the proxy adds. Usage: bench/forwarding.sh [extra hyperfine options]
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/bin" "$work/sample/bin"
cp build/native/bin/quillet "$work/root/bin/quillet"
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

proxy="$HOME/.cargo/bin/rustc"
rustc_direct=$(rustup which rustc)

hyperfine -N --warmup 50 --min-runs 500 --export-json "$work/results.json" "$@" \
  -n direct "$work/sample/bin/quillet build --fast" \
  -n wrapper "$work/wrapper build --fast" \
  -n quillet "$work/root/bin/quillet build --fast" \
  -n rustc "$rustc_direct --version" \
  -n rustup "$proxy --version"

python3 - "$work/results.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
stats = ("mean", "median", "min")
print("\nadded over a direct start, in microseconds (median and min resist the noise of a busy machine):")
print(f"{'':20}" + "".join(f"{stat:>8}" for stat in stats))
for stat in stats:
    t = {name: r[stat] * 1e6 for name, r in results.items()}
    added = {"wrapper": t["wrapper"] - t["direct"], "quillet": t["quillet"] - t["direct"],
             "rustup": t["rustup"] - t["rustc"]}
    for name in added:
        results[name].setdefault("added", {})[stat] = added[name]
for name, label in (("wrapper", "bare exec wrapper"), ("quillet", "quillet"), ("rustup", "rustup proxy")):
    a = results[name]["added"]
    print(f"{label:20}" + "".join(f"{a[stat]:8.0f}" for stat in stats))
for stat in stats:
    a = {name: results[name]["added"][stat] for name in ("wrapper", "quillet", "rustup")}
    print(f"{stat:>6}: quillet adds {a['quillet'] / a['wrapper']:.2f} x what the wrapper adds (goal: at most 1.5), "
          f"rustup's proxy {a['rustup'] / a['quillet']:.0f} x what quillet adds (goal: at least 20; "
          f"{a['rustup'] / a['wrapper']:.0f} x what the wrapper adds)")
PY
