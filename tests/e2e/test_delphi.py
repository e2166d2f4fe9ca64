"""The Delphi IDE integration from outside: the Windows build against the system's
real registry (Wine's, or Windows' own on a throwaway CI machine), set up by importing
.reg files, and natively, where there is no registry."""

import json
import os
import re
import subprocess
from pathlib import Path

import pytest

from conftest import HELP, SHARED_REGISTRY

pytestmark = SHARED_REGISTRY

VENDOR_KEYS = [
    r"HKEY_CURRENT_USER\Software\Embarcadero",
    r"HKEY_CURRENT_USER\Software\CodeGear",
    r"HKEY_CURRENT_USER\Software\Borland",
    r"HKEY_LOCAL_MACHINE\Software\WOW6432Node\Embarcadero",
]
DELPHI11 = r"HKEY_CURRENT_USER\Software\Embarcadero\BDS\22.0"
DELPHI12 = r"HKEY_CURRENT_USER\Software\Embarcadero\BDS\23.0"
MYIDE = r"HKEY_CURRENT_USER\Software\Embarcadero\MyIde\23.0"

# "<system message> (os error N)" with Wine's wording of the message.
NOT_FOUND = r"[^\n]+ \(os error 2\)"


def reg_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reg_hex(kind: int, text: str) -> str:
    data = text.encode("utf-16-le") + b"\0\0"
    return f"hex({kind:x}):" + ",".join(f"{b:02x}" for b in data)


# How each runner imports a .reg file: Wine's regedit, as it has always been used here;
# on Windows reg.exe, which runs as its caller and answers with an exit code, where
# regedit would ask to be elevated.
IMPORT = {"wine": ("regedit", "/S"), "windows": ("reg", "import")}


class Registry:
    """The system's registry, written by importing .reg files and read with `reg query`."""

    def __init__(self, runner, scratch: Path):
        self.runner = runner
        self.scratch = scratch
        self.imports = 0

    def _tool(self, *args) -> subprocess.CompletedProcess:
        return subprocess.run(self.runner.tool(*args), capture_output=True, timeout=60, env=dict(os.environ))

    def apply(self, entries: str) -> None:
        """Imports the body of a .reg file: key headers and "name"=data lines."""
        self.imports += 1
        path = self.scratch / f"import{self.imports}.reg"
        text = "Windows Registry Editor Version 5.00\r\n\r\n" + entries.strip().replace("\n", "\r\n") + "\r\n"
        path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
        # Wine's regedit has been seen to answer 1, silently, for a file that imports
        # at once when given again (once in a whole CI run, on a busy machine). An
        # import only sets values and deletes keys, so a second one changes nothing
        # else; a file that truly fails fails twice.
        for _ in range(2):
            result = self._tool(*IMPORT[self.runner.name], self.runner.path(path))
            if result.returncode == 0:
                break
        assert result.returncode == 0, result

    def clear(self) -> None:
        self.apply("\n".join(f"[-{key}]" for key in VENDOR_KEYS))

    def _query(self, key: str) -> list:
        """The lines `reg query` prints for a key. A failed query fails the test: read
        as "nothing there", it would let every check that a key stays missing pass."""
        result = self._tool("reg", "query", key)
        assert result.returncode == 0, f"reg query {key} failed: {result}"
        return result.stdout.decode("utf-8", "replace").splitlines()

    def values(self, key: str) -> dict:
        """The values of an existing key as {name: (type, data)}."""
        values = {}
        for line in self._query(key):
            match = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
            if match:
                values[match.group(1)] = (match.group(2), match.group(3))
        return values

    def exists(self, key: str) -> bool:
        """Whether the key is among its parent's subkeys; the parent must exist."""
        parent, name = key.rsplit("\\", 1)
        prefix = parent.lower() + "\\"
        return any(line.lower() == prefix + name.lower() for line in self._query(parent))


@pytest.fixture
def ide(shim, tmp_path):
    """A registry without Delphi keys, cleared again afterwards."""
    if not shim.windows:
        pytest.skip("the registry exists only under Windows")
    if shim.runner.name == "windows" and os.environ.get("CI") != "true":
        pytest.skip("clears this user's Embarcadero, CodeGear and Borland keys: "
                    "only on a throwaway machine (CI=true)")
    registry = Registry(shim.runner, tmp_path)
    registry.clear()
    yield registry
    registry.clear()


