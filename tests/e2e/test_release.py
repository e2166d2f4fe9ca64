"""The release: quillet.exe carries its version information and application manifest,
the archives that scripts/package.sh writes to dist/ hold an installation root whose
program runs (the .exe under Wine), and the MSI installs, upgrades and uninstalls
per user, in a Wine prefix of its own."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import pytest

from conftest import BUILD, REPO, SHARED_REGISTRY, WINDOWS_HOST, Run, missing_wine_preloader
from pe_resources import RT_MANIFEST, RT_VERSION, read_pe, read_version_info, resources_of_type

DIST = REPO / "dist"
GUIDE = REPO / "docs" / "README.txt"


def skip_without_release_file(reason: str) -> None:
    """Skips a test whose release file is not there; under CI (CI=true), which builds
    the archives before these tests, fails it instead, so that none is lost unnoticed."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"{reason} (CI=true)")
    pytest.skip(reason)


def project_version(build_dir: Path) -> str:
    cache = (build_dir.parent / "CMakeCache.txt").read_text(encoding="utf-8")
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)


VERSION = project_version(BUILD["windows"])
ARCHIVES = {"windows": f"quillet-{VERSION}-x86_64-windows.zip", "native": f"quillet-{VERSION}-x86_64-linux.tar.gz"}
MSI = f"quillet-{VERSION}-x86_64-windows.msi"
WINGET = f"quillet-{VERSION}-winget.yaml"
PROGRAM = {"windows": "bin/quillet.exe", "native": "bin/quillet"}


def archive_path(platform) -> Path:
    path = DIST / ARCHIVES[platform]
    if not path.exists():
        skip_without_release_file(f"{path.name} is not in dist/: bash scripts/package.sh writes it")
    return path


def archive_members(platform) -> dict:
    """name -> bytes of every file in the platform's release archive, in archive order."""
    path = archive_path(platform)
    if platform == "windows":
        with zipfile.ZipFile(path) as archive:
            return {info.filename: archive.read(info) for info in archive.infolist()}
    with tarfile.open(path) as archive:
        return {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}


@pytest.fixture(params=["build", "release"])
def exe_image(request):
    """quillet.exe of the windows preset and the one inside the release zip."""
    if request.param == "build":
        return (BUILD["windows"] / "quillet.exe").read_bytes()
    return archive_members("windows")["bin/quillet.exe"]


def test_version_information(exe_image):
    [data] = resources_of_type(read_pe(exe_image), RT_VERSION)
    info = read_version_info(data)
    numbers = tuple(int(n) for n in VERSION.split(".")) + (0,)
    assert (info.file_version, info.product_version) == (numbers, numbers)
    assert (info.file_os, info.file_type) == (0x40004, 1)  # VOS_NT_WINDOWS32, VFT_APP
    assert info.translations == [(0x409, 1200)]
    assert info.strings == {"040904b0": {
        "FileDescription": "Quillet toolchain shim and manager",
        "FileVersion": VERSION,
        "InternalName": "quillet",
        "LegalCopyright": "Copyright (c) the quillet developers",
        "OriginalFilename": "quillet.exe",
        "ProductName": "quillet",
        "ProductVersion": VERSION,
    }}


