"""quillet toolchain install: from a folder index (its path and a file:// URL) and from
the loopback HTTPS server, natively and under Wine. What is installed, what is saved,
what a hostile index, archive or server leads to, kills at random moments, two
installs at once, and the progress through a pipe."""

import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import threading
import time
import zipfile
import zlib
from pathlib import Path

import pytest

from conftest import BUILD, WINDOWS_HOST, Shim

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "make-index.py"
STABLE = "2026.2.0"
BETA = "2026.3.0-beta.1"


def target(shim, arch="x64") -> str:
    return ("windows-" if shim.windows else "linux-") + arch


def make_archive(path: Path, shim, extra=(), program=True) -> Path:
    """A toolchain archive whose program is the sample toolchain fixture."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        if program:
            entry = zipfile.ZipInfo("bin/quillet" + shim.suffix, (2026, 1, 1, 0, 0, 0))
            entry.create_system = 3
            entry.external_attr = 0o100755 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, shim.fixture("sample_toolchain").read_bytes())
        archive.writestr("doc/readme.txt", "the sample toolchain\n")
        for name, data in extra:
            archive.writestr(name, data)
    return path


def make_index(folder: Path, *channels) -> dict:
    subprocess.run([sys.executable, str(SCRIPT), str(folder), *[a for c in channels for a in ("--channel", c)]],
                   check=True, capture_output=True)
    return json.loads((folder / "index.json").read_text(encoding="utf-8"))


@pytest.fixture
def mirror(shim, tmp_path) -> Path:
    """A mirror folder: stable and beta for this platform, and stable for Windows on
    arm64 (an index has no Linux arm64 target)."""
    folder = tmp_path / "mirror"
    for version in (STABLE, BETA):
        make_archive(folder / version / f"quillet-{version}-{target(shim)}.zip", shim)
    if shim.windows:
        make_archive(folder / STABLE / f"quillet-{STABLE}-{target(shim, 'arm64')}.zip", shim)
    make_index(folder, f"stable={STABLE}", f"beta={BETA}", f"latest={BETA}")
    return folder


def with_fetch(shim):
    """The native quillet downloads through quillet-fetch, which lies beside it."""
    if not shim.windows:
        shutil.copy2(BUILD["native"] / "quillet-fetch", shim.exe.parent / "quillet-fetch")
    return shim


@pytest.fixture
def small_disk():
    """Mounts a tmpfs of `size` bytes at a folder: a disk that fills up. Natively and
    under Wine, where ENOSPC becomes ERROR_DISK_FULL."""
    mounted = []

    def mount(folder: Path, size: int) -> Path:
        if WINDOWS_HOST:
            pytest.skip("a test on Windows has no small disk of its own to fill")
        folder.mkdir(parents=True, exist_ok=True)
        try:
            result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)],
                                    capture_output=True)
        except OSError as error:
            pytest.skip(f"no mount program to make a small disk with ({error})")
        if result.returncode != 0:
            # A container that CI runs without CAP_SYS_ADMIN is one; the unit tests of
            # the write-failure help and the file size limit below stand in.
            pytest.skip("mounting a small tmpfs takes root with CAP_SYS_ADMIN, which this test lacks: "
                        + result.stderr.decode(errors="replace").strip())
        mounted.append(folder)
        return folder

    yield mount
    for folder in reversed(mounted):
        subprocess.run(["umount", "-l", str(folder)], check=True)


def run_with_file_size_limit(shim, args, limit_kib, env=None):
    """Runs quillet under a file size limit (RLIMIT_FSIZE, SIGXFSZ ignored): a write
    past it fails with EFBIG, which Wine reports as ERROR_GEN_FAILURE: a failed write
    that is not a full disk, and needs no privilege."""
    if WINDOWS_HOST:
        pytest.skip("Windows has no file size limit for a process")
    script = f'trap "" XFSZ; ulimit -f {limit_kib}; exec "$@"'
    proc = subprocess.run(["sh", "-c", script, "sh", *shim.command(*args)], capture_output=True, timeout=120,
                          env={**os.environ, **(env or {})})
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def install(shim, *args, env=None, timeout=120):
    result = shim.run("toolchain", "install", *args, env=env, timeout=timeout)
    result.stdout = result.stdout.replace("\r\n", "\n")
    return result


def config(shim) -> dict:
    return json.loads(shim.config_path.read_text(encoding="utf-8"))


def versions(shim) -> list:
    toolchains = shim.root / "toolchains"
    return sorted(p.name for p in toolchains.iterdir() if not p.name.startswith(".")) if toolchains.exists() else []


def assert_forwards(shim, name):
    """The installed program runs, and its exit code comes back through quillet."""
    result = shim.run(f"+{name}", "build", env={"SAMPLE_EXIT_CODE": "7"})
    assert result.returncode == 7, result.stderr
    assert json.loads(result.stdout.splitlines()[0])["args"] == ["build"]


# args, entry name, saved entry, the line on stdout
CASES = [
    (["stable"], "stable", {"channel": "stable", "version": STABLE, "arch": "x64"},
     f"Installed toolchain 'stable': {STABLE} (x64); index not signed\nSet 'stable' as default toolchain\n"),
    # A version is pinned, under the first channel that names it.
    ([BETA], BETA, {"channel": "beta", "version": BETA, "arch": "x64", "pinned": True},
     f"Installed toolchain '{BETA}': {BETA} (x64); index not signed\nSet '{BETA}' as default toolchain\n"),
    (["beta", "--name", "mine", "--pinned"], "mine", {"channel": "beta", "version": BETA, "arch": "x64", "pinned": True},
     f"Installed toolchain 'mine': {BETA} (x64); index not signed\nSet 'mine' as default toolchain\n"),
]


@pytest.mark.parametrize("args,name,entry,stdout", CASES, ids=["channel", "version", "name-pinned"])
def test_installs_from_a_folder_index_and_forwards_to_it(shim, mirror, args, name, entry, stdout):
    result = install(shim, *args, "--index", shim.path(mirror), "--quiet")
    assert (result.returncode, result.stdout, result.stderr) == (0, stdout, "")
    saved = config(shim)
    assert saved["default_toolchain"] == name
    assert saved["toolchains"][name] == {"type": "managed", **entry}
    assert versions(shim) == [entry["version"]]
    assert (shim.root / "toolchains" / entry["version"] / "doc" / "readme.txt").read_text() == \
        "the sample toolchain\n"
    assert_forwards(shim, name)
    # Only the lock file stays under .incoming.
    assert [p.name for p in (shim.root / "toolchains" / ".incoming").iterdir()] == [f"{entry['version']}.lock"]


def test_a_file_url_index_an_existing_default_default_and_arch(shim, mirror):
    shim.make_toolchain(shim.root / "local")
    shim.write_config({"default_toolchain": "loc", "toolchains": {"loc": {"type": "local",
                                                                           "path": shim.path(shim.root / "local")}}})
    url = "file://" + ("/" if shim.windows else "") + shim.path(mirror).replace("\\", "/")
    result = install(shim, "stable", "--index", url, "--quiet")
    assert (result.returncode, result.stdout) == (
        0, f"Installed toolchain 'stable': {STABLE} (x64); index not signed\n"), result.stderr
    assert config(shim)["default_toolchain"] == "loc"
    # The same name again, another architecture and --default: updated in place.
    result = install(shim, "stable", "--arch", "arm64", "--default", env={"QUILLET_INDEX": shim.path(mirror)})
    if shim.windows:
        assert result.returncode == 0, result.stderr
        assert result.stdout == f"Updated existing toolchain 'stable': {STABLE} (arm64), already installed, " \
                                "nothing downloaded; index not signed\nSet 'stable' as default toolchain\n"
        assert config(shim)["toolchains"]["stable"]["arch"] == "arm64"
        assert config(shim)["default_toolchain"] == "stable"
    else:
        # The index lists no linux-arm64 archive.
        assert result.returncode == 1
        assert "has no archive of 2026.2.0" in result.stderr and "linux-arm64" in result.stderr
        assert config(shim)["default_toolchain"] == "loc"


def test_an_existing_version_is_not_downloaded_again(shim, https, mirror):
    start, env = https
    server = start(mirror)
    with_fetch(shim)
    first = install(shim, "stable", "--index", server.url("index.json"), env=env)
    assert first.returncode == 0, first.stderr
    archive = f"{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    assert [r.status for r in server.requests(archive)] == [200]
    again = install(shim, STABLE, "--name", "pinned", "--index", server.url(""), env=env)
    assert again.returncode == 0, again.stderr
    assert again.stdout == f"Installed toolchain 'pinned': {STABLE} (x64), already installed, nothing downloaded; " \
                           "index not signed\n"
    assert len(server.requests(archive)) == 1
    assert_forwards(shim, "pinned")


def test_a_local_or_alias_entry_of_the_name_is_never_replaced(shim, mirror):
    shim.make_toolchain(shim.root / "local")
    before = json.dumps({"default_toolchain": "stable", "toolchains": {
        "stable": {"type": "local", "path": shim.path(shim.root / "local")},
        "al": {"type": "alias", "target": "stable"}}})
    shim.write_config(before)
    for args, kind in ((["stable"], "a local toolchain"), (["beta", "--name", "al"], "an alias")):
        result = install(shim, *args, "--index", shim.path(mirror))
        assert result.returncode == 1
        assert f"is {kind}, which an install does not replace" in result.stderr
        assert "help: choose another name for the installed toolchain with `--name NAME`" in result.stderr
    assert shim.config_path.read_text(encoding="utf-8") == before
    assert versions(shim) == []


def test_list_available_shows_the_index_and_what_is_installed(shim, https, mirror):
    """Needs no toolchains.json; marks a version once toolchains/VERSION holds it; the
    same over HTTPS; and install's error for an unknown name names the versions."""
    index = json.loads((mirror / "index.json").read_text(encoding="utf-8"))

    def listing(shown, installed=()):
        lines = [f"Channels of the release index {shown} (index not signed):"]
        lines += [f"  {channel:<12}{version}{' (installed)' if version in installed else ''}"
                  for channel, version in index["channels"].items()]
        lines += ["Versions, newest first:"]
        lines += [f"  {version:<16}{', '.join(index['versions'][version])}{' (installed)' if version in installed else ''}"
                  for version in (BETA, STABLE)]
        return "\n".join(lines) + "\n"

    r = shim.run("toolchain", "list", "--available", "--index", shim.path(mirror))
    assert (r.returncode, r.stderr, r.stdout.replace("\r\n", "\n")) == (
        0, "", listing(shim.path(mirror / "index.json")))
    assert install(shim, "stable", "--index", shim.path(mirror), "--quiet").returncode == 0
    start, env = https
    server = start(mirror)
    with_fetch(shim)
    r = shim.run("toolchain", "list", "--available", env={**env, "QUILLET_INDEX": server.url("index.json")})
    assert (r.returncode, r.stderr, r.stdout.replace("\r\n", "\n")) == (
        0, "", listing(server.url("index.json"), installed=(STABLE,)))
    # The same for scripts.
    r = shim.run("toolchain", "list", "--available", "--json", env={**env, "QUILLET_INDEX": server.url("index.json")})
    assert (r.returncode, r.stderr) == (0, "")
    assert json.loads(r.stdout) == {
        "schema": 1, "index": server.url("index.json"), "signed": False, "verdict": "not signed",
        "channels": [{"name": channel, "version": version, "installed": version == STABLE}
                     for channel, version in index["channels"].items()],
        "versions": [{"version": version, "targets": list(index["versions"][version]), "installed": version == STABLE}
                     for version in (BETA, STABLE)]}
    # --index belongs to --available.
    r = shim.run("toolchain", "list", "--index", shim.path(mirror))
    assert (r.returncode, r.stdout) == (1, "") and "--index names the release index that --available lists" in r.stderr

    r = install(shim, "nope", "--index", shim.path(mirror))
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.endswith(f"\nhelp: its channels are stable, beta, latest; or give one of its versions: {BETA}, "
                             f"{STABLE}\n"), r.stderr


