"""A loopback HTTPS server for the download tests: a throwaway certificate authority
made with the openssl command, a certificate for localhost (Wine's WinHTTP refuses one
that names only the address), a folder served over Python's http.server (or over
plain HTTP), faults injected per path, and a log of the requests; and a CONNECT
proxy that may ask for credentials, with a log of its tunnels."""

import base64
import contextlib
import hashlib
import http.server
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path


@dataclass
class Authority:
    """A certificate authority and a certificate for localhost that it signed."""
    ca_pem: Path
    ca_der: Path
    server_cert: Path
    server_key: Path


def make_authority(directory: Path, name: str) -> Authority:
    directory.mkdir(parents=True, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=directory)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name} test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
            "-out", "server.csr")
    (directory / "server.ext").write_text(
        "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "server.ext", "-out", "server.pem")
    return Authority(directory / "ca.pem", directory / "ca.der", directory / "server.pem", directory / "server.key")


# The faults a path may be given (Server.fault); each holds for the first `times`
# requests of that path, which is then served as it is. A fault that waits ends its
# wait when the server stops.
FAULTS = {
    "404",        # Not Found
    "500",        # Internal Server Error
    "304",        # Not Modified, to a request that set no condition
    "stall",      # half the body, then nothing for `seconds` with the connection open, then closed
    "hold",       # half the body, then the rest once the test calls release() (at most `seconds`, 60 if 0)
    "cut",        # half the body, then the connection closed
    "longer",     # the file and as many bytes again
    "html",       # a proxy's HTML page with 200
    "redirect",   # 302 to the same path with the suffix ".moved" (served without it)
    "redirect-http",  # 302 to the same path over plain http
    "redirect-to",    # 302 to `target`
    "headers",    # a status line and then headers without end
    "slow-head",  # a status line and then a header line each DRIP_PAUSE seconds for `seconds`
    "drip",       # the headers, then DRIP_BYTES of the body each DRIP_PAUSE seconds for `seconds`
    "slow",       # the body in SLOW_PIECES pieces spread over `seconds`
    "mute",       # the headers, then nothing for `seconds` with the connection open, then closed
    "whole-open",     # the whole body without a Content-Length, the connection held open for `seconds`
    "chunked-longer",  # the body chunked, with a Content-Length twice its size
}

DRIP_BYTES = 10
DRIP_PAUSE = 0.1
SLOW_PIECES = 20


@dataclass
class Fault:
    kind: str
    times: int = 1
    seconds: float = 0
    target: str = ""
    held: threading.Event = field(default_factory=threading.Event)  # a "hold" has sent its first half
    released: threading.Event = field(default_factory=threading.Event)


@dataclass
class Logged:
    path: str
    range: str
    if_range: str
    status: int = 0


class Server:
    """Serves `folder` at https://localhost:PORT/, or at http://localhost:PORT/ without
    an `authority`. `ranges` says whether it takes byte ranges (Accept-Ranges, ETag,
    If-Range, 206); without, every answer is the whole file."""

    def __init__(self, folder: Path, authority, ranges: bool = True):
        self.folder = folder
        self.ranges = ranges
        self.scheme = "https" if authority else "http"
        self.faults: dict = {}
        # Mixed into each file's ETag: set, it names the same bytes as another copy, as
        # a mirror that was synced anew does, and an If-Range of the old one fails.
        self.etag_salt = ""
        self.log: list = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server._serve(self)

        class Listener(http.server.ThreadingHTTPServer):
            def verify_request(self, request, client_address):
                with server._lock:
                    server.connections += 1
                return True

            def handle_error(self, request, client_address):
                # A client that refuses the certificate, or gives up on a stalled
                # answer, is what the tests make happen: not worth a traceback.
                if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
                    super().handle_error(request, client_address)

        self.connections = 0  # accepted, the ones whose TLS handshake failed included
        self.httpd = Listener(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        if authority:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(authority.server_cert, authority.server_key)
            # The handshake in the request's own thread: a client that refuses the
            # certificate must not hold up the others.
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True,
                                                    do_handshake_on_connect=False)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def url(self, path: str) -> str:
        return f"{self.scheme}://localhost:{self.port}/{path}"

    def fault(self, path: str, kind: str, times: int = 1, seconds: float = 0, target: str = "") -> None:
        assert kind in FAULTS, kind
        self.faults["/" + path] = Fault(kind, times, seconds, target)

    def wait_held(self, path: str, timeout: float = 60) -> bool:
        """Whether a request of `path` that its "hold" fault holds came within `timeout` seconds."""
        return self.faults["/" + path].held.wait(timeout)

    def release(self, path: str) -> None:
        """Lets the requests of `path` that its "hold" fault holds go on."""
        self.faults["/" + path].released.set()

    def requests(self, path: str) -> list:
        with self._lock:
            return [entry for entry in self.log if entry.path in ("/" + path, "/" + path + ".moved")]

    def _take_fault(self, path: str):
        with self._lock:
            fault = self.faults.get(path)
            if fault is None or fault.times == 0:
                return None
            fault.times -= 1
            return fault

    def _serve(self, handler) -> None:
        # A request through a proxy may name its target in absolute form, which a
        # server must take (RFC 9112 section 3.2.2); Wine's WinHTTP sends it so even
        # inside a tunnel.
        path = urllib.parse.urlsplit(handler.path).path if "://" in handler.path else handler.path.split("?")[0]
        entry = Logged(path, handler.headers.get("Range", ""), handler.headers.get("If-Range", ""))
        with self._lock:
            self.log.append(entry)
        fault = self._take_fault(path)
        kind = fault.kind if fault else None

        def answer(status, body=b"", headers=()):
            entry.status = status
            handler.send_response(status)
            for name, value in headers:
                handler.send_header(name, value)
            handler.send_header("Content-Length", str(len(body)))
            handler.send_header("Connection", "close")
            handler.end_headers()
            handler.wfile.write(body)
            handler.close_connection = True

        def head(status, headers):
            entry.status = status
            handler.send_response(status)
            for name, value in headers:
                handler.send_header(name, value)
            handler.end_headers()
            handler.wfile.flush()

        def hold(seconds):
            """Waits with the connection open, and then closes it."""
            self._stopping.wait(seconds)
            handler.close_connection = True
            with contextlib.suppress(OSError):
                handler.connection.shutdown(socket.SHUT_RDWR)

        if kind in ("404", "500"):
            return answer(int(kind), f"<html><body>{kind}</body></html>".encode(), [("Content-Type", "text/html")])
        if kind == "304":
            entry.status = 304
            handler.send_response(304)
            handler.send_header("Connection", "close")
            handler.end_headers()
            handler.close_connection = True
            return
        if kind == "headers":
            entry.status = 200
            handler.wfile.write(b"HTTP/1.1 200 OK\r\n")
            block = b"".join(b"X-Pad-%d: %s\r\n" % (i, b"p" * 1000) for i in range(64))
            with contextlib.suppress(OSError):
                while not self._stopping.is_set():
                    handler.wfile.write(block)
            handler.close_connection = True
            return
        if kind == "slow-head":
            entry.status = 200
            with contextlib.suppress(OSError):
                handler.wfile.write(b"HTTP/1.1 200 OK\r\n")
                for i in range(int(fault.seconds / DRIP_PAUSE)):
                    if self._stopping.wait(DRIP_PAUSE):
                        break
                    handler.wfile.write(b"X-Slow-%d: %s\r\n" % (i, b"s" * DRIP_BYTES))
                    handler.wfile.flush()
            handler.close_connection = True
            return
        if kind == "redirect-to":
            return answer(302, headers=[("Location", fault.target)])
        if kind == "html":
            return answer(200, b"<!DOCTYPE html><html><body>Sign in to the network</body></html>",
                          [("Content-Type", "text/html")])
        if kind == "redirect":
            return answer(302, headers=[("Location", path + ".moved")])
        if kind == "redirect-http":
            return answer(302, headers=[("Location", f"http://localhost:{self.port}{path}")])
        if path.endswith(".moved"):
            path = path[: -len(".moved")]
        file = self.folder / path.lstrip("/")
        if not file.is_file():
            return answer(404, b"not found")
        data = file.read_bytes()
        if kind == "longer":
            data += data
        etag = '"' + hashlib.sha256(self.etag_salt.encode() + data).hexdigest()[:16] + '"'
        headers = [("Content-Type", "application/zip")]
        if self.ranges:
            headers += [("Accept-Ranges", "bytes"), ("ETag", etag)]
        status, start = 200, 0
        wanted = handler.headers.get("Range", "")
        if self.ranges and wanted.startswith("bytes=") and wanted.endswith("-"):
            if_range = handler.headers.get("If-Range")
            if if_range is None or if_range == etag:
                start = int(wanted[len("bytes="):-1])
                if start < len(data):
                    status = 206
                    headers.append(("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}"))
                else:
                    start = 0
        body = data[start:]
        if kind == "drip":
            head(status, headers + [("Content-Length", str(len(body)))])
            with contextlib.suppress(OSError):
                for offset in range(0, min(len(body), int(fault.seconds / DRIP_PAUSE) * DRIP_BYTES), DRIP_BYTES):
                    if self._stopping.wait(DRIP_PAUSE):
                        break
                    handler.wfile.write(body[offset:offset + DRIP_BYTES])
                    handler.wfile.flush()
            handler.close_connection = True
            return
        if kind == "slow":
            head(status, headers + [("Content-Length", str(len(body)))])
            piece = -(-len(body) // SLOW_PIECES)
            with contextlib.suppress(OSError):
                for offset in range(0, len(body), piece):
                    if self._stopping.wait(fault.seconds / SLOW_PIECES):
                        break
                    handler.wfile.write(body[offset:offset + piece])
                    handler.wfile.flush()
            handler.close_connection = True
            return
        if kind == "mute":
            head(status, headers + [("Content-Length", str(len(body)))])
            return hold(fault.seconds)
        if kind == "whole-open":
            head(status, headers)
            handler.wfile.write(body)
            handler.wfile.flush()
            return hold(fault.seconds)
        if kind == "chunked-longer":
            head(status, headers + [("Transfer-Encoding", "chunked"), ("Content-Length", str(2 * len(body))),
                                    ("Connection", "close")])
            for offset in range(0, len(body), 65536):
                piece = body[offset:offset + 65536]
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            handler.wfile.write(b"0\r\n\r\n")
            handler.close_connection = True
            return
        if kind in ("stall", "cut", "hold"):
            entry.status = status
            handler.send_response(status)
            for name, value in headers:
                handler.send_header(name, value)
            handler.send_header("Content-Length", str(len(body)))
            handler.send_header("Connection", "close")
            handler.end_headers()
            handler.wfile.write(body[: len(body) // 2])
            handler.wfile.flush()
            if kind == "hold":
                fault.held.set()
                fault.released.wait(fault.seconds or 60)
                with contextlib.suppress(OSError):
                    handler.wfile.write(body[len(body) // 2:])
                handler.close_connection = True
                return
            return hold(fault.seconds if kind == "stall" else 0)
        return answer(status, body, headers)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        for fault in self.faults.values():
            fault.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


@dataclass
class Tunnel:
    target: str          # "HOST:PORT" of the CONNECT
    authorization: str   # the Proxy-Authorization header, "" when none was sent
    status: int = 0


class Proxy:
    """A proxy at http://127.0.0.1:PORT: HTTPS through a tunnel (CONNECT, RFC 9110
    section 9.3.6), plain HTTP by a request in absolute form passed on. With
    `credentials` ("USER:PASSWORD") it answers a request without them in Basic form
    with 407 and Proxy-Authenticate; with `refuse` it answers every request with 403,
    as a proxy does for a host it blocks. `tunnels` logs each request's target."""

    def __init__(self, credentials: str = "", refuse: bool = False):
        self.tunnels: list = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        wanted = "Basic " + base64.b64encode(credentials.encode()).decode() if credentials else ""
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                client = self.request
                head = b""
                while b"\r\n\r\n" not in head:
                    piece = client.recv(4096)
                    if not piece:
                        return
                    head += piece
                lines = head.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                fields = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
                authorization = next((v for k, v in fields.items() if k.lower() == "proxy-authorization"), "")
                tunnel = Tunnel(target, authorization)
                with proxy._lock:
                    proxy.tunnels.append(tunnel)
                if method != "CONNECT" and not target.startswith("http://"):
                    tunnel.status = 405
                    client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                    return
                if refuse:
                    tunnel.status = 403
                    client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                if wanted and authorization != wanted:
                    tunnel.status = 407
                    client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   b"Proxy-Authenticate: Basic realm=\"tests\"\r\nContent-Length: 0\r\n"
                                   b"Connection: close\r\n\r\n")
                    return
                if method == "CONNECT":
                    host, port = target.rsplit(":", 1)
                    first = b""
                else:
                    # The request passed on in origin form, its connection closed after the answer.
                    parts = urllib.parse.urlsplit(target)
                    host, port = parts.hostname, parts.port or 80
                    kept = [line for line in lines[1:] if not line.lower().startswith(("proxy-", "connection:"))]
                    first = "\r\n".join([f"{method} {parts.path or '/'} HTTP/1.1", *kept, "Connection: close",
                                          "", ""]).encode("latin-1") + head.split(b"\r\n\r\n", 1)[1]
                with socket.create_connection((host, int(port))) as upstream:
                    tunnel.status = 200
                    if method == "CONNECT":
                        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    else:
                        upstream.sendall(first)
                    ends = [client, upstream]
                    while not proxy._stopping.is_set():
                        ready, _, _ = select.select(ends, [], [], 0.2)
                        for end in ready:
                            data = end.recv(65536)
                            if not data:
                                return
                            (upstream if end is client else client).sendall(data)

        class Listener(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                if not isinstance(sys.exc_info()[1], ConnectionError):
                    super().handle_error(request, client_address)

        self.server = Listener(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self, credentials: str = "") -> str:
        return f"http://{credentials + '@' if credentials else ''}127.0.0.1:{self.port}"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        self.server.shutdown()
        self.server.server_close()
