"""The toolchain commands end to end: what they print, their exit codes and the file
they leave, on both platforms."""

import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest

from conftest import HELP, WINDOWS_HOST, Shim, gc_as_previewed, skip_unless_in_ci


def managed(version, **extra):
    return {"type": "managed", "channel": "stable", "version": version, **extra}


def test_add_to_an_empty_root_creates_the_file_and_the_default(shim):
    r = shim.run("toolchain", "add", "managed", "stable", "--channel", "stable", "--version", "2026.1.0",
                 "--arch", "x64", "--pinned")
    assert (r.returncode, r.stdout, r.stderr) == (
        0, "Added new toolchain 'stable'\nSet 'stable' as default toolchain\n", "")
    assert shim.config_path.read_bytes() == (
        b'{\n  "default_toolchain": "stable",\n  "toolchains": {\n    "stable": {\n'
        b'      "type": "managed",\n      "channel": "stable",\n      "version": "2026.1.0",\n'
        b'      "arch": "x64",\n      "pinned": true\n    }\n  }\n}')
    assert not list(shim.root.glob(".tmp*"))

    r = shim.run("tc", "add", "alias", "LTS", "--target", "STABLE", "--command", "tools\\x.exe")
    assert (r.returncode, r.stdout) == (0, "Added new toolchain 'LTS'\n")
    r = shim.run("toolchain", "add", "alias", "lts", "--target", "stable", "--default")
    assert r.stdout == "Updated existing toolchain 'lts'\nSet 'lts' as default toolchain\n"
    config = json.loads(shim.config_path.read_text(encoding="utf-8"))
    assert config["default_toolchain"] == "lts"
    assert config["toolchains"]["LTS"] == {"type": "alias", "target": "stable", "command": "tools\\x.exe"}


def test_refused_changes_report_an_error_and_leave_the_file(shim):
    shim.write_config({"default_toolchain": "stable", "toolchains": {
        "stable": managed("1.0.0"), "base": managed("2.0.0"),
        "latest": {"type": "alias", "target": "BASE"}, "lts": {"type": "alias", "target": "base"}}})
    before = shim.config_path.read_bytes()
    cases = [
        (("toolchain", "add", "alias", "x", "--target", "x"), "Error: Alias cycle detected at 'x'\n"),
        (("toolchain", "add", "alias", "dev", "--target", "nope"), "Error: Missing toolchain 'nope'\n" + HELP["missing"]),
        (("toolchain", "default", "nope"), "Error: Missing configuration for the toolchain 'nope'\n" + HELP["missing"]),
        (("toolchain", "remove", "STABLE"),
         "Error: Cannot remove the default toolchain 'STABLE'. Set another default first.\n"),
        (("toolchain", "rm", "base"),
         "Error: Cannot remove toolchain 'base' because it is referenced by alias(es): latest, lts\n"),
    ]
    for args, stderr in cases:
        r = shim.run(*args)
        assert (r.returncode, r.stdout, r.stderr) == (1, "", stderr), args
        assert shim.config_path.read_bytes() == before, args

    r = shim.run("toolchain", "remove", "ghost")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "Toolchain 'ghost' not found\n")
    assert shim.config_path.read_bytes() == before


def test_remove_list_and_default(shim, tmp_path):
    sample = shim.make_toolchain(tmp_path / "sample")
    shim.write_config({"default_toolchain": "Mine", "toolchains": {
        "stable": managed("2026.1.0", command="tools\\x.exe"),
        "lts": {"type": "alias", "target": "stable"},
        "odd": {"type": "remote"},
        "twelve-chars": {"type": "local", "path": "C:\\q"},
        "élan": {"type": "local", "path": "/e"},
        "mine": {"type": "local", "path": shim.path(sample)}}})
    r = shim.run("toolchain", "list")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == (
        "stable      2026.1.0 [command: tools\\x.exe]\n"
        "lts         ->stable\n"
        "odd         <unknown type>\n"
        "twelve-chars C:\\q\n"
        "élan        /e\n"
        f"mine        {shim.path(sample)} (active)\n")

    r = shim.run("toolchain", "default")
    assert (r.returncode, r.stdout) == (0, f"Mine (local)\n  path:    {shim.path(sample)}\n")

    r = shim.run("toolchain", "remove", "LTS")
    assert (r.returncode, r.stdout, r.stderr) == (0, "Removed toolchain 'LTS'\n", "")
    r = shim.run("toolchain", "default", "STABLE")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    config = json.loads(shim.config_path.read_text(encoding="utf-8"))
    assert config["default_toolchain"] == "STABLE"
    assert list(config["toolchains"]) == ["stable", "odd", "twelve-chars", "élan", "mine"]
    assert config["toolchains"]["odd"] == {"type": "remote"}


