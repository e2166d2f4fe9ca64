"""quillet toolchain mirror: copies a release index's current archives into a folder
that then serves as an index, natively and under Wine. Made from the loopback HTTPS
server and used with the server stopped; added to as channels move; a failed run
leaves the mirror's index as it was; --arch and unknown channels; versions whose
names differ only in letter case; two runs into one folder at once."""

import hashlib
import json
import os
import subprocess

import pytest

from test_install import FULL, NOT_WRITTEN, last_digit_changed, make_archive, make_index, run_with_file_size_limit, \
    small_disk, target, with_fetch

OLD, NEW, BETA = "2026.1.0", "2026.2.0", "2026.3.0-beta.1"


def run(shim, *args, env=None):
    result = shim.run("toolchain", *args, env=env, timeout=120)
    result.stdout = result.stdout.replace("\r\n", "\n")
    return result


def archive_name(version, target_name):
    return f"{version}/quillet-{version}-{target_name}.zip"


def source_folder(shim, tmp_path, *versions):
    folder = tmp_path / "source"
    for version in versions:
        make_archive(folder / archive_name(version, target(shim)), shim)
    return folder


def listed(mirror):
    index = json.loads((mirror / "index.json").read_text(encoding="utf-8"))
    return index["channels"], {v: {t: a["url"] for t, a in r.items()} for v, r in index["versions"].items()}


def stop(server):
    server.__exit__(None, None, None)


def test_a_mirror_of_an_https_index_installs_and_updates_with_the_server_stopped(shim, https, tmp_path):
    start, env = https
    with_fetch(shim)
    source = source_folder(shim, tmp_path, OLD, NEW, BETA)
    make_index(source, f"stable={OLD}", f"beta={BETA}")
    mirror = tmp_path / "share" / "quillet"
    me = target(shim)

    server = start(source)
    made = run(shim, "mirror", shim.path(mirror), "--index", server.url("index.json"), "--quiet", env=env)
    assert (made.returncode, made.stderr) == (0, ""), made.stderr
    assert made.stdout == (
        f"Added {OLD} ({me}): {archive_name(OLD, me)}\n"
        f"Added {BETA} ({me}): {archive_name(BETA, me)}\n"
        f"The mirror {shim.path(mirror)} names stable {OLD}, beta {BETA} and lists 2 archives: "
        "name it with --index or QUILLET_INDEX where it is copied to\n")
    assert listed(mirror) == ({"stable": OLD, "beta": BETA},
                              {OLD: {me: archive_name(OLD, me)}, BETA: {me: archive_name(BETA, me)}})
    stop(server)

    installed = run(shim, "install", "stable", "--quiet", env={"QUILLET_INDEX": shim.path(mirror)})
    assert (installed.returncode, installed.stdout) == (
        0, f"Installed toolchain 'stable': {OLD} (x64); index not signed\nSet 'stable' as default toolchain\n"), \
        installed.stderr

    # The channel moves on the server; the mirror adds the new version, fetches
    # nothing it holds, and still lists the old one for toolchains pinned to it.
    make_index(source, f"stable={NEW}", f"beta={BETA}")
    server = start(source)
    again = run(shim, "mirror", shim.path(mirror), "--index", server.url(""), "--quiet", env=env)
    assert again.returncode == 0, again.stderr
    assert again.stdout.splitlines()[:2] == [f"Added {NEW} ({me}): {archive_name(NEW, me)}",
                                            f"Kept {BETA} ({me}), already in the mirror"]
    assert [r.path for r in server.log if r.path.endswith(".zip")] == [f"/{archive_name(NEW, me)}"]
    stop(server)
    assert listed(mirror)[0] == {"stable": NEW, "beta": BETA}
    assert sorted(listed(mirror)[1]) == sorted([OLD, NEW, BETA])

    updated = run(shim, "update", "--index", shim.path(mirror), "--quiet")
    assert (updated.returncode, updated.stdout) == (0, f"Updated 'stable' from {OLD} to {NEW}\n"
                                                       "1 version is no longer used: `quillet toolchain gc` "
                                                       "deletes it\n"), updated.stderr
    pinned = run(shim, "install", OLD, "--name", "old", "--index", shim.path(mirror / "index.json"), "--quiet")
    assert pinned.returncode == 0, pinned.stderr
    assert "nothing downloaded" in pinned.stdout


