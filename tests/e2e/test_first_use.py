"""Install on first use, natively and under Wine, from a folder index and from the
loopback HTTPS server: a forward, `which` or a delphi command that needs a managed
version that is not installed installs it and goes on, with the program's exit code
and its standard output untouched; sixteen forwards at once download it once; and
where nothing is installed (QUILLET_AUTO_INSTALL=0, no index, a file passed over, an
index that cannot be read, a refused archive, an expired index for a channel) the
command line stops with the command that installs it."""

import json
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

from conftest import SHARED_REGISTRY
from test_install import config, make_archive, make_index, target, with_fetch
from test_install import versions as installed
from test_signed_index import PAST, keys, publish, trust  # noqa: F401 (keys is a fixture)
from test_toolchain_choice import NOBODY, give_away

STABLE, OLD = "2026.2.0", "2026.1.0"
CHOICE_FILE = "quillet-toolchain.json"


@pytest.fixture
def releases(shim, tmp_path) -> Path:
    """A publisher's folder: stable is 2026.2.0, old is 2026.1.0, for this platform."""
    folder = tmp_path / "releases"
    for version in (STABLE, OLD):
        make_archive(folder / version / f"quillet-{version}-{target(shim)}.zip", shim)
    make_index(folder, f"stable={STABLE}", f"old={OLD}")
    return folder


@dataclass
class Index:
    location: str
    env: dict
    server: Optional[object]

    def downloads(self, shim, version) -> int:
        """How often the server was asked for the archive of `version`."""
        return len(self.server.requests(f"{version}/quillet-{version}-{target(shim)}.zip"))


@pytest.fixture(params=["folder", "https"])
def index(request, shim, releases) -> Index:
    """The index in force, named by QUILLET_INDEX: the folder, or the server that serves it."""
    if request.param == "folder":
        return Index(shim.path(releases), {"QUILLET_INDEX": shim.path(releases)}, None)
    start, env = request.getfixturevalue("https")
    server = start(releases)
    with_fetch(shim)
    return Index(server.url("index.json"), {**env, "QUILLET_INDEX": server.url("index.json")}, server)


def project(tmp_path, choice=None) -> Path:
    """A cloned project, src/manual with its quillet-toolchain.json; the directory a
    build runs in, below it."""
    top = tmp_path / "src" / "manual"
    (top / "chapters").mkdir(parents=True)
    if choice is not None:
        (top / CHOICE_FILE).write_text(json.dumps(choice), encoding="utf-8")
    return top / "chapters"


def choice_file(shim, cwd) -> str:
    return shim.path(cwd.parent / CHOICE_FILE)


def direct_output(shim, cwd, env, *args) -> str:
    """What the sample toolchain's program writes on its own, started directly."""
    proc = subprocess.run(shim.runner.command(shim.fixture("sample_toolchain"), args), capture_output=True,
                          cwd=cwd, env={**os.environ, **env}, timeout=60)
    return proc.stdout.decode("utf-8")


def install_lines(stderr) -> list:
    """The lines of an install on first use, its progress lines (plain, through a pipe)
    cut to their first word, which is all that does not vary."""
    lines = stderr.splitlines()
    return lines[:1] + [line.split()[0] for line in lines[1:3]] + lines[3:]


def entry(version, channel, pinned) -> dict:
    made = {"type": "managed", "channel": channel, "version": version, "arch": "x64"}
    return {**made, "pinned": True} if pinned else made