def test_commands_other_than_add_need_the_file(shim):
    for args in (("toolchain", "list"), ("toolchain", "remove", "x"), ("toolchain", "default"),
                 ("toolchain", "gc")):
        r = shim.run(*args)
        assert r.returncode == 1, args
        assert r.stderr.startswith("Error: Failed to read config file: "), (args, r.stderr)


def test_gc_deletes_unused_versions_silently(shim):
    shim.write_config({"default_toolchain": "a", "toolchains": {"a": managed("2.0.0")}})
    toolchains = shim.root / "toolchains"
    for name in ("1.0.0", "2.0.0", "2.1.0-beta.1", "v1.0.0", "latest", "pending_delete/0.1.0"):
        (toolchains / name / "bin").mkdir(parents=True)
    (toolchains / "3.0.0").write_text("a file")
    before = shim.config_path.read_bytes()
    r = gc_as_previewed(shim)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in toolchains.iterdir()) == ["2.0.0", "3.0.0", "latest", "v1.0.0"]
    assert shim.config_path.read_bytes() == before


def test_gc_dry_run_says_what_goes_and_why(shim):
    """One line for each thing gc would delete, in the order of their names whatever
    order the system lists them in; then gc deletes exactly those, silently."""
    shim.write_config({"default_toolchain": "a", "toolchains": {"a": managed("2.0.0")}})
    toolchains = shim.root / "toolchains"
    for name in ("2.0.0", "1.5.0-rc.1", "1.0.0", "pending_delete/0.9.0", ".incoming/3.0.0.unpack"):
        (toolchains / name / "bin").mkdir(parents=True)
    (toolchains / ".incoming" / "4.0.0.zip").write_text("half")
    (toolchains / ".incoming" / "notes.txt").write_text("not an install's")

    def at(name):
        return shim.path(toolchains / name)

    r = shim.run("toolchain", "gc", "--dry-run")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == (
        f"Would delete {at('1.0.0')}: no managed toolchain has version 1.0.0, and no toolchain runs from it\n"
        f"Would delete {at('1.5.0-rc.1')}: no managed toolchain has version 1.5.0-rc.1, and no toolchain runs "
        "from it\n"
        f"Would delete {at('pending_delete')}: what an earlier gc moved aside and could not delete then\n"
        f"Would delete {at('.incoming/3.0.0.unpack')}: what an install of 3.0.0 left when it stopped before the "
        "end\n"
        f"Would delete {at('.incoming/4.0.0.zip')}: what an install of 4.0.0 left when it stopped before the end\n")
    r = gc_as_previewed(shim)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    r = shim.run("toolchain", "gc", "--dry-run")
    assert (r.returncode, r.stdout, r.stderr) == (0, "Nothing to delete\n", "")

    (toolchains / "pending_delete").write_text("in the way")
    r = shim.run("toolchain", "gc", "--dry-run")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == (f"Would delete {at('pending_delete')}: not a folder, in the place of the folder where gc "
                        "moves what it deletes\n")


def test_gc_keeps_what_local_toolchains_run_from(shim):
    """A toolchain unpacked under toolchains and registered as local stays, whether
    its path is absolute (in other letter case where the file system ignores it) or
    relative to the current directory; the versions no toolchain uses still go."""
    toolchains = shim.root / "toolchains"
    shim.make_toolchain(toolchains / "2026.3.0")
    shim.make_toolchain(toolchains / "2026.4.0")
    (toolchains / "2026.1.0" / "bin").mkdir(parents=True)
    mine = shim.path(toolchains / "2026.3.0")
    if shim.windows:
        mine = mine.replace("\\toolchains\\", "\\TOOLCHAINS\\")
    r = shim.run("toolchain", "add", "local", "mine", "--path", mine, "--default")
    assert r.returncode == 0, r
    relative = "toolchains\\2026.4.0" if shim.windows else "toolchains/2026.4.0"
    assert shim.run("toolchain", "add", "local", "rel", "--path", relative).returncode == 0
    assert shim.run("toolchain", "add", "alias", "via", "--target", "rel").returncode == 0

    r = gc_as_previewed(shim, cwd=shim.root)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in toolchains.iterdir()) == ["2026.3.0", "2026.4.0"]
    assert shim.run("build").returncode == 0
    assert shim.run("+via", "build", cwd=shim.root).returncode == 0