def test_without_an_index_the_error_says_how_to_name_one(shim):
    result = install(shim, "stable", env={"QUILLET_INDEX": ""})
    assert result.returncode == 1
    assert "No release index is set" in result.stderr
    assert "help: name one with --index LOCATION, or set QUILLET_INDEX" in result.stderr


def hostile_index(shim, folder: Path, case: str) -> None:
    index = make_index(folder, f"stable={STABLE}")
    entry = index["versions"][STABLE][target(shim)]
    if case == "not-json":
        (folder / "index.json").write_text("<html>portal</html>")
        return
    if case == "format":
        index["format"] = 2
    elif case == "hash-text":
        entry["sha256"] = "xyz"
    elif case == "missing-version":
        index["channels"]["stable"] = "2027.1.0"
    elif case == "no-target":
        index["versions"][STABLE] = {"linux-arm64" if shim.windows else "windows-x64": entry}
    elif case == "plain-http":
        entry["url"] = "http://mirror.example/q.zip"
    elif case == "size":
        entry["size"] += 1
    elif case == "hash":
        entry["sha256"] = "0" * 64
    (folder / "index.json").write_text(json.dumps(index))


# case, what the archive holds beyond the program, message
HOSTILE = [
    ("not-json", None, "is not JSON"),
    ("format", None, "a newer quillet"),
    ("hash-text", None, "sha256"),
    ("missing-version", None, "names version 2027.1.0, which the index does not list"),
    ("no-target", None, "has no archive of 2026.2.0"),
    ("plain-http", None, "uses plain http"),
    ("size", None, "is not the one the release index describes"),
    ("hash", None, "is not the one the release index describes"),
    ("archive", [("../evil.txt", "x")], '"../evil.txt"'),
    ("archive", [("doc/a:b", "x")], '"doc/a:b"'),
    ("archive", [("NUL.txt", "x")], '"NUL.txt"'),
    ("archive", [("d", "x"), ("d/", "")], 'The archive\'s entries "d" and "d/" are a file and a folder of one name'),
    ("no-program", [], "holds no file"),
]


@pytest.mark.parametrize("case,extra,message", HOSTILE,
                         ids=[c if e is None or c != "archive" else e[0][0] for c, e, _ in HOSTILE])
