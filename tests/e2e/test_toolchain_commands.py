"""The toolchain commands end to end: what they print, their exit codes and the file
they leave, on both platforms."""

import json
import subprocess
import threading

import pytest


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
        (("toolchain", "add", "alias", "dev", "--target", "nope"), "Error: Missing toolchain 'nope'\n"),
        (("toolchain", "default", "nope"), "Error: Missing configuration for the toolchain 'nope'\n"),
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
        "twelve-charsC:\\q\n"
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
    r = shim.run("toolchain", "gc")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in toolchains.iterdir()) == ["2.0.0", "3.0.0", "latest", "v1.0.0"]
    assert shim.config_path.read_bytes() == before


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
    r = shim.run("toolchain", "gc")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in toolchains.iterdir()) == ["2.0.0"]
    assert [p.name for p in (toolchains / "2.0.0").iterdir()] == ["kept."]


def test_gc_without_a_toolchains_directory_fails(shim):
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    r = shim.run("toolchain", "gc")
    assert r.returncode == 1
    assert r.stderr.startswith("Error: ") and "(os error " in r.stderr
    assert "Caused by" not in r.stderr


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
