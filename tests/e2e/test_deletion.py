"""What toolchain install and toolchain gc delete, natively and under Wine: under
toolchains/.incoming only what an install makes, never through a link, a junction
or a mount in the place of `toolchains` or `.incoming`; trees deeper than any
recursion could follow; archives deeper than the entry limit refused; the help for
what stands in the way; and the version's lock held until its entry is saved."""

import fcntl
import json
import os
import queue
import resource
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import gc_as_previewed
from test_install import STABLE, install, make_archive, make_index, target


def managed(version):
    return {"type": "managed", "channel": "stable", "version": version}


@pytest.fixture
def index(shim, tmp_path) -> Path:
    """A folder index of the stable version for this platform."""
    folder = tmp_path / "mirror"
    make_archive(folder / f"quillet-{STABLE}-{target(shim)}.zip", shim)
    make_index(folder, f"stable={STABLE}")
    return folder


def snapshot(folder: Path) -> dict:
    """Every path under `folder` (links not followed) with a file's content."""
    found = {}
    for path in sorted(folder.rglob("*")):
        found[str(path.relative_to(folder))] = path.read_bytes() if path.is_file() and not path.is_symlink() else None
    return found


def user_folder(tmp_path: Path) -> Path:
    """A folder of the user's, full of names with dots, some in quillet's own patterns."""
    user = tmp_path / "user"
    (user / "project.d").mkdir(parents=True)
    (user / "project.d" / "main.c").write_text("int main;")
    (user / f"{STABLE}.unpack" / "bin").mkdir(parents=True)
    (user / "1.0.0").mkdir()
    for name in ("report.docx", "photo.jpg", "1.0.0.zip", f"{STABLE}.zip", "notes.txt"):
        (user / name).write_text(f"the user's {name}")
    return user


def run(shim, command, index):
    if command == "install":
        return install(shim, "stable", "--index", shim.path(index), "--quiet")
    return gc_as_previewed(shim)


LINK_REFUSALS = {
    ".incoming": ("The folder where installs keep what is not in place yet is a link or junction: ",
                  "remove the link (what it leads to stays as it is), and the next install makes the folder anew"),
    "toolchains": ("The installation's toolchains folder is a link or junction: ",
                   "remove the link and move the folder it leads to in its place"),
}


@pytest.mark.parametrize("command", ["install", "gc"])
@pytest.mark.parametrize("linked", [".incoming", "toolchains"])
def test_nothing_goes_through_a_linked_toolchains_or_incoming(shim, tmp_path, index, linked, command):
    """A user short of space links the folder elsewhere: install and gc say so and
    leave every file there as it was (no lock files either)."""
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    toolchains = shim.root / "toolchains"
    toolchains.mkdir()
    user = user_folder(tmp_path)
    link = toolchains / ".incoming" if linked == ".incoming" else toolchains
    if linked == "toolchains":
        toolchains.rmdir()
    link.symlink_to(user, target_is_directory=True)
    before = snapshot(user)

    r = run(shim, command, index)
    message, help_text = LINK_REFUSALS[linked]
    assert (r.returncode, r.stdout) == (1, ""), r
    assert r.stderr.startswith(f"Error: {message}{shim.path(link)}\n\nhelp: "), r.stderr
    assert help_text in r.stderr
    assert snapshot(user) == before
    assert json.loads(shim.config_path.read_text())["toolchains"] == {}


@pytest.mark.parametrize("command", ["install", "gc"])
def test_a_mount_at_incoming_is_refused(shim, tmp_path, index, command):
    """What is mounted at .incoming is not the root's to clean. Wine takes a mount
    point for a reparse point, as Windows does a volume mounted in a folder."""
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    incoming = shim.root / "toolchains" / ".incoming"
    incoming.mkdir(parents=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(incoming)], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip(f"this sandbox refuses the mount: {r.stderr.strip()}")
    try:
        (incoming / f"{STABLE}.zip").write_text("on the mounted file system")
        r = run(shim, command, index)
        kind = "a link or junction" if shim.windows else "a mount point"
        assert (r.returncode, r.stdout) == (1, ""), r
        assert r.stderr.startswith(f"Error: The folder where installs keep what is not in place yet is {kind}: "
                                   f"{shim.path(incoming)}\n\nhelp: "), r.stderr
        assert sorted(p.name for p in incoming.iterdir()) == [f"{STABLE}.zip"]
    finally:
        subprocess.run(["umount", str(incoming)], capture_output=True)


