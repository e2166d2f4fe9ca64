"""quillet toolchain self-update, natively and under Wine: a portable copy replaced
from a signed index and --check before and after; what is refused with nothing
changed (no trusted key, an unsigned index, one signed by another key, a file whose
hash or size is not the index's, a package manager's copy); the notice of `toolchain
update` and `toolchain show`; a mirror that carries quillet's release; kills at
random moments; Authenticode under Wine; and an MSI-installed quillet in a Wine prefix
of its own, updated by the next MSI and put back when msiexec fails.

The next version is this build's program with its version text changed (to one of
the same length), so that the program that runs afterwards tells which it is."""

import hashlib
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import tarfile
import time
import zipfile
from pathlib import Path

import pytest

from conftest import BUILD, REPO, WINDOWS_HOST, Run
from test_install import make_archive, target, with_fetch
from test_release import VERSION, WineMachine, msi_properties, packed_guid, require_debian_tools, run_tool
from test_signed_index import FUTURE, keys, script, signed_by, trust  # noqa: F401 (keys is a fixture)


def later_version(version: str) -> str:
    """A higher version written with as many characters."""
    major, minor, patch = (int(part) for part in version.split("."))
    for candidate in (f"{major}.{minor}.{patch + 1}", f"{major}.{minor + 1}.0", f"{major + 1}.0.0",
                      f"{major}.{minor}.{patch + 10}"):
        if len(candidate) == len(version):
            return candidate
    raise AssertionError(f"no version after {version} of its length")


def earlier_version(version: str) -> str:
    """A lower version written with as many characters."""
    major, minor, patch = (int(part) for part in version.split("."))
    for candidate in (f"{major}.{minor}.{patch - 1}", f"{major}.{minor - 1}.{patch}", f"{major - 1}.{minor}.{patch}"):
        if len(candidate) == len(version) and "-" not in candidate:
            return candidate
    raise AssertionError(f"no version before {version} of its length")


NEXT = later_version(VERSION)
EARLIER = earlier_version(VERSION)
STABLE = "2026.1.0"


def program_of(platform: str, version: str, padding: bytes = b"") -> bytes:
    """This build's quillet, reporting `version`; `padding` after its image (which the
    loader does not read) makes it larger. The .exe's file version (VS_FIXEDFILEINFO)
    is the version too, which Windows Installer compares when it replaces a file."""
    data = (BUILD[platform] / ("quillet" + (".exe" if platform == "windows" else ""))).read_bytes()
    text = VERSION.encode() + b"\0"
    assert data.count(text) == 1, "the version text is found once in the program"
    data = data.replace(text, version.encode() + b"\0")
    if platform == "windows":
        major, minor, patch = (int(part) for part in version.split("."))
        at = data.index(struct.pack("<I", 0xFEEF04BD)) + 8
        numbers = struct.pack("<IIII", major << 16 | minor, patch << 16, major << 16 | minor, patch << 16)
        data = data[:at] + numbers + data[at + 16:]
    return data + padding


def fetch_of(marker: bytes = b"") -> bytes:
    return (BUILD["native"] / "quillet-fetch").read_bytes() + marker


def release_archive(shim, folder: Path, version: str, program: bytes, fetch: bytes = b"") -> Path:
    """quillet's portable release of `version`, as scripts/package.sh lays it out and names it."""
    folder = folder / "quillet" / version
    folder.mkdir(parents=True, exist_ok=True)
    if shim.windows:
        path = folder / f"quillet-{version}-x86_64-windows.zip"
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("README.txt", "the guide\r\n")
            archive.writestr("bin/quillet.exe", program)
        return path
    path = folder / f"quillet-{version}-x86_64-linux.tar.gz"
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as archive:
        for name, data, kind in (("README.txt", b"the guide\n", tarfile.REGTYPE), ("bin", b"", tarfile.DIRTYPE),
                                 ("bin/quillet", program, tarfile.REGTYPE),
                                 ("bin/quillet-fetch", fetch or fetch_of(), tarfile.REGTYPE)):
            member = tarfile.TarInfo(name)
            member.type, member.size, member.mode = kind, len(data), 0o755
            archive.addfile(member, io.BytesIO(data) if data else None)
    return path