def short_name_path(shim, path):
    """The 8.3 short form of a Windows path, as the system gives it (GetShortPathNameW
    through cmd's %~s)."""
    r = subprocess.run(shim.runner.tool("cmd", "/c", f"for %I in ({shim.path(path)}) do @echo %~sI"),
                       capture_output=True, text=True, timeout=60)
    return r.stdout.strip()


def linked_root(shim, tmp_path):
    (tmp_path / "root-link").symlink_to(shim.root)
    return shim.path(tmp_path / "root-link" / "toolchains" / "2026.2.0"), {}


def linked_toolchains(shim, tmp_path):
    # The toolchain names its version through a link to `toolchains` from elsewhere
    # (a `toolchains` that is itself a link is refused: test_deletion.py).
    (tmp_path / "store").symlink_to(shim.root / "toolchains")
    return shim.path(tmp_path / "store" / "2026.2.0"), {}


def relative_to_the_root(shim, tmp_path):
    return ("toolchains\\2026.2.0" if shim.windows else "toolchains/2026.2.0"), {"cwd": tmp_path}


def short_name(shim, tmp_path):
    short = short_name_path(shim, shim.root / "toolchains" / "2026.2.0")
    if "~" not in short:
        skip_unless_in_ci(f"this volume gives no 8.3 short names ({short})")
    return short, {}


def other_case(shim, tmp_path):
    # The root lies under a directory named with a non-ASCII letter; the toolchain
    # names it in upper case, which only the file system's own folding matches.
    return shim.path(shim.root / "toolchains" / "2026.2.0").replace("été", "ÉTÉ"), {}


GC_SPELLINGS = [
    pytest.param(linked_root, None, id="linked root"),
    pytest.param(linked_toolchains, None, id="link to toolchains"),
    pytest.param(relative_to_the_root, None, id="relative path, gc run elsewhere"),
    pytest.param(short_name, "windows", id="8.3 short name"),
    pytest.param(other_case, "windows", id="non-ASCII letter in another case"),
]


@pytest.mark.parametrize("spell, needs", GC_SPELLINGS)
def test_gc_keeps_a_local_toolchain_however_its_path_is_spelt(shim, tmp_path, spell, needs):
    """A toolchain unpacked as toolchains/2026.2.0 and registered as local by another
    spelling of its path keeps running after gc; the unused version still goes."""
    if needs == "windows" and not shim.windows:
        pytest.skip("Linux file names have no short form and compare letter case byte for byte")
    if needs == "windows":
        shim = Shim(shim.platform, tmp_path / "été" / "root")
    toolchains = shim.root / "toolchains"
    shim.make_toolchain(toolchains / "2026.2.0")
    (toolchains / "2026.1.0" / "bin").mkdir(parents=True)
    path, gc_run = spell(shim, tmp_path)
    toolchains = shim.root / "toolchains"
    shim.write_config({"default_toolchain": "mine", "toolchains": {"mine": {"type": "local", "path": path}}})

    r = gc_as_previewed(shim, **gc_run)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in toolchains.iterdir()) == ["2026.2.0"]
    r = shim.run("build", cwd=shim.root)
    assert (r.returncode, r.json()["args"]) == (0, ["build"]), r


def test_gc_keeps_the_version_that_a_command_reaches_into(shim):
    toolchains = shim.root / "toolchains"
    (toolchains / "2026.2.0").mkdir(parents=True)
    shim.make_toolchain(toolchains / "2026.3.0")
    (toolchains / "2026.1.0" / "bin").mkdir(parents=True)
    program = shim.program_path("..\\2026.3.0" if shim.windows else "../2026.3.0")
    shim.write_config({"default_toolchain": "a", "toolchains": {
        "a": managed("2026.2.0", command=str(program))}})

    r = gc_as_previewed(shim)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in toolchains.iterdir()) == ["2026.2.0", "2026.3.0"]
    r = shim.run("build")
    assert (r.returncode, r.json()["args"]) == (0, ["build"]), r


def program_through_a_link(shim, tmp_path, stack):
    """The program is named by its path in 2.0.0, where it is a link into 3.0.0: the
    system walks 2.0.0's path to run it."""
    toolchains = shim.root / "toolchains"
    shim.make_toolchain(toolchains / "3.0.0")
    link = shim.program_path(toolchains / "2.0.0")
    link.parent.mkdir(parents=True)
    link.symlink_to(shim.program_path(toolchains / "3.0.0"))
    return managed("3.0.0", command=shim.path(link)), ["2.0.0", "3.0.0"], []


