"""End-to-end tests run the real binaries: the native build directly, and the Windows
.exe through its runner, under Wine on Linux and directly on Windows. Each test gets a
fresh installation root with the program copied to root/bin, the way it is installed."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

import https_server

REPO = Path(__file__).resolve().parents[2]
BUILD = {"native": REPO / "build" / "native" / "bin", "windows": REPO / "build" / "windows" / "bin"}
EXE_SUFFIX = {"native": "", "windows": ".exe"}
# On Windows the Windows build is the only one; the native build is the Linux port.
WINDOWS_HOST = os.name == "nt"
HOST_PLATFORMS = ["windows"] if WINDOWS_HOST else ["native", "windows"]


class Runner:
    """How the tests start one build's programs and name host paths for them: here
    the native build, run directly with paths as they are."""

    name = "native"

    def command(self, exe, args) -> list:
        return [str(exe)] + [str(a) for a in args]

    def tool(self, *args) -> list:
        """The command line of one of the system's own programs (reg, regedit)."""
        return list(args)

    def path(self, p) -> str:
        """A host path as the program sees it."""
        return str(p)

    def kill(self, proc: subprocess.Popen) -> None:
        """Ends a started program at once, as a task manager or a CI timeout does."""
        proc.send_signal(signal.SIGKILL)

    @property
    def killed_returncode(self) -> int:
        """The returncode of a process that `kill` ended."""
        return -signal.SIGKILL

    @contextlib.contextmanager
    def unwritable_output(self, scratch: Path):
        """A file to hand a program as an output stream that refuses every write."""
        with open("/dev/full", "wb") as full:
            yield full


class Wine(Runner):
    """The Windows build on Linux: each program is started by `wine` in the booted
    prefix, whose Z: drive is the host's root. A program's Windows process is the
    Unix process that `wine` starts, so a SIGKILL ends it as TerminateProcess would,
    and the host's /dev/full is a disk that is full."""

    name = "wine"

    def command(self, exe, args) -> list:
        return ["wine"] + super().command(exe, args)

    def tool(self, *args) -> list:
        return ["wine"] + list(args)

    def path(self, p) -> str:
        return "Z:" + str(p).replace("/", "\\")

    @contextlib.contextmanager
    def drive(self, directory: Path):
        """A drive letter whose root is `directory`; yields the letter."""
        dosdevices = Path(os.environ["WINEPREFIX"]) / "dosdevices"
        letter = next(c for c in "qrstuvwxy" if not os.path.lexists(dosdevices / f"{c}:"))
        (dosdevices / f"{letter}:").symlink_to(directory)
        try:
            yield letter.upper()
        finally:
            (dosdevices / f"{letter}:").unlink()


# What TerminateProcess makes a killed program's exit code; a POSIX shell reports a
# SIGKILL the same way. No fixture ends with it of its own accord.
KILLED_EXIT_CODE = 137


class WindowsHost(Runner):
    """The Windows build on Windows: programs start directly, paths are as they are."""

    name = "windows"

    def kill(self, proc: subprocess.Popen) -> None:
        # Popen.kill would end it with exit code 1, which the fixtures use themselves.
        import ctypes
        from ctypes import wintypes
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.OpenProcess.restype = wintypes.HANDLE
        kernel32.OpenProcess.argtypes = (wintypes.DWORD, wintypes.BOOL, wintypes.DWORD)
        kernel32.TerminateProcess.argtypes = (wintypes.HANDLE, wintypes.UINT)
        kernel32.CloseHandle.argtypes = (wintypes.HANDLE,)
        process_terminate = 0x0001
        handle = kernel32.OpenProcess(process_terminate, False, proc.pid)
        if not handle:
            raise ctypes.WinError(ctypes.get_last_error())
        try:
            if not kernel32.TerminateProcess(handle, KILLED_EXIT_CODE):
                raise ctypes.WinError(ctypes.get_last_error())
        finally:
            kernel32.CloseHandle(handle)

    @property
    def killed_returncode(self) -> int:
        return KILLED_EXIT_CODE

    @contextlib.contextmanager
    def unwritable_output(self, scratch: Path):
        # Windows has no device that is always full; a handle opened for reading
        # only refuses every write (ERROR_ACCESS_DENIED).
        path = scratch / "read-only-output"
        path.write_bytes(b"")
        with open(path, "rb") as output:
            yield output

    @contextlib.contextmanager
    def drive(self, directory: Path):
        letter = next(c for c in "QRSTUVWXY" if not os.path.exists(f"{c}:\\"))
        subprocess.run(["subst", f"{letter}:", str(directory)], check=True, capture_output=True)
        try:
            yield letter
        finally:
            subprocess.run(["subst", f"{letter}:", "/d"], check=True, capture_output=True)