def sign_index(folder: Path, serial: int, signer, *channels) -> None:
    """The folder's index, of the serial, signed by `signer` (a private key; none: unsigned)."""
    made = script("make-index.py", folder, *[a for c in channels for a in ("--channel", c)], "--serial", serial,
                  "--expires", FUTURE)
    assert made.returncode == 0, made.stderr
    (folder / "index.json.sig").unlink(missing_ok=True)
    if signer:
        signed = script("sign-index.py", folder / "index.json", signer)
        assert signed.returncode == 0, signed.stderr


def run(shim, *args, env=None):
    result = shim.run("toolchain", *args, env=env, timeout=120)
    result.stdout = result.stdout.replace("\r\n", "\n")
    return result


def bin_names(shim) -> list:
    return sorted(p.name for p in shim.exe.parent.iterdir())


def incoming_names(shim) -> list:
    incoming = shim.root / "toolchains" / ".incoming"
    return sorted(p.name for p in incoming.iterdir()) if incoming.exists() else []


def shown_version(result) -> str:
    return re.search(r"^quillet version: +(\S+)$", result.stdout, re.M).group(1)


ASIDE = re.compile(r"quillet\.exe\.old-[0-9a-f]{8}")


def test_a_portable_copy_updates_itself(shim, tmp_path, keys):
    """--check, then the update; the program that runs afterwards is the new one, the
    helper beside it on Linux too, and the user's files are as they were."""
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    folder = tmp_path / "publisher"
    new_fetch = fetch_of(b"\0the next helper")
    release_archive(shim, folder, NEXT, program_of(shim.platform, NEXT), new_fetch)
    sign_index(folder, 1, publisher[0])
    index = ("--index", shim.path(folder))
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    (shim.root / "toolchains" / STABLE).mkdir(parents=True)
    (shim.root / "toolchains" / STABLE / "kept.txt").write_text("a user's file")
    config = shim.config_path.read_bytes()
    assert "newer quillet" not in run(shim, "show").stdout

    check = run(shim, "self-update", "--check", *index)
    assert (check.returncode, check.stderr) == (100, ""), check.stderr
    assert check.stdout == (f"installed: {VERSION} (portable)\n"
                            f"available: {NEXT} (index {shim.path(folder / 'index.json')}, "
                            f"{signed_by(publisher, 1)})\n"
                            "`quillet toolchain self-update` installs it\n")
    # The check's index is remembered, and show names the newer quillet without it.
    assert (f"newer quillet:     quillet {NEXT} is available (this is {VERSION}): `quillet toolchain self-update` "
            "installs it\n") in run(shim, "show").stdout
    assert json.loads(run(shim, "show", "--json").stdout)["newer_quillet"] == NEXT
    # The same check for scripts, with the same exit code; and no document for the update itself.
    scripted = run(shim, "self-update", "--check", "--json", *index)
    assert (scripted.returncode, scripted.stderr) == (100, ""), scripted.stderr
    assert json.loads(scripted.stdout) == {
        "schema": 1, "installed": VERSION, "install_kind": "portable", "update_command": None, "available": NEXT,
        "change": "upgrade", "index": shim.path(folder / "index.json"), "signed": True,
        "verdict": signed_by(publisher, 1)}
    refused = run(shim, "self-update", "--json", *index)
    assert (refused.returncode, refused.stdout) == (1, "") and "--json describes what --check finds" in refused.stderr

    updated = run(shim, "self-update", *index, "--quiet")
    assert (updated.returncode, updated.stderr) == (0, ""), updated.stderr
    assert updated.stdout == f"Updated quillet from {VERSION} to {NEXT} (portable); index {signed_by(publisher, 1)}\n"
    assert shim.exe.read_bytes() == program_of(shim.platform, NEXT)
    if shim.windows:
        # The old program, renamed aside while it ran, is deleted by the next command.
        [aside] = [name for name in bin_names(shim) if name != "quillet.exe"]
        assert ASIDE.fullmatch(aside), aside
    else:
        assert bin_names(shim) == ["quillet", "quillet-fetch"]
        assert (shim.exe.parent / "quillet-fetch").read_bytes() == new_fetch
    shown = run(shim, "show")
    assert shown_version(shown) == NEXT and "newer quillet" not in shown.stdout
    assert bin_names(shim) == (["quillet.exe"] if shim.windows else ["quillet", "quillet-fetch"])
    assert incoming_names(shim) == ["self-update.lock"]
    assert (shim.config_path.read_bytes(), (shim.root / "toolchains" / STABLE / "kept.txt").exists()) == (config, True)

    again = run(shim, "self-update", "--check", *index)
    assert (again.returncode, again.stdout.splitlines()[0]) == (0, f"installed: {NEXT} (portable)"), again.stderr
    same = run(shim, "self-update", *index)
    assert (same.returncode, same.stdout) == (0, f"quillet {NEXT} is up to date: the release index names {NEXT}\n")