def bind_mount_of_a_folder_inside(shim, tmp_path, stack):
    """A folder inside 2.0.0 is bind-mounted elsewhere, and the toolchain is registered
    by the mount's path: no step up from it passes 2.0.0."""
    if WINDOWS_HOST:
        pytest.skip("Windows has no bind mounts: another path to a folder is a link or junction, whose final "
                    "path the other rows show")
    toolchains = shim.root / "toolchains"
    inside = shim.make_toolchain(toolchains / "2.0.0" / "sub")
    mount_point = tmp_path / "mnt"
    mount_point.mkdir()
    r = subprocess.run(["mount", "--bind", str(inside), str(mount_point)], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip(f"this sandbox refuses a bind mount: {r.stderr.strip()}")
    stack.callback(subprocess.run, ["umount", str(mount_point)], check=True)
    return {"type": "local", "path": shim.path(mount_point)}, ["2.0.0"], [shim.program_path(inside)]


def version_named_link(shim, tmp_path, stack):
    """toolchains/2.5.0 is a link to a toolchain unpacked elsewhere, which no entry
    names: what it leads to is not the root's to delete."""
    toolchains = shim.root / "toolchains"
    shim.make_toolchain(toolchains / "3.0.0")
    elsewhere = shim.make_toolchain(tmp_path / "unpacked" / "2.5.0")
    (toolchains / "2.5.0").symlink_to(elsewhere, target_is_directory=True)
    return managed("3.0.0"), ["2.5.0", "3.0.0"], [shim.program_path(elsewhere)]


def links_inside_an_unused_version(shim, tmp_path, stack):
    """The unused 1.0.0 holds a link to a file and one to a directory outside: they go
    as entries, what they lead to stays."""
    toolchains = shim.root / "toolchains"
    shim.make_toolchain(toolchains / "3.0.0")
    outside = tmp_path / "outside"
    (outside / "dir").mkdir(parents=True)
    (outside / "dir" / "kept").write_text("kept")
    (outside / "file").write_text("kept")
    (toolchains / "1.0.0" / "bin" / "file-link").symlink_to(outside / "file")
    (toolchains / "1.0.0" / "dir-link").symlink_to(outside / "dir", target_is_directory=True)
    return managed("3.0.0"), ["3.0.0"], [outside / "file", outside / "dir" / "kept"]


@pytest.mark.parametrize("arrange", [
    pytest.param(program_through_a_link, id="program reached through a link out of a version"),
    pytest.param(bind_mount_of_a_folder_inside, id="bind mount of a folder inside a version"),
    pytest.param(version_named_link, id="version-named link"),
    pytest.param(links_inside_an_unused_version, id="links inside an unused version"),
])
def test_gc_never_deletes_what_a_toolchain_reaches_or_a_link_leads_to(shim, tmp_path, arrange):
    """Each layout keeps the versions that a toolchain reaches and what links lead to;
    the toolchain still forwards, and the unused versions 1.0.0 and 1.5.0 still go."""
    toolchains = shim.root / "toolchains"
    (toolchains / "1.0.0" / "bin").mkdir(parents=True)
    (toolchains / "1.5.0" / "bin").mkdir(parents=True)
    with contextlib.ExitStack() as stack:
        entry, kept, surviving = arrange(shim, tmp_path, stack)
        shim.write_config({"default_toolchain": "a", "toolchains": {"a": entry}})

        r = gc_as_previewed(shim)
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
        if shim.runner.name == "wine" and arrange is links_inside_an_unused_version:
            # Wine reports a host's link to a file as no link, ignores
            # FILE_FLAG_OPEN_REPARSE_POINT, and its DeleteFileW and RemoveDirectoryW
            # delete what a host link leads to. gc sees that the handle of such an
            # entry names another file and leaves it: the links stay in
            # pending_delete/1.0.0, so that they go as entries Wine cannot show.
            assert sorted(p.name for p in toolchains.iterdir()) == kept + ["pending_delete"]
            left = toolchains / "pending_delete" / "1.0.0"
            assert sorted(str(p.relative_to(left)) for p in left.rglob("*")) == ["bin", "bin/file-link", "dir-link"]
        else:
            assert sorted(p.name for p in toolchains.iterdir()) == kept
        assert all(p.exists() for p in surviving), surviving
        r = shim.run("build")
        assert (r.returncode, r.json()["args"]) == (0, ["build"]), r


@pytest.mark.parametrize("kind", ["bind", "tmpfs"])
def test_gc_does_not_delete_into_a_mount_inside_an_unused_version(shim, tmp_path, kind):
    """A mount inside an unused version (a folder of elsewhere bind-mounted there, or
    another file system) is not part of it: gc deletes the rest and leaves the mount
    point in pending_delete, with what is mounted there untouched; once it is
    unmounted, the next run deletes it."""
    if WINDOWS_HOST:
        pytest.skip("Windows has no bind mounts; a volume mounted in a folder is a reparse point, which the "
                    "links row shows")
    if kind == "bind" and shim.runner.name == "wine":
        pytest.skip("Wine reports a bind mount from the same file system as a plain folder (it takes only a "
                    "change of device for a mount point), so the Windows build cannot see it there and deletes "
                    "what it shows; Windows itself has no bind mounts")
    shim.make_toolchain(shim.root / "toolchains" / "3.0.0")
    shim.write_config({"default_toolchain": "a", "toolchains": {"a": managed("3.0.0")}})
    toolchains = shim.root / "toolchains"
    outside = tmp_path / "outside"
    outside.mkdir()
    mount_point = toolchains / "1.0.0" / "mnt"
    mount_point.mkdir(parents=True)
    moved = toolchains / "pending_delete" / "1.0.0" / "mnt"
    mount = ["mount", "--bind", str(outside)] if kind == "bind" else ["mount", "-t", "tmpfs", "tmpfs"]
    r = subprocess.run(mount + [str(mount_point)], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip(f"this sandbox refuses the mount: {r.stderr.strip()}")
    try:
        (mount_point / "kept").write_text("kept")
        r = gc_as_previewed(shim)
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
        assert sorted(p.name for p in toolchains.iterdir()) == ["3.0.0", "pending_delete"]
        assert [p.name for p in moved.iterdir()] == ["kept"]
    finally:
        for path in (mount_point, moved):
            subprocess.run(["umount", str(path)], capture_output=True)
    assert [p.name for p in outside.iterdir()] == (["kept"] if kind == "bind" else [])
    r = gc_as_previewed(shim)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in toolchains.iterdir()) == ["3.0.0"]


def holding_link_outside(holding, outside):
    holding.symlink_to(outside, target_is_directory=True)


def holding_file(holding, outside):
    holding.write_text("not a directory")


def holding_dangling_link(holding, outside):
    holding.symlink_to(outside / "gone", target_is_directory=True)


@pytest.mark.parametrize("make_holding, is_link", [
    pytest.param(holding_link_outside, True, id="link to outside"),
    pytest.param(holding_file, False, id="file"),
    pytest.param(holding_dangling_link, True, id="dangling link"),
])
def test_gc_replaces_a_holding_directory_that_is_not_one(shim, tmp_path, make_holding, is_link):
    shim.write_config({"default_toolchain": "a", "toolchains": {"a": managed("2.0.0")}})
    toolchains = shim.root / "toolchains"
    for name in ("1.0.0", "2.0.0"):
        (toolchains / name / "bin").mkdir(parents=True)
    outside = tmp_path / "outside"
    (outside / "kept").mkdir(parents=True)
    make_holding(toolchains / "pending_delete", outside)

    wine_link = is_link and shim.runner.name == "wine"
    # Only there does gc fail after deciding, which no preview foresees.
    r = shim.run("toolchain", "gc") if wine_link else gc_as_previewed(shim)
    if wine_link:
        # Wine 8 cannot remove a host's symbolic link: RemoveDirectoryW follows a link
        # to a directory (ERROR_DIR_NOT_EMPTY), and a dangling one is hidden from
        # GetFileAttributesW yet blocks CreateDirectoryW (ERROR_ALREADY_EXISTS). What
        # Wine can show is that gc then stops, names the path, and moves nothing.
        assert (r.returncode, r.stdout) == (1, ""), r
        assert r.stderr.startswith("Error: ") and shim.path(toolchains / "pending_delete") in r.stderr, r
        assert sorted(p.name for p in toolchains.iterdir()) == ["1.0.0", "2.0.0", "pending_delete"]
    else:
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
        assert sorted(p.name for p in toolchains.iterdir()) == ["2.0.0"]
    assert sorted(p.name for p in outside.iterdir()) == ["kept"]


def test_gc_deletes_names_that_win32_paths_would_trim(shim):
    # Names that end in "." or " " are legal in NTFS (made through "\\?\" paths, or
    # unpacked from an archive) and name another file or none once Win32 path
    # parsing has trimmed them.
    shim.write_config({"default_toolchain": "a", "toolchains": {"a": managed("2.0.0")}})
    toolchains = shim.root / "toolchains"
    for version in ("1.0.0", "pending_delete/0.1.0"):
        tree = toolchains / version
        (tree / "bin").mkdir(parents=True)
        for name in ("trail.", "space ", "...", "dots and space. .", "bin/program."):
            (tree / name).write_text("x")
        (tree / "dir.").mkdir()
        (tree / "dir." / "inner ").write_text("x")
        (tree / "dir ." / "deeper." / "...").mkdir(parents=True)
    (toolchains / "2.0.0" / "kept.").mkdir(parents=True)
    r = gc_as_previewed(shim)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in toolchains.iterdir()) == ["2.0.0"]
    assert [p.name for p in (toolchains / "2.0.0").iterdir()] == ["kept."]