RUNNERS = {"native": Runner(), "windows": WindowsHost() if WINDOWS_HOST else Wine()}

# The help lines that follow the error report of the failures a newcomer meets most.
HELP = {
    # Without a release index set, as the tests run unless they set one.
    "no_config": "\nhelp: no toolchain is configured yet: add one that is unpacked with "
                 "`quillet toolchain add local NAME --path DIR --default`, or install one from a release index with "
                 "`quillet toolchain install CHANNEL --index LOCATION` (set QUILLET_INDEX to it to keep it)\n"
                 "help: quillet's own commands are `toolchain`, `which` and `delphi`, and every other command line "
                 "goes to the default toolchain; `quillet toolchain show` says where quillet looks\n",
    "no_default": "\nhelp: set the default toolchain with `quillet toolchain default NAME`; "
                  "`quillet toolchain list` shows the names, and `quillet toolchain show` which toolchain is "
                  "active and why\n",
    "missing": "\nhelp: `quillet toolchain list` shows the names of the configured toolchains\n",
    # A name on the command line that nothing configured has may be a channel.
    "missing_channel": "\nhelp: `quillet toolchain list` shows the names of the configured toolchains\n"
                       "help: no release index is set: if 'nightly' is a channel of a release index, `quillet "
                       "toolchain install nightly --index LOCATION` installs it, LOCATION the release index's "
                       "https:// URL or folder (set QUILLET_INDEX to it, and builds install what they need "
                       "themselves)\n",
    "escape": '\nhelp: a backslash in a JSON string is written twice, as in "C:\\\\Tools\\\\Quillet"\n',
    "type": '\nhelp: in toolchains.json a toolchain\'s "type" is "managed", "local" or "alias", in lower case, '
            'with that type\'s fields ("channel" and "version", "path", or "target")\n',
    "gc_nothing": "\nhelp: nothing is installed under `toolchains` yet, so there is nothing to clean: gc deletes only "
                  "the unused versions of managed toolchains there\n",
    "not_utf8": "\nhelp: save toolchains.json as UTF-8 (Notepad: Save As, Encoding UTF-8; PowerShell: Set-Content "
                "-Encoding UTF8)\n",
    "no_default_line": '\nhelp: add the line "default_toolchain": "", after the first "{" of toolchains.json, then '
                       "set the default with `quillet toolchain default NAME`\n",
}


