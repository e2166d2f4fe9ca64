"""Output for scripts: the `--json` documents, read back with Python's json module
against the fields the README documents, natively and under Wine. Errors stay on
standard error with their exit codes, and no control character reaches standard
output unescaped."""

import hashlib
import json
import os
import subprocess
import unicodedata
from pathlib import Path

import pytest

from conftest import WINDOWS_HOST, Shim

from test_install import make_index
from test_signed_index import keys, publish, signed_by, trust  # noqa: F401 (keys is a fixture)
from test_toolchain_choice import NOBODY, give_away
from test_update import BETA, NEW, OLD, installed, prepared
from test_update import run as update_run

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


# An index that show names and never reads: whether this build has one built in does
# not matter then.
SOME_INDEX = "https://quillet.example/index.json"


def show(shim, tmp_path, env=None, cwd=None):
    """`toolchain show --json` read back, after the text, which says the same: every
    problem that the document carries is on a line of the text as well."""
    run = {"env": {"QUILLET_INDEX": SOME_INDEX, **(env or {})}, "cwd": cwd or tmp_path}
    text = shim.run("toolchain", "show", **run)
    found = document(shim.run("toolchain", "show", "--json", **run))
    assert text.returncode == 0 and text.stdout.startswith(f"quillet version:   {found['quillet_version']}\n")
    for key, value in found.items():
        if key.endswith("_problem") and value is not None:
            assert value.replace("\n", " ") in text.stdout, (key, value, text.stdout)
    return found


def fresh_show(shim, tmp_path, **members) -> dict:
    """What show's document holds in a root without toolchains.json, with SOME_INDEX
    and nothing else in the environment, changed by `members`."""
    return {"schema": 1, "quillet_version": members.pop("quillet_version"),
            "installation_root": shim.path(shim.root), "config_file": shim.path(shim.config_path),
            "config_state": "missing", "config_problem": None, "default_toolchain": None, "passed_over": [],
            "active_toolchain": None, "active_source": None, "active_file": None, "chosen_version": None,
            "active_problem": None, "program": None, "program_is_this_quillet": None, "program_problem": None,
            "release_index": SOME_INDEX, "release_index_source": "QUILLET_INDEX", "auto_install": True,
            "auto_install_variable": None, "auto_install_problem": None, "signatures_checked": False,
            "signatures_problem": None, "trusted_keys": [],
            "trusted_keys_folder": shim.path(shim.root / "trusted-keys"), "newer_quillet": None, **members}


def test_toolchain_show_of_a_fresh_root(shim, tmp_path):
    found = show(shim, tmp_path, env={"QUILLET_INDEX": "https://me:secret@127.0.0.1:9/q/", "QUILLET_AUTO_INSTALL": "0"})
    assert found == fresh_show(shim, tmp_path, quillet_version=found["quillet_version"],
                               release_index="https://me:***@127.0.0.1:9/q/", auto_install=False,
                               auto_install_variable="0")
    # Without the variable: the index built in, if this build has one.
    found = show(shim, tmp_path, env={"QUILLET_INDEX": ""})
    assert (found["release_index"], found["release_index_source"]) == (None, None) or \
        found["release_index_source"] == "built-in"
    # A setting that cannot be read is shown as it is, and why.
    found = show(shim, tmp_path, env={"QUILLET_AUTO_INSTALL": "on\x1b"})
    assert (found["auto_install"], found["auto_install_variable"]) == (None, "on\x1b")
    assert found["auto_install_problem"].startswith("QUILLET_AUTO_INSTALL is \"on\\u001b\"")
    shim.write_config("{")
    found = show(shim, tmp_path)
    assert (found["config_state"], found["active_toolchain"], found["program"]) == ("unreadable", None, None)
    assert found["config_problem"].startswith("Failed to parse config JSON: ")


# Each way a toolchain is found active: the variable, the default, a project's file by
# version, and choices that reach no program.
SHOW_CASES = {
    "variable": ({"QUILLET_TOOLCHAIN": LETTERS}, None, {
        "active_toolchain": LETTERS, "active_source": "QUILLET_TOOLCHAIN", "program": "<letters>",
        "program_is_this_quillet": False}),
    "default": ({}, None, {
        "active_toolchain": CONTROL, "active_source": "default", "program": "<letters>",
        "program_is_this_quillet": False}),
    "file": ({}, {"version": "2026.1.0"}, {
        "active_toolchain": "pinned", "active_source": "file", "active_file": "<file>", "chosen_version": "2026.1.0",
        "program_problem": "Quillet CLI not found for toolchain 'pinned'"}),
    "itself": ({"QUILLET_TOOLCHAIN": "self"}, None, {
        "active_toolchain": "self", "active_source": "QUILLET_TOOLCHAIN", "program": "<itself>",
        "program_is_this_quillet": True}),
    "broken": ({"QUILLET_TOOLCHAIN": "gone"}, None, {
        "active_problem": "Missing toolchain 'gone', named by the environment variable QUILLET_TOOLCHAIN"}),
}