def test_an_older_release_only_when_named(shim, tmp_path, keys):
    """An index that names an older quillet: --check says so and exits 0, self-update
    leaves it, and `self-update VERSION` installs it."""
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    folder = tmp_path / "publisher"
    older = EARLIER
    release_archive(shim, folder, older, program_of(shim.platform, older))
    sign_index(folder, 1, publisher[0])
    index = ("--index", shim.path(folder))
    check = run(shim, "self-update", "--check", *index)
    assert (check.returncode, check.stdout.splitlines()[2]) == (
        0, f"the index names an older version, which only `quillet toolchain self-update {older}` installs"), check
    kept = run(shim, "self-update", *index)
    assert (kept.returncode, kept.stdout) == (
        0, f"quillet {VERSION} is newer than the release index's {older}, and stays: `quillet toolchain self-update "
           f"{older}` installs the older one\n")
    other = run(shim, "self-update", "9.9.9", *index)
    assert other.returncode == 1 and f"names quillet {older}, not 9.9.9" in other.stderr
    downgraded = run(shim, "self-update", older, *index, "--quiet")
    assert (downgraded.returncode, downgraded.stdout.split(";")[0]) == (
        0, f"Downgraded quillet from {VERSION} to {older} (portable)"), downgraded.stderr


# case: what goes wrong, and the words of its refusal
REFUSALS = [
    ("no key trusted", "quillet replaces itself only from a signed release index, and this quillet trusts no key"),
    ("unsigned", "is not signed: there is no signature at "),
    ("another key", "is signed by none of the keys that this quillet trusts"),
    ("another hash", "is not the one the release index describes"),
    ("another size", "is not the one the release index describes"),
    ("a package manager's copy", "This copy of quillet is updated by the package manager that installed it, "
                                 "never by self-update"),
]


@pytest.mark.parametrize("case,refusal", REFUSALS, ids=[c for c, _ in REFUSALS])
def test_what_is_refused_changes_nothing(shim, tmp_path, keys, case, refusal):
    folder = tmp_path / "publisher"
    archive = release_archive(shim, folder, NEXT, program_of(shim.platform, NEXT))
    signer = {"unsigned": None, "another key": keys["stranger"][0]}.get(case, keys["publisher"][0])
    sign_index(folder, 1, signer)
    if case == "no key trusted":
        with_fetch(shim)
    else:
        trust(shim, keys["publisher"][1])
    data = archive.read_bytes()
    if case == "another hash":
        archive.write_bytes(data[:100] + bytes([data[100] ^ 1]) + data[101:])
    if case == "another size":
        archive.write_bytes(data + b"\0")
    marker = shim.exe.parent / "quillet-no-self-update"
    if case == "a package manager's copy":
        marker.write_text("winget upgrade Quillet.Quillet\n")
    program, names = shim.exe.read_bytes(), bin_names(shim)

    result = run(shim, "self-update", "--index", shim.path(folder), "--quiet")
    assert (result.returncode, result.stdout) == (1, ""), result
    assert refusal in result.stderr and "\nhelp: " in result.stderr, result.stderr
    assert (shim.exe.read_bytes(), bin_names(shim)) == (program, names)
    assert [name for name in incoming_names(shim) if name != "self-update.lock"] == []
    if case == "no key trusted":
        assert "trusted-keys" in result.stderr and not (shim.root / "toolchains").exists()
    if case == "a package manager's copy":
        assert "help: update it with `winget upgrade Quillet.Quillet`\n" in result.stderr
        # --check still answers.
        check = run(shim, "self-update", "--check", "--index", shim.path(folder))
        assert check.returncode == 100, check
        lines = check.stdout.splitlines()
        assert (lines[0], lines[2:]) == (f"installed: {VERSION} (placed by a package manager)",
                                         ["update it with `winget upgrade Quillet.Quillet`"])


