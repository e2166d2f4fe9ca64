"""toolchains.json as every forwarded command reads it: failures are reported with
the file's path and their cause."""

import pytest

from conftest import HELP


def test_missing_file_reports_the_system_error_as_cause(shim):
    r = shim.run("build")
    assert r.returncode == 1
    assert r.stdout == ""
    head, cause = r.stderr.split("\n\nCaused by:\n")
    assert head == "Error: Failed to read config file: " + shim.path(shim.config_path)
    assert cause.endswith(HELP["no_config"]), cause
    cause = cause[:-len(HELP["no_config"])]
    assert cause.startswith("    ") and cause.endswith(" (os error 2)\n"), cause


@pytest.mark.parametrize("content, cause", [
    (b"", "EOF while parsing a value at line 1 column 0"),
    (b'\xef\xbb\xbf{"default_toolchain": "", "toolchains": {}}', "expected value at line 1 column 1"),
    (b'{\n  "default_toolchain": null,\n  "toolchains": {}\n}',
     "invalid type: null, expected a string at line 2 column 27"),
    (b'{"toolchains": {}}', "missing field `default_toolchain` at line 1 column 18"),
    (b'{"default_toolchain": "\xff", "toolchains": {}}', "stream did not contain valid UTF-8"),
])
def test_unreadable_files_name_the_fault(shim, content, cause):
    shim.config_path.write_bytes(content)
    r = shim.run("+x", "build")
    assert r.returncode == 1
    context = "Failed to read config file: " if "UTF-8" in cause else "Failed to parse config JSON: "
    assert r.stderr == f"Error: {context}{shim.path(shim.config_path)}\n\nCaused by:\n    {cause}\n"
