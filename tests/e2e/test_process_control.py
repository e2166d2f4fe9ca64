"""The shim and its child are one program to whoever controls it: ending the shim
ends the child and what it started, what the child leaves running when it exits
stays as it would without quillet, Ctrl+C in a console is the child's to handle while
the shim passes on the child's exit code, and a console shows exactly the text
quillet writes."""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest
from conftest import skip_unless_in_ci

HOLDS_ON = {"SAMPLE_WAIT_MS": "30000"}
NO_JOB_ON_LINUX = ("Linux has no job object: the shim becomes its program by exec, and what that program "
                   "starts is its own, as with any Unix program")


def install(shim, tmp_path, env):
    tc = shim.make_toolchain(tmp_path / "tc")
    shim.write_config({"default_toolchain": "sample",
                       "toolchains": {"sample": {"type": "local", "path": shim.path(tc), "env": env}}})


def stamp(path):
    try:
        return path.stat().st_mtime_ns, path.read_text()
    except FileNotFoundError:
        return None


def beats_within(path, seconds):
    """Whether the heartbeat file changes within `seconds` (it changes every 50 ms)."""
    first = stamp(path)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.05)
        if stamp(path) != first:
            return True
    return False


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def test_ending_the_shim_ends_its_child(shim, tmp_path):
    # Under Wine, SIGKILL of the shim's wine process is its TerminateProcess: the
    # system closes its handles, and the job's last handle takes the child with it.
    # On Linux the kill alone could not fail: the shim has become the child (exec),
    # so the kill lands on it. What Linux can check is that there is no second
    # process to outlive the shim: the shim's own process runs the program.
    beat = tmp_path / "beat"
    install(shim, tmp_path, dict(HOLDS_ON, SAMPLE_HEARTBEAT=shim.path(beat)))
    proc = subprocess.Popen(shim.command("build"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        assert wait_for(beat.exists, 30), "the toolchain's program never started"
        assert beats_within(beat, 5), "the toolchain's program is not running"
        if not shim.windows:
            program = shim.program_path(tmp_path / "tc").resolve()
            assert Path(os.readlink(f"/proc/{proc.pid}/exe")) == program, "the shim started a second process"
        proc.kill()
        proc.wait(timeout=30)
        # A child still running rewrites the file every 50 ms; allow a few seconds
        # for the kill to reach it, then a second and a half of silence.
        assert wait_for(lambda: not beats_within(beat, 1.5), 10), "the child outlived the shim"
    finally:
        proc.kill()
        proc.wait()


# What the shim ends with when its console is interrupted: the child's own exit code,
# whether the child handles the event itself (it exits 3 some 300 ms later: a shim that
# stopped waiting would not report 3) or the system's default handler ends it. A
# string: what that runner cannot show.
INTERRUPTS = {
    # (event, the child handles it): {runner: the shim's exit code}
    ("ctrl-c", True): {"native": 3, "wine": 3, "windows": 3},
    # STATUS_CONTROL_C_EXIT on Windows; Wine's default handler ends a process with 0.
    ("ctrl-c", False): {"native": -signal.SIGINT, "wine": 0, "windows": 0xC000013A},
    ("ctrl-break", False): {"native": "a POSIX terminal has no Ctrl+Break",
                            "wine": "Wine has no Ctrl+Break: GenerateConsoleCtrlEvent refuses to send it",
                            "windows": 0xC000013A},
}


@pytest.mark.parametrize("event, handled", list(INTERRUPTS))
def test_an_interrupt_is_the_childs_and_the_shim_passes_on_its_exit_code(shim, tmp_path, event, handled):
    expected = INTERRUPTS[(event, handled)][shim.runner.name]
    if isinstance(expected, str):
        pytest.skip(expected)
    beat = tmp_path / "beat"
    env = dict(HOLDS_ON, SAMPLE_HEARTBEAT=shim.path(beat), SAMPLE_EXIT_CODE="3")
    if not handled:
        env["SAMPLE_DIES_OF_INTERRUPTS"] = "1"
    install(shim, tmp_path, env)
    if shim.windows:
        result = shim.run(event, shim.path(beat), shim.path(shim.exe), "build",
                          exe=shim.fixture("console_harness"), timeout=120)
        assert (result.stdout, result.stderr) == (f"{expected}\n", ""), result
        return
    # A terminal sends SIGINT to its foreground process group. Its shell starts the
    # program with SIGINT at its default, which a test run in the background of a
    # script would otherwise pass on ignored.
    proc = subprocess.Popen(shim.command("build"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            start_new_session=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        assert wait_for(beat.exists, 30), "the toolchain's program never started"
        os.killpg(proc.pid, signal.SIGINT)
        assert proc.wait(timeout=30) == expected
    finally:
        proc.kill()
        proc.wait()


def test_a_console_shows_names_beyond_ascii(shim, tmp_path):
    if not shim.windows:
        pytest.skip("a POSIX terminal receives the same bytes as a pipe, which the other tests read; "
                    "only a Windows console takes text another way (WriteConsoleW)")
    name = "Grüße ✓ 日本"
    tc = shim.make_toolchain(tmp_path / "tc")
    added = shim.run("toolchain", "add", "local", name, "--path", shim.path(tc), "--default")
    assert added.returncode == 0, added
    piped = shim.run("toolchain", "list")
    assert piped.stdout == name + "  " + shim.path(tc) + " (active)\n", piped

    screen = shim.run("screen", shim.path(shim.exe), "toolchain", "list", exe=shim.fixture("console_harness"),
                      timeout=120)
    assert screen.stderr == ""
    assert screen.stdout.rstrip("\n") == piped.stdout.rstrip("\n")


def test_a_console_gets_back_the_output_mode_it_had(shim, tmp_path):
    if not shim.windows:
        pytest.skip("a POSIX terminal has no output mode that a program switches to show colours; "
                    "only a Windows console needs virtual-terminal processing switched on")
    harness = shim.fixture("console_harness")
    tc = shim.make_toolchain(tmp_path / "tc")
    added = shim.run("toolchain", "add", "local", "t", "--path", shim.path(tc), "--default")
    assert added.returncode == 0, added

    def output_mode(*command):
        result = shim.run("mode", *command, exe=harness, env={"NO_COLOR": ""}, timeout=120)
        assert result.stderr == "", (command, result)
        before, after, takes_escapes = result.stdout.split()
        return before, after, takes_escapes == "1"

    # A program that leaves the mode switched is seen as such, where the console
    # takes virtual-terminal processing at all.
    before, after, takes_escapes = output_mode(shim.path(harness), "escapes-on")
    if not takes_escapes:
        skip_unless_in_ci("this console does not take ENABLE_VIRTUAL_TERMINAL_PROCESSING, so no command "
                          "could leave it switched on")
    assert after != before
    # A help page in a console is written in colour, which switches virtual-terminal
    # processing on (an empty NO_COLOR allows colour); a list is not.
    for words in (["toolchain", "list"], ["--help"], ["toolchain", "--help"]):
        before, after, _ = output_mode(shim.path(shim.exe), *words)
        assert after == before, words


def test_ending_the_shim_ends_the_program_behind_a_batch_file(shim, tmp_path):
    # cmd.exe runs the batch file and starts the real program as its own child, so
    # the program is a grandchild of the shim: it goes only if the whole tree is
    # held in the job.
    if not shim.windows:
        pytest.skip(NO_JOB_ON_LINUX)
    beat = tmp_path / "beat"
    tc = shim.make_toolchain(tmp_path / "tc")
    (tc / "bin" / "run.cmd").write_bytes(b'@"%~dp0quillet.exe" %*\r\n')
    shim.write_config({"default_toolchain": "sample", "toolchains": {"sample": {
        "type": "local", "path": shim.path(tc), "command": "bin\\run.cmd",
        "env": dict(HOLDS_ON, SAMPLE_HEARTBEAT=shim.path(beat))}}})
    proc = subprocess.Popen(shim.command("build"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        assert wait_for(beat.exists, 30), "the toolchain's program never started"
        assert beats_within(beat, 5), "the toolchain's program is not running"
        proc.kill()
        proc.wait(timeout=30)
        assert wait_for(lambda: not beats_within(beat, 1.5), 10), "the program behind the batch file outlived the shim"
    finally:
        proc.kill()
        proc.wait()


def install_background_starter(shim, tmp_path):
    """A toolchain whose program starts the sample program in the background (see
    tests/fixtures/win32/start_background.cpp); returns the background program's
    heartbeat file and the program to name on the command line."""
    beat = tmp_path / "beat"
    tc = shim.make_toolchain(tmp_path / "tc", program="start_background")
    shim.write_config({"default_toolchain": "sample", "toolchains": {"sample": {
        "type": "local", "path": shim.path(tc),
        "env": {"SAMPLE_WAIT_MS": "15000", "SAMPLE_HEARTBEAT": shim.path(beat)}}}})
    return beat, shim.path(shim.fixture("sample_toolchain"))


def keeps_beating(beat):
    """Whether the program behind the heartbeat file is still running a second after
    its starter went, which is time enough for a job's close to have ended it."""
    assert wait_for(beat.exists, 30), "the background program never started, or ended at once"
    time.sleep(1)
    return beats_within(beat, 3)


def test_a_program_left_running_outlives_a_shim_that_exits(shim, tmp_path):
    # A toolchain program that starts a preview server or a file watcher and exits:
    # run directly, the server stays, so the shim's exit must not end it either.
    # Standard error goes to a file: under Wine every process also gets the Unix
    # standard error of the one that started it, and a pipe would stay open.
    if not shim.windows:
        pytest.skip(NO_JOB_ON_LINUX)
    beat, program = install_background_starter(shim, tmp_path)
    with open(tmp_path / "stderr", "wb") as stderr:
        result = subprocess.run(shim.command("exit", program), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=stderr, timeout=60)
    assert (result.returncode, result.stdout.rstrip()) == (0, b"started"), (result, (tmp_path / "stderr").read_text())
    assert keeps_beating(beat), "the program that the toolchain left running ended with the shim"


def test_a_program_that_leaves_the_job_outlives_a_killed_shim(shim, tmp_path):
    # A killed shim takes its whole tree with it (the tests above), except what asked
    # to leave the job; leaving must be allowed, or its start fails.
    if not shim.windows:
        pytest.skip(NO_JOB_ON_LINUX)
    beat, program = install_background_starter(shim, tmp_path)
    with open(tmp_path / "stderr", "wb") as stderr:
        proc = subprocess.Popen(shim.command("breakaway", program), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=stderr)
    try:
        started = proc.stdout.readline()
        assert started.rstrip() == b"started", (started, (tmp_path / "stderr").read_text())
        assert wait_for(beat.exists, 30), "the background program never started"
        shim.kill(proc)
        proc.wait(timeout=30)
        assert keeps_beating(beat), "the program that left the job ended with the shim"
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()


def test_forwarding_works_inside_a_job_that_lets_no_process_leave(shim, tmp_path):
    # CI systems run their steps in such a job; the shim's own job then nests in it.
    if not shim.windows:
        pytest.skip("job objects are Windows's; the Linux shim creates none")
    install(shim, tmp_path, {"SAMPLE_EXIT_CODE": "3"})
    result = shim.run(shim.path(shim.exe), "build", exe=shim.fixture("in_job"), timeout=120)
    assert (result.returncode, result.stderr) == (3, ""), result
    assert json.loads(result.stdout)["args"] == ["build"]
