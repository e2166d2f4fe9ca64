"""The entry: classification of the command line and the error report."""

import re
import subprocess

from conftest import HELP


def test_windows_exe_imports_only_system_dlls():
    from conftest import BUILD
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(BUILD["windows"] / "quillet.exe")],
                          capture_output=True, text=True, check=True).stdout
    dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
    assert dlls, dump
    assert dlls <= {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll", "bcryptprimitives.dll"}, dlls


def test_missing_configuration_is_reported_with_its_cause(shim):
    result = shim.run("build", "--fast")
    assert result.returncode == 1
    assert result.stdout == ""
    # The system's wording of the cause differs between the builds; its code does not.
    assert re.fullmatch("Error: Failed to read config file: " + re.escape(shim.path(shim.config_path)) +
                        r"\n\nCaused by:\n    [^\n]+ \(os error 2\)\n" + re.escape(HELP["no_config"]),
                        result.stderr), result.stderr
