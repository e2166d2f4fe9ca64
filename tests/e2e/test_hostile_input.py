"""Hostile and huge input: a command line with text that is not Unicode, a
configuration that is not a regular file or is far too large, and memory running
out. Each ends in a clear report and the right exit code, never in an abort, and
leaves toolchains.json as it was."""

import os
import subprocess

import pytest

# Text that is not Unicode. On POSIX Python passes it on as the raw byte 0xE9, which
# is not UTF-8. On Windows it is the unpaired surrogate U+DCE9 (NTFS names may hold
# one), passed through a parent that writes the UTF-16 command line itself: Wine would
# turn what a Linux parent passes into valid UTF-16.
BAD = "caf\udce9"


def units_word(text):
    """A word for start_with_units: its UTF-16 units in hex, lone surrogates kept."""
    data = text.encode("utf-16-le", "surrogatepass")
    return ".".join(f"{int.from_bytes(data[i:i + 2], 'little'):x}" for i in range(0, len(data), 2))


def run_with_bad_text(shim, *args):
    if not shim.windows:
        return shim.run(*args)
    return shim.run(shim.path(shim.exe), *map(units_word, args), exe=shim.fixture("start_with_units"))

ADDS = [
    ["toolchain", "add", "local", BAD, "--path", "/opt/x"],
    ["toolchain", "add", "local", "x", "--path", "/opt/" + BAD],
    ["toolchain", "add", "local", "x", "--path=/opt/" + BAD],
    ["toolchain", "add", "local", "x", "--path", "/opt/x", "--command", BAD],
    ["toolchain", "add", "local", "x", "--path", "/opt/x", "--default", "--", BAD],
    ["toolchain", "add", "managed", "x", "--channel", BAD, "--version", "1.0"],
    ["toolchain", "add", "managed", "x", "--channel", "stable", "--version", BAD],
    ["toolchain", "add", "managed", "x", "--channel", "stable", "--version", "1.0", "--arch", BAD],
    ["toolchain", "add", "managed", "x", "--channel", "stable", "--version", "1.0", "--command", BAD],
    ["tc", "add", "alias", "x", "--target", BAD],
    ["toolchain", "default", BAD],
    ["toolchain", "remove", BAD],
]


@pytest.mark.parametrize("args", ADDS, ids=lambda args: " ".join(a.replace(BAD, "BAD") for a in args))
def test_arguments_that_are_not_unicode_are_rejected_and_nothing_is_saved(shim, args):
    original = b'{\n  "default_toolchain": "keep",\n  "toolchains": {\n    "keep": {"type": "local", "path": "/opt/keep"}\n  }\n}'
    shim.config_path.write_bytes(original)
    r = run_with_bad_text(shim, *args)
    assert r.returncode == 2, r
    assert r.stdout == ""
    assert r.stderr.startswith("error: invalid UTF-8 was detected in one or more arguments\n\nUsage: ")
    assert r.stderr.endswith("\nFor more information, try '--help'.\n")
    assert shim.config_path.read_bytes() == original
    assert sorted(os.listdir(shim.root)) == ["bin", "toolchains.json"]


def test_forwarded_arguments_that_are_not_utf8_still_arrive(shim, tmp_path):
    if shim.windows:
        pytest.skip("Windows passes UTF-16 units, not bytes: "
                    "test_forwarded_arguments_arrive_unit_for_unit_on_windows shows them arriving")
    tc = shim.make_toolchain(tmp_path / "tc")
    shim.write_config({"default_toolchain": "t", "toolchains": {"t": {"type": "local", "path": str(tc)}}})
    proc = subprocess.run(shim.command("build", BAD), capture_output=True)
    assert proc.returncode == 0, proc
    # The sample program echoes each argument's bytes as they came.
    assert proc.stdout.startswith(b'{"args": ["build", "caf\xe9"]')


