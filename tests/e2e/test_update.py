"""quillet toolchain update: against folder indexes, two releases apart (a channel
moved forward, one moved back), natively and under Wine. What moves and what stays,
failures of one toolchain beside the others, --check fetching nothing, an update
beside an add, and the old version left for gc."""

import json
import os
import shutil
import subprocess

import pytest

from test_install import make_archive, make_index, target, with_fetch

OLD, NEW, BETA = "2026.1.0", "2026.2.0", "2026.3.0-beta.1"
# An index that is not signed may be an old copy as well as a withdrawal.
UNSIGNED_OLDER = ("(an older version: the index names it, and an index that is not signed cannot tell a withdrawal "
                  "from an old copy)")


def release_folder(shim, tmp_path):
    folder = tmp_path / "index"
    for version in (OLD, NEW, BETA):
        make_archive(folder / version / f"quillet-{version}-{target(shim)}.zip", shim)
    return folder


def run(shim, *args, env=None):
    result = shim.run("toolchain", *args, env=env, timeout=120)
    result.stdout = result.stdout.replace("\r\n", "\n")
    return result


def installed(shim):
    return sorted(p.name for p in (shim.root / "toolchains").iterdir() if not p.name.startswith("."))


def prepared(shim, tmp_path):
    """Release one: stable at OLD, beta at BETA; entries of every kind installed from it."""
    folder = release_folder(shim, tmp_path)
    make_index(folder, f"stable={OLD}", f"beta={BETA}")
    index = ("--index", shim.path(folder))
    for args in (("stable",), ("beta",), ("stable", "--name", "held", "--pinned")):
        assert run(shim, "install", *args, *index, "--quiet").returncode == 0
    shim.make_toolchain(shim.root / "local")
    assert run(shim, "add", "local", "loc", "--path", shim.path(shim.root / "local")).returncode == 0
    assert run(shim, "add", "alias", "al", "--target", "stable").returncode == 0
    return folder


def test_update_all_moves_unpinned_entries_and_nothing_else_then_gc_deletes_the_old(shim, tmp_path):
    folder = prepared(shim, tmp_path)
    # Release two: stable moved forward, beta moved back (its beta withdrawn).
    make_index(folder, f"stable={NEW}", f"beta={NEW}")
    before = shim.config_path.read_text(encoding="utf-8")

    check = run(shim, "update", "--check", "--index", shim.path(folder))
    assert (check.returncode, check.stdout) == (100, (
        f"'held' is pinned at {OLD}, not updated\n"
        f"'stable' would be updated from {OLD} to {NEW}\n"
        f"'beta' would be updated from {BETA} to {NEW} {UNSIGNED_OLDER}\n")), check.stderr
    assert shim.config_path.read_text(encoding="utf-8") == before

    result = run(shim, "update", "--index", shim.path(folder), "--quiet")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == (
        f"'held' is pinned at {OLD}, not updated\n"
        f"Updated 'stable' from {OLD} to {NEW}\n"
        f"Updated 'beta' from {BETA} to {NEW} {UNSIGNED_OLDER}\n"
        "1 version is no longer used: `quillet toolchain gc` deletes it\n")
    after = shim.config_path.read_text(encoding="utf-8")
    changed = [(a, b) for a, b in zip(before.splitlines(), after.splitlines()) if a != b]
    assert len(before.splitlines()) == len(after.splitlines())
    assert changed == [(f'      "version": "{OLD}",', f'      "version": "{NEW}",'),
                       (f'      "version": "{BETA}",', f'      "version": "{NEW}",')]
    # The old beta stays for a program of it that may be running, until gc.
    assert installed(shim) == [OLD, NEW, BETA]

    again = run(shim, "update", "--check", "--index", shim.path(folder))
    assert (again.returncode, again.stdout) == (0, f"'held' is pinned at {OLD}, not updated\n"
                                                   f"'stable' is already at {NEW}\n'beta' is already at {NEW}\n")
    assert run(shim, "gc").returncode == 0
    assert installed(shim) == [OLD, NEW]


def test_update_by_name_of_a_pinned_local_alias_and_unknown_name(shim, tmp_path):
    folder = prepared(shim, tmp_path)
    make_index(folder, f"stable={NEW}", f"beta={BETA}")
    before = shim.config_path.read_text(encoding="utf-8")
    # HELD is held again in another letter case: one toolchain, one line.
    result = run(shim, "update", "held", "loc", "al", "nothere", "HELD", "--index", shim.path(folder))
    assert result.returncode == 1
    assert result.stdout == (f"'held' is pinned at {OLD}, not updated\n"
                             "'loc' is a local toolchain, not updated: it has no channel\n"
                             "'al' is an alias of 'stable', not updated: update 'stable'\n"
                             "'nothere' failed to update\n")
    assert "The toolchain 'nothere' is not configured" in result.stderr
    assert result.stderr.endswith("Error: 1 toolchain failed to update\n")
    assert shim.config_path.read_text(encoding="utf-8") == before


