#!/usr/bin/env bash
# Times `toolchain list`, `toolchain add` and `toolchain remove` on configurations of
# 1,000, 10,000 and 100,000 toolchains (10,000 is about 1.5 MB), natively. Each run
# starts from the same file, so the three commands see the same input; time should
# grow linearly with the number of toolchains.
# Usage: bench/commands.sh [SIZES...]   (default: 1000 10000 100000)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native >/dev/null

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

for n in "${sizes[@]}"; do
  root="$work/root-$n"
  mkdir -p "$root/bin"
  cp build/native/bin/quillet "$root/bin/quillet"
  python3 - "$n" "$work/base-$n.json" <<'PY'
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
toolchains = {}
for i in range(n):
    name = f"toolchain-{i:06d}"
    toolchains[name] = {"type": "managed", "channel": "stable", "version": f"2026.1.{i}",
                        "env": {"QUILLET_HOME": f"C:\\Quillet\\toolchains\\{name}"},
                        "description": "benchmark entry"}
toolchains["lts"] = {"type": "alias", "target": "toolchain-000000"}
with open(out, "w", encoding="utf-8") as f:
    json.dump({"default_toolchain": "lts", "toolchains": toolchains}, f, indent=2)
PY
  size=$(stat -c %s "$work/base-$n.json")
  echo "== $n toolchains ($((size / 1024)) KiB)"
  q="$root/bin/quillet"
  prepare="cp '$work/base-$n.json' '$root/toolchains.json'"
  last=$(printf 'toolchain-%06d' $((n - 1)))
  hyperfine --style basic --warmup 2 --min-runs 10 --prepare "$prepare" \
    -n "list-$n" "'$q' toolchain list >/dev/null" \
    -n "add-$n" "'$q' toolchain add managed bench-new --channel stable --version 9.9.9 >/dev/null" \
    -n "remove-$n" "'$q' toolchain remove $last >/dev/null" \
    --export-markdown "$work/result-$n.md" | grep -E "^(Benchmark|  Time)"
done
