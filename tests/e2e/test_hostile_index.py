"""What an index, a server or a location holds never reaches the terminal as it is:
a password is masked wherever a location or URL is shown, control characters (ESC,
C1, the bidirectional ones such as U+202E) are written out, and a folder index's
references lead neither out of its folder nor to another host. Natively and under
Wine, through install, update --check, mirror and show."""

import hashlib
import json
import os
import re
import subprocess

import pytest

from test_install import STABLE, make_archive, make_index, target, with_fetch

# ESC [2J clears the screen; U+202E shows what follows it reversed.
HOSTILE = "\x1b[2J\u202e"
WRITTEN_OUT = "\\u001b[2J\\u202e"
SECRET = "tok3n"

# What a terminal acts on instead of showing: C0 controls but the line ends, DEL,
# C1, the bidirectional controls, and a byte 80..9F that is not UTF-8 (decoded with
# surrogateescape, so that it stays visible here).
RAW_CONTROL = re.compile("[\x00-\x09\x0b\x0c\x0e-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069"
                         "\udc80-\udc9f]")


def run(shim, *args, env=None):
    """Runs quillet; whatever it writes, nothing of it is a raw control character."""
    proc = subprocess.run(shim.command(*args), capture_output=True, env={**os.environ, **(env or {})}, timeout=120)
    out, err = (stream.decode("utf-8", "surrogateescape").replace("\r\n", "\n") for stream in (proc.stdout, proc.stderr))
    for name, text in (("stdout", out), ("stderr", err)):
        found = RAW_CONTROL.search(text)
        assert found is None, f"{args}: raw {found.group()!r} on {name}: {text!r}"
    return proc.returncode, out, err


def write_index(folder, channels, versions):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "index.json").write_text(json.dumps({"format": 1, "channels": channels, "versions": versions}),
                                       encoding="utf-8")


def archive_entry(path, url):
    data = path.read_bytes()
    return {"url": url, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}


def managed_config(shim, channel="stable"):
    """One toolchain that an update would move: managed, not pinned."""
    shim.write_config({"default_toolchain": "t", "toolchains": {
        "t": {"type": "managed", "channel": channel, "version": "2026.1.0", "arch": "x64"}}})


def test_hostile_names_and_paths_of_a_valid_index_are_written_out(shim, tmp_path):
    folder = tmp_path / "index"
    # An archive whose name holds U+202E (ESC is no character of a Windows name).
    archive = make_archive(folder / STABLE / "q\u202e.zip", shim)
    channel = "st" + HOSTILE + "able"
    write_index(folder, {channel: STABLE}, {STABLE: {target(shim): archive_entry(archive, f"{STABLE}/q%E2%80%AE.zip")}})
    index = ("--index", shim.path(folder))

    # Installed by its version: the progress line shows the archive's path, and the
    # entry keeps the channel that names the version.
    code, out, err = run(shim, "toolchain", "install", STABLE, *index)
    assert code == 0, err
    assert "q\\u202e.zip" in err.splitlines()[0]
    saved = json.loads(shim.config_path.read_text(encoding="utf-8"))["toolchains"][STABLE]
    assert saved["channel"] == channel

    code, out, err = run(shim, "toolchain", "install", "nightly", *index)
    assert code == 1
    assert f"its channels are st{WRITTEN_OUT}able" in err

    # The channel saved from the index, in an update's lines.
    saved["pinned"] = False
    shim.write_config({"default_toolchain": STABLE, "toolchains": {STABLE: saved}})
    code, out, err = run(shim, "toolchain", "update", "--check", *index)
    assert (code, out) == (0, f"'{STABLE}' is already at {STABLE}\n"), err
    other = tmp_path / "other"
    write_index(other, {"stable": STABLE}, {STABLE: {target(shim): archive_entry(archive, "q.zip")}})
    code, out, err = run(shim, "toolchain", "update", "--check", "--index", shim.path(other))
    assert code == 1
    assert f"no longer lists the channel 'st{WRITTEN_OUT}able'" in err

    # The mirror's lines name the channels it now serves.
    mirror = tmp_path / "mirror"
    code, out, err = run(shim, "toolchain", "mirror", shim.path(mirror), *index)
    assert code == 0, err
    assert f"names st{WRITTEN_OUT}able {STABLE}" in out.splitlines()[-1]
    assert "q\\u202e.zip" in err

    # show names the index in force as it was given.
    code, out, err = run(shim, "toolchain", "show", env={"QUILLET_INDEX": shim.path(folder) + HOSTILE})
    assert code == 0, err
    assert WRITTEN_OUT + " (from QUILLET_INDEX)" in out