def test_a_hostile_index_or_archive_installs_nothing(shim, tmp_path, case, extra, message):
    folder = tmp_path / "mirror"
    make_archive(folder / f"quillet-{STABLE}-{target(shim)}.zip", shim, extra or (), program=case != "no-program")
    hostile_index(shim, folder, case)
    before = json.dumps({"default_toolchain": "", "toolchains": {}})
    shim.write_config(before)
    result = install(shim, "stable", "--index", shim.path(folder))
    assert result.returncode == 1
    assert message in result.stderr
    assert "\nhelp: " in result.stderr
    assert shim.config_path.read_text(encoding="utf-8") == before
    assert versions(shim) == []
    incoming = shim.root / "toolchains" / ".incoming"
    assert [p.name for p in incoming.iterdir()] in ([], [f"{STABLE}.lock"]) if incoming.exists() else True


# Refused before anything is written where this platform's file systems fold the
# letter case: Windows by its own table, Linux A-Z alone (ext4 keeps Ä and ä apart).
@pytest.mark.parametrize("first,second,on_linux", [("doc/Read.me", "doc/READ.ME", False), ("doc/Ä", "doc/ä", True)],
                         ids=["ascii", "non-ascii"])
def test_names_that_differ_only_in_letter_case(shim, tmp_path, first, second, on_linux):
    folder = tmp_path / "mirror"
    make_archive(folder / f"quillet-{STABLE}-{target(shim)}.zip", shim, [(first, "1"), (second, "2")])
    make_index(folder, f"stable={STABLE}")
    result = install(shim, "stable", "--index", shim.path(folder), "--quiet")
    if on_linux and not shim.windows:
        assert result.returncode == 0, result.stderr
        assert (shim.root / "toolchains" / STABLE / second).read_text() == "2"
        return
    assert result.returncode == 1
    assert f'The archive\'s entries "{first}" and "{second}" differ only in letter case' in result.stderr
    assert result.stderr.endswith("\nhelp: nothing was installed. An entry refused is the archive's fault: tell "
                                  "whoever publishes the index\n"), result.stderr
    assert versions(shim) == []


FULL = "the disk that holds {folder} is full: free space on it, then run the command again"
NOT_WRITTEN = "check that you may write in {folder} and that its disk works, then run the command again"


# Where the local copy or the unpack fails, on a disk that fills (ENOSPC) and under
# a file size limit (EFBIG): the help is about the disk, never the network or the
# source, and names a folder that is still there.
@pytest.mark.parametrize("disk", ["full", "file-size-limit"])
@pytest.mark.parametrize("phase", ["copy", "download", "unpack"])
def test_a_failed_write_gets_the_disks_help(shim, https, tmp_path, small_disk, phase, disk):
    folder = tmp_path / "mirror"
    # 3 MiB that deflate cannot shrink, or 8 MiB that it shrinks to a few KiB.
    extra = [("data/noise.bin", os.urandom(3 << 20))] if phase != "unpack" else [("data/zeros.bin", bytes(8 << 20))]
    make_archive(folder / STABLE / f"quillet-{STABLE}-{target(shim)}.zip", shim, extra)
    make_index(folder, f"stable={STABLE}")
    index, env = shim.path(folder), {}
    if phase == "download":
        start, env = https
        index = start(folder).url("index.json")
        with_fetch(shim)
    args = ("toolchain", "install", "stable", "--index", index, "--quiet")
    if disk == "full":
        # The whole root on the small disk, with 2 MiB free beside its programs:
        # quillet refuses a `toolchains` that is a mount of its own, which Windows
        # (and Wine) cannot tell from a junction.
        programs = sum(p.stat().st_size for p in shim.exe.parent.iterdir())
        small_disk(tmp_path / "disk", programs + (2 << 20))
        moved = Shim(shim.platform, tmp_path / "disk" / "root")
        for program in shim.exe.parent.iterdir():
            shutil.copy2(program, moved.exe.parent / program.name)
        shim = moved
    toolchains = shim.root / "toolchains"
    if disk == "full":
        result = shim.run(*args, env=env, timeout=120)
        code, stderr = result.returncode, result.stderr
    else:
        code, stderr = run_with_file_size_limit(shim, args, 1024, env=env)
    assert code == 1, stderr
    help_text = FULL if disk == "full" else NOT_WRITTEN
    if phase == "unpack":
        expected = "nothing was installed, and what was unpacked is deleted: " + help_text.format(
            folder=shim.path(toolchains))
    else:
        expected = "nothing was installed: " + help_text.format(folder=shim.path(toolchains / ".incoming"))
    assert stderr.replace("\r\n", "\n").endswith(f"\nhelp: {expected}\n"), stderr
    assert versions(shim) == [] and not shim.config_path.exists()
    assert [p.name for p in (toolchains / ".incoming").iterdir()] == [f"{STABLE}.lock"]


def local_header(name: bytes, method: int, crc: int, compressed: int, size: int) -> bytes:
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, compressed, size, len(name), 0) + name


def raw_zip(records) -> bytes:
    """A zip of (name, local header offset, method, crc, compressed size, size, Unix
    mode) records, its central directory after `records`' bytes, which the caller
    gives as the first element."""
    data, entries = records
    directory = b""
    for name, offset, method, crc, compressed, size, mode in entries:
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 20, 20, 0, method, 0, 0, crc, compressed,
                                 size, len(name), 0, 0, 0, 0, mode << 16, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(data), 0)
    return data + directory + end


def zip_bomb(shim, files: int, kernel_size: int) -> bytes:
    """The program, then `files` entries whose data overlap: each one's deflated data
    quotes the local headers of those after it in stored blocks and ends in one shared
    block of deflated zeros, so that each unpacks to the kernel and more (David
    Fifield, "A better zip bomb", 2019). Every entry is valid deflate with its CRC-32:
    a reader that lets entries share bytes writes `files` times the kernel."""
    program = shim.fixture("sample_toolchain").read_bytes()
    name = ("bin/quillet" + shim.suffix).encode()
    data = local_header(name, 0, zlib.crc32(program), len(program), len(program)) + program
    entries = [(name, 0, 0, zlib.crc32(program), len(program), len(program), 0o100755)]
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    # From the last entry back: the data of the entry before this one is a stored
    # block (BFINAL 0, BTYPE 00, byte-aligned) that quotes this header, then this
    # entry's data.
    tail, output, bomb = deflate.compress(bytes(kernel_size)) + deflate.flush(), bytes(kernel_size), []
    for i in reversed(range(files)):
        entry = (f"data/{i:03}".encode(), 8, zlib.crc32(output), len(tail), len(output), 0o100644)
        header = local_header(entry[0], 8, *entry[2:5])
        bomb.insert(0, (entry, len(header)))
        tail = b"\x00" + struct.pack("<HH", len(header), len(header) ^ 0xFFFF) + header + tail
        output = header + output
    offset = len(data)
    for (entry_name, method, crc, compressed, size, mode), header_size in bomb:
        entries.append((entry_name, offset, method, crc, compressed, size, mode))
        offset += header_size + 5
    return raw_zip((data + tail[5:], entries))