# What the command line asks for, in a fresh root or beside a configuration: the
# choice, the arguments, the configuration before, whom the install is for, and the
# entry that the configuration then holds.
KINDS = {
    # A project's version: a pinned toolchain of that name, on the channel that names it.
    "version": ({"version": OLD}, ("build", "--fast"), None, "{file}", OLD, OLD, entry(OLD, "old", True)),
    # A project's name that the index has as a channel.
    "channel": ({"toolchain": "stable"}, ("build",), None, "{file}", STABLE, "stable",
                entry(STABLE, "stable", False)),
    "+NAME": (None, ("+old", "doc", "two words"), None, "+old", OLD, "old", entry(OLD, "old", False)),
    # A configured managed toolchain whose folder is missing (toolchains.json copied
    # from another machine): its version, and its entry left as it is.
    "entry": (None, ("build",), {"default_toolchain": "docs", "toolchains": {"docs": entry(OLD, "old", True)}},
              "the default toolchain 'docs'", OLD, "docs", entry(OLD, "old", True)),
}


@pytest.mark.parametrize("kind", KINDS)
def test_a_forward_installs_what_it_needs_and_runs_it(shim, tmp_path, index, kind):
    choice, args, before, asker, version, name, after = KINDS[kind]
    cwd = project(tmp_path, choice)
    if before:
        shim.write_config(before)
    env = {**index.env, "SAMPLE_EXIT_CODE": "7"}
    r = shim.run(*args, cwd=cwd, env=env)
    asker = asker.format(file=choice_file(shim, cwd))
    # The program's exit code, and on standard output its bytes alone.
    program_args = args[1:] if args[0].startswith("+") else args
    assert (r.returncode, r.stdout) == (7, direct_output(shim, cwd, env, *program_args)), r.stderr
    what = f"{version} (x64)" if kind in ("version", "entry") else f"{name}, {version} (x64),"
    fetched = "Downloading" if index.server else "Copying"
    # An entry it adds to a fresh root becomes the default, as an install's does.
    made_default = [f"Set '{name}' as default toolchain"] if before is None else []
    assert install_lines(r.stderr) == [f"Installing {what} for {asker}", fetched, "Unpacking",
                                       f"Installed toolchain '{name}': {version} (x64) for {asker}; index not signed",
                                       *made_default], r.stderr
    assert config(shim)["toolchains"][name] == after
    assert installed(shim) == [version]
    # Installed once: the next build just runs.
    again = shim.run(*args, cwd=cwd, env=env)
    assert (again.returncode, again.stdout, again.stderr) == (7, r.stdout, "")
    if index.server:
        assert index.downloads(shim, version) == 1


def test_which_prints_the_path_alone_and_toolchain_install_installs_the_choice(shim, tmp_path, index):
    cwd = project(tmp_path, {"version": OLD})
    program = shim.path(shim.program_path(shim.root / "toolchains" / OLD))
    r = shim.run("which", cwd=cwd, env=index.env)
    assert (r.returncode, r.stdout) == (0, program + "\n"), r.stderr
    assert r.stderr.splitlines()[0] == f"Installing {OLD} (x64) for {choice_file(shim, cwd)}"

    # Without an argument, install installs what the directory's choice names, as a
    # build would, and says so on standard output.
    other = project(tmp_path / "other", {"toolchain": "stable"})
    r = shim.run("toolchain", "install", "--quiet", cwd=other, env=index.env)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.replace("\r\n", "\n") == (
        f"Installed toolchain 'stable': {STABLE} (x64) for {choice_file(shim, other)}; index not signed\n")
    r = shim.run("toolchain", "install", cwd=other, env=index.env)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.replace("\r\n", "\n") == (
        f"Nothing to install: toolchain 'stable' is installed "
        f"({shim.path(shim.program_path(shim.root / 'toolchains' / STABLE))})\n")


@SHARED_REGISTRY
def test_a_delphi_command_installs_the_default_toolchains_version(shim, tmp_path, releases):
    shim.write_config({"default_toolchain": "docs", "toolchains": {"docs": entry(OLD, "old", True)}})
    r = shim.run("delphi", "list", env={"QUILLET_INDEX": shim.path(releases)})
    assert r.returncode == 0, r.stderr
    assert r.stderr.splitlines()[0] == f"Installing {OLD} (x64) for the default toolchain 'docs'"
    assert "Installed toolchain" not in r.stdout
    assert installed(shim) == [OLD]