@pytest.mark.parametrize("case", SHOW_CASES)
def test_toolchain_show_of_each_choice(shim, tmp_path, case):
    env, choice, expected = SHOW_CASES[case]
    letters = shim.make_toolchain(tmp_path / LETTERS)
    shim.write_config({"default_toolchain": CONTROL, "toolchains": {
        "pinned": {"type": "managed", "channel": "stable", "version": "2026.1.0", "pinned": True},
        LETTERS: {"type": "local", "path": shim.path(letters)},
        CONTROL: {"type": "alias", "target": LETTERS},
        "self": {"type": "local", "path": shim.path(shim.root)}}})
    project = tmp_path / "project"
    project.mkdir()
    if choice:
        (project / "quillet-toolchain.json").write_text(json.dumps(choice), encoding="utf-8")
    found = show(shim, tmp_path, env=env, cwd=project)
    places = {"<letters>": shim.path(shim.program_path(letters)), "<itself>": shim.path(shim.exe),
              "<file>": shim.path(project / "quillet-toolchain.json")}
    expected = {key: places.get(value, value) for key, value in expected.items()}
    if "program_problem" in expected:
        # The rest of the message says where the program was looked for.
        assert found["program_problem"].startswith(expected["program_problem"]), found
        expected["program_problem"] = found["program_problem"]
    assert found == fresh_show(shim, tmp_path, quillet_version=found["quillet_version"], config_state="read",
                               default_toolchain=CONTROL, **expected)


def test_toolchain_show_names_the_files_passed_over(shim, tmp_path):
    shim.write_config({"default_toolchain": "", "toolchains": {}})
    project = tmp_path / "project"
    project.mkdir()
    theirs = project / "quillet-toolchain.json"
    theirs.write_text('{"toolchain": "theirs"}', encoding="utf-8")
    give_away(theirs)
    found = show(shim, tmp_path, cwd=project)
    # Wine gives a host file of another Unix user the owner ANONYMOUS LOGON.
    owner = "S-1-5-7" if shim.windows else str(NOBODY)
    assert (found["passed_over"], found["active_toolchain"]) == ([{"file": shim.path(theirs), "owner": owner}], None)


def considered(name, outcome, channel=None, from_=None, to=None, change=None, target=None, error=None) -> dict:
    return {"name": name, "outcome": outcome, "channel": channel, "from": from_, "to": to, "change": change,
            "target": target, "error": error}


def check(shim, *args):
    """`toolchain update --check` as text and as a document: the same exit code and
    the same reports on standard error. Returns the exit code and the document."""
    text = update_run(shim, "update", "--check", *args)
    scripted = update_run(shim, "update", "--check", "--json", *args)
    assert (scripted.returncode, scripted.stderr) == (text.returncode, text.stderr)
    assert scripted.stdout.endswith("}\n") and escaped_only(scripted.stdout), scripted.stdout
    return scripted.returncode, json.loads(scripted.stdout)


def test_toolchain_update_check(shim, tmp_path):
    folder = prepared(shim, tmp_path)
    config = json.loads(shim.config_path.read_text(encoding="utf-8"))
    config["toolchains"][CONTROL] = {"type": "managed", "channel": "stable", "version": OLD}
    config["toolchains"][LETTERS] = {"type": "managed", "channel": "gone", "version": BETA}
    shim.write_config(config)
    before = shim.config_path.read_text(encoding="utf-8")
    # Release two: stable moved forward, beta moved back, and no channel "gone".
    make_index(folder, f"stable={NEW}", f"beta={NEW}")
    index = ("--index", shim.path(folder))
    shown = shim.path(folder / "index.json")

    code, found = check(shim, *index)
    assert code == 1, "a toolchain failed"
    assert found == {"schema": 1, "newer_quillet": None, "index": shown, "signed": False, "verdict": "not signed", "toolchains": [
        considered("held", "pinned", "stable", OLD),
        considered("stable", "would_update", "stable", OLD, NEW, "newer"),
        considered("beta", "would_update", "beta", BETA, NEW, "older_unsigned"),
        considered(CONTROL, "would_update", "stable", OLD, NEW, "newer"),
        considered(LETTERS, "failed", "gone", BETA,
                   error=f"The release index {shown} no longer lists the channel 'gone' of '{LETTERS}'"),
    ]}
    assert check(shim, "stable", CONTROL, *index) == (100, {
        "schema": 1, "newer_quillet": None, "index": shown, "signed": False, "verdict": "not signed", "toolchains": [
            considered("stable", "would_update", "stable", OLD, NEW, "newer"),
            considered(CONTROL, "would_update", "stable", OLD, NEW, "newer")]})
    # Named toolchains that need no index: it is not read.
    assert check(shim, "held", "loc", "al", "nothere", "HELD", *index) == (1, {
        "schema": 1, "newer_quillet": None, "index": None, "signed": None, "verdict": None, "toolchains": [
            considered("held", "pinned", "stable", OLD),
            considered("loc", "local"),
            considered("al", "alias", target="stable"),
            considered("nothere", "failed", error="The toolchain 'nothere' is not configured")]})
    make_index(folder, f"stable={NEW}", f"beta={BETA}")
    assert check(shim, "held", "beta", *index) == (0, {
        "schema": 1, "newer_quillet": None, "index": shown, "signed": False, "verdict": "not signed", "toolchains": [
            considered("held", "pinned", "stable", OLD),
            considered("beta", "up_to_date", "beta", BETA, BETA)]})
    assert shim.config_path.read_text(encoding="utf-8") == before