def test_application_manifest(exe_image):
    image = read_pe(exe_image)
    # The loader takes an .exe's manifest from RT_MANIFEST resource 1 alone.
    [key] = [key for key in image.resources if key[0] == RT_MANIFEST]
    assert key[1] == 1
    root = ET.fromstring(image.resources[key])
    asm1, asm3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
    settings_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

    assert root.tag == asm1 + "assembly"
    identity = root.find(asm1 + "assemblyIdentity")
    assert (identity.get("name"), identity.get("version")) == ("quillet", VERSION + ".0")
    levels = root.findall(f"{asm3}trustInfo/{asm3}security/{asm3}requestedPrivileges/{asm3}requestedExecutionLevel")
    assert [(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")]
    supported = root.findall(f"{compatibility}compatibility/{compatibility}application/{compatibility}supportedOS")
    assert [e.get("Id") for e in supported] == ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]  # Windows 10 and 11
    long_paths = root.findall(f"{asm3}application/{asm3}windowsSettings/{settings_2016}longPathAware")
    assert [e.text for e in long_paths] == ["true"]
    # Only W APIs are used: no process code page is asked for.
    assert [e for e in root.iter() if e.tag.endswith("}activeCodePage")] == []


def test_fixtures_carry_no_resources():
    image = read_pe((BUILD["windows"] / "sample_toolchain.exe").read_bytes())
    assert resources_of_type(image, RT_VERSION) == []
    assert resources_of_type(image, RT_MANIFEST) == []


def test_checksums_name_every_release_file():
    lines = (DIST / "SHA256SUMS").read_text(encoding="ascii").splitlines() if DIST.exists() else []
    if not lines:
        skip_without_release_file("dist/SHA256SUMS is missing: bash scripts/package.sh writes it")
    expected = [f"{hashlib.sha256((DIST / name).read_bytes()).hexdigest()}  {name}"
                for name in (ARCHIVES["windows"], MSI, ARCHIVES["native"])]
    assert lines == expected


def test_zip_entries_are_fixed():
    with zipfile.ZipFile(archive_path("windows")) as archive:
        infos = archive.infolist()
    assert [i.filename for i in infos] == ["LICENSE", "README.txt", "bin/quillet.exe"]
    assert len({i.date_time for i in infos}) == 1
    assert [(i.create_system, i.external_attr >> 16) for i in infos] == [(3, 0o100644), (3, 0o100644), (3, 0o100755)]
    assert all(i.extra == b"" for i in infos)


def test_tar_entries_are_fixed():
    with tarfile.open(archive_path("native")) as archive:
        members = archive.getmembers()
    assert [(m.name, m.mode) for m in members] == [
        ("LICENSE", 0o644), ("README.txt", 0o644), ("bin", 0o755), ("bin/quillet", 0o755),
        ("bin/quillet-fetch", 0o755)]
    assert {(m.uid, m.gid, m.uname, m.gname) for m in members} == {(0, 0, "", "")}
    assert len({m.mtime for m in members}) == 1
    # gzip -n: no name and no time in the gzip header.
    header = archive_path("native").read_bytes()[:10]
    assert (header[3] & 0x08, header[4:8]) == (0, b"\0\0\0\0")


@pytest.mark.parametrize("platform", ["windows", "native"])
def test_archive_texts_and_stripped_program(platform):
    members = archive_members(platform)
    # The user's guide, not the developers' README; CRLF in the zip, for Notepad.
    guide = GUIDE.read_bytes()
    assert b"\r" not in guide
    assert members["README.txt"] == (guide.replace(b"\n", b"\r\n") if platform == "windows" else guide)
    assert "README.md" not in members
    assert members["LICENSE"] == (REPO / "LICENSE").read_bytes()
    program = members[PROGRAM[platform]]
    if platform == "windows":
        image = read_pe(program)
        # Stripped, and no link time stamp to differ between two builds.
        assert (image.symbol_count, image.timestamp) == (0, 0)
    else:
        # quillet and the helper that it downloads through.
        for program in (program, members["bin/quillet-fetch"]):
            assert program[:4] == b"\x7fELF"
            assert b".symtab" not in program and b".debug_info" not in program


def test_program_from_the_archive_runs(shim, tmp_path):
    """The unpacked archive is an installation root: register a toolchain, ask `which`
    and forward a command line."""
    root = tmp_path / "installed"
    root.mkdir()
    for name, data in archive_members(shim.platform).items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    exe = root / PROGRAM[shim.platform]
    exe.chmod(0o755)
    toolchain = shim.make_toolchain(tmp_path / "sample")

    added = shim.run("toolchain", "add", "local", "sample", "--path", shim.path(toolchain), "--default", exe=exe)
    assert (added.returncode, added.stderr) == (0, "")
    assert added.stdout == "Added new toolchain 'sample'\nSet 'sample' as default toolchain\n"
    assert (root / "toolchains.json").exists()
    which = shim.run("which", exe=exe)
    assert (which.returncode, which.stdout) == (0, shim.path(shim.program_path(toolchain)) + "\n")
    forwarded = shim.run("build", "two words", exe=exe)
    assert (forwarded.returncode, forwarded.json()["args"]) == (0, ["build", "two words"])


def test_helper_from_the_archive_downloads(shim, https, tmp_path):
    """The tarball's quillet-fetch, beside a program that downloads, fetches a file
    from the loopback HTTPS server."""
    if shim.windows:
        pytest.skip("the zip carries quillet.exe alone, which downloads through the system's WinHTTP")
    bin_dir = tmp_path / "installed" / "bin"
    bin_dir.mkdir(parents=True)
    fetch = bin_dir / "quillet-fetch"
    fetch.write_bytes(archive_members("native")["bin/quillet-fetch"])
    probe = bin_dir / "download_probe"
    probe.write_bytes(shim.fixture("download_probe").read_bytes())
    for program in (fetch, probe):
        program.chmod(0o755)
    folder = tmp_path / "www"
    folder.mkdir()
    (folder / "file").write_bytes(b"x" * 1000)
    start, env = https
    server = start(folder)
    result = shim.run(server.url("file"), tmp_path / "out", exe=probe, env=env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "bytes 1000 restarts 0\n", "")


# --- the MSI ---------------------------------------------------------------------
# msitools reads the package, scripts/msi.sh builds the upgrade's, osslsigncode signs,
# and Wine runs msiexec: all of them Debian's. On a Windows runner these tests skip.

def require_debian_tools() -> None:
    if WINDOWS_HOST:
        pytest.skip("the MSI is read with msitools, rebuilt with wixl and installed in a Wine prefix: "
                    "Debian tools, which a Windows runner lacks")


def msi_path() -> Path:
    require_debian_tools()
    path = DIST / MSI
    if not path.exists():
        skip_without_release_file(f"{path.name} is not in dist/: bash scripts/package.sh writes it")
    return path


def msi_table(path: Path, table: str) -> list:
    """The rows of one table of an MSI database, each a dict of column -> text."""
    out = subprocess.run(["msiinfo", "export", str(path), table], check=True, capture_output=True,
                         text=True).stdout
    names, _types, _keys, *rows = out.split("\r\n" if "\r\n" in out else "\n")
    return [dict(zip(names.split("\t"), row.split("\t"))) for row in rows if row]


def msi_properties(path: Path) -> dict:
    return {row["Property"]: row["Value"] for row in msi_table(path, "Property")}


def packed_guid(guid: str) -> str:
    """A GUID as Windows Installer names it in the registry: the first three groups
    reversed, then each byte of the rest with its two digits swapped."""
    digits = guid.strip("{}").replace("-", "").upper()
    head = digits[7::-1] + digits[11:7:-1] + digits[15:11:-1]
    return head + "".join(digits[i + 1] + digits[i] for i in range(16, 32, 2))


def run_tool(*command, env=None) -> Run:
    proc = subprocess.run([str(c) for c in command], capture_output=True, env=env, timeout=300)
    return Run(proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace"))


def next_version(version: str) -> str:
    major, minor, build = version.split(".")
    return f"{major}.{minor}.{int(build) + 1}"


def unpacked_zip(directory: Path) -> Path:
    """The zip's files under `directory`: the root that scripts/msi.sh packs."""
    for name, data in archive_members("windows").items():
        (directory / name).parent.mkdir(parents=True, exist_ok=True)
        (directory / name).write_bytes(data)
    return directory


def test_msi_holds_the_zip_per_user(tmp_path):
    """The MSI installs the zip's files, byte for byte, and nothing a user keeps, for
    the current user alone without elevation: what Wine cannot show, since its
    msiexec never asks for elevation."""
    path = msi_path()
    subprocess.run(["msiextract", "-C", str(tmp_path), str(path)], check=True, capture_output=True)
    root = tmp_path / "Programs" / "Quillet"
    installed = {str(p.relative_to(root)).replace(os.sep, "/"): p.read_bytes() for p in root.rglob("*") if p.is_file()}
    assert installed == archive_members("windows")
    directories = {row["Directory"]: row for row in msi_table(path, "Directory")}
    assert directories["INSTALLDIR"]["Directory_Parent"] == "UserProgramFiles"
    assert directories["UserProgramFiles"]["Directory_Parent"] == "LocalAppDataFolder"

    properties = msi_properties(path)
    # No ALLUSERS: the per-user installation context ("ALLUSERS property",
    # learn.microsoft.com); MSIINSTALLPERUSER would only matter with ALLUSERS=2.
    assert "ALLUSERS" not in properties and "MSIINSTALLPERUSER" not in properties
    assert properties["ProductVersion"] == VERSION
    summary = subprocess.run(["msiinfo", "suminfo", str(path)], check=True, capture_output=True, text=True).stdout
    word_count = int(re.search(r"^Source: (\d+)", summary, re.M).group(1))
    # Word Count bit 1: compressed; bit 3: elevated privileges are not required, so
    # Windows shows no UAC prompt ("Word Count Summary", learn.microsoft.com).
    assert word_count & 0b1010 == 0b1010

    # The Path entry: in front of the user's (not the system's) Path, removed again
    # with its component, by the two standard actions.
    assert msi_table(path, "Environment") == [
        {"Environment": "UserPath", "Name": "=-Path", "Value": "[INSTALLDIR]bin;[~]", "Component_": "Program"}]
    actions = {row["Action"] for row in msi_table(path, "InstallExecuteSequence")}
    assert {"WriteEnvironmentStrings", "RemoveEnvironmentStrings", "RemoveExistingProducts"} <= actions


def test_winget_manifest_names_the_msi():
    path = msi_path()
    manifest = DIST / WINGET
    assert manifest.exists(), "bash scripts/package.sh writes the winget manifest beside the MSI"
    fields = dict(re.findall(r"^\s*(?:- )?(\w+): (.*)$", manifest.read_text(encoding="utf-8"), re.M))
    assert fields["InstallerType"] == "wix" and fields["Scope"] == "user"
    assert fields["PackageVersion"] == VERSION
    assert fields["InstallerUrl"].endswith("/" + MSI)
    assert fields["InstallerSha256"] == hashlib.sha256(path.read_bytes()).hexdigest().upper()
    assert fields["ProductCode"] == "'%s'" % msi_properties(path)["ProductCode"]


class WineMachine:
    """A Wine prefix of the MSI tests' own, booted for them and deleted after: msiexec
    changes the user's registry and profile, which the shared prefix of the other
    tests must not see. Its user's Path holds two entries before anything is
    installed, one of them unexpanded, as REG_EXPAND_SZ."""

    ORIGINAL_PATH = r"%USERPROFILE%\tools;C:\other"

    def __init__(self, prefix: Path):
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
        # Not captured: the persistent server and the processes wineboot starts keep
        # their output open, and a capture would wait for them to end.
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, **quiet)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, **quiet)
        self.wine("reg", "add", r"HKCU\Environment", "/v", "Path", "/t", "REG_EXPAND_SZ",
                  "/d", self.ORIGINAL_PATH, "/f", check=True)
        local = self.wine("cmd", "/c", "echo %LOCALAPPDATA%", check=True).stdout.strip()
        unix = subprocess.run(["winepath", "-u", local], env=self.env, check=True, capture_output=True, text=True)
        self.root = Path(unix.stdout.strip()) / "Programs" / "Quillet"
        self.stages = []

    def wine(self, *args, env=None, check=False) -> Run:
        run = run_tool("wine", *args, env=dict(self.env, **(env or {})))
        if check:
            assert run.returncode == 0, (args, run)
        return run

    def msiexec(self, action: str, package: Path, log: Path) -> None:
        """Runs msiexec quietly; its verbose log shows what failed. Its output is not
        captured: the Windows Installer service that it starts inherits the handles
        and stays a while, and a capture would wait for it."""
        start = time.monotonic()
        proc = subprocess.run(["wine", "msiexec", action, self.windows_path(package), "/qn",
                               "/l*v", self.windows_path(log)], env=self.env, timeout=300,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"msiexec {action} {package.name}: {time.monotonic() - start:.1f} s")
        if proc.returncode != 0:
            data = log.read_bytes() if log.exists() else b"(no log)"
            text = data.decode("utf-16-le" if b"\0" in data else "latin-1", "replace")
            pytest.fail(f"msiexec {action} {package.name} exited with {proc.returncode}:\n{text[-4000:]}")

    @staticmethod
    def windows_path(path: Path) -> str:
        return "Z:" + str(path).replace("/", "\\")

    def quillet(self, *args, env=None) -> Run:
        """quillet as the user starts it in a new console: found on the Path."""
        return self.wine("cmd", "/c", "quillet", *args, env=env)

    def user_path(self):
        """(type, value) of the user's Path, or None."""
        run = self.wine("reg", "query", r"HKCU\Environment", "/v", "Path")
        match = re.search(r"^\s+Path\s+(REG_\w+)\s+(.*?)\r?$", run.stdout, re.M | re.I)
        return (match.group(1), match.group(2)) if match else None

    def products(self, upgrade_code: str) -> list:
        """The packed product codes of the installed products of an upgrade code: the
        per-user registration of Windows Installer."""
        run = self.wine("reg", "query", r"HKCU\Software\Microsoft\Installer\UpgradeCodes" + "\\" + packed_guid(upgrade_code))
        return re.findall(r"^\s+([0-9A-F]{32})\s", run.stdout, re.M)

    def stop(self) -> None:
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


