"""Downloads through the platform's HTTP (WinHTTP under Wine, the quillet-fetch helper
with libcurl natively) against a loopback HTTPS server, run by the download_probe
fixture until a command downloads: faults of the server, retries, resumes, the
refusals, the pace an attempt must keep, the bounds of a head, the framing of a body,
proxies, and the install command's index found after a redirect."""

import hashlib
import os
import shutil
import socket
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import pytest

import https_server
from conftest import BUILD, Run

SIZE = 300_000
TIMEOUT = "1"  # the span of the pace rule: seconds without a byte that make a stall
PAUSE = "50"  # milliseconds before the first retry (the program's own is 1 s)
HOLD = 30  # seconds a stalled server holds its connection open: far beyond any test's wait


@pytest.fixture
def served(tmp_path):
    folder = tmp_path / "www"
    folder.mkdir()
    data = os.urandom(SIZE)
    (folder / "a.zip").write_bytes(data)
    return folder, data


def probe(shim, env, url, out, *options, timeout=TIMEOUT) -> Run:
    result = shim.run(url, shim.path(out), "--timeout", timeout, "--pause", PAUSE, *options,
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
    # A stalled server holds its connection open: only the stall timeout ends the attempt.
    server.fault("a.zip", fault, times=times, seconds=HOLD)
    began = time.monotonic()
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert time.monotonic() - began < HOLD / 3
    moved = f"from {server.url('a.zip.moved')}\n" if fault == "redirect" else ""
    assert (result.returncode, result.stdout, result.stderr) == (0, f"bytes {SIZE} restarts {restarts}\n{moved}", "")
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


# fault, what the error says after the URL, its help line
REFUSED = [
    ("404", "the server answered HTTP status 404", None),
    ("304", "the server answered HTTP status 304 (Not Modified) to a request that set no condition",
     "a proxy or cache between this computer and the server answered in its place: try again later, or ask "
     "whoever runs the proxy to pass this URL through unchanged"),
]


@pytest.mark.parametrize("fault,message,help_line", REFUSED, ids=[f for f, _, _ in REFUSED])
def test_a_refusal_is_not_retried(shim, https, served, tmp_path, fault, message, help_line):
    start, env = https
    folder, _ = served
    server = start(folder)
    server.fault("a.zip", fault)
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1
    assert result.stderr == (f"Failed to download {server.url('a.zip')}: {message}\n"
                             + (f"help: {help_line}\n" if help_line else ""))
    assert len(server.requests("a.zip")) == 1


def test_a_redirect_from_https_to_a_live_plain_http_server_is_not_followed(shim, https, served, tmp_path):
    start, env = https
    folder, _ = served
    server = start(folder)
    plain = start(folder, authority=None)
    server.fault("a.zip", "redirect-to", target=plain.url("a.zip"))
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1
    assert result.stderr == (f"Failed to download {server.url('a.zip')}: refused a redirect from https to http: "
                             f"{plain.url('a.zip')}\n")
    # Neither side followed it: the plain server saw no request.
    assert [r.status for r in server.requests("a.zip")] == [302]
    assert plain.log == []


def test_the_url_the_body_came_from_is_the_last_redirect_target(shim, https, served, tmp_path):
    start, env = https
    folder, data = served
    server = start(folder)
    server.fault("a.zip", "redirect")
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == f"bytes {SIZE} restarts 0\nfrom {server.url('a.zip.moved')}\n"


def head_limit_message(shim) -> str:
    # Windows ends a longer head at WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE; Wine
    # ignores it, and quillet ends the head by the memory it takes.
    if shim.runner.name == "wine":
        return "the server's headers were still coming when they had taken 32 MiB of memory"
    if shim.windows:
        return "The server's headers are longer than WinHTTP takes (WinHTTP error 12183)"
    return "the server's headers are longer than 64 KiB"


def test_headers_without_end_are_refused_with_memory_bounded(shim, https, served, tmp_path):
    start, env = https
    folder, _ = served
    server = start(folder)
    server.fault("a.zip", "headers", times=10)
    # A stall timeout far beyond the test's: the bound on the head ends it, not a stall.
    began = time.monotonic()
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out", "--peak-memory", "1", timeout="60")
    assert time.monotonic() - began < 20
    assert result.returncode == 1
    assert result.stderr == f"Failed to download {server.url('a.zip')}: {head_limit_message(shim)}\n"
    # Refused, not retried.
    assert len(server.requests("a.zip")) == 1
    peak = int(result.stdout.split("peak-memory ")[1].split(" ")[0])
    assert peak < 100, result.stdout


# fault, what each attempt's end says
PACE = [
    # A header line each tenth of a second: never a second without a byte, but no
    # end of the head.
    ("slow-head", "the server's headers were not complete within 1 second"),
    # The headers, then silence: the headers count as come, the body as stalled.
    ("mute", "no byte for 1 second"),
    # The headers, then a few bytes each tenth of a second: never a second without a
    # byte, but far less than 1 KiB a second.
    ("drip", "only {bytes} bytes in 1 second, less than 1024 a second"),
]


@pytest.mark.parametrize("fault,message", PACE, ids=[f for f, _ in PACE])
def test_an_attempt_that_does_not_keep_the_pace_ends_within_the_timeout(shim, https, served, tmp_path, fault,
                                                                         message):
    start, env = https
    folder, _ = served
    server = start(folder)
    server.fault("a.zip", fault, times=10, seconds=HOLD)
    began = time.monotonic()
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    took = time.monotonic() - began
    assert result.returncode == 1
    assert result.stderr.startswith(f"Failed to download {server.url('a.zip')}: gave up after 4 attempts: "), \
        result.stderr
    last = result.stderr.split("gave up after 4 attempts: ")[1].rstrip("\n")
    if fault == "drip":
        # About ten drops a second: as many as came in the attempt's last second.
        got = int(last.split(" ")[1])
        assert 0 < got < 1024
        message = message.format(bytes=got)
    elif shim.windows and fault == "mute":
        # WinHTTP's own receive timeout finds it, and its code is kept: 12002, or
        # Winsock's 10060 under Wine.
        last = last.replace(" (WinHTTP error 10060)", "").replace(" (WinHTTP error 12002)", "")
    assert last == message
    assert len(server.requests("a.zip")) == 4
    # Four attempts of about a second each, and the pauses: not the server's HOLD.
    assert took < 4 * 1 + 4, took


# fault, the probe's options, what arrives
FRAMED = [
    # The whole body, no Content-Length, the connection held open: the size the
    # caller knows ends it, without a stall, a resume or a retry.
    ("whole-open", ("--limit", str(SIZE))),
    # Transfer-Encoding wins over a Content-Length twice the body's size.
    ("chunked-longer", ()),
]


@pytest.mark.parametrize("fault,options", FRAMED, ids=[f for f, _ in FRAMED])
def test_a_complete_body_is_taken_as_its_framing_says(shim, https, served, tmp_path, fault, options):
    start, env = https
    folder, data = served
    server = start(folder)
    server.fault("a.zip", fault, seconds=HOLD)
    began = time.monotonic()
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out", *options, timeout="5")
    assert time.monotonic() - began < 5
    assert (result.returncode, result.stdout, result.stderr) == (0, f"bytes {SIZE} restarts 0\n", "")
    assert (tmp_path / "out").read_bytes() == data
    assert [r.status for r in server.requests("a.zip")] == [200]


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


def certificate_help(shim) -> str:
    if shim.windows:
        return ("quillet.exe trusts the certificate authorities of the Windows certificate store, as WinHTTP does: "
                "where the network inspects HTTPS with an authority of its own (a company's proxy), that authority "
                "must be in the store, where the company's policy puts it or `certutil -addstore -user Root "
                "company-ca.cer` puts it for you alone\n"
                "help: a certificate that has expired or names another host is the server's to renew: check this "
                "computer's clock, try again later, or name another index with --index or QUILLET_INDEX")
    return ("quillet-fetch trusts the certificate authorities of the system (Debian and Ubuntu: /etc/ssl/certs, which "
            "`update-ca-certificates` fills from /usr/local/share/ca-certificates): where the network inspects HTTPS "
            "with an authority of its own (a company's proxy), add that authority there, or name a file of authorities "
            "in SSL_CERT_FILE or a folder of them in SSL_CERT_DIR (prepared with `openssl rehash`)\n"
            "help: a certificate that has expired or names another host is the server's to renew: check this "
            "computer's clock, try again later, or name another index with --index or QUILLET_INDEX")


def test_a_server_whose_authority_is_not_trusted_is_refused_with_where_authorities_come_from(shim, https, served,
                                                                                          tmp_path):
    start, env = https
    folder, _ = served
    server = start(folder, authority="untrusted")
    result = probe(shim, env, server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1
    assert result.stderr.startswith(f"Failed to download {server.url('a.zip')}: ")
    assert result.stderr.endswith(f"\nhelp: {certificate_help(shim)}\n"), result.stderr
    # Refused at the handshake, and not tried again: a certificate does not get
    # better by trying.
    assert (server.connections, server.requests("a.zip")) == (1, [])
    # Wine says 12157 of an authority it does not trust.
    assert ("(WinHTTP error 12157)" if shim.windows else "certificate") in result.stderr
    # The install command that reads an index there shows the same help.
    if not shim.windows:
        shutil.copy2(BUILD["native"] / "quillet-fetch", shim.exe.parent / "quillet-fetch")
    result = shim.run("toolchain", "install", "stable", "--index", server.url("index.json"), env=env)
    assert result.returncode == 1
    assert f"Failed to download {server.url('index.json')}\n" in result.stderr.replace("\r\n", "\n")
    assert result.stderr.replace("\r\n", "\n").endswith(f"\nhelp: {certificate_help(shim)}\n"), result.stderr


def test_authorities_are_taken_from_the_folder_that_ssl_cert_dir_names(shim, https, served, authorities, tmp_path):
    if shim.windows:
        pytest.skip("SSL_CERT_DIR is OpenSSL's: quillet.exe takes its authorities from the Windows certificate "
                    "store, as WinHTTP does, and never reads it")
    start, env = https
    folder, data = served
    server = start(folder)
    trusted = tmp_path / "authorities"
    trusted.mkdir()
    shutil.copy2(authorities["trusted"].ca_pem, trusted / "tests.pem")
    subprocess.run(["openssl", "rehash", str(trusted)], check=True, capture_output=True)
    result = probe(shim, {"SSL_CERT_FILE": "", "SSL_CERT_DIR": str(trusted)}, server.url("a.zip"), tmp_path / "out")
    assert (result.returncode, result.stderr) == (0, "")
    assert (tmp_path / "out").read_bytes() == data
    # Without it the system's authorities alone do not know the tests' one.
    result = probe(shim, {"SSL_CERT_FILE": "", "SSL_CERT_DIR": ""}, server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1 and "SSL_CERT_DIR" in result.stderr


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
                    "file: No such file or directory\n"
                    "help: quillet-fetch needs libcurl with OpenSSL (Debian and Ubuntu: the libcurl4 package).\n")
    else:
        expected = (f"Failed to download {server.url('a.zip')}: Failed to start the download helper "
                    f"{bin_dir / 'quillet-fetch'}: No such file or directory (os error 2)\n"
                    "help: quillet downloads through quillet-fetch, which belongs beside it in its bin folder: "
                    "reinstall quillet from its release archive.\n")
    result = shim.run(server.url("a.zip"), tmp_path / "out", exe=program, env=env, timeout=60)
    assert (result.returncode, result.stderr) == (1, expected)
    assert server.requests("a.zip") == []


@pytest.fixture
def proxies():
    """Starts CONNECT proxies (https_server.Proxy) for a test."""
    import contextlib
    with contextlib.ExitStack() as stack:
        yield lambda credentials="", refuse=False: stack.enter_context(https_server.Proxy(credentials, refuse))


# The machine's WinHTTP proxy is a setting of the whole Wine prefix: set in the prefix
# that every worker's tests share, it would send their downloads through a test's
# proxy. The tests that set it have a prefix of their own, and take turns on one worker.
WINE_PROXY_GROUP = pytest.mark.xdist_group("wine-proxy")


@pytest.fixture(scope="session")
def proxy_prefix(wine_prefix, authorities, tmp_path_factory):
    """A Wine prefix for the tests that set its machine proxy, booted once, with a
    persistent server, trusting the tests' certificate authority as the shared one does."""
    prefix = tmp_path_factory.mktemp("wine-proxy-prefix")
    env = dict(os.environ, WINEPREFIX=str(prefix))
    # Not captured: the server stays, holding whatever output it was given.
    subprocess.run(["wineserver", "-p"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    trust = BUILD["windows"] / "trust_root.exe"
    der = authorities["trusted"].ca_der
    subprocess.run(["wine", str(trust), "Z:" + str(der).replace("/", "\\")], env=env, check=True,
                   capture_output=True, timeout=60)
    yield {"WINEPREFIX": str(prefix)}
    subprocess.run(["wineserver", "-k"], env=env)


@pytest.fixture
def machine_proxy(shim, request):
    """Under Wine, sets the machine WinHTTP proxy (what `netsh winhttp set proxy` sets)
    of the proxy tests' own prefix; `machine_proxy.env` runs a program in it."""
    prefix = request.getfixturevalue("proxy_prefix") if shim.windows else {}

    def set_proxy(*args):
        subprocess.run(shim.runner.command(shim.fixture("winhttp_proxy"), args), check=True, capture_output=True,
                       timeout=60, env={**os.environ, **prefix})
    set_proxy.env = prefix
    yield set_proxy
    if shim.windows:
        set_proxy("--direct")


def through_proxy(shim, env, machine_proxy, proxy, credentials="", bypass=""):
    """The environment under which the probe goes through `proxy`: natively
    HTTPS_PROXY; under Wine the machine's WinHTTP proxy of the proxy tests' prefix,
    which quillet.exe takes when the user's settings name none (a proxy URL carries no
    credentials there)."""
    if shim.windows:
        machine_proxy(f"127.0.0.1:{proxy.port}", *([bypass] if bypass else []))
        return dict(env, **machine_proxy.env)
    return dict(env, HTTPS_PROXY=proxy.url(credentials), https_proxy="", NO_PROXY=bypass, no_proxy="",
                ALL_PROXY="", all_proxy="")


@WINE_PROXY_GROUP
def test_a_download_goes_through_the_proxy_unless_it_is_passed_by(shim, https, served, tmp_path, proxies,
                                                                  machine_proxy):
    start, env = https
    folder, data = served
    server = start(folder)
    proxy = proxies()
    result = probe(shim, through_proxy(shim, env, machine_proxy, proxy), server.url("a.zip"), tmp_path / "out")
    assert (result.returncode, result.stdout, result.stderr) == (0, f"bytes {SIZE} restarts 0\n", "")
    assert (tmp_path / "out").read_bytes() == data
    assert [(t.target, t.status) for t in proxy.tunnels] == [(f"localhost:{server.port}", 200)]
    # The proxy's bypass list names the host: straight to the server.
    result = probe(shim, through_proxy(shim, env, machine_proxy, proxy, bypass="localhost"), server.url("a.zip"),
                   tmp_path / "out")
    assert (result.returncode, result.stderr) == (0, "")
    assert len(proxy.tunnels) == 1 and len(server.requests("a.zip")) == 2


def proxy_help(shim) -> str:
    if shim.windows:
        return ("quillet sends a proxy no credentials: it goes through the proxy of the system's settings (Settings, "
                "Network, Proxy) or, when they name none, the machine's WinHTTP proxy (`netsh winhttp show proxy`); "
                "ask for a proxy that lets this computer through, or set one with `netsh winhttp set proxy "
                "HOST:PORT`")
    return ("give the proxy its user name and password in its URL, as HTTPS_PROXY=http://USER:PASSWORD@HOST:PORT "
            "(https_proxy, which is read first, alike), or name this server's host in NO_PROXY if it is reached "
            "without the proxy")


@WINE_PROXY_GROUP
def test_a_proxy_that_wants_credentials_is_named_with_what_to_do(shim, https, served, tmp_path, proxies,
                                                                 machine_proxy):
    start, env = https
    folder, _ = served
    # Wine's WinHTTP takes a 407 to its CONNECT for a tunnel made, and then fails the
    # TLS handshake in it (WinHTTP error 12157): under Wine the proxy answers a plain
    # http URL of this computer itself, as it answers any request without credentials.
    server = start(folder, authority=None) if shim.windows else start(folder)
    proxy = proxies("user:right")
    result = probe(shim, through_proxy(shim, env, machine_proxy, proxy), server.url("a.zip"), tmp_path / "out")
    shown = f"127.0.0.1:{proxy.port}" if shim.windows else proxy.url()
    assert result.returncode == 1
    assert result.stderr == (f"Failed to download {server.url('a.zip')}: the proxy {shown} answered HTTP status 407: "
                             f"it wants credentials\nhelp: {proxy_help(shim)}\n")
    # Not retried, and nothing reached the server.
    assert [t.status for t in proxy.tunnels] == [407]
    assert server.requests("a.zip") == []


def proxy_failure_help(shim, proxy: str, variable="HTTPS_PROXY") -> str:
    if shim.windows:
        return (f"quillet.exe goes through the proxy {proxy} of the system's settings (Settings, Network, Proxy) or, "
                "when they name none, the machine's WinHTTP proxy (`netsh winhttp show proxy`): "
                "check that the proxy works from this computer and lets this server through, or correct the setting "
                "where it is made (`netsh winhttp reset proxy` takes the machine's away)")
    return (f"quillet-fetch goes through the proxy {proxy} that {variable} names, except to the hosts that NO_PROXY or "
            "no_proxy lists: check that the proxy works from this computer and lets this server through, name the "
            f"server's host in NO_PROXY to reach it directly, or correct or unset {variable}")


@WINE_PROXY_GROUP
def test_a_proxy_that_cannot_be_reached_is_named_with_the_settings_it_comes_from(shim, https, served, tmp_path,
                                                                                machine_proxy):
    start, env = https
    folder, _ = served
    server = start(folder)
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    nothing = type("Nothing", (), {"port": port, "url": lambda self, credentials="": f"http://127.0.0.1:{port}"})()
    result = probe(shim, through_proxy(shim, env, machine_proxy, nothing), server.url("a.zip"), tmp_path / "out")
    shown = f"127.0.0.1:{port}" if shim.windows else f"http://127.0.0.1:{port}"
    assert result.returncode == 1
    # Retried as a network failure is, and then named with where the proxy comes from.
    assert result.stderr.startswith(f"Failed to download {server.url('a.zip')}: gave up after 4 attempts: "), \
        result.stderr
    assert result.stderr.endswith(f"\nhelp: {proxy_failure_help(shim, shown)}\n"), result.stderr
    assert server.requests("a.zip") == []


@WINE_PROXY_GROUP
def test_a_proxy_that_refuses_the_tunnel_is_named_not_the_server(shim, https, served, tmp_path, proxies,
                                                               machine_proxy):
    start, env = https
    folder, _ = served
    server = start(folder)
    proxy = proxies(refuse=True)
    result = probe(shim, through_proxy(shim, env, machine_proxy, proxy), server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1
    if shim.windows:
        # Wine's WinHTTP takes the refusal of its CONNECT for a tunnel made, and then
        # fails the TLS handshake in it: the help names the proxy after the certificates.
        expected = (f"A secure connection with the server could not be established (WinHTTP error 12157)\n"
                    f"help: {certificate_help(shim)}\nhelp: {proxy_failure_help(shim, f'127.0.0.1:{proxy.port}')}\n")
    else:
        expected = (f"the proxy {proxy.url()} refused the connection to the server with HTTP status 403\n"
                    f"help: {proxy_failure_help(shim, proxy.url())}\n")
    assert result.stderr == f"Failed to download {server.url('a.zip')}: {expected}"
    assert [t.status for t in proxy.tunnels] == [403]
    assert server.requests("a.zip") == []


@WINE_PROXY_GROUP
def test_a_password_in_the_proxy_url_is_sent_and_never_shown(shim, https, served, tmp_path, proxies, machine_proxy):
    if shim.windows:
        pytest.skip("a WinHTTP proxy setting is HOST:PORT alone, with no place for a password: Windows keeps a "
                    "proxy's credentials apart, and quillet.exe sends none (the 407 tests show what it says)")
    start, env = https
    folder, data = served
    server = start(folder)
    proxy = proxies("user:right")
    result = probe(shim, through_proxy(shim, env, machine_proxy, proxy, "user:right"), server.url("a.zip"),
                   tmp_path / "out")
    assert (result.returncode, result.stderr) == (0, "")
    assert (tmp_path / "out").read_bytes() == data
    # A wrong password: refused by the proxy, and shown as *** in the message.
    result = probe(shim, through_proxy(shim, env, machine_proxy, proxy, "user:wrong-secret"), server.url("a.zip"),
                   tmp_path / "out")
    assert result.returncode == 1
    assert f"the proxy http://user:***@127.0.0.1:{proxy.port} answered HTTP status 407" in result.stderr
    # A proxy that cannot be reached: whatever the message says, no password.
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        unreachable = f"http://user:wrong-secret@127.0.0.1:{closed.getsockname()[1]}"
    result = probe(shim, dict(env, HTTPS_PROXY=unreachable, https_proxy="", NO_PROXY="", no_proxy=""),
                   server.url("a.zip"), tmp_path / "out")
    assert result.returncode == 1
    assert "wrong-secret" not in result.stderr + result.stdout
    assert [t.status for t in proxy.tunnels] == [200, 407]


# --- through the install command ----------------------------------------------------

MAKE_INDEX = Path(__file__).resolve().parents[2] / "scripts" / "make-index.py"
VERSION = "2026.2.0"


def test_an_index_found_after_a_redirect_finds_its_archives_beside_it(shim, https, tmp_path):
    """The archives' relative URLs resolve against the URL the index came from, not
    the one asked for (RFC 3986 section 5.1.3)."""
    start, env = https
    folder = tmp_path / "www"
    moved = folder / "moved"
    target = ("windows-" if shim.windows else "linux-") + "x64"
    archive = moved / VERSION / f"quillet-{VERSION}-{target}.zip"
    archive.parent.mkdir(parents=True)
    with zipfile.ZipFile(archive, "w") as zipped:
        entry = zipfile.ZipInfo("bin/quillet" + shim.suffix, (2026, 1, 1, 0, 0, 0))
        entry.external_attr = 0o100755 << 16
        zipped.writestr(entry, shim.fixture("sample_toolchain").read_bytes())
    subprocess.run([sys.executable, str(MAKE_INDEX), str(moved), "--channel", f"stable={VERSION}"], check=True,
                   capture_output=True)
    server = start(folder)
    server.fault("index.json", "redirect-to", times=10, target="/moved/index.json")
    if not shim.windows:
        shutil.copy2(BUILD["native"] / "quillet-fetch", shim.exe.parent / "quillet-fetch")
    result = shim.run("toolchain", "install", "stable", "--index", server.url("index.json"), "--quiet", env=env)
    assert result.returncode == 0, result.stderr
    assert [r.status for r in server.requests(f"moved/{VERSION}/quillet-{VERSION}-{target}.zip")] == [200]
    assert server.requests(f"{VERSION}/quillet-{VERSION}-{target}.zip") == []