def reach_into_the_directory(path: Path) -> None:
    """Makes the last entry's compressed size one byte longer: its data then ends
    inside the central directory that follows it."""
    data = bytearray(path.read_bytes())
    size, offset = struct.unpack("<II", data[-10:-2])
    at = last = offset
    while at < offset + size:
        last = at
        name, extra, comment = struct.unpack("<HHH", data[at + 28:at + 34])
        at += 46 + name + extra + comment
    compressed = struct.unpack("<I", data[last + 20:last + 24])[0]
    data[last + 20:last + 24] = struct.pack("<I", compressed + 1)
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("case,message", [
    ("overlapping-entries", "The archive's entries \"data/000\" and \"data/001\" share bytes in the file, as a zip "
                            "bomb's entries do"),
    ("over-the-limit", "The archive's files would unpack to "),
    ("into-the-directory", "The archive's entry \"doc/readme.txt\" reaches into the archive's central directory"),
], ids=["overlapping-entries", "over-the-limit", "into-the-directory"])
def test_a_zip_bomb_is_refused_before_anything_is_written(shim, tmp_path, case, message):
    folder = tmp_path / "mirror"
    archive = folder / f"quillet-{STABLE}-{target(shim)}.zip"
    if case == "overlapping-entries":
        # 33 KB that a reader which lets entries share bytes unpacks to 10 MiB.
        folder.mkdir()
        archive.write_bytes(zip_bomb(shim, 10, 1 << 20))
    elif case == "over-the-limit":
        # Deflate's own ratio, about 1030:1, which no toolchain reaches.
        make_archive(archive, shim, [("data/zeros.bin", bytes(64 << 20))])
    else:
        make_archive(archive, shim)
        reach_into_the_directory(archive)
    make_index(folder, f"stable={STABLE}")
    result = install(shim, "stable", "--index", shim.path(folder))
    assert result.returncode == 1
    assert message in result.stderr
    assert result.stderr.endswith("\nhelp: nothing was installed. An entry refused is the archive's fault: tell "
                                  "whoever publishes the index\n"), result.stderr
    # The progress line that the first file written starts.
    assert "Unpacking" not in result.stderr
    assert versions(shim) == [] and not shim.config_path.exists()
    assert [p.name for p in (shim.root / "toolchains" / ".incoming").iterdir()] == [f"{STABLE}.lock"]


def last_digit_changed(digest: str) -> str:
    """A SHA-256 in hex that differs from `digest` in its last digit alone."""
    return digest[:-1] + ("1" if digest[-1] == "0" else "0")


@pytest.mark.parametrize("source", ["folder", "https"])
def test_a_sha256_that_differs_in_its_last_digit_installs_nothing(shim, https, tmp_path, source):
    folder = tmp_path / "mirror"
    make_archive(folder / STABLE / f"quillet-{STABLE}-{target(shim)}.zip", shim)
    index = make_index(folder, f"stable={STABLE}")
    entry = index["versions"][STABLE][target(shim)]
    actual, entry["sha256"] = entry["sha256"], last_digit_changed(entry["sha256"])
    (folder / "index.json").write_text(json.dumps(index))
    location, env = shim.path(folder), {}
    if source == "https":
        start, env = https
        location = start(folder).url("")
        with_fetch(shim)
    result = install(shim, "stable", "--index", location, env=env)
    assert result.returncode == 1
    assert f"expected: SHA-256 {entry['sha256']}, {entry['size']} bytes" in result.stderr
    assert f"received: SHA-256 {actual}, {entry['size']} bytes" in result.stderr
    assert versions(shim) == [] and not shim.config_path.exists()


def test_server_faults_through_the_command(shim, https, mirror):
    start, env = https
    server = start(mirror)
    with_fetch(shim)
    archive = f"{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    index_url = server.url("index.json")
    server.fault(archive, "404")
    result = install(shim, "stable", "--index", index_url, env=env)
    assert result.returncode == 1
    assert server.url(archive) in result.stderr and "404" in result.stderr
    assert "\nhelp: nothing was installed: check the URL" in result.stderr
    assert versions(shim) == [] and not shim.config_path.exists()

    # A captive portal's page instead of the archive: both digests, sizes and the page.
    server.fault(archive, "html")
    result = install(shim, "stable", "--index", index_url, env=env)
    assert result.returncode == 1
    expected = hashlib.sha256((mirror / archive).read_bytes()).hexdigest()
    page = b"<!DOCTYPE html><html><body>Sign in to the network</body></html>"
    assert f"expected: SHA-256 {expected}, {(mirror / archive).stat().st_size} bytes" in result.stderr
    assert f"received: SHA-256 {hashlib.sha256(page).hexdigest()}, {len(page)} bytes" in result.stderr
    assert "it begins with \"<!DOCTYPE html><html><body>Sign in to the network</body></html>\"" in result.stderr
    assert versions(shim) == [] and not shim.config_path.exists()

    server.fault(archive, "500")
    result = install(shim, "stable", "--index", index_url, env=env)
    assert result.returncode == 0, result.stderr
    assert [r.status for r in server.requests(archive)][-2:] == [500, 200]
    assert_forwards(shim, "stable")


def test_a_password_in_the_index_url_is_never_shown(shim, https, mirror):
    start, env = https
    server = start(mirror)
    with_fetch(shim)
    url = server.url("missing/index.json").replace("https://", "https://user:secret@")
    result = install(shim, "stable", "--index", url, env=env)
    assert result.returncode == 1
    assert "secret" not in result.stderr
    assert "user:***@" in result.stderr


def test_progress_through_a_pipe_is_plain_lines_and_quiet_is_silent(shim, mirror):
    result = install(shim, "stable", "--index", shim.path(mirror))
    assert result.returncode == 0, result.stderr
    assert "\r" not in result.stderr.replace("\r\n", "\n") and "\x1b" not in result.stderr
    lines = result.stderr.replace("\r\n", "\n").splitlines()
    assert [line.split(" ")[0] for line in lines] == ["Copying", "Unpacking"], lines
    assert lines[1] == f"Unpacking {STABLE} (2 files)"
    result = install(shim, "beta", "--index", shim.path(mirror), "--quiet")
    assert (result.returncode, result.stderr) == (0, "")


