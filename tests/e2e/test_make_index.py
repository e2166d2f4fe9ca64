"""scripts/make-index.py: the index of a folder of archives, as a publisher or a
company mirror makes it."""

import hashlib
import json
import os
import subprocess
import sys
import urllib.parse
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "make-index.py"


def make_index(folder: Path, *args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), str(folder), *args], capture_output=True, text=True)


def write(path: Path, content: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)


@pytest.fixture
def releases(tmp_path):
    """A publisher's folder: releases at the top and in folders of their own (one
    with a space), a hidden leftover and files that are no archives."""
    write(tmp_path / "quillet-2026.9.0-linux-x64.zip", b"nine linux")
    write(tmp_path / "2026.10.0" / "quillet-2026.10.0-windows-x64.zip", b"ten windows" * 1000)
    write(tmp_path / "2026.10.0" / "quillet-2026.10.0-windows-arm64.zip", b"ten arm")
    write(tmp_path / "pre releases" / "quillet-2026.9.0-beta.10-linux-x64.zip", b"beta 10")
    write(tmp_path / "pre releases" / "quillet-2026.9.0-beta.2-linux-x64.zip", b"beta 2")
    write(tmp_path / ".incoming" / "quillet-2027.1.0-linux-x64.zip", b"half copied")
    write(tmp_path / "notes.txt", b"not an archive")
    write(tmp_path / "quillet-2026.9.0-linux-x64.zip.sha256", b"not an archive either")
    return tmp_path


def test_lists_every_archive_with_its_hash_size_and_relative_url(releases):
    result = make_index(releases, "--channel", "stable=2026.10.0", "--channel", "beta=2026.9.0-beta.10",
                        "--channel", "lts=2026.10.0")
    assert result.returncode == 0, result.stderr
    index = json.loads((releases / "index.json").read_text(encoding="utf-8"))
    assert index["format"] == 1
    # Channels in the order given; versions newest first by Semantic Versioning
    # precedence (10 after 9, a release after its pre-releases, beta.10 after beta.2).
    assert list(index["channels"].items()) == [("stable", "2026.10.0"), ("beta", "2026.9.0-beta.10"),
                                               ("lts", "2026.10.0")]
    assert list(index["versions"]) == ["2026.10.0", "2026.9.0", "2026.9.0-beta.10", "2026.9.0-beta.2"]
    assert list(index["versions"]["2026.10.0"]) == ["windows-x64", "windows-arm64"]
    for version, targets in index["versions"].items():
        for target, archive in targets.items():
            assert set(archive) == {"url", "sha256", "size"}
            path = releases / urllib.parse.unquote(archive["url"])
            assert path.name == f"quillet-{version}-{target}.zip"
            assert archive["sha256"] == hashlib.sha256(path.read_bytes()).hexdigest()
            assert archive["size"] == path.stat().st_size
    assert index["versions"]["2026.9.0-beta.2"]["linux-x64"]["url"] == \
        "pre%20releases/quillet-2026.9.0-beta.2-linux-x64.zip"
    assert not [p.name for p in releases.iterdir() if p.name.startswith(".index.json")]


@pytest.mark.parametrize("args, extra, message", [
    (["--channel", "stable=2027.1.0"], None, "no archive of version 2027.1.0 was found"),
    (["--channel", "stable"], None, "write it as NAME=VERSION"),
    (["--channel", "1.0.0=2026.9.0"], None, "a channel's name is not a version"),
    (["--channel", "stable=2026.9.0", "--channel", "stable=2026.10.0"], None, "channel stable is given twice"),
    ([], "quillet-2026.9-linux-x64.zip", "is not named quillet-VERSION-TARGET.zip"),
    ([], "quillet-2026.9.0-macos-arm64.zip", "is not named quillet-VERSION-TARGET.zip"),
    ([], "copy/quillet-2026.9.0-linux-x64.zip", "are both 2026.9.0 linux-x64"),
])
def test_refuses_what_would_make_a_wrong_index_and_keeps_the_old_one(releases, args, extra, message):
    (releases / "index.json").write_text("the previous index")
    if extra:
        write(releases / extra, b"x")
    result = make_index(releases, *args)
    assert result.returncode == 1
    assert message in result.stderr
    assert (releases / "index.json").read_text() == "the previous index"


def test_names_the_newest_release_of_quillet_itself(releases):
    """package.sh's files of two releases of quillet beside the toolchains' archives:
    the newer one is the index's "quillet", by Semantic Versioning precedence."""
    for version in ("0.9.0", "0.10.0"):
        for ending in ("x86_64-windows.msi", "x86_64-windows.zip", "x86_64-linux.tar.gz"):
            write(releases / "quillet" / version / f"quillet-{version}-{ending}", f"{version} {ending}".encode())
    (releases / "quillet" / "0.10.0" / "quillet-0.10.0-x86_64-windows.zip").unlink()
    result = make_index(releases, "--channel", "stable=2026.10.0")
    assert result.returncode == 0, result.stderr
    assert result.stdout.rstrip().endswith(", quillet 0.10.0")
    index = json.loads((releases / "index.json").read_text(encoding="utf-8"))
    assert list(index) == ["format", "channels", "versions", "quillet"]
    assert "0.10.0" not in index["versions"]
    release = index["quillet"]
    assert release["version"] == "0.10.0"
    assert {target: list(kinds) for target, kinds in release["artifacts"].items()} == {
        "windows-x64": ["msi"], "linux-x64": ["archive"]}
    msi = release["artifacts"]["windows-x64"]["msi"]
    path = releases / msi["url"]
    assert path.name == "quillet-0.10.0-x86_64-windows.msi"
    assert (msi["sha256"], msi["size"]) == (hashlib.sha256(path.read_bytes()).hexdigest(), path.stat().st_size)

    write(releases / "copy" / "quillet-0.10.0-x86_64-windows.msi", b"another")
    result = make_index(releases)
    assert result.returncode == 1
    assert "are both quillet 0.10.0 windows-x64 msi" in result.stderr


