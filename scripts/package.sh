#!/usr/bin/env bash
# Builds the release presets from scratch and writes the release files to dist/:
#   quillet-VERSION-x86_64-windows.zip    bin/quillet.exe, README.txt, LICENSE
#   quillet-VERSION-x86_64-windows.msi    the same, installed per user (scripts/msi.sh)
#   quillet-VERSION-x86_64-linux.tar.gz   bin/quillet, bin/quillet-fetch, README.txt, LICENSE
#   SHA256SUMS                            the three above
#   quillet-VERSION-winget.yaml           a winget manifest of the MSI
# The bytes depend only on the sources: every time inside comes from the last commit
# (SOURCE_DATE_EPOCH), and entries are sorted with fixed owners and modes.
#
# With QUILLET_SIGN_CERT and QUILLET_SIGN_KEY set, quillet.exe is signed before it goes
# into the zip and the MSI, and then the MSI (scripts/sign.sh names the variables).
# QUILLET_DOWNLOAD_URL is where the release's files will be downloaded from, for the
# winget manifest; the default is a placeholder.
#
# --verify: afterwards, package a copy of the sources at another path with fresh build
# directories and fail unless its release files are identical to these.
set -euo pipefail
cd "$(dirname "$0")/.."

verify=false
case "${1-}" in
  "") ;;
  --verify) verify=true ;;
  *) echo "usage: $0 [--verify]" >&2; exit 2 ;;
esac

step() { printf '\n== %s\n' "$*"; }

if [ -z "${SOURCE_DATE_EPOCH-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C

signing=false
if [ -n "${QUILLET_SIGN_CERT-}${QUILLET_SIGN_KEY-}" ]; then
  signing=true
  # Checked now rather than after the builds; absolute, for the copy that --verify
  # packages elsewhere.
  bash scripts/sign.sh --check
  QUILLET_SIGN_CERT=$(realpath "$QUILLET_SIGN_CERT")
  QUILLET_SIGN_KEY=$(realpath "$QUILLET_SIGN_KEY")
  export QUILLET_SIGN_CERT QUILLET_SIGN_KEY
  if $verify && [ -n "${QUILLET_SIGN_TIMESTAMP_URL-}" ]; then
    echo "package: --verify cannot compare time-stamped signatures (each holds the server's clock):" \
      "verify without QUILLET_SIGN_TIMESTAMP_URL" >&2
    exit 2
  fi
fi

for preset in release-native release-windows; do
  step "$preset build from scratch"
  rm -rf "build/$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release-native/CMakeCache.txt)

stage=$(mktemp -d "${TMPDIR:-/tmp}/quillet-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# stage_tree DIR PROGRAM...: an installation root with only the programs and the texts.
# README.txt is the user's guide (docs/README.txt), not the developers' README.md.
stage_tree() {
  mkdir -p "$1/bin"
  cp docs/README.txt LICENSE "$1/"
  cp "${@:2}" "$1/bin/"
  chmod 0755 "$1" "$1/bin" "$1/bin/"*
  chmod 0644 "$1/README.txt" "$1/LICENSE"
}
stage_tree "$stage/windows" build/release-windows/bin/quillet.exe
if $signing; then
  step "signing quillet.exe"
  bash scripts/sign.sh "$stage/windows/bin/quillet.exe"
fi
# quillet and the helper it downloads through (libcurl stays out of the static quillet).
stage_tree "$stage/linux" build/release-native/bin/quillet build/release-native/bin/quillet-fetch
# The guide is opened with a double click, and the Notepad of Windows 10 before
# version 1809 shows a text of bare line feeds as one long line: the zip carries it
# with CRLF, which every Windows viewer shows. The tarball keeps the repository's LF.
sed -i 's/\r$//; s/$/\r/' "$stage/windows/README.txt"

rm -rf dist
mkdir dist
windows_zip="quillet-$version-x86_64-windows.zip"
windows_msi="quillet-$version-x86_64-windows.msi"
linux_tgz="quillet-$version-x86_64-linux.tar.gz"
winget="quillet-$version-winget.yaml"

/usr/bin/python3 - "$stage/windows" "dist/$windows_zip" <<'PY'
import os, sys, time, zipfile

root, out = sys.argv[1], sys.argv[2]
# A zip time has no zone and cannot be before 1980.
when = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
names = sorted(os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/")
               for d, _, files in os.walk(root) for f in files)
with zipfile.ZipFile(out, "w") as archive:
    for name in names:
        info = zipfile.ZipInfo(name, when)
        info.create_system = 3  # Unix, so that external_attr holds the mode
        info.external_attr = (0o100755 if name.startswith("bin/") else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(root, name), "rb") as f:
            archive.writestr(info, f.read(), compresslevel=9)
PY

tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -C "$stage/linux" LICENSE README.txt bin \
  | gzip -9 -n >"dist/$linux_tgz"

step "MSI"
bash scripts/msi.sh "$stage/windows" "$version" "dist/$windows_msi"
if $signing; then
  bash scripts/sign.sh "dist/$windows_msi"
fi

(cd dist && sha256sum "$windows_zip" "$windows_msi" "$linux_tgz" >SHA256SUMS)

# A singleton manifest, which `winget install --manifest FILE` takes as it is; the
# winget-pkgs repository wants the same fields split into its three files.
download_url=${QUILLET_DOWNLOAD_URL:-https://downloads.example.invalid/quillet/$version}
# msiinfo ends its lines with CRLF.
product_code=$(msiinfo export "dist/$windows_msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
msi_sha256=$(sha256sum "dist/$windows_msi" | cut -d' ' -f1)
cat >"dist/$winget" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.singleton.1.6.0.schema.json
PackageIdentifier: Quillet.Quillet
PackageVersion: $version
PackageLocale: en-US
Publisher: the quillet developers
PackageName: Quillet
License: MIT
ShortDescription: The toolchain shim and manager of the Quillet documentation tool
Commands:
  - quillet
Installers:
  - Architecture: x64
    InstallerType: wix
    Scope: user
    InstallerUrl: ${download_url%/}/$windows_msi
    InstallerSha256: ${msi_sha256^^}
    ProductCode: '$product_code'
    UpgradeBehavior: install
ManifestType: singleton
ManifestVersion: 1.6.0
YAML

step "dist/"
ls -l dist
cat dist/SHA256SUMS
printf 'stripped: quillet.exe %s bytes, quillet %s bytes\n' \
  "$(stat -c %s build/release-windows/bin/quillet.exe)" "$(stat -c %s build/release-native/bin/quillet)"
if ! $signing; then echo "unsigned: QUILLET_SIGN_CERT and QUILLET_SIGN_KEY are not set"; fi

if $verify; then
  step "verify: the same archives from a copy of the sources at another path"
  copy="$stage/source"
  mkdir "$copy"
  git ls-files -z --cached --others --exclude-standard \
    | tar --null --files-from=- --ignore-failed-read -cf - | tar -C "$copy" -xf -
  bash "$copy/scripts/package.sh"
  for file in SHA256SUMS "$windows_zip" "$windows_msi" "$linux_tgz" "$winget"; do
    cmp "dist/$file" "$copy/dist/$file"
  done
  echo "verify: identical"
fi