def make_file(path: Path) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"MZ")
    return path


def install_toolchain(shim, tmp_path, name="stable", env=None) -> Path:
    """A local default toolchain with its loader DLLs."""
    tc = shim.make_toolchain(tmp_path / name)
    make_file(tc / "delphi" / "x86" / "QuilletLoader.dll")
    make_file(tc / "delphi" / "x64" / "QuilletLoader.dll")
    entry = {"type": "local", "path": shim.path(tc)}
    if env:
        entry["env"] = env
    shim.write_config({"default_toolchain": name, "toolchains": {name: entry}})
    return tc


def loader(shim, tc: Path, arch: str) -> str:
    return shim.path(tc) + f"\\delphi\\{arch}\\QuilletLoader.dll"


def installation(shim, tmp_path, key: str, x64: bool, experts=True) -> str:
    """The .reg lines of an installation whose IDE executables exist, its "Experts"
    keys holding another expert's value."""
    exe_dir = tmp_path / "ide" / key.rsplit("\\", 2)[-2] / key.rsplit("\\", 1)[-1]
    lines = [f"[{key}]", f'"App"={reg_string(shim.path(make_file(exe_dir / "bds.exe")))}']
    if x64:
        lines.append(f'"App x64"={reg_string(shim.path(make_file(exe_dir / "bin64" / "bds.exe")))}')
    if experts:
        lines += [f"[{key}\\Experts]", '"Other"="C:\\\\Other\\\\other32.dll"']
        if x64:
            lines += [f"[{key}\\Experts x64]", '"Other"="C:\\\\Other\\\\other64.dll"']
    return "\n".join(lines) + "\n"


def listing_line(product: str, arch: str, status: str, reg_key=None) -> str:
    return f"{product:<12} {arch}  {status}" + (f" (-r{reg_key})" if reg_key else "") + "\n"


def test_enable_list_disable_against_the_real_registry(shim, ide, tmp_path):
    tc = install_toolchain(shim, tmp_path)
    ide.apply(installation(shim, tmp_path, DELPHI11, x64=False) + installation(shim, tmp_path, DELPHI12, x64=True))
    disabled = (listing_line("Delphi 11", "x86", "Disabled") + listing_line("Delphi 12", "x86", "Disabled")
                + listing_line("Delphi 12", "x64", "Disabled"))
    result = shim.run("delphi", "list")
    assert (result.returncode, result.stdout, result.stderr) == (0, disabled, "")

    result = shim.run("delphi", "enable")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert ide.values(DELPHI11 + r"\Experts") == {
        "Other": ("REG_SZ", r"C:\Other\other32.dll"), "Quillet": ("REG_SZ", loader(shim, tc, "x86"))}
    assert ide.values(DELPHI12 + r"\Experts") == {
        "Other": ("REG_SZ", r"C:\Other\other32.dll"), "Quillet": ("REG_SZ", loader(shim, tc, "x86"))}
    assert ide.values(DELPHI12 + r"\Experts x64") == {
        "Other": ("REG_SZ", r"C:\Other\other64.dll"), "Quillet": ("REG_SZ", loader(shim, tc, "x64"))}

    result = shim.run("delphi", "list")
    assert result.stdout == (listing_line("Delphi 11", "x86", "Enabled") + listing_line("Delphi 12", "x86", "Enabled")
                             + listing_line("Delphi 12", "x64", "Enabled"))

    for _ in range(2):
        result = shim.run("delphi", "disable")
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
        assert ide.values(DELPHI12 + r"\Experts") == {"Other": ("REG_SZ", r"C:\Other\other32.dll")}
        assert ide.values(DELPHI12 + r"\Experts x64") == {"Other": ("REG_SZ", r"C:\Other\other64.dll")}
        assert ide.values(DELPHI11 + r"\Experts") == {"Other": ("REG_SZ", r"C:\Other\other32.dll")}
    assert shim.run("delphi", "list").stdout == disabled