def test_update_names_a_newer_quillet_that_a_signed_index_names(shim, tmp_path, keys):
    """At the end of `toolchain update`, one line; not for an index that is not signed,
    whose word self-update would not take."""
    folder = tmp_path / "publisher"
    make_archive(folder / STABLE / f"quillet-{STABLE}-{target(shim)}.zip", shim)
    release_archive(shim, folder, NEXT, program_of(shim.platform, NEXT))
    made = script("make-index.py", folder, "--channel", f"stable={STABLE}", "--serial", 1, "--expires", FUTURE)
    assert made.returncode == 0, made.stderr
    with_fetch(shim)
    index = ("--index", shim.path(folder))
    assert run(shim, "install", "stable", *index, "--quiet").returncode == 0
    unsigned = run(shim, "update", *index, "--quiet")
    assert (unsigned.returncode, unsigned.stdout) == (0, f"'stable' is already at {STABLE}\n"), unsigned.stderr

    signed = script("sign-index.py", folder / "index.json", keys["publisher"][0])
    assert signed.returncode == 0, signed.stderr
    trust(shim, keys["publisher"][1])
    updated = run(shim, "update", *index, "--quiet")
    assert (updated.returncode, updated.stdout) == (
        0, f"'stable' is already at {STABLE}\nquillet {NEXT} is available (this is {VERSION}): "
           "`quillet toolchain self-update` installs it\n"), updated.stderr


def test_a_mirror_carries_quillets_release(shim, tmp_path, keys):
    """A signed index's release of quillet goes where its references lead, an unsigned
    one's under quillet/VERSION; either mirror serves a self-update."""
    publisher = keys["publisher"]
    folder = tmp_path / "publisher"
    make_archive(folder / STABLE / f"quillet-{STABLE}-{target(shim)}.zip", shim)
    archive = release_archive(shim, folder, NEXT, program_of(shim.platform, NEXT))
    made = script("make-index.py", folder, "--channel", f"stable={STABLE}")
    assert made.returncode == 0, made.stderr
    with_fetch(shim)
    unsigned = tmp_path / "unsigned mirror"
    mirrored = run(shim, "mirror", shim.path(unsigned), "--index", shim.path(folder), "--quiet")
    assert mirrored.returncode == 0, mirrored.stderr
    kind = "windows-x64 archive" if shim.windows else "linux-x64 archive"
    assert f"Added quillet {NEXT} ({kind}): quillet/{NEXT}/{archive.name}\n" in mirrored.stdout
    listed = json.loads((unsigned / "index.json").read_text(encoding="utf-8"))["quillet"]
    [(listed_target, files)] = listed["artifacts"].items()
    assert (listed["version"], listed_target, list(files)) == (NEXT, target(shim), ["archive"])
    assert files["archive"]["sha256"] == hashlib.sha256(archive.read_bytes()).hexdigest()

    sign_index(folder, 1, publisher[0], f"stable={STABLE}")
    trust(shim, publisher[1])
    signed = tmp_path / "signed mirror"
    assert run(shim, "mirror", shim.path(signed), "--index", shim.path(folder), "--quiet").returncode == 0
    assert (signed / "quillet" / NEXT / archive.name).read_bytes() == archive.read_bytes()
    shutil.rmtree(folder)
    updated = run(shim, "self-update", "--index", shim.path(signed), "--quiet")
    assert (updated.returncode, updated.stdout.split(";")[0]) == (
        0, f"Updated quillet from {VERSION} to {NEXT} (portable)"), updated.stderr