def test_two_installs_of_one_version_at_once_end_with_one_copy_and_both_entries(shim, mirror):
    procs = [subprocess.Popen(shim.command("toolchain", "install", "stable", "--name", name, "--index",
                                           shim.path(mirror), "--quiet"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for name in ("one", "two")]
    outputs = [proc.communicate(timeout=120) for proc in procs]
    assert [proc.returncode for proc in procs] == [0, 0], outputs
    assert set(config(shim)["toolchains"]) == {"one", "two"}
    assert versions(shim) == [STABLE]
    assert_forwards(shim, "one")


KILLS = {"native": 40, "windows": 15}


def test_installs_killed_at_random_moments_leave_no_half_version(shim, tmp_path):
    """A large archive, so that kills land in the copy and in the unpack."""
    folder = tmp_path / "mirror"
    rng = random.Random(20261218)
    files = [(f"data/{i:04}.bin", os.urandom(rng.randrange(1, 40_000))) for i in range(600)]
    make_archive(folder / f"quillet-{STABLE}-{target(shim)}.zip", shim, files)
    make_index(folder, f"stable={STABLE}")
    toolchains = shim.root / "toolchains"
    before = json.dumps({"default_toolchain": "", "toolchains": {}})
    shim.write_config(before)
    incoming = toolchains / ".incoming"
    # What the kills left: proof that they hit the download and the unpack.
    left = {"zip": 0, "unpack": 0}
    for kill in range(KILLS[shim.platform]):
        proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", shim.path(folder)),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Killed once it has begun a phase (the copy; half the time the unpack),
        # somewhere in it.
        proc.stderr.readline()
        if rng.random() < 0.5:
            proc.stderr.readline()
        time.sleep(rng.uniform(0, 0.03))
        shim.kill(proc)
        proc.wait()
        proc.stderr.close()
        # Never torn: the old file, or the one with the new entry.
        saved = json.loads(shim.config_path.read_text(encoding="utf-8"))["toolchains"]
        assert saved in ({}, {"stable": {"type": "managed", "channel": "stable", "version": STABLE, "arch": "x64"}})
        for kind in left:
            left[kind] += (incoming / f"{STABLE}.{kind}").exists()
        if (toolchains / STABLE).exists():
            # Whole, or not there at all; then start again from nothing.
            assert (toolchains / STABLE / "data" / "0599.bin").stat().st_size == len(files[-1][1]), kill
            shutil.rmtree(toolchains / STABLE)
            shim.write_config(before)
        else:
            assert saved == {}, kill
    assert left["zip"] >= 1 and left["unpack"] >= 1, left
    result = install(shim, "stable", "--index", shim.path(folder), "--quiet")
    assert result.returncode == 0, result.stderr
    assert versions(shim) == [STABLE]
    assert [p.name for p in (toolchains / ".incoming").iterdir()] == [f"{STABLE}.lock"]
    assert_forwards(shim, "stable")


def files_under(folder: Path, enough: int) -> int:
    """How many files lie under `folder`, counting no further than `enough`."""
    count = 0
    for _, _, names in os.walk(folder):
        count += len(names)
        if count >= enough:
            break
    return count


def test_an_install_killed_while_its_threads_write_leaves_no_version(shim, tmp_path):
    """Killed once the unpack's threads have written some of its 6,000 files: no
    version, and what they wrote stays in .incoming until the next install, which
    deletes it and installs the version whole."""
    folder = tmp_path / "mirror"
    files = [(f"data/{i % 30:02}/{i:04}.bin", os.urandom(2000)) for i in range(6000)]
    make_archive(folder / f"quillet-{STABLE}-{target(shim)}.zip", shim, files)
    make_index(folder, f"stable={STABLE}")
    unpack = shim.root / "toolchains" / ".incoming" / f"{STABLE}.unpack"
    proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", shim.path(folder), "--quiet"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while files_under(unpack, 100) < 100:
        assert proc.poll() is None, "the install ended before the kill"
        assert time.monotonic() < deadline
        time.sleep(0.002)
    shim.kill(proc)
    assert proc.wait() == shim.runner.killed_returncode
    assert versions(shim) == [] and not shim.config_path.exists()
    assert files_under(unpack, 100) >= 100
    result = install(shim, "stable", "--index", shim.path(folder), "--quiet")
    assert result.returncode == 0, result.stderr
    assert [p.name for p in (shim.root / "toolchains" / ".incoming").iterdir()] == [f"{STABLE}.lock"]
    for name, data in files[::997]:
        assert (shim.root / "toolchains" / STABLE / name).read_bytes() == data, name
    assert_forwards(shim, "stable")


def test_an_archive_of_twenty_thousand_files_installs_whole(shim, tmp_path):
    """Tiny files, most of them empty (each write costs Wine a request), in 100
    folders: the threads write every one of them, and the progress counts them all."""
    folder = tmp_path / "mirror"
    files = [(f"data/{i % 100:02}/{i:05}.txt", str(i) if i % 10 == 0 else "") for i in range(20_000)]
    make_archive(folder / f"quillet-{STABLE}-{target(shim)}.zip", shim, files)
    make_index(folder, f"stable={STABLE}")
    result = install(shim, "stable", "--index", shim.path(folder))
    assert result.returncode == 0, result.stderr
    assert result.stderr.replace("\r\n", "\n").splitlines()[1] == f"Unpacking {STABLE} (20002 files)"
    version = shim.root / "toolchains" / STABLE
    assert sum(len(names) for _, _, names in os.walk(version)) == 20_002
    for name, data in files[::1999]:
        assert (version / name).read_text() == data, name
    assert_forwards(shim, "stable")


def run_on_terminal(shim, args, columns, env=None):
    """Runs quillet with its standard error on a pseudo-terminal `columns` wide (0:
    one that does not say), standard output on a pipe; gives the exit code, standard
    output and what the terminal received. Under Wine the terminal is a console's:
    Wine's conhost takes its width from the terminal (80 when it says 0) and draws
    its screen there."""
    import fcntl
    import pty
    import struct
    import termios
    main, secondary = pty.openpty()
    fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen(shim.command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=secondary,
                            env={**os.environ, **(env or {})})
    os.close(secondary)
    seen = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the terminal's other side is closed
            break
        if not chunk:
            break
        seen += chunk
    os.close(main)
    stdout, _ = proc.communicate(timeout=60)
    return proc.returncode, stdout, seen


def terminal_rows(seen: bytes, columns: int):
    """The rows that a terminal `columns` wide shows for `seen`, and how often a
    character fell past its last column and wrapped, counted as a terminal counts:
    two columns for an East Asian wide character, one for the others. Carriage
    returns, erases to the end of the row (CSI K) and moves to a column (CSI G) are
    followed; other escape sequences (Wine's conhost hides and shows its cursor) show
    nothing."""
    import re
    import unicodedata
    rows, column, wraps = [[]], 0, 0
    text = seen.decode("utf-8", "replace")
    i = 0
    while i < len(text):
        sequence = re.match(r"\x1b\[([0-9;?]*)([A-Za-z])", text[i:])
        if sequence:
            parameters, final = sequence.groups()
            if final == "K":
                del rows[-1][column:]
            elif final == "G":
                column = int(parameters or 1) - 1
            i += len(sequence.group(0))
            continue
        char = text[i]
        i += 1
        if char == "\r":
            column = 0
        elif char == "\n":
            rows.append([])
            column = 0
        else:
            width = 2 if unicodedata.east_asian_width(char) in "WF" else 1
            if column + width > columns:
                wraps += 1
                rows.append([])
                column = 0
            row = rows[-1]
            row.extend(" " * (column + width - len(row)))
            row[column:column + width] = [char] + [""] * (width - 1)
            column += width
    return ["".join(row).rstrip() for row in rows if "".join(row).strip()], wraps


def test_the_progress_line_fits_the_terminal_and_is_redrawn_in_place(shim, https, tmp_path):
    """A long archive URL, downloaded in twenty pieces over a second: the line is
    redrawn as they come, cut to 79 of 80 columns, and never wraps."""
    start, env = https
    folder = tmp_path / "www"
    deep = folder / "a-mirror-folder-whose-name-is-long-enough-to-need-cutting"
    make_archive(deep / STABLE / f"quillet-{STABLE}-{target(shim)}.zip", shim,
                 [("data/padding.bin", os.urandom(300_000))])
    make_index(deep, f"stable={STABLE}")
    server = start(folder)
    archive = f"{deep.name}/{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    server.fault(archive, "slow", seconds=1.5)
    with_fetch(shim)
    returncode, stdout, seen = run_on_terminal(
        shim, ["toolchain", "install", "stable", "--index", server.url(f"{deep.name}/index.json")], 80, env)
    assert returncode == 0, seen
    assert stdout.replace(b"\r\n", b"\n").startswith(b"Installed toolchain 'stable'")
    rows, wraps = terminal_rows(seen, 80)
    assert wraps == 0, seen
    assert max(len(row) for row in rows) <= 79, rows
    # One row per phase, each ending where the phase did; the URL's middle gave way.
    assert [row.split(" ")[0] for row in rows] == ["Downloading", "Unpacking"], rows
    assert rows[0].startswith("Downloading https://") and "\u2026" in rows[0] and rows[0].endswith("/s"), rows
    assert rows[1] == f"Unpacking {STABLE}  3 / 3 files"
    # Redrawn as the pieces came: carriage returns that the terminal took in place.
    redraws = seen.count(b"\r") - seen.count(b"\r\n")
    assert redraws >= 5, seen
    print(f"\n{shim.platform}: {redraws} redraws, the widest row {max(len(row) for row in rows)} columns: {rows}")


def test_a_terminal_that_does_not_say_its_width_gets_plain_lines(shim, mirror):
    if shim.windows:
        pytest.skip("Wine's conhost takes 80 columns for a terminal that says 0, and every console has a width")
    returncode, _, seen = run_on_terminal(shim, ["toolchain", "install", "stable", "--index", shim.path(mirror)], 0)
    assert returncode == 0
    assert b"\x1b" not in seen and seen.count(b"\r") == seen.count(b"\r\n"), seen
    assert seen.replace(b"\r\n", b"\n").decode().splitlines()[1] == f"Unpacking {STABLE} (2 files)"


def test_a_downloaded_index_is_refused_beyond_16_mib(shim, https, tmp_path):
    start, env = https
    folder = tmp_path / "www"
    folder.mkdir()
    (folder / "index.json").write_bytes(b'{"format": 1, "pad": "' + b"x" * (16 << 20) + b'"}')
    server = start(folder)
    with_fetch(shim)
    result = install(shim, "stable", "--index", server.url("index.json"), env=env)
    assert result.returncode == 1
    assert "the index is larger than 16.0 MiB" in result.stderr


def test_an_install_killed_mid_download_leaves_nothing_and_the_next_one_succeeds(shim, https, mirror):
    start, env = https
    server = start(mirror)
    with_fetch(shim)
    archive = f"{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    # Half the archive, then a pause: the kill lands in the download for certain.
    server.fault(archive, "stall", seconds=20)
    proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", server.url("index.json")),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env={**os.environ, **env})
    assert proc.stderr.readline().startswith(b"Downloading " + server.url(archive).encode())
    deadline = time.monotonic() + 30
    while not [r for r in server.requests(archive) if r.status] and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)
    shim.kill(proc)
    proc.wait()
    proc.stderr.close()
    assert versions(shim) == [] and not shim.config_path.exists()
    result = install(shim, "stable", "--index", server.url("index.json"), "--quiet", env=env)
    assert result.returncode == 0, result.stderr
    assert [p.name for p in (shim.root / "toolchains" / ".incoming").iterdir()] == [f"{STABLE}.lock"]
    assert_forwards(shim, "stable")


# fault, the server takes ranges, statuses of the archive's requests, exit code, what the message names
FAULTS = [
    # A stall ends after QUILLET_DOWNLOAD_TIMEOUT; the rest is asked for, or all again.
    ("stall", True, [200, 206], 0, ()),
    ("stall", False, [200, 200], 0, ()),
    ("cut", True, [200, 206], 0, ()),
    ("longer", True, [200], 1, ("expected: SHA-256 {sha256}, {size} bytes",
                                "received: SHA-256 not computed (the transfer was stopped), more than {size} bytes")),
    ("redirect-http", True, [302], 1, ("refused a redirect from https to http: http://localhost:{port}/{archive}",)),
]


@pytest.mark.parametrize("fault,ranges,statuses,code,messages", FAULTS,
                         ids=[f"{f}-{'ranges' if r else 'no-ranges'}" for f, r, _, _, _ in FAULTS])
def test_a_server_fault_is_resumed_or_refused_by_the_command(shim, https, mirror, fault, ranges, statuses, code,
                                                               messages):
    start, env = https
    server = start(mirror, ranges=ranges)
    with_fetch(shim)
    archive = f"{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    data = (mirror / archive).read_bytes()
    server.fault(archive, fault, seconds=5)
    before = json.dumps({"default_toolchain": "", "toolchains": {}})
    shim.write_config(before)
    result = install(shim, "stable", "--index", server.url("index.json"), "--quiet",
                     env={**env, "QUILLET_DOWNLOAD_TIMEOUT": "1"})
    assert result.returncode == code, result.stderr
    requests = server.requests(archive)
    assert [r.status for r in requests] == statuses
    if code == 0:
        # The second request continues the first only where the server takes ranges.
        assert requests[1].range.startswith("bytes=") == ranges
        assert versions(shim) == [STABLE]
        assert_forwards(shim, "stable")
        return
    for message in messages:
        assert message.format(sha256=hashlib.sha256(data).hexdigest(), size=len(data), port=server.port,
                              archive=archive) in result.stderr
    assert server.url(archive) in result.stderr
    assert "\nhelp: " in result.stderr
    assert versions(shim) == []
    assert shim.config_path.read_text(encoding="utf-8") == before


def fetch_helpers(shim) -> list:
    """The quillet-fetch processes started from this test's root."""
    helper = str(shim.exe.parent / "quillet-fetch")
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.readlink(entry / "exe") == helper:
                found.append(int(entry.name))
        except OSError:  # gone meanwhile, or not ours to look at
            pass
    return found


def assert_no_fetch_helper_outlives(shim):
    """Natively, quillet's download helper ends with it (within a moment)."""
    if shim.windows:
        return
    deadline = time.monotonic() + 2
    while fetch_helpers(shim) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert fetch_helpers(shim) == []


def test_a_helper_stalled_on_the_server_ends_with_a_killed_quillet(shim, https, mirror):
    if shim.windows:
        pytest.skip("the Windows build downloads in its own process, through WinHTTP: there is no helper")
    start, env = https
    server = start(mirror)
    with_fetch(shim)
    archive = f"{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    server.fault(archive, "stall", seconds=20)
    proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", server.url("index.json")),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env={**os.environ, **env})
    proc.stderr.readline()
    deadline = time.monotonic() + 30
    while not [r for r in server.requests(archive) if r.status] and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)
    assert len(fetch_helpers(shim)) == 1
    shim.kill(proc)
    proc.wait()
    proc.stderr.close()
    # Nothing more arrives for the helper to write, so a broken pipe would not end it.
    assert_no_fetch_helper_outlives(shim)


