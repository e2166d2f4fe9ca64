#!/usr/bin/env bash
# Builds the per-user Windows Installer package of quillet from packaging/quillet.wxs:
#
#   bash scripts/msi.sh ROOT VERSION OUTPUT.msi
#
# ROOT holds bin/quillet.exe, README.txt and LICENSE as they are to be installed;
# VERSION is the product version (MAJOR.MINOR.BUILD). scripts/package.sh runs it for
# the release; the release tests run it again with a higher VERSION to upgrade.
#
# The bytes depend only on the inputs and SOURCE_DATE_EPOCH (the last commit's time
# when unset):
# - the ProductCode is derived from VERSION, so each version is its own product and a
#   newer one a major upgrade, and the package code from VERSION, SOURCE_DATE_EPOCH
#   and every input's bytes, so two different packages never share one (Windows Installer caches a
#   package by that code: "Package Codes" on learn.microsoft.com);
# - wixl stamps the summary information's creation and last-saved times with the
#   clock, so it runs under faketime at SOURCE_DATE_EPOCH; its file reads keep their
#   real times (NO_FAKE_STAT), and the cabinet's file times come from the files, set
#   to SOURCE_DATE_EPOCH here.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 ROOT VERSION OUTPUT.msi" >&2
  exit 2
fi
root=$(realpath "$1")
version=$2
output=$(realpath -m "$3")
cd "$(dirname "$0")/.."

# ProductVersion: major and minor at most 255, build at most 65535 ("ProductVersion
# property" on learn.microsoft.com); a fourth field is ignored by upgrades, so none.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] \
   || [ "${BASH_REMATCH[1]}" -gt 255 ] || [ "${BASH_REMATCH[2]}" -gt 255 ] || [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
  echo "msi: version '$version' is no Windows Installer product version (0-255.0-255.0-65535)" >&2
  exit 2
fi

if [ -z "${SOURCE_DATE_EPOCH-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C

source=packaging/quillet.wxs
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$source")

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-msi.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/bin"
cp "$root/bin/quillet.exe" "$work/root/bin/"
cp "$root/README.txt" "$root/LICENSE" "$work/root/"
touch -d "@$SOURCE_DATE_EPOCH" "$work/root/bin/quillet.exe" "$work/root/README.txt" "$work/root/LICENSE"

read -r product_code package_code < <(/usr/bin/python3 - "$upgrade_code" "$version" \
    "$source" scripts/msi.sh "$work/root/bin/quillet.exe" "$work/root/README.txt" "$work/root/LICENSE" <<'PY'
import hashlib, os, sys, uuid

upgrade_code, version, *inputs = sys.argv[1:]
namespace = uuid.UUID(upgrade_code)
digest = hashlib.sha256(f"{version} {os.environ['SOURCE_DATE_EPOCH']}".encode())
for path in inputs:
    with open(path, "rb") as f:
        digest.update(hashlib.sha256(f.read()).digest())
product = uuid.uuid5(namespace, "ProductCode " + version)
package = uuid.uuid5(namespace, "PackageCode " + digest.hexdigest())
print(str(product).upper(), "{%s}" % str(package).upper())
PY
)

# wixl takes only relative Source paths (from the current directory).
(cd "$work" && NO_FAKE_STAT=1 faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" \
  wixl --arch x64 -D "Version=$version" -D "ProductCode=$product_code" -D Root=root \
       -o quillet.msi "$OLDPWD/$source")

# wixl 0.101 refuses <Environment>: the Path entry is added to the built database.
# "=-Path": set on install, removed when the component is removed; a Value of
# "ENTRY;[~]" puts ENTRY in front of the existing value and removes only ENTRY again
# ("Environment Table" on learn.microsoft.com). No "*": the user's environment
# (HKCU\Environment), which a per-user package may change. The two actions sit at the
# sequence numbers of the documented standard sequence ("Suggested
# InstallExecuteSequence").
msibuild "$work/quillet.msi" \
  -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('UserPath', '=-Path', '[INSTALLDIR]bin;[~]', 'Program')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
# The old version is removed inside the installation's transaction (right after
# InstallInitialize, where wixl puts it right after InstallValidate), so that a failed
# upgrade rolls its removal back and leaves the old version installed.
msibuild "$work/quillet.msi" \
  -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1501 WHERE \`Action\` = 'RemoveExistingProducts'"
# The root becomes the product's InstallLocation: ARPINSTALLLOCATION, set by an
# immediate type 51 action once CostFinalize has resolved INSTALLDIR ("ARPINSTALLLOCATION
# property" on learn.microsoft.com). `quillet toolchain self-update` runs msiexec only
# for the copy whose root Windows Installer records, and hands the next MSI the same
# INSTALLDIR. (wixl 0.101 makes a <CustomAction> of this kind deferred and sequences it
# after InstallFinalize, where it sets nothing.)
msibuild "$work/quillet.msi" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SetInstallLocation', 1001)"
# wixl ignores the Package element's Id and draws a random package code; the summary
# keeps its other fields as wixl wrote them.
msibuild "$work/quillet.msi" -s "Quillet toolchain shim and manager" "the quillet developers" "x64;1033" "$package_code"

mv "$work/quillet.msi" "$output"