def test_sixteen_builds_at_once_on_a_fresh_machine_download_once(shim, tmp_path, https, releases):
    start, env = https
    server = start(releases)
    with_fetch(shim)
    cwd = project(tmp_path, {"version": OLD})
    base = {**env, "QUILLET_INDEX": server.url("index.json")}
    procs = [subprocess.Popen(shim.command("build", str(i)), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env={**os.environ, **base, "SAMPLE_EXIT_CODE": str(i)})
             for i in range(16)]
    outcomes = [(proc.wait(timeout=300), proc.stdout.read().decode(), proc.stderr.read().decode()) for proc in procs]
    for i, (code, out, err) in enumerate(outcomes):
        assert (code, out) == (i, direct_output(shim, cwd, base, "build", str(i))), err
    assert Index("", {}, server).downloads(shim, OLD) == 1
    # One of them installed it; the others waited for it, found it whole, and found
    # its entry added when they came to add it.
    results = sorted(err.splitlines()[-2] if "Set '" in err else err.splitlines()[-1] for _, _, err in outcomes)
    installed_line = f"Installed toolchain '{OLD}': {OLD} (x64) for {choice_file(shim, cwd)}"
    assert results == [f"{installed_line}, already installed, nothing downloaded; index not signed"] * 15 + \
        [f"{installed_line}; index not signed"], results
    assert config(shim) == {"default_toolchain": OLD, "toolchains": {OLD: entry(OLD, "old", True)}}
    assert installed(shim) == [OLD]
    assert [p.name for p in (shim.root / "toolchains" / ".incoming").iterdir()] == [f"{OLD}.lock"]


def refused(shim, r, help_line):
    """The command line stopped with exit code 1, with `help_line` last, and nothing installed."""
    assert (r.returncode, r.stdout) == (1, ""), r.stderr
    assert r.stderr.endswith(f"\nhelp: {help_line}\n"), r.stderr
    assert installed(shim) == []
    assert not shim.config_path.exists() or "2026.1.0" not in shim.config_path.read_text()


def test_what_installs_nothing_names_the_command_to_run(shim, tmp_path, releases):
    cwd = project(tmp_path, {"version": OLD})
    file = choice_file(shim, cwd)
    folder = shim.path(releases)
    command = f"`quillet toolchain install {OLD}`"
    error = f"Error: Missing managed toolchain of version '{OLD}', asked for by the file {file}\n"

    r = shim.run("build", cwd=cwd, env={"QUILLET_INDEX": folder, "QUILLET_AUTO_INSTALL": "0"})
    refused(shim, r, f"QUILLET_AUTO_INSTALL=0 keeps builds from installing: install {OLD} from the release index "
                     f"{folder} (from QUILLET_INDEX) with {command}, or change the file")
    assert r.stderr.startswith(error)

    r = shim.run("build", cwd=cwd, env={"QUILLET_INDEX": ""})
    refused(shim, r, f"no release index is set: install {OLD} with `quillet toolchain install {OLD} --index "
                     "LOCATION`, LOCATION the release index's https:// URL or folder (set QUILLET_INDEX to it, and "
                     "builds install what they need themselves), or change the file")
    assert r.stderr.startswith(error)

    # A value that is neither 0 nor 1 is no setting to guess at.
    r = shim.run("build", cwd=cwd, env={"QUILLET_INDEX": folder, "QUILLET_AUTO_INSTALL": "off"})
    refused(shim, r, "set it to 0 to keep builds from installing the toolchains they need, or to 1 (or unset it) "
                     "to let them")

    # Another user's file on the way: the choice may not be the one meant.
    theirs = cwd / CHOICE_FILE
    theirs.write_text(json.dumps({"version": STABLE}), encoding="utf-8")
    give_away(theirs)
    r = shim.run("build", cwd=cwd, env={"QUILLET_INDEX": folder})
    refused(shim, r, f"builds install nothing while a toolchain file is passed over: install {OLD} from the release "
                     f"index {folder} (from QUILLET_INDEX) with {command}, or change the file")
    owner = "S-1-5-7" if shim.windows else str(NOBODY)
    assert f"\nhelp: the file {shim.path(theirs)} was passed over: its owner ({owner})" in r.stderr
    # The explicit command installs it all the same.
    r = shim.run("toolchain", "install", "--quiet", cwd=cwd, env={"QUILLET_INDEX": folder})
    assert (r.returncode, installed(shim)) == (0, [OLD]), r.stderr


