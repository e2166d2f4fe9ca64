#!/usr/bin/env python3
"""Writes the release index of a folder of quillet archives, for a publisher or a
company mirror, and for the tests.

    python3 scripts/make-index.py DIR [--channel NAME=VERSION]... [--serial N] [--expires TIME]

Every file named quillet-VERSION-TARGET.zip in DIR or below it (TARGET is
windows-x64, windows-arm64 or linux-x64; VERSION follows Semantic Versioning 2.0.0)
is listed with its SHA-256 and size, and a URL relative to DIR, so that the folder
can be copied or served as it is, signature and all. The release files of quillet
itself, as scripts/package.sh names them (quillet-VERSION-x86_64-windows.msi,
quillet-VERSION-x86_64-windows.zip, quillet-VERSION-x86_64-linux.tar.gz), make the
index's "quillet" member, which `quillet toolchain self-update` installs from: those
of the highest VERSION found. Each --channel names the version
of a channel, in the order given. An index to be signed (scripts/sign-index.py)
carries --serial, a whole number higher than that of every index published before,
and --expires, the UTC time after which quillet no longer follows its channels
(RFC 3339, such as 2027-02-01T00:00:00Z). DIR/index.json is replaced whole (a
temporary file renamed over it), never left half written. Files and folders whose
names start with "." are skipped."""

import argparse
import datetime
import hashlib
import json
import os
import re
import sys
import tempfile
import urllib.parse
from pathlib import Path

TARGETS = ("windows-x64", "windows-arm64", "linux-x64")
# semver.org's regular expression for Semantic Versioning 2.0.0.
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
    r"(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$",
    re.ASCII,
)
INDEX = "index.json"
# The one form of time that quillet reads in an index: RFC 3339 in UTC, upper-case T
# and Z, no leap second.
UTC_TIME = re.compile(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.\d{1,9})?Z$", re.ASCII)


class Failure(Exception):
    pass


def precedence(version: str):
    """A sort key by Semantic Versioning precedence (section 11): a release after
    its pre-releases, numeric identifiers before alphanumeric ones."""
    match = SEMVER.match(version)
    core = tuple(int(match.group(i)) for i in (1, 2, 3))
    if match.group(4) is None:
        return core, (1,)
    identifiers = tuple((0, int(part), "") if part.isdigit() else (1, 0, part) for part in match.group(4).split("."))
    return core, (0, identifiers)


# quillet's own release files, as scripts/package.sh names them: the end of the name,
# and the target and the kind of file it is in the index.
PROGRAM_FILES = (
    ("-x86_64-windows.msi", "windows-x64", "msi"),
    ("-x86_64-windows.zip", "windows-x64", "archive"),
    ("-x86_64-linux.tar.gz", "linux-x64", "archive"),
)


def program_file(name: str):
    """(version, target, kind) of a release file of quillet itself, or None."""
    for ending, target, kind in PROGRAM_FILES:
        version = name[len("quillet-") : -len(ending)]
        if name.startswith("quillet-") and name.endswith(ending) and SEMVER.match(version):
            return version, target, kind
    return None


def archive_name(name: str):
    """(version, target) of a file named quillet-VERSION-TARGET.zip, or None."""
    if not (name.startswith("quillet-") and name.endswith(".zip")):
        return None
    stem = name[len("quillet-") : -len(".zip")]
    for target in TARGETS:
        version = stem[: -len(target) - 1]
        if stem.endswith("-" + target) and SEMVER.match(version):
            return version, target
    raise Failure(f"{name} is not named quillet-VERSION-TARGET.zip (TARGET: {', '.join(TARGETS)})")


