#!/usr/bin/env bash
# `toolchain gc` on a chain of aliases that each carry a `command`, 1,000 to 4,000
# long, natively: each alias runs its own command from the chain's end, so gc asks
# for the end of every alias. The goal is under a second for 4,000, and the time per
# alias should stay flat as the chain grows (gc holds the configuration's lock
# throughout, so every change waits that long). An unused version is put back
# before each run, so that every run has something to decide about.
# Usage: bench/gc_scale.sh [LENGTHS...]   (default: 1000 2000 4000)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native --target quillet >/dev/null

lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(1000 2000 4000)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

for n in "${lengths[@]}"; do
  root="$work/root-$n"
  mkdir -p "$root/bin" "$root/toolchains/2026.1.0/bin"
  cp build/native/bin/quillet "$root/bin/quillet"
  : >"$root/toolchains/2026.1.0/bin/quillet"
  python3 - "$n" "$root/toolchains.json" <<'PY'
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
toolchains = {"end": {"type": "managed", "channel": "stable", "version": "2026.1.0"}}
for i in range(n):
    toolchains[f"alias-{i:05d}"] = {"type": "alias", "target": f"alias-{i - 1:05d}" if i else "end",
                                    "command": "bin/quillet"}
with open(out, "w", encoding="utf-8") as f:
    json.dump({"default_toolchain": f"alias-{n - 1:05d}", "toolchains": toolchains}, f, indent=2)
PY
  hyperfine -N --style none --warmup 2 --min-runs 10 --prepare "mkdir -p $root/toolchains/2025.1.0/bin" \
    --export-json "$work/time-$n.json" "$root/bin/quillet toolchain gc" >/dev/null
  [ ! -e "$root/toolchains/2025.1.0" ] || { echo "gc left the unused version in place" >&2; exit 1; }
  python3 - "$n" "$work/time-$n.json" <<'PY'
import json, sys
n, mean = int(sys.argv[1]), json.load(open(sys.argv[2]))["results"][0]["mean"]
print(f"{n:5d} aliases: {mean * 1e3:8.1f} ms ({mean / n * 1e6:.1f} us per alias)")
PY
done
echo "goal: under 1,000 ms for 4,000 aliases, and a time per alias that does not grow with the chain"
