#!/usr/bin/env bash
# Forwarding with a toolchain of 10,000, 20,000 and 50,000 `env` entries, natively:
# the time per entry should stay flat (the merge and the child's environment are
# built through an index of names, not by a search per entry).
# Usage: bench/env_scale.sh [BINARY]   (default: the native build's quillet)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native --target quillet sample_toolchain >/dev/null
binary="${1:-build/native/bin/quillet}"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tc/bin"
cp "$binary" "$work/bin/quillet"
cp build/native/bin/sample_toolchain "$work/tc/bin/quillet"

printf '%8s %10s %14s\n' entries "ms/run" "us/entry"
for n in 10000 20000 50000; do
  # Half the entries sit on an alias and half on its target, so that the merge
  # along the chain is measured too.
  python3 - "$n" "$work/tc" "$work/toolchains.json" <<'PY'
import json, sys
n, tc, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
half = n // 2
# Short texts: the child's whole environment must stay within the system's limit.
near = {f"Q{i}": f"v{i}" for i in range(half)}
far = {f"Q{i}": f"w{i}" for i in range(half // 2, half // 2 + n - half)}
config = {"default_toolchain": "near", "toolchains": {
    "near": {"type": "alias", "target": "far", "env": near},
    "far": {"type": "local", "path": tc, "env": far}}}
with open(out, "w", encoding="utf-8") as f:
    json.dump(config, f, indent=2)
PY
  hyperfine -N --style none --warmup 2 --min-runs 10 --export-json "$work/time.json" \
    "$work/bin/quillet build" >/dev/null
  python3 -c '
import json, sys
mean = json.load(open(sys.argv[1]))["results"][0]["mean"]
n = int(sys.argv[2])
print(f"{n:8d} {mean * 1e3:10.1f} {mean * 1e6 / n:14.2f}")' "$work/time.json" "$n"
done
