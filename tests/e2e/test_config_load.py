"""toolchains.json as every forwarded command reads it: failures are reported with
the file's path and their cause. Files as Windows tools save them: UTF-8 with a byte
order mark is read, UTF-16 is refused by name and left as it is."""

import json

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
    # Places stay those an editor shows, which does not show a byte order mark.
    (b'\xef\xbb\xbf{"toolchains": {}}', "missing field `default_toolchain` at line 1 column 18"),
    (b'\xef\xbb\xbf\xef\xbb\xbf{"default_toolchain": "", "toolchains": {}}', "expected value at line 1 column 1"),
    (b'{\n  "default_toolchain": null,\n  "toolchains": {}\n}',
     "invalid type: null, expected a string at line 2 column 27"),
    (b'{"toolchains": {}}', "missing field `default_toolchain` at line 1 column 18"),
    (b'{"default_toolchain": "\xff", "toolchains": {}}', "stream did not contain valid UTF-8 at line 1 column 24"),
])
def test_unreadable_files_name_the_fault(shim, content, cause):
    shim.config_path.write_bytes(content)
    r = shim.run("+x", "build")
    assert r.returncode == 1
    context = "Failed to read config file: " if "UTF-8" in cause else "Failed to parse config JSON: "
    help_text = HELP["not_utf8"] if "UTF-8" in cause else \
        HELP["no_default_line"] if "`default_toolchain`" in cause else ""
    assert r.stderr == f"Error: {context}{shim.path(shim.config_path)}\n\nCaused by:\n    {cause}\n{help_text}"


UTF16_CAUSES = {
    "utf-16-le": "stream is UTF-16 (little-endian); save the file as UTF-8",
    "utf-16-be": "stream is UTF-16 (big-endian); save the file as UTF-8",
}
MARKS = {"utf-8-sig": b"\xef\xbb\xbf", "utf-16-le": b"\xff\xfe", "utf-16-be": b"\xfe\xff"}


def saved_by_windows_tools(shim, tmp_path, encoding):
    """toolchains.json with one toolchain, as Notepad or PowerShell saves it in
    `encoding`, a byte order mark first."""
    tc = shim.make_toolchain(tmp_path / "tc-ü")
    text = json.dumps({"default_toolchain": "sample", "toolchains": {
        "sample": {"type": "local", "path": shim.path(tc), "description": "Tööls"}}}, indent=2, ensure_ascii=False)
    content = MARKS[encoding] + text.replace("\n", "\r\n").encode(encoding.replace("-sig", ""))
    shim.config_path.write_bytes(content)
    return content


COMMANDS = {
    "list": ("toolchain", "list"),
    "add": ("toolchain", "add", "alias", "other", "--target", "sample", "--default"),
    "forward": ("+sample", "build"),
}


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("encoding", ["utf-16-le", "utf-16-be"])
def test_a_utf16_file_is_refused_by_name_and_never_overwritten(shim, tmp_path, encoding, command):
    content = saved_by_windows_tools(shim, tmp_path, encoding)
    r = shim.run(*COMMANDS[command])
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == (f"Error: Failed to read config file: {shim.path(shim.config_path)}\n\n"
                        f"Caused by:\n    {UTF16_CAUSES[encoding]}\n")
    assert shim.config_path.read_bytes() == content


def test_a_utf8_file_with_a_byte_order_mark_is_read_and_saved_without_it(shim, tmp_path):
    saved_by_windows_tools(shim, tmp_path, "utf-8-sig")
    r = shim.run("toolchain", "list")
    assert (r.returncode, r.stderr) == (0, "")
    assert "sample" in r.stdout
    r = shim.run("+sample", "build")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.json()["args"] == ["build"]

    r = shim.run(*COMMANDS["add"])
    assert (r.returncode, r.stderr) == (0, "")
    saved = shim.config_path.read_bytes()
    assert saved.startswith(b"{\n")
    config = json.loads(saved.decode("utf-8"))
    assert config["default_toolchain"] == "other"
    assert config["toolchains"]["sample"]["description"] == "Tööls"