# name, what the index holds in place of its one channel and archive (None: as made),
# what the refusal says
REFUSED = [
    ("version-of-a-channel", {"channel_version": STABLE + HOSTILE}, f"names version {STABLE}{WRITTEN_OUT}, which"),
    ("version-key", {"version": STABLE + HOSTILE}, "is not a semantic version"),
    ("raw-url", {"url": "q" + HOSTILE + ".zip"}, f"`q{WRITTEN_OUT}.zip` is not a valid URL"),
    ("encoded-url", {"url": "q%1B%5B2J%E2%80%AE.zip"}, 'names the file "q\\x1b[2J\\xe2\\x80\\xae.zip", which holds'),
    # An archive url that would show a password, refused for its scheme, its host or its text.
    ("plain-http", {"url": f"http://u:{SECRET}@cdn.example/q.zip"}, "`http://u:***@cdn.example/q.zip` uses plain http"),
    ("ftp", {"url": f"ftp://u:{SECRET}@cdn.example/q.zip"}, "`ftp://u:***@cdn.example/q.zip` is neither"),
    ("host", {"url": f"//u:{SECRET}@evil.example/q.zip"}, "`//u:***@evil.example/q.zip` names a host without"),
    ("unparsable", {"url": f"https://u:{SECRET}@cdn.example/a b\x1b.zip"}, "`https://u:***@cdn.example/a b\\u001b.zip`"),
    # On Windows a share's path sends the user's credentials to its host: refused
    # before anything is opened, so no network error can follow.
    ("share", {"url": "//evilhost/share/q.zip"}, "`//evilhost/share/q.zip` names a host without a scheme"),
    ("encoded-share", {"url": "%5C%5Cevilhost%5Cshare%5Cq.zip"}, "holds an encoded separator (%2F or %5C)"),
    ("device", {"url": "NUL"}, "Windows reserves for a device"),
]


@pytest.mark.parametrize("case,change,message", REFUSED, ids=[c for c, _, _ in REFUSED])
def test_a_refused_index_shows_what_it_holds_masked_and_written_out(shim, tmp_path, case, change, message):
    folder = tmp_path / "index"
    archive = make_archive(folder / "q.zip", shim)
    version = change.get("version", STABLE)
    write_index(folder, {"stable": change.get("channel_version", version)},
                {version: {target(shim): archive_entry(archive, change.get("url", "q.zip"))}})
    managed_config(shim)
    before = shim.config_path.read_text(encoding="utf-8")
    index = ("--index", shim.path(folder))
    for args in (("install", "stable"), ("update", "--check"), ("mirror", shim.path(tmp_path / "mirror"))):
        code, out, err = run(shim, "toolchain", *args, *index)
        assert code == 1, (args, err)
        assert message in err, (args, err)
        assert SECRET not in out + err
    assert shim.config_path.read_text(encoding="utf-8") == before
    assert not (tmp_path / "mirror").exists()


# An index location with a password that is refused: plain http, another scheme, a
# URL that does not parse, and a mistyped one that reads as a path.
LOCATIONS = [
    f"http://ci:{SECRET}@host.example/",
    f"ftp://user:{SECRET}@host.example/index.json",
    f"https://ci:{SECRET}@host.example/a b/",
    f"https://ci:{SECRET}/x@host.example/",
    f"ci:{SECRET}@host.example/index.json",
]


