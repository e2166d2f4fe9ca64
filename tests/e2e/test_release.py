"""The release: quillet.exe carries its version information and application manifest,
and the archives that scripts/package.sh writes to dist/ hold an installation root
whose program runs (the .exe under Wine)."""

import hashlib
import json
import os
import re
import shutil
import tarfile
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import pytest

from conftest import BUILD, REPO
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


def test_checksums_name_both_archives():
    lines = (DIST / "SHA256SUMS").read_text(encoding="ascii").splitlines() if DIST.exists() else []
    if not lines:
        skip_without_release_file("dist/SHA256SUMS is missing: bash scripts/package.sh writes it")
    expected = [f"{hashlib.sha256((DIST / name).read_bytes()).hexdigest()}  {name}"
                for name in (ARCHIVES["windows"], ARCHIVES["native"])]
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
        ("LICENSE", 0o644), ("README.txt", 0o644), ("bin", 0o755), ("bin/quillet", 0o755)]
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
        ("toolchain", "remove"), ("toolchain", "default"), ("toolchain", "list"), ("toolchain", "gc"),
        ("toolchain", "show"),
        ("which",), ("delphi", "enable"), ("delphi", "disable"), ("delphi", "list"), ("delphi", "resolve")}
    examples = guide_examples()
    assert any(words[0].startswith("+") for words in examples)  # forwarding to a named toolchain
    assert any("--command" in words for words in examples)
    assert ["tc", "list"] in examples


def test_guide_examples_run_in_order(shim, tmp_path):
    """Each example command line, run in the guide's order in a fresh root, succeeds:
    the guide's toolchain paths are real toolchains here, and the root holds the
    managed version that the examples name (which gc must keep)."""
    tools = shim.make_toolchain(tmp_path / "Tools" / "Quillet")
    builds = tmp_path / "Builds" / "Quillet"
    built = builds / "out" / ("quillet" + shim.suffix)
    built.parent.mkdir(parents=True)
    shutil.copy2(shim.fixture("sample_toolchain"), built)
    stable = shim.make_toolchain(shim.root / "toolchains" / "2026.1.0")
    real = {"C:\\Tools\\Quillet": shim.path(tools), "D:\\Builds\\Quillet": shim.path(builds),
            "out\\quillet.exe": shim.path(built.relative_to(builds)) if shim.windows else "out/quillet"}
    registered = False
    for words in guide_examples():
        args = [real.get(word, word) for word in words]
        r = shim.run(*args)
        assert (r.returncode, r.stderr) == (0, ""), (words, r.stdout, r.stderr)
        registered = registered or words[:2] == ["toolchain", "add"]
    assert registered
    assert (stable / "bin").is_dir()
    assert [line.split()[0] for line in shim.run("toolchain", "list").stdout.splitlines()] == \
        ["mine", "nightly", "stable"]


def test_guide_example_file_loads(shim):
    text = guide_json()
    json.loads(text)
    shim.write_config(text)
    r = shim.run("toolchain", "list")
    assert (r.returncode, r.stderr) == (0, ""), r
    assert [line.split()[0] for line in r.stdout.splitlines()] == ["stable", "mine", "lts"]
    assert "<unknown type>" not in r.stdout
