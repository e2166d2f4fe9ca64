"""toolchains.json, and index-state.json beside it (the serials of the signed indexes
accepted), are replaced whole or not at all: saves killed at random moments and
several processes saving at once never leave a torn or empty file behind. A kill is
SIGKILL natively and TerminateProcess for the Windows build (under Wine, a SIGKILL
of the Unix process that `wine` started: just as abrupt)."""

import json
import random
import subprocess
import time
from pathlib import Path

import pytest

# Kills of the Windows build are fewer: each one starts a Wine process.
KILLS = {"native": 60, "windows": 20}


# The loops that save each file, and the file's name.
LOOPS = {"save_loop": "toolchains.json", "index_state_loop": "index-state.json"}


def save_loop(shim, target: Path, *args, loop="save_loop"):
    # The index state is saved into a folder that exists, as the root does.
    target.parent.mkdir(parents=True, exist_ok=True)
    return shim.command(shim.path(target), *args, exe=shim.fixture(loop))


def reference_texts(shim, tmp_path: Path, seed: int, loop="save_loop") -> set:
    """The two texts that the loop of `seed` alternates between."""
    texts = set()
    for count in (1, 2):
        path = tmp_path / f"ref-{seed}-{count}" / LOOPS[loop]
        subprocess.run(save_loop(shim, path, seed, count, loop=loop), check=True)
        texts.add(path.read_bytes())
    return texts


@pytest.mark.parametrize("loop", list(LOOPS))
def test_a_save_killed_at_any_moment_leaves_the_old_or_the_new_file(shim, tmp_path, loop):
    references = reference_texts(shim, tmp_path, 7, loop)
    target = tmp_path / "saved" / LOOPS[loop]
    subprocess.run(save_loop(shim, target, 7, 1, loop=loop), check=True)
    rng = random.Random(20261216)
    deadline = time.monotonic() + 30
    kills = 0
    mid_save = 0
    while kills < KILLS[shim.platform] and time.monotonic() < deadline:
        proc = subprocess.Popen(save_loop(shim, target, 7, loop=loop), stdout=subprocess.PIPE)
        # Its first save is done: from here on it is always saving.
        assert proc.stdout.readline().rstrip() == b"saved"
        time.sleep(rng.uniform(0, 0.02))
        shim.kill(proc)
        proc.wait()
        proc.stdout.close()
        assert proc.returncode == shim.runner.killed_returncode, "the loop ended before the kill"
        kills += 1
        content = target.read_bytes()
        assert content in references, f"torn file after kill {kills}: {len(content)} bytes"
        json.loads(content)
        # A kill between creating the temporary file and the rename leaves that file
        # behind (only a handled failure must not): proof that it hit a save.
        leftovers = list(target.parent.glob(".tmp*"))
        mid_save += bool(leftovers)
        for leftover in leftovers:
            leftover.unlink()
    assert kills >= KILLS[shim.platform] // 2
    # How many land inside a save depends on how long the flush takes (on tmpfs it
    # takes nothing): the test below kills saves halfway for certain.
    assert mid_save >= 1, f"none of {kills} kills hit a save"


@pytest.mark.parametrize("step", ["write", "flush", "rename"])
def test_a_save_killed_halfway_leaves_the_old_file_and_its_temporary(shim, tmp_path, step):
    old, new = (tmp_path / "ref" / name / "toolchains.json" for name in ("old", "new"))
    subprocess.run(save_loop(shim, old, 7, 1), check=True)
    subprocess.run(save_loop(shim, new, 7, 2), check=True)
    target = tmp_path / "saved" / "toolchains.json"
    # Saves the old text, then stops the save of the new one before `step`.
    proc = subprocess.Popen(save_loop(shim, target, 7, "stall", step), stdout=subprocess.PIPE)
    try:
        assert proc.stdout.readline().rstrip() == b"stalled", "the save did not reach its stall"
    finally:
        shim.kill(proc)
        proc.wait()
        proc.stdout.close()
    assert proc.returncode == shim.runner.killed_returncode
    assert target.read_bytes() == old.read_bytes()
    # The temporary file was created and never renamed: the kill hit the save itself.
    leftovers = list(target.parent.glob(".tmp*"))
    assert len(leftovers) == 1, leftovers
    if step != "write":
        assert leftovers[0].read_bytes() == new.read_bytes(), "the stall came before the whole text was written"


# Saves stopped halfway and killed, then one change.
STALLED_KILLS = 200


def test_a_change_removes_the_temporary_files_that_killed_saves_left(shim, tmp_path):
    """Each save stopped halfway (at a random step) and killed leaves its temporary
    file in the root; the next change, which holds the lock that every save takes,
    deletes them all and nothing else."""
    rng = random.Random(20261218)
    target = shim.config_path
    for kill in range(STALLED_KILLS):
        proc = subprocess.Popen(save_loop(shim, target, 7, "stall", rng.choice(["write", "flush", "rename"])),
                                stdout=subprocess.PIPE)
        try:
            assert proc.stdout.readline().rstrip() == b"stalled", f"kill {kill}: the save did not reach its stall"
        finally:
            shim.kill(proc)
            proc.wait()
            proc.stdout.close()
    left = sorted(p.name for p in shim.root.glob(".tmp*"))
    # A save draws another name where one is taken: one leftover per kill.
    assert len(left) == STALLED_KILLS, left
    # Names that a save never makes, and a leftover's name in another directory.
    decoys = [shim.root / ".tmpAbC12", shim.root / ".tmpAbC1234", shim.root / "x.tmpAbC123",
              shim.root / "toolchains" / ".tmpAbC123"]
    for decoy in decoys:
        decoy.parent.mkdir(exist_ok=True)
        decoy.write_text("mine")
    tc = shim.make_toolchain(tmp_path / "tc")
    r = shim.run("toolchain", "add", "local", "mine", "--path", shim.path(tc))
    assert (r.returncode, r.stderr) == (0, ""), r
    assert sorted(p.name for p in shim.root.glob(".tmp*")) == [".tmpAbC12", ".tmpAbC1234"]
    assert all(decoy.read_text() == "mine" for decoy in decoys)
    assert "mine" in json.loads(target.read_text())["toolchains"]


def test_concurrent_writers_never_show_a_partial_file(shim, tmp_path):
    seeds = [1, 2, 3, 4]
    references = set()
    for seed in seeds:
        references |= reference_texts(shim, tmp_path, seed)
    target = tmp_path / "saved" / "toolchains.json"
    subprocess.run(save_loop(shim, target, 1, 1), check=True)
    saves = 50 if shim.windows else 300
    writers = [subprocess.Popen(save_loop(shim, target, seed, saves), stderr=subprocess.PIPE) for seed in seeds]
    reads = 0
    while any(w.poll() is None for w in writers):
        content = target.read_bytes()
        assert content in references, f"partial file: {len(content)} bytes"
        reads += 1
    errors = [w.stderr.read().decode("utf-8", "replace") for w in writers]
    assert [w.returncode for w in writers] == [0] * len(seeds), errors
    assert target.read_bytes() in references
    assert not list(target.parent.glob(".tmp*"))
    assert reads > 0