def test_only_the_leftovers_of_installs_go_from_a_real_incoming(shim, index):
    """Foreign names with dots stay beside true leftovers, which gc and the next
    install delete."""
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    incoming = shim.root / "toolchains" / ".incoming"
    (incoming / "1.0.0.unpack" / "bin").mkdir(parents=True)
    (incoming / "1.0.0.unpack" / "bin" / "half").write_text("x")
    (incoming / "2.0.0.zip").mkdir()
    for name in ("1.0.0.zip", "notes.txt", "x.y", "1.0.zip", "report.docx"):
        (incoming / name).write_text(name)
    foreign = ["1.0.zip", "2.0.0.zip", "notes.txt", "report.docx", "x.y"]

    r = gc_as_previewed(shim)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in incoming.iterdir()) == sorted(foreign + ["1.0.0.lock"])

    (incoming / "3.0.0.zip").write_text("killed install's")
    r = install(shim, "stable", "--index", shim.path(index), "--quiet")
    assert r.returncode == 0, r.stderr
    assert sorted(p.name for p in incoming.iterdir()) == sorted(foreign + ["1.0.0.lock", "3.0.0.lock",
                                                                          f"{STABLE}.lock"])


def make_deep_tree(top: Path, depth: int) -> None:
    """A chain of `depth` folders, each made relative to the one above (the path is
    longer than PATH_MAX natively), with a file at the bottom."""
    top.mkdir(parents=True)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        os.close(os.open("bottom", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


def typical_descriptor_limit():
    """The soft limit of open files that most Linux systems set (1,024)."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))


def test_gc_deletes_trees_deeper_than_any_recursion(shim):
    """An unused version and a leftover of an earlier run, each thousands of levels
    deep natively, under the usual limit of 1,024 open files: a walk that kept one
    directory open a level ran out of them, and one that recursed out of stack (gc
    died under Wine). Wine walks the whole path on every call, so that there a tree
    costs time by the cube of its depth: it gets one as deep as takes a second or two."""
    depth = 300 if shim.windows else 3000
    toolchains = shim.root / "toolchains"
    shim.make_toolchain(toolchains / "2.0.0")
    shim.write_config({"default_toolchain": "a", "toolchains": {"a": managed("2.0.0")}})
    try:
        make_deep_tree(toolchains / "1.0.0", depth)
        if not shim.windows:
            make_deep_tree(toolchains / "pending_delete" / "0.9.0", depth)
        proc = subprocess.run(shim.command("toolchain", "gc"), capture_output=True, timeout=120,
                              preexec_fn=typical_descriptor_limit)
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"", b"")
        assert sorted(p.name for p in toolchains.iterdir()) == ["2.0.0"]
    finally:
        # What a failure leaves is too deep for pytest's own clean-up, a recursive
        # shutil.rmtree; GNU rm walks any depth.
        if not shim.windows:
            subprocess.run(["rm", "-rf", str(toolchains / "1.0.0"), str(toolchains / "pending_delete")], check=True)


def deep_name(components: int) -> str:
    return "/".join(["d"] * (components - 1) + ["file"])


@pytest.mark.parametrize("name, problem", [
    (deep_name(129), "has 129 components, more than the 128 that an entry's name may have"),
    ("doc/" + "x" * 4093, "has a name of 4097 bytes, longer than the 4096 that an entry's name may have"),
], ids=["deep", "long"])
def test_an_entry_beyond_the_limits_is_refused_with_nothing_written(shim, tmp_path, name, problem):
    folder = tmp_path / "mirror"
    make_archive(folder / f"quillet-{STABLE}-{target(shim)}.zip", shim, [(name, "x")])
    make_index(folder, f"stable={STABLE}")
    before = json.dumps({"default_toolchain": "", "toolchains": {}})
    shim.write_config(before)
    r = install(shim, "stable", "--index", shim.path(folder))
    assert r.returncode == 1
    assert f'The archive\'s entry "{name}" {problem}' in r.stderr
    assert "\nhelp: nothing was installed. An entry refused is the archive's fault" in r.stderr
    assert shim.config_path.read_text() == before
    toolchains = shim.root / "toolchains"
    assert sorted(p.name for p in toolchains.iterdir()) == [".incoming"]
    assert [p.name for p in (toolchains / ".incoming").iterdir()] == [f"{STABLE}.lock"]


@pytest.mark.parametrize("command", ["install", "gc"])
def test_a_file_in_place_of_incoming_gets_its_help(shim, index, command):
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    (shim.root / "toolchains" / "1.0.0").mkdir(parents=True)
    incoming = shim.root / "toolchains" / ".incoming"
    incoming.write_text("in the way")
    r = run(shim, command, index)
    assert (r.returncode, r.stdout) == (1, ""), r
    assert r.stderr == ("Error: Something that is not a folder stands where installs keep what is not in place "
                        f"yet: {shim.path(incoming)}\n\nhelp: remove or move it, and the next install makes the "
                        "folder anew\n")
    assert sorted(p.name for p in incoming.parent.iterdir()) == [".incoming", "1.0.0"]


@pytest.mark.parametrize("command", ["install", "gc"])
def test_a_folder_in_place_of_a_version_lock_gets_its_help(shim, index, command):
    """The install of that version stops; gc keeps that version, deletes the rest and
    says why it kept it."""
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    toolchains = shim.root / "toolchains"
    (toolchains / STABLE / "bin").mkdir(parents=True)
    (toolchains / "1.0.0").mkdir()
    lock = toolchains / ".incoming" / f"{STABLE}.lock"
    lock.mkdir(parents=True)
    r = run(shim, command, index)
    assert (r.returncode, r.stdout) == (1, ""), r
    assert r.stderr.startswith(f"Error: Failed to lock the install of {STABLE}: {shim.path(lock)}\n"), r.stderr
    assert r.stderr.endswith(f"\nhelp: a folder stands where the lock file of the install of {STABLE} should be: "
                             f"remove or move it while no install of {STABLE} runs, and the next install makes "
                             "the file anew\n"), r.stderr
    left = sorted(p.name for p in toolchains.iterdir())
    assert left == ([".incoming", "1.0.0", STABLE] if command == "install" else [".incoming", STABLE])


class HeldLock:
    """An exclusive lock that this test process holds on a file, taken as the build
    under test takes it, so that each sees the other's: flock natively; under Wine
    LockFileEx, which wineserver sets as a POSIX record lock on the host's file
    (fcntl F_SETLK) and which, held by another process, it waits for by trying again."""

    def __init__(self, shim, path: Path):
        self.windows = shim.windows
        self.file = open(path, "a+b")

    def take(self, blocking=True) -> bool:
        flags = fcntl.LOCK_EX | (0 if blocking else fcntl.LOCK_NB)
        try:
            (fcntl.lockf if self.windows else fcntl.flock)(self.file, flags)
        except (BlockingIOError, PermissionError):
            return False
        return True

    def release(self):
        (fcntl.lockf if self.windows else fcntl.flock)(self.file, fcntl.LOCK_UN)
        self.file.close()


def test_the_version_lock_is_held_until_the_entry_is_saved(shim, index):
    """Between its version's rename into place and the save of its entry, no entry
    names the new version, and only the version's lock keeps gc from deleting it.
    The test holds the configuration's lock, so that the install waits to save with
    its version in place; then that version's lock must be held."""
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    config_lock = HeldLock(shim, shim.root / "toolchains.json.lock")
    assert config_lock.take()
    proc = subprocess.Popen(shim.command("toolchain", "install", "stable", "--index", shim.path(index), "--quiet"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in iter(proc.stderr.readline, b"")],
                              daemon=True)
    reader.start()
    try:
        waiting = lines.get(timeout=60).decode()
        assert waiting.startswith("Waiting for another quillet command to finish changing "), waiting
        assert (shim.root / "toolchains" / STABLE / "bin").is_dir()
        version_lock = HeldLock(shim, shim.root / "toolchains" / ".incoming" / f"{STABLE}.lock")
        held_elsewhere = not version_lock.take(blocking=False)
        version_lock.release()
        assert held_elsewhere, "the install let go of its version's lock before its entry was saved"
    finally:
        config_lock.release()
        stdout, _ = proc.communicate(timeout=60)
        reader.join(timeout=10)
    assert proc.returncode == 0
    assert stdout.decode().replace("\r\n", "\n").startswith(
        f"Installed toolchain 'stable': {STABLE} (x64); index not signed\n")
    assert json.loads(shim.config_path.read_text())["toolchains"]["stable"]["version"] == STABLE


def test_a_link_of_a_saves_leftover_name_leads_no_deletion_elsewhere(shim, tmp_path):
    """A change deletes the temporary files that killed saves left in the root; a
    link of such a name is no save's, and what it leads to stays (Wine shows a host's
    link to a file as a plain file, and its DeleteFileW deletes the link's target)."""
    outside = tmp_path / "outside.txt"
    outside.write_text("the user's")
    (shim.root / ".tmpAbC123").symlink_to(outside)
    (shim.root / ".tmpXyZ789").write_text("a killed save's")
    r = shim.run("toolchain", "add", "local", "mine", "--path", shim.path(tmp_path))
    assert (r.returncode, r.stderr) == (0, ""), r
    assert outside.read_text() == "the user's"
    assert sorted(p.name for p in shim.root.glob(".tmp*")) == [".tmpAbC123"]
