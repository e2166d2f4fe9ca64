"""Limits of Windows that the program meets before the system does: the length of a
command line, and an installation whose root is a drive's root."""

import json

import pytest

LIMIT = 32767  # UTF-16 units of a command line, its terminating null included


@pytest.fixture
def windows_shim(shim):
    if not shim.windows:
        pytest.skip("a Windows limit: Linux passes arguments to exec without joining them into one line")
    return shim


def install(shim, tmp_path):
    # A program path longer than the shim's own, so that a line can fit the shim's
    # start and not the program's: a line over the limit never reaches the shim.
    tc = shim.make_toolchain(tmp_path / "a-toolchain-directory-with-a-long-name")
    shim.write_config({"default_toolchain": "sample", "toolchains": {
        "sample": {"type": "local", "path": shim.path(tc)}}})
    return shim.path(shim.program_path(tc))


def test_a_command_line_over_the_limit_is_refused_and_nothing_starts(windows_shim, tmp_path):
    program = install(windows_shim, tmp_path)
    assert len(program) >= len(windows_shim.path(windows_shim.exe)) + 20
    # The line is the program in quotes, a space and the argument; the limit counts
    # its terminating null.
    fitting = "a" * (LIMIT - 1 - (len(program) + 2) - 1)
    result = windows_shim.run(fitting)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.json()["args"] == [fitting]

    for arg in (fitting + "b", fitting + "b" * 20, "€" * (len(fitting) + 1)):
        result = windows_shim.run(arg)
        units = len(program) + 2 + 1 + len(arg.encode("utf-16-le")) // 2 + 1
        assert (result.returncode, result.stdout) == (1, ""), len(arg)
        assert result.stderr == (f"Error: The command line is too long: {units} UTF-16 code units with its "
                                 f"terminating null, above the Windows limit of {LIMIT}\n")


def test_an_installation_at_a_drive_root_saves_its_configuration(windows_shim, tmp_path):
    with windows_shim.runner.drive(windows_shim.root) as letter:
        exe = f"{letter}:\\bin\\quillet.exe"
        tc = windows_shim.make_toolchain(tmp_path / "tc")
        result = windows_shim.run("toolchain", "add", "local", "x", "--path", windows_shim.path(tc), exe=exe)
        assert (result.returncode, result.stderr) == (0, "")
        assert json.loads(windows_shim.config_path.read_text(encoding="utf-8"))["default_toolchain"] == "x"
        result = windows_shim.run("which", exe=exe)
        assert (result.returncode, result.stdout) == (0, windows_shim.path(windows_shim.program_path(tc)) + "\n")