# The lifecycle's tests share one machine and walk its stages in order: on one
# worker each stage runs once, where spread over workers each would boot a machine
# of its own and install, add and upgrade again.
MSI_LIFECYCLE = pytest.mark.xdist_group("msi-lifecycle")


@pytest.fixture(scope="module")
def machine(tmp_path_factory):
    msi_path()
    if missing := missing_wine_preloader():
        pytest.fail(missing)
    prefix = tmp_path_factory.mktemp("msi-wine")
    machine = WineMachine(prefix)
    try:
        yield machine
    finally:
        machine.stop()
        shutil.rmtree(prefix, ignore_errors=True)


def ensure(machine, stage: str, *steps) -> None:
    """Brings the machine through the lifecycle's stages in order, each once, so that
    each test sees the state it names however the tests are chosen."""
    for name, step in steps:
        if name not in machine.stages:
            step()
            machine.stages.append(name)
        if name == stage:
            return


def lifecycle(machine, tmp_path_factory, stage: str) -> None:
    work = tmp_path_factory.getbasetemp() / "msi-lifecycle"

    def install():
        machine.msiexec("/i", DIST / MSI, work / "install.log")

    def add_toolchain():
        toolchain = work / "sample"
        (toolchain / "bin").mkdir(parents=True)
        shutil.copy2(BUILD["windows"] / "sample_toolchain.exe", toolchain / "bin" / "quillet.exe")
        added = machine.quillet("toolchain", "add", "local", "sample", "--path",
                                machine.windows_path(toolchain), "--default")
        assert (added.returncode, added.stderr) == (0, ""), added
        (machine.root / "toolchains" / "2026.1.0").mkdir(parents=True)
        (machine.root / "toolchains" / "2026.1.0" / "kept.txt").write_text("a user's file")

    def upgrade():
        # The next version's guide differs, to show that its files replaced the old.
        root = unpacked_zip(work / "next-root")
        with open(root / "README.txt", "ab") as guide:
            guide.write(b"(the next version)\r\n")
        machine.next_guide = (root / "README.txt").read_bytes()
        next_msi = work / f"quillet-{next_version(VERSION)}-x86_64-windows.msi"
        built = run_tool("bash", REPO / "scripts" / "msi.sh", root, next_version(VERSION), next_msi)
        assert built.returncode == 0, built
        machine.next_msi = next_msi
        machine.msiexec("/i", next_msi, work / "upgrade.log")

    def uninstall():
        machine.msiexec("/x", machine.next_msi, work / "uninstall.log")

    work.mkdir(exist_ok=True)
    ensure(machine, stage, ("installed", install), ("in use", add_toolchain),
           ("upgraded", upgrade), ("uninstalled", uninstall))