@pytest.mark.parametrize("location", LOCATIONS)
def test_a_refused_location_never_shows_its_password(shim, tmp_path, location):
    managed_config(shim)
    env = {"QUILLET_INDEX": location}
    for args in (("install", "stable"), ("update", "--check"), ("mirror", shim.path(tmp_path / "mirror"))):
        code, out, err = run(shim, "toolchain", *args, env=env)
        assert code == 1, (args, err)
        assert "Invalid release index location: " in err and ":***@" in err, (args, err)
        assert SECRET not in out + err, (args, err)
    code, out, err = run(shim, "toolchain", "show", env=env)
    assert code == 0, err
    line = [line for line in out.splitlines() if line.startswith("release index:")]
    assert len(line) == 1 and ":***@" in line[0] and SECRET not in out, out


def test_a_failed_download_never_shows_the_archives_password(shim, https, tmp_path):
    start, env = https
    folder = tmp_path / "www"
    archive = make_archive(folder / "q.zip", shim)
    server = start(folder)
    with_fetch(shim)
    url = server.url("missing.zip").replace("https://", f"https://user:{SECRET}@")
    write_index(folder, {"stable": STABLE}, {STABLE: {target(shim): archive_entry(archive, url)}})
    code, out, err = run(shim, "toolchain", "install", "stable", "--index", server.url(""), env=env)
    assert code == 1
    shown = server.url("missing.zip").replace("https://", "https://user:***@")
    assert f"Downloading {shown}" in err and f"Failed to download {shown}" in err, err
    assert SECRET not in out + err


def test_a_folder_index_never_reads_outside_its_folder(shim, tmp_path):
    folder = tmp_path / "a" / "b"
    archive = make_archive(folder / "q.zip", shim)
    secret = tmp_path / "outside" / "secret.txt"
    secret.parent.mkdir()
    secret.write_bytes(b"TOP-SECRET-BYTES")
    for url, message in (("../../outside/secret.txt", "leads out of the folder that holds index.json"),
                         ("%2e%2e/%2E%2E/outside/secret.txt", "holds an encoded dot segment (`%2e%2e`)"),
                         ("..%2f..%2foutside%2fsecret.txt", "holds an encoded separator")):
        write_index(folder, {"stable": STABLE}, {STABLE: {target(shim): archive_entry(archive, url)}})
        code, out, err = run(shim, "toolchain", "install", "stable", "--index", shim.path(folder))
        assert code == 1
        assert message in err, err
        assert "TOP-SECRET" not in out + err


def test_a_mirror_keeps_no_old_entry_that_leads_out_of_its_folder(shim, tmp_path):
    source = tmp_path / "source"
    make_archive(source / STABLE / f"quillet-{STABLE}-{target(shim)}.zip", shim)
    make_index(source, f"stable={STABLE}")
    outside = make_archive(tmp_path / "outside" / "q.zip", shim)
    mirror = tmp_path / "mirror"
    for url, message in (("%2e%2e/outside/q.zip", "holds an encoded dot segment (`%2e%2e`)"),
                         ("../outside/q.zip", "leads out of the folder")):
        write_index(mirror, {"old": "2026.1.0"}, {"2026.1.0": {target(shim): archive_entry(outside, url)}})
        before = (mirror / "index.json").read_bytes()
        code, out, err = run(shim, "toolchain", "mirror", shim.path(mirror), "--index", shim.path(source))
        assert (code, out) == (1, "")
        assert "The folder holds an index.json that a mirror cannot add to" in err and message in err, err
        assert (mirror / "index.json").read_bytes() == before
        # And an install from it reads nothing outside.
        code, out, err = run(shim, "toolchain", "install", "old", "--index", shim.path(mirror))
        assert code == 1 and message in err, err
    assert not (shim.root / "toolchains" / "2026.1.0").exists()