def test_stale_and_foreign_registrations_are_listed_as_stale(shim, ide, tmp_path):
    tc = install_toolchain(shim, tmp_path)
    foreign = shim.path(make_file(tmp_path / "other" / "delphi" / "x86" / "QuilletLoader.dll"))
    missing = loader(shim, tc, "x64").upper().replace("\\", "/")
    (tc / "delphi" / "x64" / "QuilletLoader.dll").unlink()
    ide.apply(installation(shim, tmp_path, DELPHI12, x64=True) + installation(shim, tmp_path, MYIDE, x64=False)
              + f'[{DELPHI12}\\Experts]\n"Quillet"={reg_string(foreign)}\n'
              + f'[{DELPHI12}\\Experts x64]\n"Quillet"={reg_string(missing)}\n'
              + f'[{MYIDE}\\Experts]\n"Quillet"={reg_string(loader(shim, tc, "x86").lower())}\n')

    result = shim.run("delphi", "list")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == (listing_line("Delphi 12", "x86", f"Stale ({foreign})")
                             + listing_line("Delphi 12", "x64", f"Stale ({missing})")
                             + listing_line("Delphi 12", "x86", "Enabled", "MyIde"))

    # enable repairs them all, and list then says so.
    install_toolchain(shim, tmp_path)
    assert shim.run("delphi", "enable").returncode == 0
    assert ide.values(DELPHI12 + r"\Experts")["Quillet"] == ("REG_SZ", loader(shim, tc, "x86"))
    assert shim.run("delphi", "list").stdout == (listing_line("Delphi 12", "x86", "Enabled")
                                                 + listing_line("Delphi 12", "x64", "Enabled")
                                                 + listing_line("Delphi 12", "x86", "Enabled", "MyIde"))


def test_list_as_a_document(shim, ide, tmp_path):
    """delphi list --json: each environment in the order of the text, with its state,
    what is registered when it is stale, the error when it cannot be told, and the
    loader that enable registers."""
    tc = install_toolchain(shim, tmp_path)
    foreign = shim.path(make_file(tmp_path / "other" / "QuilletLoader.dll"))
    ide.apply(installation(shim, tmp_path, DELPHI11, x64=False) + installation(shim, tmp_path, DELPHI12, x64=True)
              + installation(shim, tmp_path, MYIDE, x64=False)
              + f'[{DELPHI11}\\Experts]\n"Quillet"={reg_string(loader(shim, tc, "x86"))}\n'
              + f'[{DELPHI12}]\n"App x64"=dword:00000001\n'
              + f'[{MYIDE}\\Experts]\n"Quillet"={reg_string(foreign)}\n')
    r = shim.run("delphi", "list", "--json")
    assert (r.returncode, r.stderr) == (0, ""), r
    found = json.loads(r.stdout)
    error = found["environments"][2]["error"]
    assert re.fullmatch(r"[^\n]+ \(os error 222\)", error), error

    def environment(product, bds, arch, state, reg_key=None, registered=None, error=None):
        return {"product": product, "bds_version": bds, "arch": arch, "reg_key": reg_key, "state": state,
                "registered": registered, "error": error, "loader": loader(shim, tc, arch)}

    assert found == {"schema": 1, "environments": [
        environment("Delphi 11", "22.0", "x86", "enabled"),
        environment("Delphi 12", "23.0", "x86", "disabled"),
        environment("Delphi 12", "23.0", "x64", "error", error=error),
        environment("Delphi 12", "23.0", "x86", "stale", reg_key="MyIde", registered=foreign)]}
    assert shim.run("delphi", "list").stdout == (
        listing_line("Delphi 11", "x86", "Enabled") + listing_line("Delphi 12", "x86", "Disabled")
        + listing_line("Delphi 12", "x64", f"Error ({error})")
        + listing_line("Delphi 12", "x86", f"Stale ({foreign})", "MyIde"))


def test_registration_follows_the_default_toolchain(shim, ide, tmp_path):
    first = install_toolchain(shim, tmp_path, "first")
    ide.apply(installation(shim, tmp_path, DELPHI11, x64=False))
    assert shim.run("delphi", "enable").returncode == 0
    install_toolchain(shim, tmp_path, "second")
    assert shim.run("delphi", "list").stdout == listing_line("Delphi 11", "x86", f"Stale ({loader(shim, first, 'x86')})")