@MSI_LIFECYCLE
def test_msi_installs_program_guide_and_path(machine, tmp_path_factory):
    lifecycle(machine, tmp_path_factory, "installed")
    installed = {str(p.relative_to(machine.root)).replace(os.sep, "/"): p.read_bytes()
                 for p in machine.root.rglob("*") if p.is_file()}
    assert installed == archive_members("windows")
    bin_dir = machine.wine("winepath", "-w", str(machine.root / "bin"), check=True).stdout.strip()
    # In front, the other entries kept as they were, unexpanded, and so the type too.
    assert machine.user_path() == ("REG_EXPAND_SZ", bin_dir + ";" + WineMachine.ORIGINAL_PATH)


@MSI_LIFECYCLE
def test_installed_quillet_manages_and_forwards(machine, tmp_path_factory):
    """Started by name from a new console, the installed quillet keeps its
    toolchains.json in the installation root and forwards with the child's exit code."""
    lifecycle(machine, tmp_path_factory, "in use")
    assert json.loads((machine.root / "toolchains.json").read_text(encoding="utf-8"))["default_toolchain"] == "sample"
    forwarded = machine.quillet("build", "two words", env={"SAMPLE_EXIT_CODE": "7"})
    assert (forwarded.returncode, forwarded.json()["args"]) == (7, ["build", "two words"]), forwarded