def test_forwarded_arguments_arrive_unit_for_unit_on_windows(shim, tmp_path):
    if not shim.windows:
        pytest.skip("POSIX passes bytes: test_forwarded_arguments_that_are_not_utf8_still_arrive shows them arriving")
    # The program prints the UTF-16 units of each argument, as start_with_units reads them.
    tc = shim.make_toolchain(tmp_path / "tc", program="print_units")
    shim.write_config({"default_toolchain": "t", "toolchains": {"t": {"type": "local", "path": shim.path(tc)}}})
    args = ["build", BAD, "a\ud800b", "\udc00", "\ude00\ud83d", "\ud83d\ude00", "\ud800\ud800\udc00",
            "two words \udbff", "", "caf\u00e9 \ufffd"]
    r = run_with_bad_text(shim, *args)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.splitlines() == [units_word(a) for a in args]
    r = run_with_bad_text(shim, "+t", *args)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.splitlines() == [units_word(a) for a in args]


def test_a_quoted_name_that_is_not_unicode_reaches_a_redirected_stream_as_valid_text(shim):
    # A Windows name is UTF-16 units, and a lone surrogate among them has no UTF-8
    # form: a file or pipe gets U+FFFD in its place. A POSIX name is bytes, and a
    # message quotes them as they are, as Unix tools do.
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    args = ["+" + BAD, "build"]
    if shim.windows:
        command = shim.command(shim.path(shim.exe), *map(units_word, args), exe=shim.fixture("start_with_units"))
    else:
        command = shim.command(*args)
    proc = subprocess.run(command, capture_output=True, timeout=60)
    assert (proc.returncode, proc.stdout) == (1, b""), proc
    quoted = "caf\ufffd".encode() if shim.windows else b"caf\xe9"
    assert proc.stderr.startswith(b"Error: Missing toolchain '" + quoted + b"'\n"), proc.stderr
    if shim.windows:
        proc.stderr.decode("utf-8")


def refused(shim, cause):
    r = shim.run("which")
    assert r.returncode == 1, r
    assert r.stdout == ""
    assert r.stderr == (f"Error: Failed to read config file: {shim.path(shim.config_path)}\n\n"
                        f"Caused by:\n    {cause}\n")


def test_a_directory_is_refused(shim):
    shim.config_path.mkdir()
    refused(shim, "not a regular file")


def test_a_file_over_64_mib_is_refused_before_it_is_read(shim):
    with open(shim.config_path, "wb") as f:
        f.truncate((64 << 20) + 1)  # sparse: nothing is written
    refused(shim, "the file is larger than the limit of 67108864 bytes")


@pytest.mark.parametrize("kind", ["/dev/zero", "fifo"])
def test_what_never_ends_is_refused(shim, kind):
    if shim.runner.name == "windows":
        pytest.skip("Windows has no FIFO or endless device to put in a file's place; Wine maps the host's")
    if kind == "fifo":
        os.mkfifo(shim.config_path)
    else:
        shim.config_path.symlink_to(kind)
    if shim.windows:
        # Wine opens the host's device or pipe through the link; whatever it makes of
        # it, the program must end with a report instead of reading forever.
        r = shim.run("which", timeout=30)
        assert r.returncode == 1, r
        assert r.stderr.startswith(f"Error: Failed to read config file: {shim.path(shim.config_path)}\n")
        return
    refused(shim, "not a regular file")


def test_running_out_of_memory_is_a_report_not_an_abort(shim):
    if shim.runner.name == "wine":
        pytest.skip("under a limit on its address space Wine itself aborts before the program starts, "
                    "and Wine does not hold a job to its memory limit")
    # 32 MB of valid text, read under a limit of 16 MiB: on the address space natively,
    # on the committed memory of a job on Windows.
    big = b'{"default_toolchain": "", "toolchains": {}, "big": "' + b"x" * (32 << 20) + b'"}'
    shim.config_path.write_bytes(big)
    if shim.windows:
        proc = subprocess.run(shim.command(16 << 20, shim.path(shim.exe), "which", exe=shim.fixture("memory_limit")),
                              capture_output=True, timeout=60)
    else:
        import resource  # POSIX only: the module is collected on Windows too

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (16 << 20, 16 << 20))

        proc = subprocess.run(shim.command("which"), capture_output=True, preexec_fn=limit, timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, b"", b"Error: Out of memory\n")
