"""Output for scripts: the `--json` documents, read back with Python's json module
against the fields the README documents, natively and under Wine. Errors stay on
standard error with their exit codes, and no control character reaches standard
output unescaped."""

import json
import unicodedata

import pytest

# Names that a terminal would not show as they are, and names beyond ASCII.
CONTROL = "bell\x07esc\x1b[31m"
BIDI = "rtl\u202eexe.txt"
LETTERS = "Grüße-日本"


def escaped_only(text: str) -> bool:
    """Whether every control character of a document is written as an escape: none
    but the line breaks between members is left in the text."""
    return not any((unicodedata.category(c) == "Cc" and c != "\n") or c in "\u061c\u200e\u200f\u202a\u202b"
                   "\u202c\u202d\u202e\u2066\u2067\u2068\u2069" for c in text)


def document(run) -> dict:
    assert (run.returncode, run.stderr) == (0, ""), run
    assert run.stdout.endswith("}\n") and escaped_only(run.stdout), run.stdout
    return json.loads(run.stdout)


def test_toolchain_list(shim, tmp_path):
    local = shim.path(tmp_path / "Tools" / LETTERS)
    shim.write_config({"default_toolchain": LETTERS, "toolchains": {
        "stable": {"type": "managed", "channel": "stable", "version": "2026.1.0", "arch": "arm64", "pinned": True},
        "bare": {"type": "managed", "channel": "insiders", "version": "2026.2.0-insider.1"},
        LETTERS: {"type": "local", "path": local, "command": "bin\\q.exe"},
        CONTROL: {"type": "alias", "target": "stable"},
        BIDI: {"type": "alias", "target": LETTERS, "command": "x"},
        "odd": {"type": "remote", "version": "1.0.0"}}})
    r = shim.run("toolchain", "list", "--json")
    assert r.stdout.count("\n") > 1, "the document is laid out on lines"
    assert "\\u001b[31m" in r.stdout and "\\u202e" in r.stdout and LETTERS in r.stdout, r.stdout

    def entry(name, kind, default=False, command=None, **fields):
        return {"name": name, "type": kind, **fields, "command": command, "default": default, "active": default}

    assert document(r) == {
        "schema": 1,
        "default_toolchain": LETTERS,
        "active_toolchain": LETTERS,
        "active_problem": None,
        "toolchains": [
            entry("stable", "managed", channel="stable", version="2026.1.0", arch="arm64", pinned=True),
            entry("bare", "managed", channel="insiders", version="2026.2.0-insider.1", arch=None, pinned=False),
            entry(LETTERS, "local", default=True, command="bin\\q.exe", path=local),
            entry(CONTROL, "alias", target="stable"),
            entry(BIDI, "alias", command="x", target=LETTERS),
            entry("odd", "unknown"),
        ]}


@pytest.mark.parametrize("choice, active, problem", [
    ({"QUILLET_TOOLCHAIN": "STABLE"}, "stable", None),
    ({"QUILLET_TOOLCHAIN": "gone"}, None, "Missing toolchain 'gone', named by the environment variable "
                                          "QUILLET_TOOLCHAIN"),
], ids=["chosen", "broken"])
def test_toolchain_list_under_a_choice(shim, choice, active, problem):
    """As the text marks the entries, the document names the active one; a choice
    that names nothing is noted in the document and, as in text, on standard error."""
    shim.write_config({"default_toolchain": "lts", "toolchains": {
        "stable": {"type": "managed", "channel": "stable", "version": "2026.1.0"},
        "lts": {"type": "alias", "target": "stable"}}})
    r = shim.run("toolchain", "list", "--json", env=choice)
    text = shim.run("toolchain", "list", env=choice)
    assert (r.returncode, r.stderr) == (text.returncode, text.stderr) == (0, f"No toolchain is active: {problem}\n"
                                                                          if problem else "")
    found = json.loads(r.stdout)
    assert (found["default_toolchain"], found["active_toolchain"], found["active_problem"]) == ("lts", active, problem)
    assert [(t["name"], t["default"], t["active"]) for t in found["toolchains"]] == [
        ("stable", False, active == "stable"), ("lts", True, False)]


def test_an_empty_configuration(shim):
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    assert document(shim.run("toolchain", "list", "--json")) == {
        "schema": 1, "default_toolchain": None, "active_toolchain": None, "active_problem": None, "toolchains": []}


@pytest.mark.parametrize("args, config", [
    (("toolchain", "list"), None),
    (("toolchain", "list"), "{"),
    (("delphi", "list"), None),
    (("delphi", "list"), {"default_toolchain": "gone", "toolchains": {}}),
], ids=["list without a file", "list of a broken file", "delphi without a file", "delphi without the default"])
def test_errors_stay_as_they_are(shim, args, config):
    """No document for a failure: the same report on standard error, the same exit code."""
    if config is not None:
        shim.write_config(config)
    text, scripted = shim.run(*args), shim.run(*args, "--json")
    assert text.returncode == 1 and text.stderr.startswith("Error: "), text
    assert (scripted.returncode, scripted.stdout, scripted.stderr) == (1, "", text.stderr)


def test_delphi_list_without_a_registry(shim, tmp_path):
    if shim.windows:
        pytest.skip("the Windows build reads the system's registry: test_delphi.py shows its documents")
    shim.write_config({"default_toolchain": "a", "toolchains": {
        "a": {"type": "local", "path": shim.path(shim.make_toolchain(tmp_path / "a"))}}})
    assert document(shim.run("delphi", "list", "--json")) == {"schema": 1, "environments": []}