def test_gc_without_a_toolchains_directory_fails(shim):
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    r = gc_as_previewed(shim)
    assert r.returncode == 1
    assert r.stderr.startswith(f"Error: Failed to list toolchains directory: {shim.path(shim.root / 'toolchains')}\n")
    assert "Caused by:" in r.stderr and "(os error " in r.stderr


WAIT_NOTICE = "Waiting for another quillet command to finish changing "


def run_concurrently(*jobs):
    """Runs each job on its own thread and re-raises the first failure."""
    failures = []

    def guarded(job):
        try:
            job()
        except BaseException as e:  # noqa: B902 - handed to the test's thread
            failures.append(e)

    threads = [threading.Thread(target=guarded, args=(job,)) for job in jobs]
    for t in threads:
        t.start()
    return threads, failures


def test_concurrent_adds_keep_every_addition_while_forwarding_reads(shim, tmp_path):
    writers, adds, forwarders = (4, 6, 2) if shim.windows else (8, 10, 2)
    base = shim.make_toolchain(tmp_path / "base")
    shim.write_config({"default_toolchain": "base", "toolchains": {
        "base": {"type": "local", "path": shim.path(base)}}})
    reported = []
    done = threading.Event()

    def writer(k):
        for i in range(adds):
            name = f"w{k}-{i}"
            r = shim.run("toolchain", "add", "local", name, "--path", f"/p/{k}/{i}")
            assert (r.returncode, r.stdout) == (0, f"Added new toolchain '{name}'\n"), r.stderr
            # The only thing a change may say besides its result is that it waited.
            assert all(line.startswith(WAIT_NOTICE) for line in r.stderr.splitlines()), r.stderr
            reported.append(name)

    forwards = []

    def forwarder():
        while not done.is_set():
            r = shim.run("probe", "--x")
            assert r.returncode == 0, r.stderr
            assert json.loads(r.stdout)["args"] == ["probe", "--x"]
            forwards.append(r)

    # On Windows what makes a replace fail is a reader that has the file open at the
    # moment of the rename; the forwarders hold it for moments only, so a stand-in
    # for a scanner keeps opening it.
    scanners = [subprocess.Popen(shim.command(shim.path(shim.config_path), exe=shim.fixture("read_loop")),
                                 stdout=subprocess.PIPE) for _ in range(1 if shim.windows else 0)]
    try:
        for scanner in scanners:
            assert scanner.stdout.readline().rstrip() == b"reading"
        threads, failures = run_concurrently(*[lambda k=k: writer(k) for k in range(writers)])
        readers, reader_failures = run_concurrently(*[forwarder] * forwarders)
        reads = 0
        while any(t.is_alive() for t in threads):
            config = json.loads(shim.config_path.read_bytes())
            assert set(config) == {"default_toolchain", "toolchains"}
            reads += 1
        done.set()
        for t in threads + readers:
            t.join()
    finally:
        done.set()
        for scanner in scanners:
            scanner.kill()
            scanner.wait()
            scanner.stdout.close()
    assert failures + reader_failures == []
    assert len(reported) == writers * adds
    names = set(json.loads(shim.config_path.read_bytes())["toolchains"])
    assert sorted(set(reported) - names) == [], "reported as added, missing from the file"
    assert reads > 0 and len(forwards) > 0
    assert not list(shim.root.glob(".tmp*"))


