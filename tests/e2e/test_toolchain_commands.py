"""The toolchain commands end to end: what they print, their exit codes and the file
they leave, on both platforms."""

import json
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


def test_gc_without_a_toolchains_directory_fails(shim):
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    r = shim.run("toolchain", "gc")
    assert r.returncode == 1
    assert r.stderr.startswith("Error: ") and "(os error " in r.stderr
    assert "Caused by" not in r.stderr


def test_concurrent_adds_always_leave_a_whole_file(shim):
    if shim.windows:
        pytest.skip("the native run shows the file system behaviour; Wine start-up makes it slow")
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    errors = []

    def writer(index):
        for i in range(15):
            r = shim.run("toolchain", "add", "local", f"w{index}-{i}", "--path", f"/p/{index}/{i}")
            if r.returncode != 0:
                errors.append(r.stderr)

    threads = [threading.Thread(target=writer, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    reads = 0
    while any(t.is_alive() for t in threads):
        config = json.loads(shim.config_path.read_bytes())
        assert set(config) == {"default_toolchain", "toolchains"}
        reads += 1
    for t in threads:
        t.join()
    # Every run reads a whole file, so every one succeeds (the last save wins).
    assert errors == []
    assert reads > 0
    assert not list(shim.root.glob(".tmp*"))
