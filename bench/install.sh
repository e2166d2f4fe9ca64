#!/usr/bin/env bash
# Installing a toolchain from a local folder index, with the optimised native build:
# an archive of about 200 MB in 5,000 files (three in four random bytes, the rest
# text that deflates), side by side with `sha256sum` plus `unzip -q` of the same file, which do
# the same work in two programs (goal: at most 1.3 times their time); the peak
# memory of installs of 20 MB and of 200 MB (goal: within 8 MiB of each other, since
# nothing is held whole); and `toolchain mirror` of the same archive beside `cp` plus
# `sha256sum`. `FILES=N MB=N` for another archive; `RUNS=N` (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
files="${FILES:-5000}"
megabytes="${MB:-200}"
runs="${RUNS:-5}"

cmake --preset native >/dev/null
cmake --build --preset native --target quillet quillet-fetch >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/quillet-install-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# make_mirror DIR MEGABYTES FILES: DIR/quillet-1.0.0-linux-x64.zip and its index.
make_mirror() {
  python3 - "$1" "$2" "$3" build/native/bin/quillet <<'PY'
import os, random, sys, zipfile
folder, megabytes, files, program = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
os.makedirs(folder, exist_ok=True)
rng = random.Random(1)
# Three files in four random, which deflate cannot shrink, so that the archive is
# about `megabytes` large.
size = megabytes * 1_000_000 * 4 // 3 // files
words = b"the quick brown fox jumps over the lazy toolchain 0123456789\n" * (size // 60 + 1)
with zipfile.ZipFile(os.path.join(folder, "quillet-1.0.0-linux-x64.zip"), "w", zipfile.ZIP_DEFLATED,
                     compresslevel=1) as archive:
    archive.write(program, "bin/quillet")
    for i in range(files - 1):
        data = rng.randbytes(size) if i % 4 else words[:size]
        archive.writestr(f"lib/{i // 100:02}/file{i:05}.dat", data)
PY
  python3 scripts/make-index.py "$1" --channel stable=1.0.0 >/dev/null
}

make_mirror "$work/big" "$megabytes" "$files"
make_mirror "$work/small" $((megabytes / 10)) "$files"
archive="$work/big/quillet-1.0.0-linux-x64.zip"
mkdir -p "$work/root/bin"
cp build/native/bin/quillet build/native/bin/quillet-fetch "$work/root/bin/"
echo "archive: $(du -m "$archive" | cut -f1) MB, $(unzip -Z1 "$archive" | wc -l) entries"

# The best of `runs` wall-clock times of a command, each after `prepare`.
best_time() {
  local prepare="$1" command="$2" best="" t
  for _ in $(seq "$runs"); do
    eval "$prepare"
    /usr/bin/time -o "$work/time" -f %e bash -c "$command" >/dev/null 2>&1
    t=$(tail -1 "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$t"; fi
  done
  echo "$best"
}

clean_root="rm -rf '$work/root/toolchains' '$work/root/toolchains.json'"
install="'$work/root/bin/quillet' toolchain install stable --index '$work/big' --quiet"
baseline="sha256sum '$archive' && unzip -q '$archive' -d '$work/unzipped'"
quillet_s=$(best_time "$clean_root" "$install")
baseline_s=$(best_time "rm -rf '$work/unzipped'" "$baseline")
echo "install:            ${quillet_s} s"
echo "sha256sum + unzip:  ${baseline_s} s"
awk -v a="$quillet_s" -v b="$baseline_s" 'BEGIN { printf "ratio:              %.2f (goal: at most 1.3)\n", a / b }'

# peak_kib MIRROR: the install's maximum resident set, in KiB.
peak_kib() {
  eval "$clean_root"
  /usr/bin/time -o "$work/memory" -f %M "$work/root/bin/quillet" toolchain install stable --index "$1" --quiet \
    >/dev/null
  tail -1 "$work/memory"
}
small_kib=$(peak_kib "$work/small")
big_kib=$(peak_kib "$work/big")
echo "peak memory:        $((small_kib / 1024)) MiB at $((megabytes / 10)) MB, $((big_kib / 1024)) MiB at $megabytes MB" \
  "(difference $(((big_kib - small_kib) / 1024)) MiB; goal: within 8 MiB)"

mirror="'$work/root/bin/quillet' toolchain mirror '$work/mirrored' --index '$work/big' --quiet"
copy="cp '$archive' '$work/copied.zip' && sha256sum '$work/copied.zip'"
mirror_s=$(best_time "rm -rf '$work/mirrored'" "$mirror")
copy_s=$(best_time "rm -f '$work/copied.zip'" "$copy")
echo "mirror:             ${mirror_s} s"
echo "cp + sha256sum:     ${copy_s} s"