HTTPS_KILLS = {"native": 20, "windows": 8}


def test_https_installs_killed_at_random_moments_leave_no_half_version(shim, https, tmp_path):
    """Kills land in the download and in the unpack that follows it; natively no
    download helper outlives a killed quillet."""
    folder = tmp_path / "mirror"
    rng = random.Random(20261219)
    files = [(f"data/{i:04}.bin", os.urandom(rng.randrange(1, 40_000))) for i in range(600)]
    make_archive(folder / STABLE / f"quillet-{STABLE}-{target(shim)}.zip", shim, files)
    make_index(folder, f"stable={STABLE}")
    start, env = https
    server = start(folder)
    with_fetch(shim)
    toolchains = shim.root / "toolchains"
    before = json.dumps({"default_toolchain": "", "toolchains": {}})
    shim.write_config(before)
    entry = {"stable": {"type": "managed", "channel": "stable", "version": STABLE, "arch": "x64"}}
    phases = {"Downloading": 0, "Unpacking": 0}
    for kill in range(HTTPS_KILLS[shim.platform]):
        proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", server.url("index.json")),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env={**os.environ, **env})
        # Killed once the download has begun; half the time once the unpack has.
        line = proc.stderr.readline()
        if rng.random() < 0.5:
            line = proc.stderr.readline() or line
        phase = line.decode().split(" ")[0]
        time.sleep(rng.uniform(0, 0.05))
        shim.kill(proc)
        proc.wait()
        proc.stderr.close()
        phases[phase] = phases.get(phase, 0) + 1
        assert_no_fetch_helper_outlives(shim)
        saved = json.loads(shim.config_path.read_text(encoding="utf-8"))["toolchains"]
        assert saved in ({}, entry), kill
        if (toolchains / STABLE).exists():
            assert (toolchains / STABLE / "data" / "0599.bin").stat().st_size == len(files[-1][1]), kill
            shutil.rmtree(toolchains / STABLE)
            shim.write_config(before)
        else:
            assert saved == {}, kill
    assert phases["Downloading"] >= 1 and phases["Unpacking"] >= 1, phases
    result = install(shim, "stable", "--index", server.url("index.json"), "--quiet", env=env)
    assert result.returncode == 0, result.stderr
    assert versions(shim) == [STABLE]
    assert [p.name for p in (toolchains / ".incoming").iterdir()] == [f"{STABLE}.lock"]
    assert_forwards(shim, "stable")


