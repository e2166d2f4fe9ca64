"""End-to-end tests run the real binaries: the native build directly and the Windows
.exe under Wine. Each test gets a fresh installation root with the program copied to
root/bin, the way it is installed."""

import json
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = {"native": REPO / "build" / "native" / "bin", "windows": REPO / "build" / "windows" / "bin"}
EXE_SUFFIX = {"native": "", "windows": ".exe"}


def skip_unless_in_ci(reason: str) -> None:
    """Skips a test that this machine cannot show; under CI (CI=true) fails it
    instead, so that no test is lost there unnoticed."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"{reason} (CI=true)")
    pytest.skip(reason)


def pytest_addoption(parser):
    parser.addoption("--platform", action="append", choices=["native", "windows"],
                     help="run only the tests of this build (repeatable); default both")


def pytest_generate_tests(metafunc):
    if "shim" in metafunc.fixturenames:
        platforms = metafunc.config.getoption("platform") or ["native", "windows"]
        metafunc.parametrize("platform", platforms, scope="session")


@pytest.fixture(scope="session")
def wine_prefix():
    """A booted Wine prefix: the one the test script set up, or a private one."""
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
        p = str(p)
        return "Z:" + p.replace("/", "\\") if self.windows else p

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
        exe = str(exe or self.exe)
        return (["wine", exe] if self.windows else [exe]) + [str(a) for a in args]

    def run(self, *args, env=None, cwd=None, exe=None, timeout=60) -> Run:
        full_env = dict(os.environ)
        full_env.update(env or {})
        proc = subprocess.run(self.command(*args, exe=exe), capture_output=True, env=full_env,
                              cwd=cwd, timeout=timeout)
        return Run(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                   proc.stderr.decode("utf-8", "replace"))


@pytest.fixture
def shim(platform, tmp_path, request):
    if platform == "windows":
        request.getfixturevalue("wine_prefix")
    return Shim(platform, tmp_path / "root")