def test_gc_racing_add_never_deletes_a_directory_that_an_entry_names(shim):
    versions = [f"1.0.{i}" for i in range(8 if shim.windows else 30)]
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    toolchains = shim.root / "toolchains"
    toolchains.mkdir()
    done = threading.Event()

    def adder(part):
        for version in part:
            r = shim.run("toolchain", "add", "managed", "t" + version, "--channel", "stable", "--version", version)
            assert r.returncode == 0, r.stderr
            # Installed once configured: from now on gc must keep it.
            (toolchains / version / "bin").mkdir(parents=True)

    gc_runs = []

    def collector():
        while not done.is_set():
            r = shim.run("toolchain", "gc")
            assert (r.returncode, r.stdout) == (0, ""), r.stderr
            gc_runs.append(r)

    adders, failures = run_concurrently(*[lambda p=versions[k::2]: adder(p) for k in range(2)])
    collectors, collector_failures = run_concurrently(collector, collector)
    for t in adders:
        t.join()
    done.set()
    for t in collectors:
        t.join()
    assert failures + collector_failures == []
    assert len(gc_runs) > 0
    assert sorted(set(versions) - {p.name for p in toolchains.iterdir()}) == []
    assert set(json.loads(shim.config_path.read_bytes())["toolchains"]) == {"t" + v for v in versions}


AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


@pytest.fixture
def reachable_shim(shim):
    """The shim in a root that another user can reach (tmp_path's parents are the
    test user's own)."""
    base = Path(tempfile.mkdtemp(prefix="quillet-e2e-"))
    base.chmod(0o755)
    yield type(shim)(shim.platform, base / "root")
    shutil.rmtree(base, ignore_errors=True)


def need_root_for(what):
    if os.geteuid() == 0:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(f"{what} needs root (CI=true)")
    pytest.skip(f"{what} needs root")


def own_root(shim, uid):
    for path in (shim.root, shim.config_path):
        os.chown(path, uid, uid)


def root_first_under_umask_077(shim):
    """The installation's owner is nobody; a first change by root (sudo) makes the lock."""
    own_root(shim, 65534)
    subprocess.run(shim.command("toolchain", "add", "local", "byroot", "--path", "/p"), check=True,
                   capture_output=True, preexec_fn=lambda: os.umask(0o077))


def foreign_lock(shim):
    """The lock file of an older version's sudo run: root's, mode 0600."""
    own_root(shim, 65534)
    lock = shim.root / "toolchains.json.lock"
    lock.touch()
    lock.chmod(0o600)


def directory_lock(shim):
    (shim.root / "toolchains.json.lock").mkdir()


def fifo_lock(shim):
    """A FIFO in the lock's place, which Wine opens as the host's pipe."""
    os.mkfifo(shim.root / "toolchains.json.lock")


def foreign_fifo_lock(shim):
    """A FIFO in the lock's place that another user may only read: opened read-only,
    it would wait for a writer that never comes."""
    own_root(shim, 65534)
    os.mkfifo(shim.root / "toolchains.json.lock", 0o644)


def read_only_root(shim):
    """A root that its user may not change: root's own directory."""
    shim.config_path.chmod(0o666)


# Each case: how the root is prepared, whether the adds run as nobody, what they all
# come to (None: every add succeeds; otherwise each prints this error), and how the
# help below that error begins.
NO_FILE = "something that is no regular file (a named pipe, a device) stands where the lock file should be"
LOCK_CASES = {
    "root's first lock": (root_first_under_umask_077, True, None, None),
    "another user's lock": (foreign_lock, True, "Error: Failed to lock config file: {lock}\n\nCaused by:\n    Permission denied",
                            "the lock file's access rules do not let you open it, and it belongs to root\n"),
    "a directory as the lock": (directory_lock, False, "Error: Failed to lock config file: {lock}\n",
                                "a directory stands where the lock file should be, and it belongs to "),
    "a FIFO as the lock": (fifo_lock, False, "Error: Failed to lock config file: {lock}\n", NO_FILE),
    "another user's FIFO as the lock": (foreign_fifo_lock, True,
                                        "Error: Failed to lock config file: {lock}\n\nCaused by:\n    not a regular file\n",
                                        NO_FILE + ", and it belongs to root\n"),
    "a read-only root": (read_only_root, True, "Error: Permission denied (os error 13) at path ", None),
}