def test_gc_and_forwards_beside_a_slow_install(shim, https, mirror):
    """While an install waits on a slow server (holding its version's lock), gc keeps
    what it is putting in place, and a forward to another toolchain ends at once."""
    start, env = https
    server = start(mirror)
    with_fetch(shim)
    archive = f"{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    # Half the archive, a pause of 4 s, then the rest asked for again.
    server.fault(archive, "stall", seconds=4)
    shim.make_toolchain(shim.root / "local")
    shim.write_config({"default_toolchain": "loc", "toolchains": {"loc": {"type": "local",
                                                                           "path": shim.path(shim.root / "local")}}})
    proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", server.url("index.json"),
                                         "--quiet"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env={**os.environ, **env, "QUILLET_DOWNLOAD_TIMEOUT": "30"})
    incoming = shim.root / "toolchains" / ".incoming"
    deadline = time.monotonic() + 30
    while not (incoming / f"{STABLE}.zip").exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert (incoming / f"{STABLE}.zip").exists()
    gc = shim.run("toolchain", "gc")
    assert gc.returncode == 0, gc.stderr
    assert (incoming / f"{STABLE}.zip").exists()
    result = shim.run("+loc", "build", env={"SAMPLE_EXIT_CODE": "5"})
    assert result.returncode == 5, result.stderr
    # Both ended while the install was still waiting on the server.
    assert proc.poll() is None
    # gc again and again until the install is done: never in its way.
    while proc.poll() is None:
        gc = shim.run("toolchain", "gc")
        assert gc.returncode == 0, gc.stderr
    stdout, stderr = proc.communicate(timeout=60)
    assert proc.returncode == 0, stderr
    assert [r.status for r in server.requests(archive)] == [200, 206]
    assert versions(shim) == [STABLE]
    assert_forwards(shim, "stable")
    gc = shim.run("toolchain", "gc")
    assert gc.returncode == 0 and versions(shim) == [STABLE], gc.stderr