def test_enable_and_disable_report_failing_environments(shim, ide, tmp_path):
    tc = install_toolchain(shim, tmp_path)
    ide.apply(installation(shim, tmp_path, DELPHI12, x64=True, experts=False)
              + f"[{DELPHI12}\\Experts]\n" + installation(shim, tmp_path, DELPHI11, x64=False)
              + f'[{DELPHI11}]\n"App x64"=dword:00000001\n')
    result = shim.run("delphi", "enable")
    assert (result.returncode, result.stdout) == (1, "")
    # The report as it was, and below it the missing key and what makes it.
    assert re.fullmatch(r"Error: Failed to enable Quillet for 1 Delphi environment\(s\):\n"
                        rf"  Delphi 12 x64: {NOT_FOUND}\n\n"
                        + re.escape("help: the key HKCU\\Software\\Embarcadero\\BDS\\23.0\\Experts x64 does not exist "
                                    "yet: Delphi 12 x64 makes it when it first runs\n"
                                    "help: start that IDE once so that it makes its settings, then run "
                                    "`quillet delphi enable` again\n"), result.stderr), result.stderr
    assert ide.values(DELPHI12 + r"\Experts") == {"Quillet": ("REG_SZ", loader(shim, tc, "x86"))}
    assert not ide.exists(DELPHI12 + r"\Experts x64")
    assert ide.exists(DELPHI12 + r"\Experts")

    # A 64-bit IDE path that is no string: an error for Delphi 12 x64 only.
    ide.apply(f'[{DELPHI12}]\n"App x64"=dword:00000001\n')
    for verb in ("enable", "disable"):
        result = shim.run("delphi", verb)
        assert result.returncode == 1, verb
        assert re.fullmatch(rf"Error: Failed to {verb} Quillet for 1 Delphi environment\(s\):\n"
                            r"  Delphi 12 x64: [^\n]+ \(os error 222\)\n", result.stderr), result.stderr
    assert ide.values(DELPHI12 + r"\Experts") == {}
    assert re.fullmatch(r"Delphi 11    x86  Disabled\nDelphi 12    x86  Disabled\n"
                        r"Delphi 12    x64  Error \([^\n]+ \(os error 222\)\)\n", shim.run("delphi", "list").stdout)


def test_disable_needs_no_configuration_but_enable_and_list_do(shim, ide, tmp_path):
    ide.apply(installation(shim, tmp_path, DELPHI11, x64=False) + f'[{DELPHI11}\\Experts]\n"Quillet"="C:\\\\x.dll"\n')
    result = shim.run("delphi", "disable")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert ide.values(DELPHI11 + r"\Experts") == {"Other": ("REG_SZ", r"C:\Other\other32.dll")}
    for verb in ("enable", "list"):
        result = shim.run("delphi", verb)
        assert (result.returncode, result.stdout) == (1, ""), verb
        assert result.stderr.startswith("Error: Failed to read config file: "), result.stderr
    assert ide.values(DELPHI11 + r"\Experts") == {"Other": ("REG_SZ", r"C:\Other\other32.dll")}


def resolve_lines(result) -> list:
    assert (result.returncode, result.stderr) == (0, ""), result
    return result.stdout.splitlines()


def computed_lines(shim, tc: Path, extension: str) -> list:
    return [f"QUILLET_SHIM_PATH={shim.path(shim.exe)}",
            "QUILLET_TOOLCHAIN_NAME=stable",
            f"QUILLET_TOOLCHAIN_DIR={shim.path(tc)}",
            f"QUILLET_CLI_PATH={shim.path(shim.program_path(tc))}",
            f"QUILLET_EXTENSION_PATH={extension}"]