def test_an_index_that_cannot_be_read_or_an_archive_refused_stops_the_build(shim, tmp_path, https, releases):
    cwd = project(tmp_path, {"version": OLD})
    file = choice_file(shim, cwd)
    again = f"\nhelp: nothing was installed: `quillet toolchain install {OLD}` tries again, and " \
            "QUILLET_AUTO_INSTALL=0 keeps builds from installing\n"
    gone = shim.path(tmp_path / "offline-share")
    r = shim.run("build", cwd=cwd, env={"QUILLET_INDEX": gone})
    assert (r.returncode, r.stdout) == (1, ""), r.stderr
    assert r.stderr.startswith(f"Error: Cannot install {OLD} for {file} from the release index {gone} (from "
                               "QUILLET_INDEX)\n"), r.stderr
    assert r.stderr.endswith(again), r.stderr

    start, env = https
    server = start(releases)
    with_fetch(shim)
    url = server.url("index.json")
    server.fault("index.json", "404")
    r = shim.run("build", cwd=cwd, env={**env, "QUILLET_INDEX": url})
    assert (r.returncode, r.stdout) == (1, ""), r.stderr
    assert r.stderr.startswith(f"Error: Cannot install {OLD} for {file} from the release index {url} (from "
                               "QUILLET_INDEX)\n"), r.stderr
    assert r.stderr.endswith(again), r.stderr

    archive = releases / OLD / f"quillet-{OLD}-{target(shim)}.zip"
    archive.write_bytes(archive.read_bytes()[:-1] + b"!")
    r = shim.run("build", cwd=cwd, env={**env, "QUILLET_INDEX": url})
    assert (r.returncode, r.stdout) == (1, ""), r.stderr
    assert r.stderr.startswith(f"Installing {OLD} (x64) for {file}\n"), r.stderr
    assert f"Error: Cannot install {OLD} for {file} from the release index {url}" in r.stderr
    assert "SHA-256" in r.stderr and r.stderr.endswith(again), r.stderr
    assert installed(shim) == [] and not shim.config_path.exists()
    assert list((shim.root / "toolchains" / ".incoming").iterdir()) == [shim.root / "toolchains" / ".incoming" /
                                                                        f"{OLD}.lock"]


def test_an_expired_index_serves_a_pinned_version_but_no_channel(shim, tmp_path, keys):
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    folder = tmp_path / "publisher"
    publish(shim, folder, 1, {"stable": OLD}, [publisher[0]], expires=PAST)
    env = {"QUILLET_INDEX": shim.path(folder)}
    cwd = project(tmp_path)
    r = shim.run("+stable", "build", cwd=cwd, env=env)
    assert (r.returncode, r.stdout) == (1, ""), r.stderr
    assert r.stderr.startswith(f"Error: Cannot install toolchain 'stable' for +stable from the release index "
                               f"{shim.path(folder)} (from QUILLET_INDEX)\n"), r.stderr
    assert "expired" in r.stderr and installed(shim) == []
    pinned = project(tmp_path / "pinned", {"version": OLD})
    r = shim.run("build", cwd=pinned, env=env)
    assert r.returncode == 0, r.stderr
    assert "expired" in r.stderr and installed(shim) == [OLD]