def interrupted_install(shim, https, tmp_path):
    """An install over HTTPS killed while the server holds the second half of its
    archive: gives the server, the archive's path there, the index's URL, the
    environment and the archive's bytes; what the kill left is in .incoming."""
    start, env = https
    folder = tmp_path / "www"
    archive = f"{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    make_archive(folder / archive, shim, [("data/random.bin", os.urandom(400_000))])
    make_index(folder, f"stable={STABLE}")
    server = start(folder)
    with_fetch(shim)
    data = (folder / archive).read_bytes()
    server.fault(archive, "hold", seconds=60)
    proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", server.url("index.json")),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={**os.environ, **env})
    incoming = shim.root / "toolchains" / ".incoming"
    assert server.wait_held(archive, timeout=60)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not (
            (incoming / f"{STABLE}.zip.partial").exists() and (incoming / f"{STABLE}.zip").exists()
            and (incoming / f"{STABLE}.zip").stat().st_size == len(data) // 2):
        time.sleep(0.02)
    shim.kill(proc)
    proc.wait()
    server.release(archive)
    return server, archive, server.url("index.json"), env, data


def etag_of(data: bytes, salt: str = "") -> str:
    return '"' + hashlib.sha256(salt.encode() + data).hexdigest()[:16] + '"'


# what changed between the installs; the second install's requests of the archive:
# (Range, If-Range, status); whether it resumed
RESUMES = {
    # The same copy: the rest, tied to the copy it continues.
    "nothing": [("bytes={half}-", "{etag}", 206)],
    # The same bytes under another ETag (a mirror synced anew): If-Range fails, and
    # the whole archive comes in the answer.
    "the server's copy": [("bytes={half}-", "{etag}", 200)],
    # A new archive that the index names: its record does not match, no range.
    "the archive": [("", "", 200)],
    # The kept bytes damaged on disk: the resumed archive fails the check, and comes
    # again whole.
    "the kept bytes": [("bytes={half}-", "{etag}", 206), ("", "", 200)],
}


@pytest.mark.parametrize("changed", RESUMES, ids=[c.replace(" ", "-").replace("'", "") for c in RESUMES])
def test_an_interrupted_download_is_resumed_by_the_next_install_and_checked_whole(shim, https, tmp_path, changed):
    server, archive, index_url, env, data = interrupted_install(shim, https, tmp_path)
    incoming = shim.root / "toolchains" / ".incoming"
    half = len(data) // 2
    assert (incoming / f"{STABLE}.zip").stat().st_size == half
    assert (incoming / f"{STABLE}.zip.partial").read_text().splitlines()[1:] == [
        f"url {server.url(archive)}", f"size {len(data)}", f"sha256 {hashlib.sha256(data).hexdigest()}",
        f"validator {etag_of(data)}"]
    if changed == "the server's copy":
        server.etag_salt = "synced again"
    elif changed == "the archive":
        make_archive(server.folder / archive, shim, [("data/random.bin", os.urandom(400_000))])
        make_index(server.folder, f"stable={STABLE}")
    elif changed == "the kept bytes":
        with open(incoming / f"{STABLE}.zip", "r+b") as kept:
            kept.seek(half // 2)
            kept.write(b"\0" * 16)
    first = len(server.requests(archive))
    result = install(shim, "stable", "--index", index_url, env=env)
    assert result.returncode == 0, result.stderr
    expected = [(r.format(half=half), i.format(etag=etag_of(data)), status) for r, i, status in RESUMES[changed]]
    assert [(r.range, r.if_range, r.status) for r in server.requests(archive)[first:]] == expected
    lines = result.stderr.replace("\r\n", "\n").splitlines()
    size = (server.folder / archive).stat().st_size
    resumed = f" (300.0 KiB, resumed at {half / 1024:.1f} KiB)"
    assert lines[0] == f"Downloading {server.url(archive)}" + (
        resumed.replace("300.0", f"{size / 1024:.1f}") if changed != "the archive" else f" ({size / 1024:.1f} KiB)")
    assert versions(shim) == [STABLE]
    assert [p.name for p in incoming.iterdir()] == [f"{STABLE}.lock"]
    assert_forwards(shim, "stable")


def test_a_download_that_fails_after_part_of_it_came_is_resumed_by_the_next_install(shim, https, tmp_path):
    """The server breaks off halfway, then loses the file: the install fails, keeps
    what came, and the next one asks for the rest."""
    start, env = https
    folder = tmp_path / "www"
    archive = f"{STABLE}/quillet-{STABLE}-{target(shim)}.zip"
    make_archive(folder / archive, shim, [("data/random.bin", os.urandom(400_000))])
    make_index(folder, f"stable={STABLE}")
    server = start(folder)
    with_fetch(shim)
    data = (folder / archive).read_bytes()
    server.fault(archive, "cut")
    proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", server.url("index.json")),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={**os.environ, **env})
    # The retry comes a second after the cut: by then the file is gone.
    deadline = time.monotonic() + 30
    while not [r for r in server.requests(archive) if r.status] and time.monotonic() < deadline:
        time.sleep(0.01)
    server.fault(archive, "404")
    _, stderr = proc.communicate(timeout=60)
    assert proc.returncode == 1, stderr
    assert stderr.decode().replace("\r\n", "\n").endswith(
        f"\nhelp: the {len(data) // 2 / 1024:.1f} KiB that arrived are kept: the next install of this archive goes on "
        "from there, and `quillet toolchain gc` deletes them\n"), stderr
    assert [(r.range != "", r.status) for r in server.requests(archive)] == [(False, 200), (True, 404)]
    incoming = shim.root / "toolchains" / ".incoming"
    assert sorted(p.name for p in incoming.iterdir()) == [f"{STABLE}.lock", f"{STABLE}.zip", f"{STABLE}.zip.partial"]
    # Another install's sweep keeps it too; gc would not.
    result = install(shim, "stable", "--index", server.url("index.json"), env=env)
    assert result.returncode == 0, result.stderr
    assert [(r.range, r.if_range, r.status) for r in server.requests(archive)[2:]] == [
        (f"bytes={len(data) // 2}-", etag_of(data), 206)]
    assert_forwards(shim, "stable")


def test_gc_deletes_an_interrupted_download(shim, https, tmp_path):
    interrupted_install(shim, https, tmp_path)
    incoming = shim.root / "toolchains" / ".incoming"
    assert (incoming / f"{STABLE}.zip.partial").exists()
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    result = shim.run("toolchain", "gc")
    assert result.returncode == 0, result.stderr
    assert [p.name for p in incoming.iterdir()] == [f"{STABLE}.lock"]


RC_UPPER, RC_LOWER = "1.0.0-RC.1", "1.0.0-rc.1"


def twin_folder(shim, tmp_path, name, version, extra=()):
    """A folder index of one version whose archive is its own (`extra` makes it differ)."""
    folder = tmp_path / name
    make_archive(folder / version / f"quillet-{version}-{target(shim)}.zip", shim, extra)
    make_index(folder, f"stable={version}")
    return folder


@pytest.mark.parametrize("command", ["install", "mirror"])
def test_an_index_of_versions_that_differ_only_in_letter_case_is_refused(shim, tmp_path, command):
    # Both archives are as the index describes them: only their folder names clash.
    folder = twin_folder(shim, tmp_path, "index", RC_UPPER)
    make_archive(folder / RC_LOWER / f"quillet-{RC_LOWER}-{target(shim)}.zip", shim, [("other.txt", "other")])
    make_index(folder, f"stable={RC_UPPER}", f"next={RC_LOWER}")
    args = [RC_LOWER] if command == "install" else [shim.path(tmp_path / "copy")]
    result = shim.run("toolchain", command, *args, "--index", shim.path(folder))
    assert result.returncode == 1
    # Named in the order the index lists them, as make-index.py sorts them.
    assert f"versions `{RC_LOWER}` and `{RC_UPPER}` differ only in letter case at line " in result.stderr
    assert "\nhelp: the index's publisher must list each version in one spelling" in result.stderr
    assert versions(shim) == [] and not shim.config_path.exists()
    assert not (tmp_path / "copy").exists()


def test_a_folder_whose_name_differs_only_in_letter_case_is_not_the_version(shim, tmp_path):
    """An earlier index installed 1.0.0-RC.1; a later one lists 1.0.0-rc.1, another
    archive. Windows opens the first one's folder for the second's name: refused
    there, before anything is fetched, where Linux installs a folder of its own."""
    first = twin_folder(shim, tmp_path, "first", RC_UPPER)
    assert install(shim, "stable", "--index", shim.path(first), "--quiet").returncode == 0
    later = twin_folder(shim, tmp_path, "later", RC_LOWER, [("other.txt", "other")])
    before = shim.config_path.read_text(encoding="utf-8")
    result = install(shim, RC_LOWER, "--index", shim.path(later))
    if not shim.windows:
        assert result.returncode == 0, result.stderr
        assert versions(shim) == [RC_UPPER, RC_LOWER]
        assert (shim.root / "toolchains" / RC_LOWER / "other.txt").exists()
        return
    assert result.returncode == 1
    folder = shim.path(shim.root / "toolchains" / RC_UPPER)
    assert f"The folder {folder} is not version {RC_LOWER}: it holds {RC_UPPER}" in result.stderr
    assert f"\nhelp: if no toolchain uses {RC_UPPER} (`quillet toolchain list` shows their versions), " \
           "`quillet toolchain gc` deletes it" in result.stderr
    assert "Copying" not in result.stderr
    assert shim.config_path.read_text(encoding="utf-8") == before
    assert versions(shim) == [RC_UPPER]
    assert not (shim.root / "toolchains" / RC_UPPER / "other.txt").exists()
    assert_forwards(shim, "stable")


def in_the_way(toolchains: Path, case: str) -> None:
    place = toolchains / STABLE
    toolchains.mkdir(parents=True)
    if case == "file":
        place.write_text("a file\n")
    elif case == "dangling-link":
        place.symlink_to(toolchains / "gone")
    elif case == "folder":
        (place / "bin").mkdir(parents=True)
        (place / "notes.txt").write_text("kept\n")


# what stands at toolchains/VERSION, what the message calls it
IN_THE_WAY = [
    ("file", "a file"),
    ("dangling-link", "a link that leads nowhere"),
    ("folder", "a folder without the toolchain's program"),
]


@pytest.mark.parametrize("case,called", IN_THE_WAY, ids=[c for c, _ in IN_THE_WAY])
def test_what_stands_at_the_versions_name_is_found_before_the_download(shim, https, mirror, case, called):
    if case == "dangling-link" and shim.windows:
        pytest.skip("Wine hides a host's symbolic link that leads nowhere from Windows programs (no listing entry, "
                    "no attributes), where Windows lists it; the check is the same code natively")
    start, env = https
    server = start(mirror)
    with_fetch(shim)
    toolchains = shim.root / "toolchains"
    in_the_way(toolchains, case)
    result = install(shim, "stable", "--index", server.url("index.json"), env=env)
    assert result.returncode == 1
    assert f"Cannot install {STABLE}: {shim.path(toolchains / STABLE)} is {called}" in result.stderr
    assert f"\nhelp: an install puts a version only where nothing of its name is, and deletes only what it made: " \
           f"move {shim.path(toolchains / STABLE)} away or delete it" in result.stderr
    assert [r.path for r in server.log if r.path.endswith(".zip")] == []
    assert not shim.config_path.exists()
    assert os.path.lexists(toolchains / STABLE)
    if case == "folder":
        assert (toolchains / STABLE / "notes.txt").read_text() == "kept\n"