def skip_unless_in_ci(reason: str) -> None:
    """Skips a test that this machine cannot show; under CI (CI=true) fails it
    instead, so that no test is lost there unnoticed."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"{reason} (CI=true)")
    pytest.skip(reason)


# The end-to-end tests run on several workers at once (pytest-xdist, scripts/test.sh),
# and every worker's Windows programs share one Wine prefix. The tests that read or
# write its registry's Delphi keys run on one worker, one after another, so that no
# test sees another's keys.
SHARED_REGISTRY = pytest.mark.xdist_group("wine-registry")


def pytest_configure(config):
    # Registered here too, so that a run without pytest-xdist (the Windows jobs) knows it.
    config.addinivalue_line("markers", "xdist_group(name): tests that one worker runs one after another")


def pytest_addoption(parser):
    parser.addoption("--platform", action="append", choices=["native", "windows"],
                     help="run only the tests of this build (repeatable); default every build of this host")


def pytest_generate_tests(metafunc):
    if "shim" in metafunc.fixturenames:
        platforms = metafunc.config.getoption("platform") or HOST_PLATFORMS
        metafunc.parametrize("platform", platforms, scope="session")


# Without its preloader, some Wine starts fail at random with exit code 1 and no word
# (scripts/wine-env.sh says why); a run that would lose tests to that stops at once.
WINE_LOADER = Path("/usr/lib/wine/wine64")
WINE_PRELOADER = Path("/usr/lib/wine/wine64-preloader")


def missing_wine_preloader():
    """What is wrong when this Wine lacks its preloader; None when it is there."""
    if WINE_LOADER.exists() and not WINE_PRELOADER.exists():
        return (f"{WINE_PRELOADER} is missing (Debian package wine64-preloader, which scripts/setup.sh "
                "installs): without it some Wine starts fail at random with exit code 1")
    return None


@pytest.fixture(scope="session")
def wine_prefix():
    """A booted Wine prefix: the one the test script set up, or a private one."""
    if WINDOWS_HOST:
        pytest.skip("Wine runs Windows programs on Linux; this is Windows")
    if missing := missing_wine_preloader():
        pytest.exit(missing, returncode=3)
    if os.environ.get("WINEPREFIX"):
        yield os.environ["WINEPREFIX"]
        return
    prefix = tempfile.mkdtemp(prefix="quillet-wine-")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run(["wineserver", "-p"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    yield prefix
    subprocess.run(["wineserver", "-k"], env=env)
    shutil.rmtree(prefix, ignore_errors=True)


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str

    def json(self):
        return json.loads(self.stdout)


class Shim:
    """An installation root with quillet in root/bin, for one platform."""

    def __init__(self, platform: str, root: Path):
        self.platform = platform
        self.runner = RUNNERS[platform]
        self.root = root
        self.suffix = EXE_SUFFIX[platform]
        self.exe = root / "bin" / ("quillet" + self.suffix)
        self.exe.parent.mkdir(parents=True)
        shutil.copy2(BUILD[platform] / ("quillet" + self.suffix), self.exe)

    @property
    def windows(self) -> bool:
        return self.platform == "windows"

    @property
    def config_path(self) -> Path:
        return self.root / "toolchains.json"

    def path(self, p) -> str:
        """A host path as the program sees it."""
        return self.runner.path(p)

    def program_path(self, toolchain_dir) -> Path:
        """Where a toolchain's command-line program lies."""
        return Path(toolchain_dir) / "bin" / ("quillet" + self.suffix)

    def fixture(self, name: str) -> Path:
        return BUILD[self.platform] / (name + self.suffix)

    def make_toolchain(self, toolchain_dir, program="sample_toolchain") -> Path:
        """A toolchain directory whose program is one of the test fixtures."""
        target = self.program_path(toolchain_dir)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(self.fixture(program), target)
        return Path(toolchain_dir)

    def write_config(self, config) -> None:
        text = config if isinstance(config, str) else json.dumps(config, indent=2, ensure_ascii=False)
        self.config_path.write_text(text, encoding="utf-8")

    def command(self, *args, exe=None):
        return self.runner.command(exe or self.exe, args)

    def kill(self, proc: subprocess.Popen) -> None:
        """Ends a program started from `command` at once; see Runner.kill."""
        self.runner.kill(proc)

    def run(self, *args, env=None, cwd=None, exe=None, timeout=60) -> Run:
        full_env = dict(os.environ)
        full_env.update(env or {})
        proc = subprocess.run(self.command(*args, exe=exe), capture_output=True, env=full_env,
                              cwd=cwd, timeout=timeout)
        return Run(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                   proc.stderr.decode("utf-8", "replace"))