def sha256_of(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def entry(folder: Path, path: Path) -> dict:
    return {
        "url": urllib.parse.quote(path.relative_to(folder).as_posix(), safe="/"),
        "sha256": sha256_of(path),
        "size": path.stat().st_size,
    }


def find_archives(folder: Path):
    """({version: {target: entry}} of the toolchain archives under `folder`,
    {version: {target: {kind: entry}}} of quillet's own release files)."""
    versions = {}
    programs = {}
    for directory, subdirectories, files in os.walk(folder):
        subdirectories[:] = sorted(d for d in subdirectories if not d.startswith("."))
        for name in sorted(files):
            if name.startswith("."):
                continue
            path = Path(directory) / name
            relative = path.relative_to(folder).as_posix()
            program = program_file(name)
            if program is not None:
                version, target, kind = program
                kinds = programs.setdefault(version, {}).setdefault(target, {})
                if kind in kinds:
                    raise Failure(f"{relative} and {kinds[kind]['url']} are both quillet {version} {target} {kind}")
                kinds[kind] = entry(folder, path)
                continue
            found = archive_name(name)
            if found is None:
                continue
            version, target = found
            if target in versions.get(version, {}):
                raise Failure(f"{relative} and {versions[version][target]['url']} are both {version} {target}")
            versions.setdefault(version, {})[target] = entry(folder, path)
    return versions, programs


def parse_channels(pairs: list, versions: dict) -> dict:
    channels = {}
    for pair in pairs:
        name, equals, version = pair.partition("=")
        if not equals or not name or not version:
            raise Failure(f"--channel {pair}: write it as NAME=VERSION, as in stable=2026.2.0")
        if SEMVER.match(name):
            raise Failure(f"--channel {pair}: a channel's name is not a version")
        if name in channels:
            raise Failure(f"--channel {pair}: channel {name} is given twice")
        if version not in versions:
            listed = ", ".join(sorted(versions, key=precedence)) or "none"
            raise Failure(f"--channel {pair}: no archive of version {version} was found (found: {listed})")
        channels[name] = version
    return channels


def parse_serial(text: str) -> int:
    if not re.fullmatch(r"0|[1-9][0-9]*", text, re.ASCII) or int(text) >= 2**64:
        raise Failure(f"--serial {text}: give a whole number from 0 up, higher than the last index's")
    return int(text)


def utc_time(text: str) -> datetime.datetime:
    """The time of an RFC 3339 UTC text in the one form quillet reads; ValueError
    when the text is not one (a day or hour out of range included)."""
    match = UTC_TIME.match(text)
    if not match:
        raise ValueError(text)
    return datetime.datetime(*(int(part) for part in match.groups()), tzinfo=datetime.timezone.utc)


def parse_expires(text: str) -> str:
    try:
        utc_time(text)
    except ValueError:
        raise Failure(f"--expires {text}: give a UTC time such as 2027-02-01T00:00:00Z (RFC 3339)") from None
    return text


def write_atomically(path: Path, content: bytes) -> None:
    """Replaces `path` by a complete file: a reader sees the old one or the new."""
    descriptor, temporary = tempfile.mkstemp(dir=path.parent, prefix="." + path.name + ".", suffix=".tmp")
    try:
        with os.fdopen(descriptor, "wb") as f:
            f.write(content)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    if hasattr(os, "O_DIRECTORY"):
        directory = os.open(path.parent, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(directory)
        finally:
            os.close(directory)


def make_index(folder: Path, channel_pairs: list, serial=None, expires=None) -> dict:
    found, programs = find_archives(folder)
    channels = parse_channels(channel_pairs, found)
    versions = {}
    for version in sorted(found, key=precedence, reverse=True):
        versions[version] = {target: found[version][target] for target in TARGETS if target in found[version]}
    index = {"format": 1}
    if serial is not None:
        index["serial"] = serial
    if expires is not None:
        index["expires"] = expires
    index.update({"channels": channels, "versions": versions})
    if programs:
        newest = max(programs, key=precedence)
        artifacts = {target: {kind: programs[newest][target][kind] for kind in ("msi", "archive")
                              if kind in programs[newest][target]}
                     for target in TARGETS if target in programs[newest]}
        index["quillet"] = {"version": newest, "artifacts": artifacts}
    return index


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", metavar="DIR", type=Path, help="the folder of archives; index.json is written there")
    parser.add_argument("--channel", action="append", default=[], metavar="NAME=VERSION",
                        help="a channel and the version it names (repeat for more)")
    parser.add_argument("--serial", metavar="N", help="the index's serial, for signing: higher than the last one's")
    parser.add_argument("--expires", metavar="TIME",
                        help="when the index expires, for signing: a UTC time such as 2027-02-01T00:00:00Z")
    arguments = parser.parse_args()
    try:
        serial = None if arguments.serial is None else parse_serial(arguments.serial)
        expires = None if arguments.expires is None else parse_expires(arguments.expires)
        if not arguments.folder.is_dir():
            raise Failure(f"{arguments.folder} is not a folder")
        index = make_index(arguments.folder, arguments.channel, serial, expires)
        write_atomically(arguments.folder / INDEX, (json.dumps(index, indent=2, ensure_ascii=False) + "\n").encode())
    except (Failure, OSError) as error:
        print(f"make-index: error: {error}", file=sys.stderr)
        return 1
    count = sum(len(targets) for targets in index["versions"].values())
    quillet = f", quillet {index['quillet']['version']}" if "quillet" in index else ""
    print(f"make-index: wrote {arguments.folder / INDEX}: {len(index['versions'])} versions, {count} archives"
          f"{quillet}")
    if (arguments.folder / (INDEX + ".sig")).exists():
        print(f"make-index: {INDEX}.sig signs the index that this one replaced: sign the new one "
              "(scripts/sign-index.py)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
