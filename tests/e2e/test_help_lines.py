"""The help line after the error report: each failure a newcomer meets most gives
its help, the report above it reads as it always did, and the exit code stays 1."""

import json
import re
from pathlib import Path

import pytest

from conftest import HELP, gc_as_previewed

NO_CONFIG_COMMANDS = [(), ("--help",), ("help",), ("-V",), ("build",), ("which",),
                      ("toolchain", "list"), ("toolchain", "default"), ("toolchain", "default", "x"),
                      ("toolchain", "remove", "x"), ("toolchain", "gc"), ("delphi", "list"),
                      ("delphi", "enable")]


def test_no_configuration_yet(shim):
    report = re.escape("Error: Failed to read config file: " + shim.path(shim.config_path)) + \
        r"\n\nCaused by:\n    [^\n]+ \(os error 2\)\n"
    for args in NO_CONFIG_COMMANDS:
        r = shim.run(*args)
        assert (r.returncode, r.stdout) == (1, ""), args
        assert re.fullmatch(report + re.escape(HELP["no_config"]), r.stderr), (args, r.stderr)
    # A name that an install could bring (a channel) is what is missing.
    r = shim.run("+nightly", "build")
    assert (r.returncode, r.stdout, r.stderr) == (1, "", "Error: Missing toolchain 'nightly'\n" + HELP["missing_channel"])


def resolution_config(shim, tmp_path, default):
    tc = shim.make_toolchain(tmp_path / "tc")
    return {"default_toolchain": default, "toolchains": {
        "real": {"type": "local", "path": shim.path(tc)},
        "dangling": {"type": "alias", "target": "nowhere"},
        "via": {"type": "alias", "target": "dangling"},
        "n": {"type": "Local", "path": shim.path(tc)}}}


# (default toolchain, command line, report, help)
RESOLUTION_CASES = [
    ("", (), "Error: Missing toolchain ''\n", "no_default"),
    ("", ("which",), "Error: Missing toolchain ''\n", "no_default"),
    ("", ("toolchain", "default"), "Error: Missing toolchain ''\n", "no_default"),
    ("", ("delphi", "enable"), "Error: Missing toolchain ''\n", "no_default"),
    ("gone", ("build",), "Error: Missing toolchain 'gone'\n", "no_default"),
    ("gone", ("delphi", "list"), "Error: Missing toolchain 'gone'\n", "no_default"),
    ("real", ("+nightly", "build"), "Error: Missing toolchain 'nightly'\n", "missing_channel"),
    ("real", ("+",), "Error: Missing toolchain ''\n", "missing"),
    ("real", ("which", "nightly"), "Error: Missing toolchain 'nightly'\n", "missing_channel"),
    ("real", ("+via", "build"), "Error: Missing toolchain 'nowhere'\n", "missing"),
    # The default exists; only its alias's target is missing.
    ("dangling", ("build",), "Error: Missing toolchain 'nowhere'\n", "missing"),
    ("real", ("toolchain", "add", "alias", "x", "--target", "nope"), "Error: Missing toolchain 'nope'\n", "missing"),
    ("real", ("+n", "build"), "Error: Cannot resolve dir for the toolchain n\n", "type"),
    ("n", ("which",), "Error: Cannot resolve dir for the toolchain n\n", "type"),
    ("real", ("toolchain", "default", "nightly"), "Error: Missing configuration for the toolchain 'nightly'\n",
     "missing"),
]


