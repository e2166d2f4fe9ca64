"""The entry: classification of the command line and the error report."""

import re

from pe_resources import read_pe

# Windows' own DLLs. The C runtime is Windows' too: msvcrt.dll from Debian's MinGW-w64,
# the Universal CRT's API sets (api-ms-win-crt-*) from MSYS2's UCRT64 on Windows.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll", "bcryptprimitives.dll"}

from conftest import HELP


def test_windows_exe_imports_only_system_dlls():
    from conftest import BUILD
    dlls = {name.lower() for name in read_pe((BUILD["windows"] / "quillet.exe").read_bytes()).imports}
    assert dlls
    assert {d for d in dlls if not d.startswith("api-ms-win-crt-")} <= SYSTEM_DLLS, dlls


def test_missing_configuration_is_reported_with_its_cause(shim):
    result = shim.run("build", "--fast")
    assert result.returncode == 1
    assert result.stdout == ""
    # The system's wording of the cause differs between the builds; its code does not.
    assert re.fullmatch("Error: Failed to read config file: " + re.escape(shim.path(shim.config_path)) +
                        r"\n\nCaused by:\n    [^\n]+ \(os error 2\)\n" + re.escape(HELP["no_config"]),
                        result.stderr), result.stderr