def test_resolve_reads_the_ide_environment_of_the_alternative_key(shim, ide, tmp_path):
    tc = install_toolchain(shim, tmp_path, env={"PATH": "toolchain", "Path": "other case"})
    elsewhere = shim.path(tmp_path / "extensions")
    ide.apply(installation(shim, tmp_path, MYIDE, x64=True)
              # Wine enumerates values by name; Windows in the order of writing.
              + f"[{MYIDE}\\Environment Variables x64]\n"
              + '"COUNT"=dword:00000007\n'
              + f'"HOME"={reg_hex(2, "%USERPROFILE%")}\n'
              + f'"LIST"={reg_hex(7, "a" + chr(0) + "b" + chr(0))}\n'
              + '"PATH"="registry"\n'
              + f'"QUILLET_EXTENSIONS_DIR"={reg_string(elsewhere)}\n')

    lines = resolve_lines(shim.run("delphi", "resolve", "--version", "29.0.55362.2017", "--arch", "x64", "-r", "MyIde"))
    assert lines == (["HOME=%USERPROFILE%", "LIST=a", "b", "PATH=toolchain", f"QUILLET_EXTENSIONS_DIR={elsewhere}",
                      "Path=other case"]
                     + computed_lines(shim, tc, elsewhere + "\\x64\\Quillet290.dll"))

    # Without the key the registry is not read; the x86 IDE has no environment subkey.
    lines = resolve_lines(shim.run("delphi", "resolve", "--version", "29.0", "--arch", "x64"))
    assert lines == ["PATH=toolchain", "Path=other case"] + computed_lines(
        shim, tc, shim.path(tc) + "\\delphi\\x64\\Quillet290.dll")
    lines = resolve_lines(shim.run("delphi", "resolve", "--version", "29.0", "-r", "MyIde"))
    assert lines == ["PATH=toolchain", "Path=other case"] + computed_lines(
        shim, tc, shim.path(tc) + "\\delphi\\x86\\Quillet290.dll")


def test_resolve_finds_machine_wide_installations_of_the_32_bit_installers(shim, ide, tmp_path):
    tc = install_toolchain(shim, tmp_path)
    machine = r"HKEY_LOCAL_MACHINE\Software\WOW6432Node\Embarcadero\Machine\37.0"
    ide.apply(installation(shim, tmp_path, machine, x64=False, experts=False)
              + f'[{machine}\\Environment Variables]\n"FROM"="machine"\n')
    lines = resolve_lines(shim.run("delphi", "resolve", "--version", "37.0", "-r", "Machine"))
    assert lines == ["FROM=machine"] + computed_lines(shim, tc, shim.path(tc) + "\\delphi\\x86\\Quillet370.dll")
    # Discovery enumerates only the current user's keys.
    assert shim.run("delphi", "list").stdout == ""


def test_resolve_failures(shim, ide, tmp_path):
    install_toolchain(shim, tmp_path)
    ide.apply(installation(shim, tmp_path, MYIDE, x64=False))
    caused_by = "\n\nCaused by:\n    "
    cases = [
        (["--version", "29..1", "--arch", "x64"], re.escape("Error: cannot parse integer from empty string\n")),
        (["--version", "29.0", "--arch", "X64"], re.escape("Error: Unsupported Delphi IDE architecture: X64\n")),
        (["--version", "6.0", "-r", "BDS"], re.escape("Error: Unsupported Delphi file version: 6.0\n")),
        (["--version", "29.0", "--arch", "x64", "-r", "MyIde"],
         re.escape("Error: reading the Delphi x64 executable path" + caused_by) + NOT_FOUND + "\n"),
        (["--version", "29.0", "-r", "Nothing"],
         re.escape("Error: opening the Delphi registry environment for 29.0 -rNothing" + caused_by) + NOT_FOUND + "\n"),
    ]
    for args, expected in cases:
        result = shim.run("delphi", "resolve", *args)
        assert (result.returncode, result.stdout) == (1, ""), args
        assert re.fullmatch(expected, result.stderr), (args, result.stderr)


def test_without_a_registry_no_ide_is_found(shim, tmp_path):
    if shim.windows:
        pytest.skip("the native build has no registry")
    install_toolchain(shim, tmp_path)
    for verb in ("list", "enable", "disable"):
        result = shim.run("delphi", verb)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", ""), verb
    result = shim.run("delphi", "resolve", "--version", "29.0", "--arch", "x64", "-r", "BDS")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == ("Error: opening the Delphi registry environment for 29.0 -rBDS\n\nCaused by:\n"
                             "    The system cannot find the file specified. (os error 2)\n")


def test_the_default_toolchain_is_resolved_before_anything_else(shim):
    shim.write_config({"default_toolchain": "gone", "toolchains": {}})
    for args in (["resolve", "--version", "29..1", "--arch", "X64", "-r", "BDS"], ["enable"], ["list"]):
        result = shim.run("delphi", *args)
        assert (result.returncode, result.stdout, result.stderr) == (
            1, "", "Error: Missing toolchain 'gone'\n" + HELP["no_default"]), args
    assert shim.run("delphi", "disable").returncode == 0