@pytest.mark.parametrize("default, args, report, help_key", RESOLUTION_CASES)
def test_resolution_failures(shim, tmp_path, default, args, report, help_key):
    shim.write_config(resolution_config(shim, tmp_path, default))
    r = shim.run(*args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", report + HELP[help_key])


def test_a_single_backslash_in_the_file(shim):
    shim.write_config('{"default_toolchain": "t", "toolchains": {\n'
                      '  "t": {"type": "local", "path": "C:\\Tools\\Quillet"}}}')
    for args in [("build",), ("toolchain", "list"), ("toolchain", "add", "local", "u", "--path", "x")]:
        r = shim.run(*args)
        assert (r.returncode, r.stdout) == (1, ""), args
        assert r.stderr == (f"Error: Failed to parse config JSON: {shim.path(shim.config_path)}\n\n"
                            "Caused by:\n    invalid escape at line 2 column 38\n" + HELP["escape"]), args


def test_a_relative_path_is_taken_from_the_current_directory(shim, tmp_path):
    shim.make_toolchain(tmp_path / "here" / "rel")
    (tmp_path / "elsewhere").mkdir()
    shim.write_config({"default_toolchain": "r", "toolchains": {"r": {"type": "local", "path": "rel"}}})
    assert shim.run("build", cwd=tmp_path / "here").returncode == 0

    r = shim.run("build", cwd=tmp_path / "elsewhere")
    expected = shim.path(shim.program_path(tmp_path / "elsewhere" / "rel"))
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == (f"Error: Quillet CLI not found for toolchain 'r'.\nExpected path '{expected}'\n"
                        "\nhelp: the toolchain's path 'rel' is relative, so it is taken from the current "
                        "directory; register the toolchain with an absolute --path\n")



def shown(text: str) -> str:
    """A path as the help shows it: control characters as their JSON escapes."""
    return text.replace("\t", "\\t").replace("\n", "\\n")


JSON_FIX = (": in toolchains.json write each backslash twice or as /, as in "
            '"C:\\\\Tools\\\\Quillet" or "C:/Tools/Quillet"')
QUOTE_LINE = ('the toolchain\'s path holds a ", which no Windows path does: on a command line "C:\\dir\\" ends in '
              '\\", which is read as a quote, not as the end of the argument; drop the trailing backslash, as in '
              '--path "{}"')


def test_a_program_that_is_not_found(shim, tmp_path):
    """Each toolchain's program is missing in another way; the help says whether the
    directory exists, what the file's escapes or a command line's quote made of the
    path, and how to register the toolchain again."""
    (tmp_path / "empty").mkdir()
    program = shim.path(shim.program_path("x"))[len(shim.path("x")) + 1:]
    tab_dir = tmp_path / "x\tools"
    register = "register the toolchain again with `quillet toolchain add local {} --path DIR{}`"
    cases = {  # name: (path, command, help lines)
        "gone": (tmp_path / "gone", None, [
            f"the directory '{shim.path(tmp_path / 'gone')}' does not exist", register.format("gone", "")]),
        "empty": (tmp_path / "empty", None, [
            f"the directory '{shim.path(tmp_path / 'empty')}' exists, but holds no '{program}'",
            register.format("empty", "")]),
        "cmd": (tmp_path / "empty", "out/q", [
            f"the directory '{shim.path(tmp_path / 'empty')}' exists, but holds no 'out/q'",
            register.format("cmd", " --command out/q")]),
        # "...\tools" with one backslash, as json.dumps writes a tab.
        "tab": (tab_dir, None, [
            "the toolchain's path holds a tab, which JSON reads for \\t" + JSON_FIX,
            "the directory '" + shown(shim.path(tab_dir)) + "' does not exist", register.format("tab", "")]),
        "newline": (tmp_path / "empty", "bin\new", [
            "the toolchain's command holds a line break, which JSON reads for \\n" + JSON_FIX,
            f"the directory '{shim.path(tmp_path / 'empty')}' exists, but holds no 'bin\\new'",
            register.format("newline", " --command bin\\new")]),
        # What --path "DIR\" --default leaves in a Windows program's argument.
        "quote": (str(tmp_path / "dir") + '" --default', None, (
            [QUOTE_LINE.format(shim.path(tmp_path / "dir"))] if shim.windows else []) + [
            f"the directory '{shim.path(tmp_path / 'dir')}\" --default' does not exist",
            register.format("quote", "")]),
    }
    shim.write_config({"default_toolchain": "", "toolchains": {
        name: {"type": "local", "path": shim.path(path), **({"command": command} if command else {})}
        for name, (path, command, _) in cases.items()}})
    for name, (path, command, lines) in cases.items():
        r = shim.run("which", name)
        expected = shim.path(Path(path) / command) if command else shim.path(shim.program_path(path))
        assert (r.returncode, r.stdout) == (1, ""), name
        assert r.stderr == (f"Error: Quillet CLI not found for toolchain '{name}'.\nExpected path '{expected}'\n\n" +
                            "".join(f"help: {line}\n" for line in lines)), name


def test_an_absolute_command_that_is_not_found(shim, tmp_path):
    """An absolute command is where the program is: the help speaks of that path, and
    keeps the directory as it is configured."""
    (tmp_path / "empty").mkdir()
    directory = shim.path(tmp_path / "empty")
    cases = {  # name: (command, what the help says of it)
        "gone": (shim.path(tmp_path / "nowhere" / "q"), "does not exist"),
        "dir": (directory, "is a directory, not a program"),
    }
    shim.write_config({"default_toolchain": "", "toolchains": {
        name: {"type": "local", "path": directory, "command": command} for name, (command, _) in cases.items()}})
    for name, (command, what) in cases.items():
        r = shim.run("which", name)
        assert (r.returncode, r.stdout) == (1, ""), name
        assert r.stderr == (
            f"Error: Quillet CLI not found for toolchain '{name}'.\nExpected path '{command}'\n\n"
            f"help: the toolchain's command '{command}' {what}\n"
            f"help: put the program at that path, or register the toolchain again with `quillet toolchain add local "
            f"{name} --path {directory} --command PROGRAM`\n"), name


def test_a_managed_toolchain_that_is_not_unpacked(shim):
    shim.write_config({"default_toolchain": "stable", "toolchains": {
        "stable": {"type": "managed", "channel": "stable", "version": "2026.1.0"}}})
    version_dir = shim.root / "toolchains" / "2026.1.0"
    r = shim.run("build")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == (
        f"Error: Quillet CLI not found for toolchain 'stable'.\nExpected path '{shim.path(shim.program_path(version_dir))}'\n"
        f"\nhelp: the directory '{shim.path(version_dir)}' does not exist\n"
        "help: no release index is set: install release 2026.1.0 of 'stable' with `quillet toolchain install "
        "stable --index LOCATION`, LOCATION the release index's https:// URL or folder (set QUILLET_INDEX to it, "
        "and builds install what they need themselves)\n")


def test_gc_where_nothing_was_ever_unpacked(shim, tmp_path):
    """A root with local toolchains only has no toolchains directory: gc still fails,
    naming it, and says that there is nothing to clean."""
    shim.write_config({"default_toolchain": "real", "toolchains": {
        "real": {"type": "local", "path": shim.path(shim.make_toolchain(tmp_path / "tc"))}}})
    r = gc_as_previewed(shim)
    assert (r.returncode, r.stdout) == (1, "")
    report = re.escape(f"Error: Failed to list toolchains directory: {shim.path(shim.root / 'toolchains')}") + \
        r"\n\nCaused by:\n    [^\n]+ \(os error \d+\)\n"
    assert re.fullmatch(report + re.escape(HELP["gc_nothing"]), r.stderr), r.stderr


def test_a_file_saved_as_ansi(shim):
    """Notepad's ANSI: valid UTF-8 up to the first letter beyond ASCII, which is placed."""
    shim.config_path.write_bytes('{\r\n  "default_toolchain": "café",\r\n  "toolchains": {}\r\n}'.encode("cp1252"))
    for args in [("build",), ("toolchain", "list"), ("toolchain", "default", "x")]:
        r = shim.run(*args)
        assert (r.returncode, r.stdout) == (1, ""), args
        assert r.stderr == (f"Error: Failed to read config file: {shim.path(shim.config_path)}\n\nCaused by:\n"
                            "    stream did not contain valid UTF-8 at line 2 column 28\n" + HELP["not_utf8"]), args


def test_a_deleted_default_toolchain_line(shim, tmp_path):
    """Every command names the missing key and the line to add; the line, added as the
    help says, makes the file load, and the default can then be set."""
    tc = shim.path(shim.make_toolchain(tmp_path / "tc"))
    text = '{\n  "toolchains": {\n    "real": {"type": "local", "path": ' + json.dumps(tc) + '}\n  }\n}\n'
    shim.write_config(text)
    for args in [("build",), ("toolchain", "list"), ("toolchain", "default", "real")]:
        r = shim.run(*args)
        assert (r.returncode, r.stdout) == (1, ""), args
        assert r.stderr == (f"Error: Failed to parse config JSON: {shim.path(shim.config_path)}\n\nCaused by:\n"
                            "    missing field `default_toolchain` at line 5 column 1\n" + HELP["no_default_line"]), args

    line = re.search(r'add the line (.*), after the first "\{"', HELP["no_default_line"]).group(1) + ","
    shim.write_config(text.replace("{", "{\n  " + line, 1))
    assert shim.run("toolchain", "default", "real").returncode == 0
    r = shim.run("build")
    assert (r.returncode, r.json()["args"]) == (0, ["build"])
