"""A loopback HTTPS server for the download tests: a throwaway certificate authority
made with the openssl command, a certificate for localhost (Wine's WinHTTP refuses one
that names only the address), a folder served over Python's http.server, faults
injected per path, and a log of the requests."""

import contextlib
import hashlib
import http.server
import ssl
import subprocess
import sys
import threading
import time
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
# requests of that path, which is then served as it is.
FAULTS = {
    "404",        # Not Found
    "500",        # Internal Server Error
    "stall",      # half the body, then nothing for `seconds`
    "hold",       # half the body, then the rest once the test calls release() (at most `seconds`, 60 if 0)
    "cut",        # half the body, then the connection closed
    "longer",     # the file and as many bytes again
    "html",       # a proxy's HTML page with 200
    "redirect",   # 302 to the same path with the suffix ".moved" (served without it)
    "redirect-http",  # 302 to the same path over plain http
}


@dataclass
class Fault:
    kind: str
    times: int = 1
    seconds: float = 0
    held: threading.Event = field(default_factory=threading.Event)  # a "hold" has sent its first half
    released: threading.Event = field(default_factory=threading.Event)


@dataclass
class Logged:
    path: str
    range: str
    if_range: str
    status: int = 0


class Server:
    """Serves `folder` at https://localhost:PORT/. `ranges` says whether it takes byte
    ranges (Accept-Ranges, ETag, If-Range, 206); without, every answer is the whole file."""

    def __init__(self, folder: Path, authority: Authority, ranges: bool = True):
        self.folder = folder
        self.ranges = ranges
        self.faults: dict = {}
        self.log: list = []
        self._lock = threading.Lock()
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
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(authority.server_cert, authority.server_key)
        # The handshake in the request's own thread: a client that refuses the
        # certificate must not hold up the others.
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True, do_handshake_on_connect=False)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def url(self, path: str) -> str:
        return f"https://localhost:{self.port}/{path}"

    def fault(self, path: str, kind: str, times: int = 1, seconds: float = 0) -> None:
        assert kind in FAULTS, kind
        self.faults["/" + path] = Fault(kind, times, seconds)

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
        path = handler.path.split("?")[0]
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

        if kind in ("404", "500"):
            return answer(int(kind), f"<html><body>{kind}</body></html>".encode(), [("Content-Type", "text/html")])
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
        etag = '"' + hashlib.sha256(data).hexdigest()[:16] + '"'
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
            if kind == "stall":
                time.sleep(fault.seconds)
            handler.close_connection = True
            with contextlib.suppress(OSError):
                handler.connection.shutdown(2)
            return
        return answer(status, body, headers)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