def gc_entries(toolchains: Path) -> set:
    """What gc deletes in: the entries of `toolchains` and of its .incoming, named
    relative to `toolchains` with "/"; the holding folder counts as one entry."""
    entries = set()
    if toolchains.is_dir() and not toolchains.is_symlink():
        entries = {p.name for p in toolchains.iterdir()}
        incoming = toolchains / ".incoming"
        if incoming.is_dir() and not incoming.is_symlink():
            entries |= {".incoming/" + p.name for p in incoming.iterdir()}
    return entries


def gc_as_previewed(shim, kept_anyway=(), **run) -> Run:
    """`toolchain gc` after `toolchain gc --dry-run`. The preview must leave every
    entry as it was, end as the run ends (the same exit code and error), and name
    exactly the entries that the run deletes, save those in `kept_anyway`: what gc
    tries and cannot move or delete, which no preview can foresee. Returns the run."""
    toolchains = shim.root / "toolchains"
    before = gc_entries(toolchains)
    preview = shim.run("toolchain", "gc", "--dry-run", **run)
    assert gc_entries(toolchains) == before, "the preview changed what gc deletes in"
    result = shim.run("toolchain", "gc", **run)
    assert preview.returncode == result.returncode, (preview, result)
    if result.returncode != 0:
        assert preview.stderr == result.stderr
    if preview.returncode != 0 and preview.stdout == "":
        assert gc_entries(toolchains) == before
        return result
    prefix = "Would delete " + shim.path(toolchains) + ("\\" if shim.windows else "/")
    named = set()
    for line in preview.stdout.splitlines():
        if line == "Nothing to delete":
            continue
        assert line.startswith(prefix) and ": " in line[len(prefix):], line
        named.add(line[len(prefix):].split(": ", 1)[0].replace("\\", "/"))
    deleted = (before - gc_entries(toolchains)) | set(kept_anyway)
    assert named == deleted, preview.stdout
    return result


@pytest.fixture
def shim(platform, tmp_path, request):
    if isinstance(RUNNERS[platform], Wine):
        request.getfixturevalue("wine_prefix")
    return Shim(platform, tmp_path / "root")


@pytest.fixture(scope="session")
def authorities(tmp_path_factory):
    """Two throwaway certificate authorities, each with a certificate for localhost:
    `trusted`, which the download tests make the programs trust, and `untrusted`."""
    base = tmp_path_factory.mktemp("authorities")
    return {name: https_server.make_authority(base / name, name) for name in ("trusted", "untrusted")}


@pytest.fixture
def https(shim, authorities, request, tmp_path):
    """Starts loopback HTTPS servers (https_server.Server) for a test, and gives the
    environment under which the test's programs trust the `trusted` authority:
    natively SSL_CERT_FILE; under Wine the authority is added to the prefix's machine
    root store (once per prefix), where WinHTTP looks."""
    if WINDOWS_HOST:
        pytest.skip("trusting the tests' certificate authority would change this Windows host's own root store")
    if isinstance(shim.runner, Wine):
        prefix = request.getfixturevalue("wine_prefix")
        marker = Path(prefix) / "quillet-test-authority"
        der = authorities["trusted"].ca_der
        if not marker.exists() or marker.read_text() != str(der):
            subprocess.run(shim.runner.command(shim.fixture("trust_root"), [shim.path(der)]), check=True,
                           capture_output=True, timeout=60)
            marker.write_text(str(der))
    env = {"SSL_CERT_FILE": str(authorities["trusted"].ca_pem)}
    with contextlib.ExitStack() as servers:
        def start(folder, authority="trusted", ranges=True):
            """A server of `folder`; with no `authority`, over plain HTTP."""
            return servers.enter_context(
                https_server.Server(Path(folder), authorities[authority] if authority else None, ranges))
        yield start, env