def test_a_failed_mirror_leaves_its_index_as_it_was_and_a_rerun_repairs_it(shim, tmp_path):
    source = source_folder(shim, tmp_path, OLD, BETA)
    make_index(source, f"stable={OLD}", f"beta={BETA}")
    mirror = tmp_path / "mirror"
    me = target(shim)
    assert run(shim, "mirror", shim.path(mirror), "stable", "--index", shim.path(source)).returncode == 0
    before = (mirror / "index.json").read_bytes()

    # The source's beta archive is not the one its index describes.
    make_archive(source / archive_name(BETA, me), shim, extra=[("other.txt", "tampered")])
    failed = run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet")
    assert (failed.returncode, failed.stdout) == (1, f"Kept {OLD} ({me}), already in the mirror\n")
    assert "is not the one the release index describes" in failed.stderr
    assert "help: the mirror's index.json is as it was. A proxy" in failed.stderr
    assert (mirror / "index.json").read_bytes() == before
    assert sorted(p.name for p in mirror.rglob("*") if p.is_file()) == ["index.json", "index.json.lock",
                                                                        f"quillet-{OLD}-{me}.zip"]

    unknown = run(shim, "mirror", shim.path(mirror), "stable", "nightly", "--index", shim.path(source))
    assert unknown.returncode == 1 and unknown.stdout == ""
    assert "has no channel 'nightly'" in unknown.stderr and "its channels are stable, beta" in unknown.stderr

    # A file in the mirror that is not what the index describes is fetched again, one
    # of the right size with one byte changed too: its size alone proves nothing.
    damaged = bytearray((mirror / archive_name(OLD, me)).read_bytes())
    damaged[len(damaged) // 2] ^= 0x01
    (mirror / archive_name(OLD, me)).write_bytes(bytes(damaged))
    repaired = run(shim, "mirror", shim.path(mirror), "stable", "--index", shim.path(source), "--quiet")
    assert repaired.returncode == 0, repaired.stderr
    assert repaired.stdout.startswith(f"Added {OLD} ({me})")
    assert (mirror / "index.json").read_bytes() == before
    assert run(shim, "install", "stable", "--index", shim.path(mirror), "--quiet").returncode == 0


def test_arch_narrows_the_mirror_and_a_later_run_adds_the_rest(shim, tmp_path):
    # A mirror serves other machines than the one that makes it: every target the
    # index lists is copied, whatever this platform is.
    source = tmp_path / "source"
    for name in ("windows-x64", "windows-arm64", "linux-x64"):
        make_archive(source / archive_name(OLD, name), shim)
    make_index(source, f"stable={OLD}")
    mirror = tmp_path / "mirror"

    arm = run(shim, "mirror", shim.path(mirror), "--arch", "arm64", "--index", shim.path(source), "--quiet")
    assert arm.returncode == 0, arm.stderr
    assert listed(mirror)[1] == {OLD: {"windows-arm64": archive_name(OLD, "windows-arm64")}}

    every = run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet")
    assert every.returncode == 0, every.stderr
    assert every.stdout.splitlines()[:3] == [f"Added {OLD} (windows-x64): {archive_name(OLD, 'windows-x64')}",
                                             f"Kept {OLD} (windows-arm64), already in the mirror",
                                             f"Added {OLD} (linux-x64): {archive_name(OLD, 'linux-x64')}"]
    assert set(listed(mirror)[1][OLD]) == {"windows-x64", "windows-arm64", "linux-x64"}


def test_a_run_for_some_channels_keeps_the_others_as_they_were(shim, tmp_path):
    source = source_folder(shim, tmp_path, OLD, NEW, BETA)
    make_index(source, f"stable={OLD}", f"beta={BETA}")
    mirror = tmp_path / "mirror"
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet").returncode == 0
    # Both channels move; only stable is named.
    make_index(source, f"stable={NEW}", f"beta={NEW}")
    result = run(shim, "mirror", shim.path(mirror), "stable", "--index", shim.path(source), "--quiet")
    assert result.returncode == 0, result.stderr
    channels, versions = listed(mirror)
    assert channels == {"stable": NEW, "beta": BETA}
    assert sorted(versions) == sorted([OLD, NEW, BETA])


def assert_names_exactly_what_it_holds(mirror):
    """index.json names exactly the archives in the folder, each with its own hash and size."""
    index = json.loads((mirror / "index.json").read_text(encoding="utf-8"))
    named = {a["url"]: (a["sha256"], a["size"]) for r in index["versions"].values() for a in r.values()}
    held = {p.relative_to(mirror).as_posix() for p in mirror.rglob("*")
            if p.is_file() and p.name not in ("index.json", "index.json.lock")}
    assert set(named) == held
    for url, (sha256, size) in named.items():
        data = (mirror / url).read_bytes()
        assert (hashlib.sha256(data).hexdigest(), len(data)) == (sha256, size), url


@pytest.mark.parametrize("first,second", [("stable", "stable"), ("stable", "beta")],
                         ids=["one-channel", "two-channels"])
def test_two_runs_into_one_folder_take_turns_and_list_what_both_brought(shim, https, tmp_path, first, second):
    start, env = https
    with_fetch(shim)
    source = source_folder(shim, tmp_path, OLD, BETA)
    make_index(source, f"stable={OLD}", f"beta={BETA}")
    server = start(source)
    mirror = tmp_path / "mirror"
    me = target(shim)
    held = archive_name(OLD, me)
    # The first run's download stops halfway until the second has started.
    server.fault(held, "hold")

    def mirror_run(channel):
        return subprocess.Popen(shim.command("toolchain", "mirror", shim.path(mirror), channel, "--index",
                                             server.url("index.json"), "--quiet"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={**os.environ, **env})

    one = mirror_run(first)
    try:
        assert server.wait_held(held)
        two = mirror_run(second)
        try:
            # The second waits for the folder's lock (a run that did not would end,
            # closing its standard error, before the first goes on).
            assert two.stderr.readline().decode().rstrip("\r\n") == \
                f"Waiting for another mirror of {shim.path(mirror)} to finish"
        finally:
            server.release(held)
            outputs = [proc.communicate(timeout=120) for proc in (one, two)]
    finally:
        server.release(held)
        one.kill()
    assert [one.returncode, two.returncode] == [0, 0], outputs
    stdouts = [out.decode().replace("\r\n", "\n").splitlines()[0] for out, _ in outputs]
    if first == second:
        assert stdouts == [f"Added {OLD} ({me}): {held}", f"Kept {OLD} ({me}), already in the mirror"]
        assert listed(mirror)[0] == {"stable": OLD}
        assert len(server.requests(held)) == 1
    else:
        assert stdouts == [f"Added {OLD} ({me}): {held}", f"Added {BETA} ({me}): {archive_name(BETA, me)}"]
        assert listed(mirror)[0] == {"stable": OLD, "beta": BETA}
    assert_names_exactly_what_it_holds(mirror)


def test_an_archive_fetched_again_takes_its_place_only_with_the_new_index(shim, tmp_path):
    """The source changed the archive of a version that the mirror lists: the new file
    replaces the one that the mirror's index names only once every archive of the
    run has arrived, so that a run that fails later leaves file and index agreeing."""
    me = target(shim)
    source = source_folder(shim, tmp_path, OLD)
    make_index(source, f"stable={OLD}")
    mirror = tmp_path / "mirror"
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet").returncode == 0
    before = (mirror / "index.json").read_bytes()
    # Republished, beside a new channel whose archive is then damaged at the source.
    make_archive(source / archive_name(OLD, me), shim, extra=[("republished.txt", "again")])
    make_archive(source / archive_name(NEW, me), shim)
    make_index(source, f"stable={OLD}", f"next={NEW}")
    good_new = (source / archive_name(NEW, me)).read_bytes()
    make_archive(source / archive_name(NEW, me), shim, extra=[("other.txt", "tampered")])

    failed = run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet")
    assert (failed.returncode, failed.stdout) == (1, ""), failed.stderr
    assert (mirror / "index.json").read_bytes() == before
    assert_names_exactly_what_it_holds(mirror)

    (source / archive_name(NEW, me)).write_bytes(good_new)
    again = run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet")
    assert again.returncode == 0, again.stderr
    assert again.stdout.splitlines()[:2] == [f"Added {NEW} ({me}): {archive_name(NEW, me)}",
                                            f"Added {OLD} ({me}): {archive_name(OLD, me)}"]
    assert_names_exactly_what_it_holds(mirror)
    assert (mirror / archive_name(OLD, me)).read_bytes() == (source / archive_name(OLD, me)).read_bytes()


RC_UPPER, RC_LOWER = "1.0.0-RC.1", "1.0.0-rc.1"


def test_a_version_that_differs_only_in_letter_case_from_one_the_mirror_holds_is_refused(shim, tmp_path):
    """Refused on every system, before anything is fetched: a mirror is copied between
    systems, and on Windows the later archive would land in the earlier one's folder,
    under the earlier one's file name."""
    me = target(shim)
    source = tmp_path / "source"
    make_archive(source / archive_name(RC_UPPER, me), shim)
    make_index(source, f"stable={RC_UPPER}")
    mirror = tmp_path / "mirror"
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet").returncode == 0
    before = {p: p.read_bytes() for p in mirror.rglob("*") if p.is_file()}
    # A later index names the release candidate in lower case, with an archive of its own.
    later = tmp_path / "later"
    make_archive(later / archive_name(RC_LOWER, me), shim, extra=[("other.txt", "other")])
    make_index(later, f"stable={RC_LOWER}")

    listed_twin = run(shim, "mirror", shim.path(mirror), "--index", shim.path(later))
    assert (listed_twin.returncode, listed_twin.stdout) == (1, "")
    assert f"The mirror {shim.path(mirror)} cannot take {RC_LOWER}: its index.json lists {RC_UPPER}, and the two " \
           "differ only in letter case" in listed_twin.stderr
    assert f"\nhelp: a version names its folder, and Windows takes the two names for one: mirror into another " \
           f"folder, or move {shim.path(mirror / 'index.json')} away" in listed_twin.stderr
    assert "Copying" not in listed_twin.stderr
    assert {p: p.read_bytes() for p in mirror.rglob("*") if p.is_file()} == before

    # The folder alone, which the index no longer lists, is refused as well.
    (mirror / "index.json").unlink()
    folder_twin = run(shim, "mirror", shim.path(mirror), "--index", shim.path(later))
    assert folder_twin.returncode == 1
    assert f"cannot take {RC_LOWER}: it holds {shim.path(mirror / RC_UPPER)}, whose name differs only in letter " \
           "case" in folder_twin.stderr
    assert f"\nhelp: Windows takes the two names for one folder: move {shim.path(mirror / RC_UPPER)} away" in \
        folder_twin.stderr
    assert "Copying" not in folder_twin.stderr
    assert not (mirror / "index.json").exists()


@pytest.mark.parametrize("disk", ["full", "file-size-limit"])
def test_a_failed_write_gets_the_disks_help_and_leaves_the_index(shim, tmp_path, small_disk, disk):
    source = tmp_path / "source"
    make_archive(source / archive_name(OLD, target(shim)), shim, [("data/noise.bin", os.urandom(3 << 20))])
    make_index(source, f"stable={OLD}")
    mirror = tmp_path / "mirror"
    args = ("toolchain", "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet")
    if disk == "full":
        small_disk(mirror, 2 << 20)
        result = shim.run(*args, timeout=120)
        code, stderr = result.returncode, result.stderr
    else:
        code, stderr = run_with_file_size_limit(shim, args, 1024)
    assert code == 1, stderr
    folder = shim.path(mirror / OLD)
    expected = "the mirror's index.json is as it was: " + (FULL if disk == "full" else NOT_WRITTEN).format(folder=folder)
    assert stderr.replace("\r\n", "\n").endswith(f"\nhelp: {expected}\n"), stderr
    assert not (mirror / "index.json").exists()
    assert list((mirror / OLD).iterdir()) == []


def test_a_sha256_that_differs_in_its_last_digit_is_neither_kept_nor_fetched(shim, tmp_path):
    source = source_folder(shim, tmp_path, OLD)
    index = make_index(source, f"stable={OLD}")
    mirror = tmp_path / "mirror"
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet").returncode == 0
    before = (mirror / "index.json").read_bytes()
    # The file in the mirror and the one at the source are what the index said
    # before: neither is the archive it describes now.
    entry = index["versions"][OLD][target(shim)]
    entry["sha256"] = last_digit_changed(entry["sha256"])
    (source / "index.json").write_text(json.dumps(index))
    again = run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet")
    assert (again.returncode, again.stdout) == (1, "")
    assert f"expected: SHA-256 {entry['sha256']}" in again.stderr
    assert (mirror / "index.json").read_bytes() == before


def test_a_mirror_of_itself_is_refused(shim, tmp_path):
    """With QUILLET_INDEX naming the mirror, as on the machines that use it, a run that
    names no --index would refresh the mirror from itself."""
    source = source_folder(shim, tmp_path, OLD)
    make_index(source, f"stable={OLD}")
    mirror = tmp_path / "mirror"
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(source), "--quiet").returncode == 0
    before = sorted((p.relative_to(mirror), p.read_bytes() if p.is_file() else None) for p in mirror.rglob("*"))
    shown = shim.path(mirror / "index.json")
    for env, args, origin in (({"QUILLET_INDEX": shim.path(mirror)}, (), "QUILLET_INDEX"),
                              ({}, ("--index", shown), "--index")):
        r = run(shim, "mirror", shim.path(mirror), *args, env=env)
        assert (r.returncode, r.stdout, r.stderr) == (
            1, "", f"Error: The release index to mirror from, {shown} (from {origin}), is the mirror's own "
                   "index.json\n\nhelp: name the index that the mirror copies with `--index LOCATION` (its "
                   "publisher's URL or folder); nothing was fetched or changed\n")
    assert sorted((p.relative_to(mirror), p.read_bytes() if p.is_file() else None) for p in mirror.rglob("*")) == before
