"""Where the results go: a result that cannot be written is an error (exit code 1, a
report on standard error); a reader that went away ends the program quietly; help and
parse errors keep their exit codes whatever becomes of their text."""

import os
import re
import signal
import subprocess

import pytest

# The cause of a write that the runner's unwritable output refuses: /dev/full natively
# (ENOSPC) and under Wine (ERROR_DISK_FULL); on Windows a handle opened for reading
# only (ERROR_ACCESS_DENIED).
UNWRITABLE_CAUSE = {
    "native": r"No space left on device \(os error 28\)",
    "wine": r"[^\n]+ \(os error 112\)",
    "windows": r"[^\n]+ \(os error 5\)",
}


def lost_output(shim) -> str:
    return (r"Error: Failed to write to standard output\n\nCaused by:\n    "
            + UNWRITABLE_CAUSE[shim.runner.name] + r"\n")


def install(shim, tmp_path):
    """Two local toolchains, a (the default) and b, whose programs exist."""
    entries = {}
    for name in ("a", "b"):
        tc = shim.make_toolchain(tmp_path / ("tc-" + name))
        entries[name] = {"type": "local", "path": shim.path(tc)}
    shim.write_config({"default_toolchain": "a", "toolchains": entries})


def run(shim, *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen):
    proc = subprocess.run(shim.command(*args), stdout=stdout, stderr=stderr, timeout=60, **popen)
    err = proc.stderr.decode("utf-8", "replace") if proc.stderr is not None else None
    return proc.returncode, err


@pytest.mark.parametrize("args, changes_file", [
    (("which",), False),
    (("which", "b"), False),
    (("toolchain", "list"), False),
    (("toolchain", "list", "--json"), False),
    (("toolchain", "default"), False),
    (("delphi", "resolve", "--version", "29.0", "--arch", "x64"), False),
    # Saved first, then reported.
    (("toolchain", "add", "alias", "c", "--target", "a"), True),
    # Reported first: a removal that cannot be reported is not made.
    (("toolchain", "remove", "b"), False),
])
def test_a_result_that_cannot_be_written_is_an_error(shim, tmp_path, args, changes_file):
    install(shim, tmp_path)
    before = shim.config_path.read_bytes()
    with shim.runner.unwritable_output(tmp_path) as full:
        code, err = run(shim, *args, stdout=full)
    assert code == 1, args
    assert re.fullmatch(lost_output(shim), err), (args, err)
    assert (shim.config_path.read_bytes() != before) == changes_file, args


def test_a_notice_that_cannot_be_written_is_an_error_too(shim, tmp_path):
    install(shim, tmp_path)
    before = shim.config_path.read_bytes()
    with shim.runner.unwritable_output(tmp_path) as full:
        code, _ = run(shim, "toolchain", "remove", "ghost", stderr=full)
    assert code == 1
    assert shim.config_path.read_bytes() == before


@pytest.mark.parametrize("args, code", [
    (("toolchain", "--help"), 0),
    (("which", "--help"), 0),
    (("toolchain", "list", "--bogus"), 2),
    (("toolchain",), 2),
])
def test_help_and_parse_errors_keep_their_exit_code(shim, tmp_path, args, code):
    with shim.runner.unwritable_output(tmp_path) as full:
        assert run(shim, *args, stdout=full, stderr=full)[0] == code, args
    # A closed pipe as well: natively SIGPIPE must not end them early.
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        assert run(shim, *args, stdout=write_end, stderr=write_end)[0] == code, args
    finally:
        os.close(write_end)


def closed_pipe_run(shim, *args, **popen):
    """Runs with standard output a pipe whose reader is already gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        return run(shim, *args, stdout=write_end, **popen)
    finally:
        os.close(write_end)


def quiet_end_code(shim):
    # Natively SIGPIPE ends the process, as it ends any Unix tool; Windows has no such
    # signal, and the program ends with its code for a failed command instead.
    return 1 if shim.windows else -signal.SIGPIPE


@pytest.mark.parametrize("args", [("which",), ("toolchain", "list"), ("toolchain", "default"),
                                  ("delphi", "resolve", "--version", "29.0")])
def test_a_reader_that_went_away_ends_the_program_quietly(shim, tmp_path, args):
    install(shim, tmp_path)
    code, err = closed_pipe_run(shim, *args)
    assert (code, err) == (quiet_end_code(shim), ""), args


def test_a_reader_that_went_away_ends_it_quietly_even_with_sigpipe_ignored(shim, tmp_path):
    if shim.windows:
        pytest.skip("Windows has no SIGPIPE to inherit")

    def ignore_sigpipe():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)

    install(shim, tmp_path)
    for blocked in (False, True):
        def prepare():
            ignore_sigpipe()
            if blocked:
                signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGPIPE})
        code, err = closed_pipe_run(shim, "toolchain", "list", preexec_fn=prepare, restore_signals=False)
        assert (code, err) == (-signal.SIGPIPE, ""), blocked


def test_a_forwarded_program_never_inherits_sigpipe_ignored(shim, tmp_path):
    if shim.windows:
        pytest.skip("Windows has no SIGPIPE to inherit")
    probe = shim.fixture("signal_probe")
    shim.write_config({"default_toolchain": "p", "toolchains": {
        "p": {"type": "local", "path": str(tmp_path), "command": str(probe)}}})

    def ignore_and_block():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGPIPE})

    proc = subprocess.run(shim.command(), capture_output=True, timeout=60, preexec_fn=ignore_and_block,
                          restore_signals=False)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"SIGPIPE ignored=0 blocked=0\n", b"")