def test_a_missing_channel_and_a_hash_mismatch_fail_alone(shim, tmp_path):
    folder = prepared(shim, tmp_path)
    assert run(shim, "install", "beta", "--name", "nightly", "--index", shim.path(folder), "--quiet").returncode == 0
    # Nightly channel of its own (renamed in the entry by an add), and beta dropped.
    entry = json.loads(shim.config_path.read_text(encoding="utf-8"))["toolchains"]["nightly"]
    assert entry["version"] == BETA
    assert run(shim, "add", "managed", "nightly", "--channel", "nightly", "--version", BETA).returncode == 0
    later = "2026.4.0"
    make_archive(folder / later / f"quillet-{later}-{target(shim)}.zip", shim)
    make_index(folder, f"stable={NEW}", f"nightly={later}")
    make_archive(folder / later / f"quillet-{later}-{target(shim)}.zip", shim, extra=[("other.txt", "tampered")])

    result = run(shim, "update", "--index", shim.path(folder), "--quiet")
    assert result.returncode == 1
    assert result.stdout == (f"'held' is pinned at {OLD}, not updated\n"
                             f"Updated 'stable' from {OLD} to {NEW}\n"
                             "'beta' failed to update\n"
                             "'nightly' failed to update\n")
    assert "no longer lists the channel 'beta' of 'beta'" in result.stderr
    assert "is not the one the release index describes" in result.stderr
    assert result.stderr.endswith("Error: 2 toolchains failed to update\n")
    saved = json.loads(shim.config_path.read_text(encoding="utf-8"))["toolchains"]
    assert [saved[n]["version"] for n in ("stable", "beta", "nightly")] == [NEW, BETA, BETA]
    assert later not in installed(shim)


def test_check_fetches_no_archive(shim, tmp_path):
    folder = prepared(shim, tmp_path)
    make_index(folder, f"stable={NEW}", f"beta={BETA}")
    # The index alone: its archives are not beside it.
    bare = tmp_path / "bare"
    bare.mkdir()
    shutil.copy2(folder / "index.json", bare / "index.json")
    before = shim.config_path.read_text(encoding="utf-8")
    result = run(shim, "update", "stable", "beta", "--check", env={"QUILLET_INDEX": shim.path(bare)})
    assert (result.returncode, result.stdout, result.stderr) == (
        100, f"'stable' would be updated from {OLD} to {NEW}\n'beta' is already at {BETA}\n", "")
    assert shim.config_path.read_text(encoding="utf-8") == before
    assert installed(shim) == [OLD, BETA]
    # Without the archives, the update itself fails and changes nothing.
    result = run(shim, "update", "stable", "--index", shim.path(bare), "--quiet")
    assert (result.returncode, result.stdout) == (1, "'stable' failed to update\n")
    assert shim.config_path.read_text(encoding="utf-8") == before


def test_an_update_beside_an_add_keeps_both_changes(shim, tmp_path):
    folder = prepared(shim, tmp_path)
    make_index(folder, f"stable={NEW}", f"beta={BETA}")
    update = subprocess.Popen(shim.command("toolchain", "update", "stable", "--index", shim.path(folder), "--quiet"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for n in range(5):
        assert run(shim, "add", "alias", f"other{n}", "--target", "held").returncode == 0
    out, err = update.communicate(timeout=120)
    assert update.returncode == 0, err
    saved = json.loads(shim.config_path.read_text(encoding="utf-8"))["toolchains"]
    assert saved["stable"]["version"] == NEW
    assert all(f"other{n}" in saved for n in range(5))


# what another command does to 'stable' while the update downloads its new version
MEANWHILE = {
    "pinned": ("add", "managed", "stable", "--channel", "stable", "--version", OLD, "--pinned"),
    "changed": ("add", "managed", "stable", "--channel", "beta", "--version", BETA),
}


@pytest.mark.parametrize("change", MEANWHILE)
def test_an_entry_changed_while_the_update_downloads_stays_as_changed(shim, https, tmp_path, change):
    folder = prepared(shim, tmp_path)
    make_index(folder, f"stable={NEW}", f"beta={BETA}")
    start, env = https
    server = start(folder)
    with_fetch(shim)
    archive = f"{NEW}/quillet-{NEW}-{target(shim)}.zip"
    # The download stops halfway until the entry has been changed.
    server.fault(archive, "hold")
    update = subprocess.Popen(shim.command("toolchain", "update", "stable", "--index", server.url("index.json"),
                                           "--quiet"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={**os.environ, **env})
    try:
        assert server.wait_held(archive)
        changed = run(shim, *MEANWHILE[change])
        assert changed.returncode == 0, changed.stderr
        entry = json.loads(shim.config_path.read_text(encoding="utf-8"))["toolchains"]["stable"]
    finally:
        server.release(archive)
        out, err = update.communicate(timeout=120)
    out, err = out.decode().replace("\r\n", "\n"), err.decode()
    assert update.returncode == 1, err
    assert out.splitlines()[0] == "'stable' failed to update"
    assert "The toolchain 'stable' was changed by another command meanwhile, and is left as it is" in err
    assert json.loads(shim.config_path.read_text(encoding="utf-8"))["toolchains"]["stable"] == entry
    assert installed(shim) == [OLD, NEW, BETA]


def test_show_names_the_index_in_force_without_reading_it(shim, tmp_path):
    missing = shim.path(tmp_path / "nowhere")
    for variable, line in ((missing, f"{missing} (from QUILLET_INDEX)"),
                           ("https://me:secret@127.0.0.1:9/q/", "https://me:***@127.0.0.1:9/q/ (from QUILLET_INDEX)")):
        result = run(shim, "show", env={"QUILLET_INDEX": variable})
        assert result.returncode == 0, result.stderr
        assert f"release index:     {line}\n" in result.stdout
    unset = [line for line in run(shim, "show", env={"QUILLET_INDEX": ""}).stdout.splitlines()
             if line.startswith("release index:")]
    assert unset == ["release index:     none set (name one with --index or QUILLET_INDEX)"] or \
        unset[0].endswith("(from the built-in default)")