@MSI_LIFECYCLE
def test_msi_upgrade_replaces_the_program_and_keeps_the_users_files(machine, tmp_path_factory):
    lifecycle(machine, tmp_path_factory, "in use")
    config = (machine.root / "toolchains.json").read_bytes()
    lifecycle(machine, tmp_path_factory, "upgraded")
    upgrade_code = msi_properties(DIST / MSI)["UpgradeCode"]
    assert machine.products(upgrade_code) == [packed_guid(msi_properties(machine.next_msi)["ProductCode"])]
    assert (machine.root / "toolchains.json").read_bytes() == config
    assert (machine.root / "toolchains" / "2026.1.0" / "kept.txt").exists()
    assert (machine.root / "README.txt").read_bytes() == machine.next_guide
    # One entry: the old version's went with it.
    path_type, path = machine.user_path()
    assert (path_type, path.count("Quillet\\bin")) == ("REG_EXPAND_SZ", 1), path
    which = machine.quillet("which")
    assert (which.returncode, which.stdout.rstrip().endswith("sample\\bin\\quillet.exe")) == (0, True), which


@MSI_LIFECYCLE
def test_msi_uninstall_leaves_only_the_users_files(machine, tmp_path_factory):
    lifecycle(machine, tmp_path_factory, "uninstalled")
    left = sorted(str(p.relative_to(machine.root)).replace(os.sep, "/") for p in machine.root.rglob("*"))
    assert left == ["toolchains", "toolchains.json", "toolchains.json.lock", "toolchains/2026.1.0",
                    "toolchains/2026.1.0/kept.txt"]
    assert machine.user_path() == ("REG_EXPAND_SZ", WineMachine.ORIGINAL_PATH)
    assert machine.products(msi_properties(DIST / MSI)["UpgradeCode"]) == []
    # The key paths of the components (HKCU\Software\Quillet\Installer) went with them.
    assert machine.wine("reg", "query", r"HKCU\Software\Quillet").returncode != 0
    assert machine.quillet("which").returncode != 0


