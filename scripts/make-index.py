#!/usr/bin/env python3
"""Writes the release index of a folder of quillet archives, for a publisher or a
company mirror, and for the tests.

    python3 scripts/make-index.py DIR [--channel NAME=VERSION]...

Every file named quillet-VERSION-TARGET.zip in DIR or below it (TARGET is
windows-x64, windows-arm64 or linux-x64; VERSION follows Semantic Versioning 2.0.0)
is listed with its SHA-256 and size, and a URL relative to DIR, so that the folder
can be copied or served as it is. Each --channel names the version of a channel, in
the order given. DIR/index.json is replaced whole (a temporary file renamed over it),
never left half written. Files and folders whose names start with "." are skipped."""

import argparse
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


def find_archives(folder: Path) -> dict:
    """{version: {target: entry}} of the archives under `folder`."""
    versions = {}
    for directory, subdirectories, files in os.walk(folder):
        subdirectories[:] = sorted(d for d in subdirectories if not d.startswith("."))
        for name in sorted(files):
            if name.startswith("."):
                continue
            found = archive_name(name)
            if found is None:
                continue
            version, target = found
            path = Path(directory) / name
            relative = path.relative_to(folder).as_posix()
            if target in versions.get(version, {}):
                raise Failure(f"{relative} and {versions[version][target]['url']} are both {version} {target}")
            versions.setdefault(version, {})[target] = {
                "url": urllib.parse.quote(relative, safe="/"),
                "sha256": sha256_of(path),
                "size": path.stat().st_size,
            }
    return versions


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


def write_atomically(path: Path, text: str) -> None:
    """Replaces `path` by a complete file: a reader sees the old one or the new."""
    descriptor, temporary = tempfile.mkstemp(dir=path.parent, prefix="." + path.name + ".", suffix=".tmp")
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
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


def make_index(folder: Path, channel_pairs: list) -> dict:
    found = find_archives(folder)
    channels = parse_channels(channel_pairs, found)
    versions = {}
    for version in sorted(found, key=precedence, reverse=True):
        versions[version] = {target: found[version][target] for target in TARGETS if target in found[version]}
    return {"format": 1, "channels": channels, "versions": versions}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", metavar="DIR", type=Path, help="the folder of archives; index.json is written there")
    parser.add_argument("--channel", action="append", default=[], metavar="NAME=VERSION",
                        help="a channel and the version it names (repeat for more)")
    arguments = parser.parse_args()
    try:
        if not arguments.folder.is_dir():
            raise Failure(f"{arguments.folder} is not a folder")
        index = make_index(arguments.folder, arguments.channel)
        write_atomically(arguments.folder / INDEX, json.dumps(index, indent=2, ensure_ascii=False) + "\n")
    except (Failure, OSError) as error:
        print(f"make-index: error: {error}", file=sys.stderr)
        return 1
    count = sum(len(targets) for targets in index["versions"].values())
    print(f"make-index: wrote {arguments.folder / INDEX}: {len(index['versions'])} versions, {count} archives")
    return 0


if __name__ == "__main__":
    sys.exit(main())
