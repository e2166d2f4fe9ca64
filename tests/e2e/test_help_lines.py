"""The help line after the error report: each failure a newcomer meets most gives
its help, the report above it reads as it always did, and the exit code stays 1."""

import re

import pytest

from conftest import HELP

NO_CONFIG_COMMANDS = [(), ("--help",), ("help",), ("-V",), ("build",), ("+x", "build"), ("which",),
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
    ("real", ("+nightly", "build"), "Error: Missing toolchain 'nightly'\n", "missing"),
    ("real", ("+",), "Error: Missing toolchain ''\n", "missing"),
    ("real", ("which", "nightly"), "Error: Missing toolchain 'nightly'\n", "missing"),
    ("real", ("+via", "build"), "Error: Missing toolchain 'nowhere'\n", "missing"),
    # The default exists; only its alias's target is missing.
    ("dangling", ("build",), "Error: Missing toolchain 'nowhere'\n", "missing"),
    ("real", ("toolchain", "add", "alias", "x", "--target", "nope"), "Error: Missing toolchain 'nope'\n", "missing"),
    ("real", ("+n", "build"), "Error: Cannot resolve dir for the toolchain n\n", "type"),
    ("n", ("which",), "Error: Cannot resolve dir for the toolchain n\n", "type"),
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

    # An absolute path gets the report alone.
    shim.write_config({"default_toolchain": "a", "toolchains": {
        "a": {"type": "local", "path": shim.path(tmp_path / "elsewhere")}}})
    r = shim.run("which")
    expected = shim.path(shim.program_path(tmp_path / "elsewhere"))
    assert (r.returncode, r.stdout, r.stderr) == (
        1, "", f"Error: Quillet CLI not found for toolchain 'a'.\nExpected path '{expected}'\n")