def test_signed_release_verifies(tmp_path):
    """scripts/sign.sh signs quillet.exe and then the MSI built around it, in
    package.sh's order; both signatures verify against the (throwaway, self-signed)
    certificate, and a key that is none stops the signing."""
    require_debian_tools()
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    made = run_tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=quillet test signing", "-addext", "extendedKeyUsage=codeSigning",
                    "-keyout", key, "-out", cert)
    assert made.returncode == 0, made
    env = dict(os.environ, QUILLET_SIGN_CERT=str(cert), QUILLET_SIGN_KEY=str(key))
    env.pop("QUILLET_SIGN_TIMESTAMP_URL", None)
    root = unpacked_zip(tmp_path / "root")
    exe, msi = root / "bin" / "quillet.exe", tmp_path / MSI

    def verify(path):
        return run_tool("osslsigncode", "verify", "-CAfile", cert, "-in", path)

    assert verify(exe).returncode != 0  # unsigned: the check below is no formality
    assert run_tool("bash", REPO / "scripts" / "sign.sh", exe, env=env).returncode == 0
    assert run_tool("bash", REPO / "scripts" / "msi.sh", root, VERSION, msi).returncode == 0
    assert run_tool("bash", REPO / "scripts" / "sign.sh", msi, env=env).returncode == 0
    for path in (exe, msi):
        verified = verify(path)
        assert verified.returncode == 0, (path.name, verified)

    unsigned = archive_members("windows")["bin/quillet.exe"]
    exe.write_bytes(unsigned)
    key.write_text("not a key\n")
    refused = run_tool("bash", REPO / "scripts" / "sign.sh", exe, env=env)
    assert refused.returncode != 0 and "osslsigncode failed to sign" in refused.stderr, refused
    assert exe.read_bytes() == unsigned


# --- the user's guide ------------------------------------------------------------

def guide_examples() -> list:
    """The example command lines of the guide: its indented lines that run quillet,
    split into arguments as cmd.exe would (a double-quoted part is one argument)."""
    examples = []
    for line in GUIDE.read_text(encoding="ascii").splitlines():
        text = line.strip()
        # "quillet version:" opens the output that `toolchain show` prints.
        is_output = text.startswith("quillet version:")
        if line.startswith("    ") and (text == "quillet" or text.startswith("quillet ")) and not is_output:
            # A line that pipes quillet's output into the shell runs quillet's part.
            text = text.split(" | ")[0]
            examples.append([word.strip('"') for word in re.findall(r'"[^"]*"|\S+', text)][1:])
    return examples