def test_toolchain_update_json_is_for_check_alone(shim, tmp_path):
    """An index that cannot be read stops the check with no document, as in text; an
    update itself, whose progress comes between its lines, prints no document."""
    folder = prepared(shim, tmp_path)
    make_index(folder, f"stable={NEW}", f"beta={BETA}")
    before = shim.config_path.read_text(encoding="utf-8")
    nowhere = ("--index", shim.path(tmp_path / "nowhere"))
    text, scripted = (update_run(shim, "update", "stable", "--check", *json_flag, *nowhere) for json_flag in ((), ("--json",)))
    assert text.returncode == 1 and text.stderr.startswith("Error: Invalid release index location: "), text
    assert (scripted.returncode, scripted.stdout, scripted.stderr) == (1, "", text.stderr)
    r = update_run(shim, "update", "--json", "--index", shim.path(folder))
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == ("Error: --json describes what --check finds, and an update prints its lines as it goes\n\n"
                        "help: add --check to see what would be updated as JSON, then update without --json\n")
    assert shim.config_path.read_text(encoding="utf-8") == before
    assert installed(shim) == [OLD, BETA]


def full_key_id(pem) -> str:
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", pem, "-outform", "DER"], capture_output=True,
                         check=True).stdout
    return hashlib.sha256(der).hexdigest()


def test_signed_index_in_show_and_update_check(shim, tmp_path, keys):
    """The keys that show lists, an update check's verdict and a withdrawal, which only a
    signed index tells; keys that cannot be read stop the check with no document."""
    private, public, short = keys["publisher"]
    trust(shim, public)
    found = show(shim, tmp_path)
    assert (found["signatures_checked"], found["signatures_problem"], found["trusted_keys"]) == (
        True, None, [{"id": full_key_id(public), "source": shim.path(shim.root / "trusted-keys" / public.name)}])
    assert found["trusted_keys"][0]["id"].startswith(short)

    folder = tmp_path / "publisher"
    publish(shim, folder, 1, {"stable": NEW}, [private])
    assert update_run(shim, "install", "stable", "--index", shim.path(folder), "--quiet").returncode == 0
    publish(shim, folder, 2, {"stable": OLD}, [private])
    assert check(shim, "--index", shim.path(folder)) == (100, {
        "schema": 1, "newer_quillet": None, "index": shim.path(folder / "index.json"), "signed": True,
        "verdict": signed_by(keys["publisher"], 2), "toolchains": [
            considered("stable", "would_update", "stable", NEW, OLD, "withdrawn")]})

    (shim.root / "trusted-keys" / "broken.pem").write_text("not a key\n")
    found = show(shim, tmp_path)
    assert (found["signatures_checked"], found["trusted_keys"]) == (None, [])
    assert "broken.pem" in found["signatures_problem"], found
    text = update_run(shim, "update", "--check", "--index", shim.path(folder))
    scripted = update_run(shim, "update", "--check", "--json", "--index", shim.path(folder))
    assert text.returncode == 1 and "broken.pem" in text.stderr, text
    assert (scripted.returncode, scripted.stdout, scripted.stderr) == (1, "", text.stderr)


def test_toolchain_show_of_a_root_whose_path_is_not_utf8(shim, tmp_path):
    """A Linux file name is bytes: the document stays valid JSON, a stray byte written
    as U+FFFD, as Windows writes a lone surrogate in every message (and Wine gives the
    Windows build that character for the byte)."""
    if WINDOWS_HOST:
        pytest.skip("a Windows file name is UTF-16, and Python on Windows makes no file name of a stray byte")
    root = Path(os.fsdecode(os.fsencode(str(tmp_path)) + b"/r\xffoot"))
    stray = Shim(shim.platform, root)
    r = stray.run("toolchain", "show", "--json", cwd=tmp_path)
    shown = shim.path(tmp_path) + ("\\" if shim.windows else "/") + "r\ufffdoot"
    assert document(r)["installation_root"] == shown
    text = subprocess.run(stray.command("toolchain", "show"), capture_output=True, cwd=tmp_path).stdout
    kept = shown.encode() if shim.windows else os.fsencode(str(root))
    assert b"installation root: " + kept + b"\n" in text.replace(b"\r\n", b"\n"), text
