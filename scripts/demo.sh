#!/usr/bin/env bash
# The main job, end to end: build quillet and install it into a throwaway root; publish
# two releases of the bundled sample toolchain in a release index; install the stable
# one and forward a command line to it; then build in a project folder whose
# quillet-toolchain.json pins the other release, which that build installs on first use.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
releases=$work/releases
project=$work/manual
mkdir -p "$root/bin" "$project/chapters"
cp build/native/bin/quillet build/native/bin/quillet-fetch "$root/bin/"
# A release as its publisher ships it: the toolchain's bin/quillet in a zip.
for version in 2026.1.0 2026.2.0; do
  mkdir -p "$releases/$version"
  python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    program = zipfile.ZipInfo("bin/quillet")
    program.external_attr = 0o100755 << 16
    archive.writestr(program, open(sys.argv[2], "rb").read())' \
    "$releases/$version/quillet-$version-linux-x64.zip" build/native/bin/sample_toolchain
done
echo '{"version": "2026.1.0"}' >"$project/quillet-toolchain.json"
export QUILLET_INDEX=$releases

set -x
python3 scripts/make-index.py "$releases" --channel stable=2026.2.0 --channel previous=2026.1.0
"$root/bin/quillet" toolchain install stable
"$root/bin/quillet" build --fast "two words"
cd "$project/chapters"
"$root/bin/quillet" build --fast
"$root/bin/quillet" toolchain list
