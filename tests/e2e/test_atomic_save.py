"""toolchains.json is replaced whole or not at all: saves killed at random moments
and several processes saving at once never leave a torn or empty file behind.
POSIX only: the fixture that saves in a loop is built for the native platform."""

import json
import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
SAVE_LOOP = REPO / "build" / "native" / "bin" / "save_loop"

pytestmark = pytest.mark.skipif(sys.platform == "win32" or not SAVE_LOOP.exists(),
                                reason="needs the native save_loop fixture")


def reference_texts(tmp_path: Path, seed: int) -> set:
    """The two texts that the loop of `seed` alternates between."""
    texts = set()
    for count in (1, 2):
        path = tmp_path / f"ref-{seed}-{count}" / "toolchains.json"
        subprocess.run([SAVE_LOOP, path, str(seed), str(count)], check=True)
        texts.add(path.read_bytes())
    return texts


def test_a_save_killed_at_any_moment_leaves_the_old_or_the_new_file(tmp_path):
    references = reference_texts(tmp_path, 7)
    target = tmp_path / "root" / "toolchains.json"
    subprocess.run([SAVE_LOOP, target, "7", "1"], check=True)
    rng = random.Random(20261216)
    deadline = time.monotonic() + 30
    kills = 0
    while kills < 150 and time.monotonic() < deadline:
        proc = subprocess.Popen([SAVE_LOOP, target, "7"])
        time.sleep(rng.uniform(0, 0.02))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        kills += 1
        content = target.read_bytes()
        assert content in references, f"torn file after kill {kills}: {len(content)} bytes"
        json.loads(content)
        # A killed save may leave its temporary file; only a handled failure must not.
        for leftover in target.parent.glob(".tmp*"):
            leftover.unlink()
    assert kills >= 20


def test_concurrent_writers_never_show_a_partial_file(tmp_path):
    seeds = [1, 2, 3, 4]
    references = set()
    for seed in seeds:
        references |= reference_texts(tmp_path, seed)
    target = tmp_path / "root" / "toolchains.json"
    subprocess.run([SAVE_LOOP, target, "1", "1"], check=True)
    writers = [subprocess.Popen([SAVE_LOOP, target, str(seed), "300"]) for seed in seeds]
    reads = 0
    while any(w.poll() is None for w in writers):
        content = target.read_bytes()
        assert content in references, f"partial file: {len(content)} bytes"
        reads += 1
    assert [w.returncode for w in writers] == [0] * len(seeds)
    assert target.read_bytes() in references
    assert not list(target.parent.glob(".tmp*"))
    assert reads > 0
