"""toolchains.json is replaced whole or not at all: saves killed at random moments
and several processes saving at once never leave a torn or empty file behind. A kill
is SIGKILL natively and TerminateProcess for the Windows build (under Wine, a SIGKILL
of the Unix process that `wine` started: just as abrupt)."""

import json
import random
import subprocess
import time
from pathlib import Path

import pytest

# Kills of the Windows build are fewer: each one starts a Wine process.
KILLS = {"native": 60, "windows": 20}


def save_loop(shim, target: Path, *args):
    return shim.command(shim.path(target), *args, exe=shim.fixture("save_loop"))


def reference_texts(shim, tmp_path: Path, seed: int) -> set:
    """The two texts that the loop of `seed` alternates between."""
    texts = set()
    for count in (1, 2):
        path = tmp_path / f"ref-{seed}-{count}" / "toolchains.json"
        subprocess.run(save_loop(shim, path, seed, count), check=True)
        texts.add(path.read_bytes())
    return texts


def test_a_save_killed_at_any_moment_leaves_the_old_or_the_new_file(shim, tmp_path):
    references = reference_texts(shim, tmp_path, 7)
    target = tmp_path / "saved" / "toolchains.json"
    subprocess.run(save_loop(shim, target, 7, 1), check=True)
    rng = random.Random(20261216)
    deadline = time.monotonic() + 30
    kills = 0
    mid_save = 0
    while kills < KILLS[shim.platform] and time.monotonic() < deadline:
        proc = subprocess.Popen(save_loop(shim, target, 7), stdout=subprocess.PIPE)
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