@pytest.mark.parametrize("case", LOCK_CASES)
def test_concurrent_adds_through_each_kind_of_lock_report_what_they_keep(reachable_shim, case):
    shim = reachable_shim
    prepare, as_nobody, error, help_start = LOCK_CASES[case]
    if shim.windows and as_nobody:
        pytest.skip("Wine runs only as the owner of its prefix, so it cannot act as another user")
    if shim.runner.name == "windows" and prepare is fifo_lock:
        pytest.skip("Windows has no FIFO to put in a file's place")
    if as_nobody:
        need_root_for("acting as another user")
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    prepare(shim)
    before = shim.config_path.read_bytes()
    count = 8 if shim.windows else 20
    procs = [subprocess.Popen((AS_NOBODY if as_nobody else []) +
                              shim.command("toolchain", "add", "local", f"n{i}", "--path", f"/p/{i}"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for i in range(count)]
    # The timeout is the guard against a change that waits for ever.
    results = [(p.wait(timeout=120), *(s.decode("utf-8", "replace") for s in p.communicate())) for p in procs]
    names = set(json.loads(shim.config_path.read_bytes())["toolchains"])
    for i, (code, out, err) in enumerate(results):
        if code == 0:
            assert f"n{i}" in names, f"n{i} exited 0 but is not in the file"
        else:
            assert (code, out) == (1, "") and err.startswith("Error: "), (code, out, err)
    if error is None:
        assert [r[0] for r in results] == [0] * count, results
        # Root's save and root's lock file stayed the owner's, who could go on.
        assert {shim.config_path.stat().st_uid, (shim.root / "toolchains.json.lock").stat().st_uid} == {65534}
    else:
        expected = error.format(lock=shim.path(shim.root / "toolchains.json.lock"))
        assert all(err.startswith(expected) for _, _, err in results), results[0]
        # Wine opens the host's FIFO as a file whose lock fails (os error 1), and to a
        # Windows program what is no directory is a file: nothing says what is in the way.
        if help_start and not (shim.windows and prepare is fifo_lock):
            assert all(f"\n\nhelp: {help_start}" in err for _, _, err in results), results[0]
        assert shim.config_path.read_bytes() == before


def test_installations_linked_to_one_configuration_keep_every_addition(shim, tmp_path):
    if shim.windows:
        pytest.skip("a Windows save replaces a link to the configuration rather than what it leads to")
    shared = tmp_path / "shared"
    shared.mkdir()
    shims = [type(shim)(shim.platform, tmp_path / name) for name in ("a", "b")]
    for s in shims:
        s.config_path.symlink_to("../shared/toolchains.json")
    procs = [subprocess.Popen(shims[i % 2].command("toolchain", "add", "local", f"n{i}", "--path", f"/p/{i}"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for i in range(20)]
    results = [(p.wait(), p.communicate()) for p in procs]
    assert [code for code, _ in results] == [0] * 20, results
    assert set(json.loads((shared / "toolchains.json").read_bytes())["toolchains"]) == {f"n{i}" for i in range(20)}
    assert sorted(p.name for p in shared.iterdir()) == ["toolchains.json", "toolchains.json.lock"]


def test_an_add_does_not_wait_while_gc_deletes_a_large_tree(shim):
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    toolchains = shim.root / "toolchains"
    held = toolchains / "pending_delete" / "9.9.9"
    # Whether the add ran while gc was still deleting is known afterwards: then the
    # tree was still there when the add had finished. A machine that deletes faster
    # than the add runs gets another, larger try.
    for files in (20000, 60000, 120000):
        for d in range(100):
            (toolchains / "9.9.9" / f"d{d}").mkdir(parents=True)
            for f in range(files // 100):
                (toolchains / "9.9.9" / f"d{d}" / f"f{f}").touch()
        gc = subprocess.Popen(shim.command("toolchain", "gc"), stderr=subprocess.PIPE)
        try:
            while not held.exists():
                assert gc.poll() is None, gc.stderr.read()
            r = shim.run("toolchain", "add", "local", f"during{files}", "--path", "/p")
            overlapped = held.exists()
        finally:
            gc.wait()
            gc.stderr.close()
        # Nothing on the standard error stream: it did not have to wait.
        assert (r.returncode, r.stderr) == (0, ""), r.stderr
        assert r.stdout.startswith(f"Added new toolchain 'during{files}'\n")
        assert not (toolchains / "pending_delete").exists()
        if overlapped:
            return
    pytest.fail("gc deleted every tree before an add could run beside it")
