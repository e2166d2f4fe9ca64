"""The program's own command line seen from outside: help pages, rejections and the
page shown for a command given alone, with their streams and exit codes."""

import os
import subprocess

import pytest

TOOLCHAIN_PAGE = """\
Manage toolchains and channels

Usage: {program} toolchain <COMMAND>

Commands:
  default  Get or set the default toolchain
  list     List installed toolchains
  help     Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
"""


def program(shim):
    """The program name in usage lines: the last component of the name as typed."""
    return "quillet" + shim.suffix


def test_help_page_goes_to_stdout_with_exit_code_0(shim):
    for args in (["toolchain", "--help"], ["tc", "-h"], ["toolchain", "help"]):
        result = shim.run(*args)
        assert (result.returncode, result.stderr) == (0, ""), args
        assert result.stdout == TOOLCHAIN_PAGE.format(program=program(shim)), args


def test_command_given_alone_shows_its_page_on_stderr_with_exit_code_2(shim):
    result = shim.run("toolchain")
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == TOOLCHAIN_PAGE.format(program=program(shim))


def test_rejections_go_to_stderr_with_exit_code_2(shim):
    result = shim.run("toolchain", "add", "managed", "n", "--channel", "s", "--version", "1.0", "--arch", "X64")
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == (
        "error: invalid value 'X64' for '--arch <ARCH>'\n"
        "  [possible values: x64, arm64]\n"
        "\n"
        "  tip: a similar value exists: 'x64'\n"
        "\n"
        "For more information, try '--help'.\n")

    result = shim.run("which", "a", "b")
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == (
        "error: unexpected argument 'b' found\n"
        "\n"
        f"Usage: {program(shim)} which [NAME]\n"
        "\n"
        "For more information, try '--help'.\n")


def test_long_help_of_delphi_resolve(shim):
    result = shim.run("delphi", "resolve", "--help")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith(
        "Resolve and collect all effective environment variables for the target Delphi IDE.\n\n")
    assert f"\nUsage: {program(shim)} delphi resolve [OPTIONS] --version <VERSION>\n" in result.stdout
    assert result.stdout.endswith("  -h, --help               Print help (see a summary with '-h')\n")


def stderr_on_terminal(shim, *args, env):
    """Runs the program with its standard error stream on a pseudo-terminal."""
    import pty  # POSIX only: the module is collected on Windows too
    leader, follower = pty.openpty()
    try:
        proc = subprocess.run(shim.command(*args), stdout=subprocess.DEVNULL, stderr=follower,
                              env=dict(os.environ, **env), timeout=60)
        os.close(follower)
        follower = None
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return proc.returncode, b"".join(chunks).decode("utf-8", "replace")
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)


def test_colour_only_on_a_terminal_without_no_color(shim):
    if shim.windows:
        pytest.skip("a Windows program on a pseudo-terminal writes through a console that adds its own "
                    "cursor escapes and CR line ends; test_process_control reads a console's screen instead")
    code, text = stderr_on_terminal(shim, "toolchain", "lst", env={})
    assert code == 2
    assert text.startswith("\x1b[1;31merror:\x1b[0m unrecognized subcommand 'lst'")
    code, text = stderr_on_terminal(shim, "toolchain", "lst", env={"NO_COLOR": "1"})
    assert code == 2
    assert text.startswith("error: unrecognized subcommand 'lst'")
    assert "\x1b" not in text