def test_writes_the_serial_and_expiry_of_an_index_to_be_signed(releases):
    result = make_index(releases, "--channel", "stable=2026.10.0", "--serial", "18446744073709551615",
                        "--expires", "2027-02-01T00:00:00.5Z")
    assert result.returncode == 0, result.stderr
    index = json.loads((releases / "index.json").read_text(encoding="utf-8"))
    assert list(index)[:3] == ["format", "serial", "expires"]
    assert (index["serial"], index["expires"]) == (18446744073709551615, "2027-02-01T00:00:00.5Z")
    # A signature of the index that this one replaced is stale now.
    (releases / "index.json.sig").write_bytes(b"0")
    result = make_index(releases, "--channel", "stable=2026.10.0")
    assert result.returncode == 0
    assert "index.json.sig signs the index that this one replaced: sign the new one" in result.stderr
    assert "serial" not in json.loads((releases / "index.json").read_text(encoding="utf-8"))


@pytest.mark.parametrize("args, message", [
    (["--serial", "-1"], "--serial -1: give a whole number from 0 up"),
    (["--serial", "1.5"], "--serial 1.5: give a whole number"),
    (["--serial", "07"], "--serial 07: give a whole number"),
    (["--serial", "18446744073709551616"], "give a whole number"),
    (["--expires", "2027-02-01T01:00:00+01:00"], "--expires 2027-02-01T01:00:00+01:00: give a UTC time such as"),
    (["--expires", "2027-02-01"], "give a UTC time"),
    (["--expires", "2027-02-30T00:00:00Z"], "give a UTC time"),
    (["--expires", "2026-12-31T23:59:60Z"], "give a UTC time"),
    (["--expires", "2027-02-01t00:00:00z"], "give a UTC time"),
])
def test_refuses_a_serial_or_expiry_that_quillet_would_not_read(releases, args, message):
    (releases / "index.json").write_text("the previous index")
    result = make_index(releases, "--channel", "stable=2026.10.0", *args)
    assert result.returncode == 1
    assert message in result.stderr
    assert (releases / "index.json").read_text() == "the previous index"


def run_script(name, *args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT.parent / name), *map(str, args)], capture_output=True, text=True)


def test_a_private_key_is_its_owners_alone_and_never_overwritten(tmp_path):
    result = run_script("make-index-key.py", tmp_path / "key.pem", tmp_path / "public.pem")
    assert result.returncode == 0, result.stderr
    if os.name != "nt":  # Windows keeps no such mode bits
        assert (tmp_path / "key.pem").stat().st_mode & 0o777 == 0o600
    assert (tmp_path / "public.pem").read_text().startswith("-----BEGIN PUBLIC KEY-----\n")
    key = (tmp_path / "key.pem").read_bytes()
    for args in ([tmp_path / "key.pem", tmp_path / "other.pem"], [tmp_path / "new.pem", tmp_path / "public.pem"]):
        result = run_script("make-index-key.py", *args)
        assert result.returncode == 1
        assert "exists; a key is never overwritten" in result.stderr
    assert (tmp_path / "key.pem").read_bytes() == key
    assert not (tmp_path / "new.pem").exists()


@pytest.mark.parametrize("args, message", [
    ([], "has no serial (a whole number): make it with make-index.py --serial N"),
    (["--serial", "3"], "has no expires (such as 2027-02-01T00:00:00Z)"),
    (["--serial", "3", "--expires", "2020-01-01T00:00:00Z"], "expired at 2020-01-01T00:00:00Z"),
])
def test_signs_only_an_index_that_quillet_will_take(releases, tmp_path, args, message):
    assert run_script("make-index-key.py", tmp_path / "key.pem", tmp_path / "public.pem").returncode == 0
    assert make_index(releases, "--channel", "stable=2026.10.0", *args).returncode == 0
    result = run_script("sign-index.py", releases / "index.json", tmp_path / "key.pem")
    assert result.returncode == 1
    assert message in result.stderr
    assert not (releases / "index.json.sig").exists()
    # And a key that is none.
    assert make_index(releases, "--serial", "3", "--expires", "2099-01-01T00:00:00Z").returncode == 0
    result = run_script("sign-index.py", releases / "index.json", tmp_path / "public.pem")
    assert result.returncode == 1
    assert "is no EC private key" in result.stderr
    assert not (releases / "index.json.sig").exists()


@pytest.mark.parametrize("text, message", [
    ("[1]", "its top level is no JSON object"),
    ('{"serial": 18446744073709551616, "expires": "2099-01-01T00:00:00Z"}', "has no serial"),
    ('{"serial": 1, "expires": "2099-13-01T00:00:00Z"}', "has no expires"),
])
def test_signs_no_index_edited_out_of_what_quillet_reads(tmp_path, text, message):
    """An index written by hand: quillet reads a serial below 2^64 and a real time,
    and the script says so in a line, never with a traceback."""
    assert run_script("make-index-key.py", tmp_path / "key.pem", tmp_path / "public.pem").returncode == 0
    (tmp_path / "index.json").write_text(text)
    result = run_script("sign-index.py", tmp_path / "index.json", tmp_path / "key.pem")
    assert (result.returncode, result.stderr.count("\n")) == (1, 1), result.stderr
    assert message in result.stderr
    assert not (tmp_path / "index.json.sig").exists()


def test_refuses_a_folder_that_is_not_there(tmp_path):
    result = make_index(tmp_path / "missing")
    assert result.returncode == 1
    assert "is not a folder" in result.stderr