KILLS = {"native": 30, "windows": 12}


def test_a_self_update_killed_at_any_moment_leaves_a_quillet_that_runs(shim, tmp_path, keys):
    """A large new program, so that kills land in the copy, the unpack, the writing and
    the renames alike; after each kill the program at the name runs, the old one or the
    new, and the next command deletes what the killed one left."""
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    folder = tmp_path / "publisher"
    rng = random.Random(20270104)
    padding = rng.randbytes(8 << 20)
    release_archive(shim, folder, NEXT, program_of(shim.platform, NEXT, padding))
    sign_index(folder, 1, publisher[0])
    old, old_fetch = shim.exe.read_bytes(), fetch_of()
    command = shim.command("toolchain", "self-update", "--index", shim.path(folder), "--quiet")

    def restore():
        shim.exe.write_bytes(old)
        if not shim.windows:
            (shim.exe.parent / "quillet-fetch").write_bytes(old_fetch)

    # One whole run, for how long it takes.
    start = time.monotonic()
    assert subprocess.run(command, capture_output=True, timeout=120).returncode == 0
    duration = time.monotonic() - start
    assert shown_version(run(shim, "show")) == NEXT
    restore()

    seen = {"old, nothing left": 0, "old, the download left": 0, "old, new files left": 0, "new": 0}
    kills = KILLS[shim.platform]
    for kill in range(kills):
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Somewhere in the kill's share of the run, so that the kills cover all of it.
        time.sleep((kill + rng.random()) / kills * duration)
        shim.kill(proc)
        proc.wait()
        left_incoming = [n for n in incoming_names(shim) if n.startswith("self-update-")]
        left_bin = [n for n in bin_names(shim) if n.endswith(".new")]
        shown = run(shim, "show")
        assert shown.returncode == 0, (kill, shown)
        version = shown_version(shown)
        assert version in (VERSION, NEXT), kill
        if version == NEXT:
            seen["new"] += 1
            assert shim.exe.read_bytes() == program_of(shim.platform, NEXT, padding), kill
            restore()
        else:
            assert shim.exe.read_bytes() == old, kill
            key = "old, new files left" if left_bin else "old, the download left" if left_incoming else \
                "old, nothing left"
            seen[key] += 1
        # What the killed run left beside the program went with `show`.
        assert [n for n in bin_names(shim) if n.endswith(".new") or ".old-" in n] == [], kill
    print(f"self-update kills ({shim.platform}, one run {duration:.2f} s): {seen}")
    assert seen["new"] + seen["old, nothing left"] < KILLS[shim.platform], seen
    final = run(shim, "self-update", "--index", shim.path(folder), "--quiet")
    assert final.returncode == 0, final.stderr
    assert incoming_names(shim) == ["self-update.lock"]


# --- Authenticode, under Wine ----------------------------------------------------

def make_certificate(folder: Path, subject: str):
    folder.mkdir(parents=True, exist_ok=True)
    cert, key = folder / "cert.pem", folder / "key.pem"
    made = run_tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={subject}",
                    "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out", cert)
    assert made.returncode == 0, made
    return cert, key


def signed(data: bytes, certificate, work: Path) -> bytes:
    unsigned, out = work / "unsigned.exe", work / "signed.exe"
    unsigned.write_bytes(data)
    out.unlink(missing_ok=True)
    result = run_tool("osslsigncode", "sign", "-h", "sha256", "-certs", certificate[0], "-key", certificate[1],
                      "-in", unsigned, "-out", out)
    assert result.returncode == 0, result
    return out.read_bytes()


