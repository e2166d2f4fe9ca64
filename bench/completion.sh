#!/usr/bin/env bash
# What a shell's completion costs when it asks quillet for the configured
# toolchains' names (`toolchain completion-words toolchains`, which reads
# toolchains.json alone), beside a forward to a program that does nothing, natively:
# a completion must never be slower than a forward. The configuration holds 10
# toolchains, a typical one, and 1,000.
# Usage: bench/completion.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/noop/bin"
cp build/native/bin/quillet "$work/bin/quillet"
cp "$(type -P true)" "$work/noop/bin/quillet"

for n in 10 1000; do
  python3 - "$n" "$work" <<'PY'
import json, sys
n, work = int(sys.argv[1]), sys.argv[2]
toolchains = {"noop": {"type": "local", "path": f"{work}/noop"}}
for i in range(n - 1):
    toolchains[f"toolchain-{i:04d}"] = {"type": "managed", "channel": "stable", "version": f"2026.1.{i}"}
with open(f"{work}/toolchains.json", "w", encoding="utf-8") as f:
    json.dump({"default_toolchain": "noop", "toolchains": toolchains}, f, indent=2)
PY
  echo "== $n toolchains"
  hyperfine -N --style basic --warmup 20 --min-runs 200 \
    -n completion "$work/bin/quillet toolchain completion-words toolchains" \
    -n forward "$work/bin/quillet build"
done
