"""scripts/make-index.py: the index of a folder of archives, as a publisher or a
company mirror makes it."""

import hashlib
import json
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


def test_refuses_a_folder_that_is_not_there(tmp_path):
    result = make_index(tmp_path / "missing")
    assert result.returncode == 1
    assert "is not a folder" in result.stderr
