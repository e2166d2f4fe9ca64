"""Downloads through the platform's HTTP (WinHTTP under Wine, the quillet-fetch helper
with libcurl natively) against a loopback HTTPS server, run by the download_probe
fixture until a command downloads: faults of the server, retries, resumes and the
refusals."""

import hashlib
import os
import socket
import time

import pytest

from conftest import Run

SIZE = 300_000
TIMEOUT = "1"  # seconds without a byte that make a stall
PAUSE = "50"  # milliseconds before the first retry (the program's own is 1 s)


@pytest.fixture
def served(tmp_path):
    folder = tmp_path / "www"
    folder.mkdir()
    data = os.urandom(SIZE)
    (folder / "a.zip").write_bytes(data)
    return folder, data


def probe(shim, env, url, out, *options) -> Run:
    result = shim.run(url, shim.path(out), "--timeout", TIMEOUT, "--pause", PAUSE, *options,
                      exe=shim.fixture("download_probe"),
                      env=env, timeout=120)
    # The Windows C runtime writes text with CRLF.
    return Run(result.returncode, result.stdout.replace("\r\n", "\n"), result.stderr.replace("\r\n", "\n"))


def test_a_file_arrives_whole_over_https(shim, https, served, tmp_path):
    start, env = https
    folder, data = served
    server = start(folder)
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert (result.returncode, result.stdout, result.stderr) == (0, f"bytes {SIZE} restarts 0\n", "")
    assert (tmp_path / "out").read_bytes() == data
    assert [(r.range, r.status) for r in server.requests("a.zip")] == [("", 200)]


# fault, times, server takes ranges, statuses the server answered, restarts of the sink
RECOVERED = [
    ("500", 1, True, [500, 200], 0),
    ("500", 3, True, [500, 500, 500, 200], 0),
    ("redirect", 1, True, [302, 200], 0),
    ("cut", 1, True, [200, 206], 0),
    ("cut", 1, False, [200, 200], 1),
    ("stall", 1, True, [200, 206], 0),
    ("stall", 1, False, [200, 200], 1),
]


@pytest.mark.parametrize("fault,times,ranges,statuses,restarts", RECOVERED,
                         ids=[f"{f}x{t}-{'ranges' if r else 'no-ranges'}" for f, t, r, _, _ in RECOVERED])
def test_a_fault_is_retried_resumed_or_restarted(shim, https, served, tmp_path, fault, times, ranges, statuses,
                                                 restarts):
    start, env = https
    folder, data = served
    server = start(folder, ranges=ranges)
    server.fault("a.zip", fault, times=times, seconds=5)
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert (result.returncode, result.stdout, result.stderr) == (0, f"bytes {SIZE} restarts {restarts}\n", "")
    assert (tmp_path / "out").read_bytes() == data
    requests = server.requests("a.zip")
    assert [r.status for r in requests] == statuses
    if fault in ("cut", "stall"):
        # The second request asks for the rest, tied to the copy it continues, only
        # where the server said it takes ranges. The server sent half before it broke
        # off; of a stall, WinHTTP may give up on what a read had gathered.
        if ranges:
            etag = '"' + hashlib.sha256(data).hexdigest()[:16] + '"'
            assert requests[1].range.startswith("bytes=") and requests[1].if_range == etag
            resumed_at = int(requests[1].range[len("bytes="):-1])
            assert resumed_at == SIZE // 2 if fault == "cut" else 0 < resumed_at <= SIZE // 2
        else:
            assert (requests[1].range, requests[1].if_range) == ("", "")


def test_retries_end_after_three_with_the_url_and_status(shim, https, served, tmp_path):
    start, env = https
    folder, _ = served
    server = start(folder)
    server.fault("a.zip", "500", times=10)
    began = time.monotonic()
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    # Pauses of 1, 2 and 4 times the first between the four attempts.
    assert time.monotonic() - began >= 7 * int(PAUSE) / 1000
    assert result.returncode == 1
    assert result.stderr == (f"Failed to download {server.url('a.zip')}: gave up after 4 attempts: "
                             "the server answered HTTP status 500\n")
    assert len(server.requests("a.zip")) == 4


# fault, what the error says after the URL, requests made
REFUSED = [
    ("404", "the server answered HTTP status 404", 1),
    ("redirect-http", "refused a redirect from https to http: http://localhost:{port}/a.zip", 1),
]