def guide_json() -> str:
    """The example toolchains.json of the guide: the indented block from "{" to "}"."""
    lines = GUIDE.read_text(encoding="ascii").splitlines()
    start = lines.index("    {")
    return "\n".join(lines[start:lines.index("    }", start) + 1])


def test_guide_shows_every_command():
    shown = {tuple(words[:3] if words[:2] == ["toolchain", "add"] else words[:2])
             for words in guide_examples() if words and words[0] in ("toolchain", "which", "delphi")}
    shown = {words[:1] if words[0] == "which" else words for words in shown}
    assert shown == {
        ("toolchain", "add", "managed"), ("toolchain", "add", "local"), ("toolchain", "add", "alias"),
        ("toolchain", "install"), ("toolchain", "update"), ("toolchain", "mirror"), ("toolchain", "remove"), ("toolchain", "default"), ("toolchain", "list"), ("toolchain", "gc"),
        ("toolchain", "show"), ("toolchain", "completions"),
        ("which",), ("delphi", "enable"), ("delphi", "disable"), ("delphi", "list"), ("delphi", "resolve")}
    examples = guide_examples()
    assert any(words[0].startswith("+") for words in examples)  # forwarding to a named toolchain
    assert any("--command" in words for words in examples)
    assert ["tc", "list"] in examples


@SHARED_REGISTRY
def test_guide_examples_run_in_order(shim, tmp_path):
    """Each example command line, run in the guide's order in a fresh root with the
    index set, succeeds: the guide's toolchain paths are real toolchains here, and the
    managed versions come from the index, through toolchain install (which gc must
    keep)."""
    tools = shim.make_toolchain(tmp_path / "Tools" / "Quillet")
    builds = tmp_path / "Builds" / "Quillet"
    built = builds / "out" / ("quillet" + shim.suffix)
    built.parent.mkdir(parents=True)
    shutil.copy2(shim.fixture("sample_toolchain"), built)
    # The mirror that the install examples read.
    mirror = tmp_path / "mirror"
    mirror.mkdir()
    with zipfile.ZipFile(mirror / f"quillet-2026.2.0-{'windows' if shim.windows else 'linux'}-x64.zip",
                         "w") as archive:
        program = zipfile.ZipInfo("bin/quillet" + shim.suffix)
        program.external_attr = 0o100755 << 16
        archive.writestr(program, shim.fixture("sample_toolchain").read_bytes())
    subprocess.run([sys.executable, str(REPO / "scripts" / "make-index.py"), str(mirror), "--channel",
                    "stable=2026.2.0"], check=True, capture_output=True)
    real = {"C:\\Tools\\Quillet": shim.path(tools), "D:\\Builds\\Quillet": shim.path(builds),
            "out\\quillet.exe": shim.path(built.relative_to(builds)) if shim.windows else "out/quillet",
            "\\\\server\\share\\quillet": shim.path(mirror), "D:\\Mirror": shim.path(tmp_path / "made")}
    registered = False
    for words in guide_examples():
        args = [real.get(word, word) for word in words]
        r = shim.run(*args, env={"QUILLET_INDEX": shim.path(mirror)})
        if words[:2] == ["toolchain", "install"]:
            # The progress, a plain line per phase.
            assert [line.split()[0] for line in r.stderr.splitlines()] in ([], ["Copying", "Unpacking"]), r.stderr
            r.stderr = ""
        if words[:2] == ["toolchain", "mirror"]:
            assert [line.split()[0] for line in r.stderr.splitlines()] == ["Copying"], r.stderr
            r.stderr = ""
        assert (r.returncode, r.stderr) == (0, ""), (words, r.stdout, r.stderr)
        registered = registered or words[:2] == ["toolchain", "add"]
    assert registered
    assert (shim.root / "toolchains" / "2026.2.0" / "bin").is_dir()
    assert [line.split()[0] for line in shim.run("toolchain", "list").stdout.splitlines()] == \
        ["stable", "mine", "nightly", "pinned", "latest"]


def test_guide_example_file_loads(shim):
    text = guide_json()
    json.loads(text)
    shim.write_config(text)
    r = shim.run("toolchain", "list")
    assert (r.returncode, r.stderr) == (0, ""), r
    assert [line.split()[0] for line in r.stdout.splitlines()] == ["stable", "mine", "lts"]
    assert "<unknown type>" not in r.stdout