def run_to_files(shim, folder: Path, *args) -> Run:
    """A toolchain command with its output in files rather than pipes: crypt32.dll and
    wintrust.dll bring user32.dll, and Wine starts its desktop process for it, which
    keeps the pipes open for seconds after the program has ended."""
    with open(folder / "out", "w+b") as out, open(folder / "err", "w+b") as err:
        proc = subprocess.run(shim.command("toolchain", *args), stdout=out, stderr=err, timeout=120)
        out.seek(0)
        err.seek(0)
        return Run(proc.returncode, out.read().decode().replace("\r\n", "\n"), err.read().decode())


def test_a_signed_quillet_takes_only_a_new_one_of_its_signer(shim, tmp_path, keys):
    """WinVerifyTrust under Wine checks the signature's digest and names its signer's
    subject; it does not ask that the certificate chain to a trusted root, which Windows
    does (these throwaway certificates would be refused there as CERT_E_UNTRUSTEDROOT)."""
    if not shim.windows:
        pytest.skip("a Linux program carries no Authenticode signature: the signed index alone vouches for it")
    if WINDOWS_HOST:
        pytest.skip("Windows trusts no throwaway certificate, and trusting one would change this host's root store")
    require_debian_tools()
    ours = make_certificate(tmp_path / "ours", "quillet test signing")
    theirs = make_certificate(tmp_path / "theirs", "someone else")
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    shim.exe.write_bytes(signed(shim.exe.read_bytes(), ours, tmp_path))
    running = shim.exe.read_bytes()
    new = program_of("windows", NEXT)
    ours_new = signed(new, ours, tmp_path)
    changed = bytearray(ours_new)
    changed[len(changed) // 2] ^= 1
    cases = [
        (new, "is not signed, and this one is signed by CN=quillet test signing"),
        (signed(new, theirs, tmp_path), "is signed by CN=someone else, and this one by CN=quillet test signing"),
        (bytes(changed), "does not verify: "),
        (ours_new, None),
    ]
    folder = tmp_path / "publisher"
    for serial, (program, refusal) in enumerate(cases, start=1):
        release_archive(shim, folder, NEXT, program)
        sign_index(folder, serial, publisher[0])
        result = run_to_files(shim, tmp_path, "self-update", "--index", shim.path(folder), "--quiet")
        if refusal is None:
            assert (result.returncode, result.stderr) == (0, ""), result.stderr
            assert shim.exe.read_bytes() == ours_new
            continue
        assert result.returncode == 1 and refusal in result.stderr, (refusal, result.stderr)
        assert (shim.exe.read_bytes(), bin_names(shim)) == (running, ["quillet.exe"])


# --- an MSI-installed quillet, in a Wine prefix of its own ---------------------
# msitools builds the packages, Wine's msiexec installs them; on a Windows runner these
# tests skip, as the release's MSI tests do.

MSI_MACHINE = pytest.mark.xdist_group("self-update-msi")


class MsiReleases:
    """The prefix, the MSIs of this version and the next (one of them made to fail
    after its files are installed), and a signed index of each next one."""

    def __init__(self, machine: WineMachine, work: Path, key):
        self.machine, self.work, self.key = machine, work, key
        self.serial = 0
        self.msi = {}
        for name, version in (("this", VERSION), ("next", NEXT)):
            root = work / f"{name}-root"
            (root / "bin").mkdir(parents=True)
            (root / "bin" / "quillet.exe").write_bytes(program_of("windows", version))
            shutil.copy(REPO / "docs" / "README.txt", root / "README.txt")
            shutil.copy(REPO / "LICENSE", root / "LICENSE")
            self.msi[name] = work / f"quillet-{version}-x86_64-windows-{name}.msi"
            built = run_tool("bash", REPO / "scripts" / "msi.sh", root, version, self.msi[name])
            assert built.returncode == 0, built
        # A custom action of type 19 ends the installation with an error, here after its
        # files are in place, so that the installer rolls them back.
        self.msi["failing"] = work / f"quillet-{NEXT}-x86_64-windows-failing.msi"
        shutil.copy(self.msi["next"], self.msi["failing"])
        failing = run_tool(
            "msibuild", self.msi["failing"],
            "-q", "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
                  "('PlannedFailure', 19, '', 'a planned failure after the files are installed')",
            "-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('PlannedFailure', 4001)")
        assert failing.returncode == 0, failing
        self.product = {name: msi_properties(path)["ProductCode"] for name, path in self.msi.items()}
        self.upgrade_code = msi_properties(self.msi["this"])["UpgradeCode"]

    def index_of(self, name: str) -> Path:
        """A folder whose signed index names the MSI `name` as the next version's."""
        self.serial += 1
        folder = self.work / f"index-{self.serial}"
        release = folder / "quillet" / NEXT
        release.mkdir(parents=True)
        shutil.copy(self.msi[name], release / f"quillet-{NEXT}-x86_64-windows.msi")
        sign_index(folder, self.serial, self.key)
        return folder

    def installed(self) -> list:
        return self.machine.products(self.upgrade_code)

    def bring_to_this_version(self) -> None:
        """This version installed, and trusting the publisher's key, whatever was before."""
        if packed_guid(self.product["this"]) in self.installed():
            return
        if self.installed():
            self.machine.msiexec("/x", self.msi["next"], self.work / "uninstall.log")
        self.machine.msiexec("/i", self.msi["this"], self.work / "install.log")
        keys_folder = self.machine.root / "trusted-keys"
        keys_folder.mkdir(exist_ok=True)
        shutil.copy(self.key_pem, keys_folder / "publisher.pem")

    def quillet(self, *args) -> subprocess.CompletedProcess:
        """The installed program, by its path."""
        result = self.machine.wine(self.machine.root / "bin" / "quillet.exe", *args)
        result.stdout = result.stdout.replace("\r\n", "\n")
        return result

    def installer_running(self) -> bool:
        """Whether an msiexec that installs runs in this prefix (not its service, which stays a while)."""
        prefix = f"WINEPREFIX={self.machine.env['WINEPREFIX']}".encode()
        for proc in Path("/proc").iterdir():
            try:
                line = (proc / "cmdline").read_bytes().lower()
                environ = (proc / "environ").read_bytes()
            except OSError:
                continue
            if b"msiexec.exe" in line and b"/v" not in line and prefix in environ.split(b"\0"):
                return True
        return False

    def wait_for_installers(self, timeout=120) -> None:
        deadline = time.monotonic() + timeout
        while self.installer_running():
            if time.monotonic() > deadline:
                pytest.fail("msiexec did not end")
            time.sleep(0.1)


@pytest.fixture(scope="module")
def releases(tmp_path_factory, keys):
    require_debian_tools()
    machine = WineMachine(tmp_path_factory.mktemp("self-update-wine"))
    try:
        made = MsiReleases(machine, tmp_path_factory.mktemp("self-update-msi"), keys["publisher"][0])
        made.key_pem = keys["publisher"][1]
        yield made
    finally:
        machine.stop()


@MSI_MACHINE
def test_an_msi_installed_quillet_updates_itself(releases):
    """By the next MSI: the new program runs, Windows Installer records the new version
    at the same root, the Path entry is the same, and toolchains.json and toolchains
    are untouched."""
    releases.bring_to_this_version()
    machine = releases.machine
    (machine.root / "toolchains" / STABLE).mkdir(parents=True, exist_ok=True)
    (machine.root / "toolchains" / STABLE / "kept.txt").write_text("a user's file")
    (machine.root / "toolchains.json").write_text('{"default_toolchain": "", "toolchains": {}}')
    before = {name: (machine.root / name).read_bytes() for name in ("toolchains.json",
                                                                   f"toolchains/{STABLE}/kept.txt")}
    path = machine.user_path()
    index = ("--index", WineMachine.windows_path(releases.index_of("next")))

    check = releases.quillet("toolchain", "self-update", "--check", *index)
    assert (check.returncode, check.stdout.splitlines()[0]) == (100, f"installed: {VERSION} (MSI)"), check
    updated = releases.quillet("toolchain", "self-update", *index, "--quiet")
    assert (updated.returncode, updated.stdout.split(";")[0]) == (
        0, f"Updated quillet from {VERSION} to {NEXT} (MSI)"), updated
    assert releases.installed() == [packed_guid(releases.product["next"])]
    assert machine.user_path() == path
    assert {name: (machine.root / name).read_bytes() for name in before} == before
    [aside] = [p.name for p in (machine.root / "bin").iterdir() if p.name != "quillet.exe"]
    assert ASIDE.fullmatch(aside), aside
    assert shown_version(releases.quillet("toolchain", "show")) == NEXT
    # The old program went with that command.
    assert sorted(p.name for p in (machine.root / "bin").iterdir()) == ["quillet.exe"]
    assert [p.name for p in (machine.root / "toolchains" / ".incoming").iterdir()] == ["self-update.lock"]
    again = releases.quillet("toolchain", "self-update", "--check", *index)
    assert (again.returncode, again.stdout.splitlines()[0]) == (0, f"installed: {NEXT} (MSI)"), again


MSI_KILLS = 4


@MSI_MACHINE
def test_an_msi_update_killed_at_any_moment_leaves_a_quillet_that_runs(releases):
    """Killed before, during and after msiexec: msiexec goes on to its end, and the
    program at the name runs, the old one or the new."""
    machine = releases.machine
    folder = WineMachine.windows_path(releases.index_of("next"))
    rng = random.Random(20270105)
    releases.bring_to_this_version()
    command = ["wine", str(machine.root / "bin" / "quillet.exe"), "toolchain", "self-update", "--index", folder,
               "--quiet"]
    start = time.monotonic()
    whole = subprocess.run(command, env=machine.env, capture_output=True, timeout=300)
    duration = time.monotonic() - start
    assert whole.returncode == 0, whole
    seen = []
    for kill in range(MSI_KILLS):
        releases.bring_to_this_version()
        proc = subprocess.Popen(command, env=machine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep((kill + rng.random()) / MSI_KILLS * duration)
        proc.kill()
        proc.wait()
        moment = "during msiexec" if releases.installer_running() else "not in msiexec"
        releases.wait_for_installers()
        shown = releases.quillet("toolchain", "show")
        assert shown.returncode == 0, (kill, shown)
        seen.append(f"{moment}: {shown_version(shown)}")
    print(f"MSI self-update kills (one run {duration:.2f} s): {seen}")


@MSI_MACHINE
def test_a_failed_msiexec_puts_the_old_quillet_back(releases):
    """Last of the prefix's tests: where the failed upgrade's rollback does not
    reinstall the old version (under Wine), the prefix's record of quillet is gone."""
    releases.bring_to_this_version()
    folder = releases.index_of("failing")
    failed = releases.quillet("toolchain", "self-update", "--index", WineMachine.windows_path(folder), "--quiet")
    assert failed.returncode == 1, failed
    assert "msiexec ended with exit code 1603" in failed.stderr, failed.stderr
    log = re.search(r"msiexec's log says why: (.*?) \(the lines", failed.stderr).group(1)
    assert "self-update" in log and (releases.machine.root / "toolchains" / ".incoming" /
                                     f"self-update-{NEXT}.log").exists()
    # The program that ran, at its name, and nothing else beside it.
    assert sorted(p.name for p in (releases.machine.root / "bin").iterdir()) == ["quillet.exe"]
    assert (releases.machine.root / "bin" / "quillet.exe").read_bytes() == program_of("windows", VERSION)
    assert shown_version(releases.quillet("toolchain", "show")) == VERSION
    # Windows rolls the removal of the old version back with the failed upgrade (the MSI
    # removes it inside the installation's transaction); Wine's msi does not, and
    # quillet's help then says that the record and the Path entry are gone.
    lost = releases.installed() == []
    assert ("no longer records quillet" in failed.stderr) == lost, failed.stderr
    if not lost:
        assert releases.installed() == [packed_guid(releases.product["this"])]