@pytest.mark.parametrize("fault,message,requests", REFUSED, ids=[f for f, _, _ in REFUSED])
def test_a_refusal_is_not_retried(shim, https, served, tmp_path, fault, message, requests):
    start, env = https
    folder, _ = served
    server = start(folder)
    server.fault("a.zip", fault)
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1
    assert result.stderr == f"Failed to download {server.url('a.zip')}: {message.format(port=server.port)}\n"
    assert len(server.requests("a.zip")) == requests


def test_what_a_proxy_sends_in_place_of_the_file_is_the_callers_to_judge(shim, https, served, tmp_path):
    start, env = https
    folder, _ = served
    server = start(folder)
    # An HTML page with 200 arrives as the body: the caller's hash and size refuse it.
    server.fault("a.zip", "html")
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 0
    assert (tmp_path / "out").read_bytes().startswith(b"<!DOCTYPE html>")
    # A longer body is stopped by a sink that knows the size, as soon as it overflows.
    server.fault("a.zip", "longer")
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out", "--limit", str(SIZE))
    assert result.returncode == 1
    assert result.stderr == (f"Failed to download {server.url('a.zip')}: more than the {SIZE} bytes expected "
                             "arrived\n")
    assert len(server.requests("a.zip")) == 2


def test_a_server_whose_authority_is_not_trusted_is_refused(shim, https, served, tmp_path):
    start, env = https
    folder, _ = served
    server = start(folder, authority="untrusted")
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1
    assert result.stderr.startswith(f"Failed to download {server.url('a.zip')}: ")
    # Refused at the handshake, and not tried again: a certificate does not get
    # better by trying.
    assert (server.connections, server.requests("a.zip")) == (1, [])
    # Wine says 12157 of an authority it does not trust.
    assert ("(WinHTTP error 12157)" if shim.windows else "certificate") in result.stderr


@pytest.mark.parametrize("helper", ["missing", "without-libcurl"])
def test_without_its_helper_the_linux_build_says_what_is_missing(shim, https, served, tmp_path, helper):
    if shim.windows:
        pytest.skip("quillet.exe has WinHTTP from the system; quillet-fetch is the Linux build's")
    start, env = https
    folder, _ = served
    server = start(folder)
    # The probe alone in a folder, as quillet would be in a bin folder that lost its helper.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    program = bin_dir / "download_probe"
    program.write_bytes(shim.fixture("download_probe").read_bytes())
    program.chmod(0o755)
    if helper == "without-libcurl":
        # What the dynamic loader says when libcurl.so.4 is not installed.
        fetch = bin_dir / "quillet-fetch"
        fetch.write_text('#!/bin/sh\necho "$0: error while loading shared libraries: libcurl.so.4: '
                         'cannot open shared object file: No such file or directory" >&2\nexit 127\n')
        fetch.chmod(0o755)
        expected = (f"Failed to download {server.url('a.zip')}: the download helper {fetch} failed (exit status "
                    f"127): {fetch}: error while loading shared libraries: libcurl.so.4: cannot open shared object "
                    "file: No such file or directory\n")
    else:
        expected = (f"Failed to download {server.url('a.zip')}: Failed to start the download helper "
                    f"{bin_dir / 'quillet-fetch'}: No such file or directory (os error 2)\n")
    result = shim.run(server.url("a.zip"), tmp_path / "out", exe=program, env=env, timeout=60)
    assert (result.returncode, result.stderr) == (1, expected)
    assert server.requests("a.zip") == []


def test_the_linux_build_goes_through_the_proxy_of_the_environment(shim, https, served, tmp_path):
    if shim.windows:
        pytest.skip("WinHTTP takes the proxy from the Windows settings and PAC, which Wine does not emulate")
    start, env = https
    folder, data = served
    server = start(folder)
    # A proxy that refuses every connection: the download must fail through it, unless
    # NO_PROXY names the host.
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        proxy = f"http://127.0.0.1:{closed.getsockname()[1]}"
    through_proxy = dict(env, HTTPS_PROXY=proxy, https_proxy="", NO_PROXY="", no_proxy="")
    result = probe(shim, through_proxy, server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1
    assert "proxy" in result.stderr.lower() or "connect" in result.stderr.lower()
    assert server.requests("a.zip") == []
    result = probe(shim, dict(through_proxy, NO_PROXY="localhost"), server.url("a.zip"), tmp_path / "out")
    assert (result.returncode, result.stderr) == (0, "")
    assert (tmp_path / "out").read_bytes() == data
