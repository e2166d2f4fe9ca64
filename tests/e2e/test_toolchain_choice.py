"""A toolchain chosen per project or per environment: a first argument `+NAME`, then
QUILLET_TOOLCHAIN, then the nearest quillet-toolchain.json, then the default; and
`toolchain show`, which says which one is active and why."""

import json

import pytest

CHOICE_FILE = "quillet-toolchain.json"


def configure(shim, tmp_path):
    """Three toolchains, each telling who it is through SAMPLE_WHO: the default
    `stable` (managed, 2026.1.0), `beta` (managed, 2026.2.0) and the local `Mine`."""
    toolchains = {}
    for name, version in (("stable", "2026.1.0"), ("beta", "2026.2.0")):
        shim.make_toolchain(shim.root / "toolchains" / version)
        toolchains[name] = {"type": "managed", "channel": name, "version": version, "env": {"SAMPLE_WHO": name}}
    mine = shim.make_toolchain(tmp_path / "mine")
    toolchains["Mine"] = {"type": "local", "path": shim.path(mine), "env": {"SAMPLE_WHO": "Mine"}}
    shim.write_config({"default_toolchain": "stable", "toolchains": toolchains})
    return mine


def project(tmp_path, depth=3):
    """A project directory, and one `depth` levels below it."""
    top = tmp_path / "project"
    deep = top.joinpath(*[f"level{i}" for i in range(depth)])
    deep.mkdir(parents=True)
    return top, deep


def who_runs(shim, cwd, *args, env=None):
    result = shim.run(*args, "build", cwd=cwd, env={"SAMPLE_SHOW_ENV": "SAMPLE_WHO", **(env or {})})
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert result.json()["args"] == ["build"]
    return result.json()["env"]["SAMPLE_WHO"]


@pytest.mark.parametrize("files, start, runs", [
    ({"": {"toolchain": "beta"}}, "", "beta"),
    ({"": {"toolchain": "beta"}}, "level0/level1/level2", "beta"),
    ({"": {"toolchain": "beta"}, "level0": {"toolchain": "Mine"}}, "level0/level1", "Mine"),
    ({"": {"version": "2026.2.0"}}, "level0", "beta"),
    ({"": {"toolchain": "mine"}}, "level0", "Mine"),
    ({"": {"toolchain": "BETA", "comment": "kept for later keys"}}, "", "beta"),
    ({}, "level0/level1/level2", "stable"),
])
def test_the_nearest_file_chooses(shim, tmp_path, files, start, runs):
    configure(shim, tmp_path)
    top, _ = project(tmp_path)
    for where, choice in files.items():
        (top / where / CHOICE_FILE).write_text(json.dumps(choice), encoding="utf-8")
    assert who_runs(shim, top / start) == runs


def test_a_link_to_nothing_is_no_file(shim, tmp_path):
    configure(shim, tmp_path)
    top, deep = project(tmp_path)
    (top / CHOICE_FILE).write_text('{"toolchain": "beta"}', encoding="utf-8")
    (top / "level0" / CHOICE_FILE).symlink_to(tmp_path / "gone.json")
    assert who_runs(shim, deep) == "beta"


@pytest.mark.parametrize("plus, variable, file, runs", [
    ("+Mine", "beta", "stable", "Mine"),
    (None, "Mine", "beta", "Mine"),
    (None, "", "beta", "beta"),
    (None, None, "Mine", "Mine"),
    (None, None, None, "stable"),
])
def test_precedence(shim, tmp_path, plus, variable, file, runs):
    configure(shim, tmp_path)
    top, deep = project(tmp_path)
    if file:
        (top / CHOICE_FILE).write_text(json.dumps({"toolchain": file}), encoding="utf-8")
    env = {} if variable is None else {"QUILLET_TOOLCHAIN": variable}
    assert who_runs(shim, deep, *([plus] if plus else []), env=env) == runs


@pytest.mark.parametrize("content, message", [
    ('{"toolchain": "nightly"}', "Error: Missing toolchain 'nightly', named by the file {file}\n"),
    ('{"version": "2027.1.0"}', "Error: Missing managed toolchain of version '2027.1.0', asked for by the file {file}\n"),
    ('{"toolchain": "beta"', "Error: Failed to parse toolchain file: {file}\n"),
    ('{"channel": "beta"}', "Error: Failed to parse toolchain file: {file}\n"),
    ('{"toolchain": "beta", "version": "2026.2.0"}', "Error: Failed to parse toolchain file: {file}\n"),
    ("PATH", "Error: Missing toolchain '{mine}', named by the file {file}\n"),
])
def test_a_broken_file_stops_the_forward_and_names_itself(shim, tmp_path, content, message):
    mine = configure(shim, tmp_path)
    top, deep = project(tmp_path)
    if content == "PATH":
        content = json.dumps({"toolchain": shim.path(mine)})
    choice_file = top / CHOICE_FILE
    choice_file.write_text(content, encoding="utf-8")
    result = shim.run("build", cwd=deep)
    assert result.returncode == 1
    assert result.stdout == ""
    expected = message.format(file=shim.path(choice_file), mine=shim.path(mine))
    assert result.stderr.startswith(expected), result.stderr
    assert "\nhelp: " in result.stderr


def test_a_variable_that_names_nothing_stops_the_forward(shim, tmp_path):
    configure(shim, tmp_path)
    top, _ = project(tmp_path)
    (top / CHOICE_FILE).write_text('{"toolchain": "beta"}', encoding="utf-8")
    result = shim.run("build", cwd=top, env={"QUILLET_TOOLCHAIN": "nightly"})
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(
        "Error: Missing toolchain 'nightly', named by the environment variable QUILLET_TOOLCHAIN\n\nhelp: ")


def test_which_and_list_follow_the_choice_and_default_does_not(shim, tmp_path):
    mine = configure(shim, tmp_path)
    top, _ = project(tmp_path)
    stable = shim.program_path(shim.root / "toolchains" / "2026.1.0")
    beta = shim.program_path(shim.root / "toolchains" / "2026.2.0")

    def listing(marks):
        return (f"stable      2026.1.0{marks[0]}\n"
                f"beta        2026.2.0{marks[1]}\n"
                f"Mine        {shim.path(mine)}{marks[2]}\n")

    assert shim.run("which", cwd=top).stdout == shim.path(stable) + "\n"
    assert shim.run("toolchain", "list", cwd=top).stdout == listing((" (active)", "", ""))

    (top / CHOICE_FILE).write_text('{"toolchain": "beta"}', encoding="utf-8")
    assert shim.run("which", cwd=top).stdout == shim.path(beta) + "\n"
    assert shim.run("which", "stable", cwd=top).stdout == shim.path(stable) + "\n"
    assert shim.run("toolchain", "list", cwd=top).stdout == listing((" (default)", " (active)", ""))
    r = shim.run("toolchain", "default", cwd=top)
    assert (r.returncode, r.stdout.splitlines()[0]) == (0, "stable (managed)")

    r = shim.run("toolchain", "list", cwd=top, env={"QUILLET_TOOLCHAIN": "stable"})
    assert r.stdout == listing((" (active) (default)", "", ""))

    # A listing still shows what is there when the choice is broken, and says why.
    r = shim.run("toolchain", "list", cwd=top, env={"QUILLET_TOOLCHAIN": "nightly"})
    assert (r.returncode, r.stdout) == (0, listing((" (default)", "", "")))
    assert r.stderr == ("No toolchain is active: Missing toolchain 'nightly', named by the environment variable "
                        "QUILLET_TOOLCHAIN\n")


def show_lines(result):
    assert (result.returncode, result.stderr) == (0, "")
    return dict(line.split(": ", 1) for line in result.stdout.splitlines())


def test_show_says_what_is_active_and_why(shim, tmp_path):
    r = shim.run("toolchain", "show", cwd=tmp_path)
    lines = show_lines(r)
    assert r.stdout.splitlines()[1] == f"installation root: {shim.path(shim.root)}"
    assert lines["toolchains.json"].strip() == (
        f"{shim.path(shim.config_path)} (does not exist yet: add a first toolchain with "
        "`quillet toolchain add local NAME --path DIR --default`)")
    assert lines["active toolchain"].strip() == "none (no toolchain is configured yet)"
    assert lines["program"].strip() == "none"

    mine = configure(shim, tmp_path)
    top, deep = project(tmp_path)
    stable = shim.program_path(shim.root / "toolchains" / "2026.1.0")
    lines = show_lines(shim.run("toolchain", "show", cwd=deep))
    assert lines["toolchains.json"].strip() == shim.path(shim.config_path)
    assert lines["active toolchain"].strip() == "stable (the default)"
    assert lines["program"].strip() == f"{shim.path(stable)} (exists)"

    choice_file = top / CHOICE_FILE
    choice_file.write_text('{"version": "2026.2.0"}', encoding="utf-8")
    lines = show_lines(shim.run("toolchain", "show", cwd=deep))
    assert lines["active toolchain"].strip() == f"beta, version 2026.2.0 (from the file {shim.path(choice_file)})"

    lines = show_lines(shim.run("toolchain", "show", cwd=deep, env={"QUILLET_TOOLCHAIN": "mine"}))
    assert lines["active toolchain"].strip() == "mine (from the environment variable QUILLET_TOOLCHAIN)"
    assert lines["program"].strip() == f"{shim.path(shim.program_path(mine))} (exists)"

    # Problems are shown on their lines, and the command still succeeds.
    shim.program_path(mine).unlink()
    lines = show_lines(shim.run("toolchain", "show", cwd=deep, env={"QUILLET_TOOLCHAIN": "Mine"}))
    assert lines["program"].strip().startswith("none: Quillet CLI not found for toolchain 'Mine'")
    choice_file.write_text("{", encoding="utf-8")
    lines = show_lines(shim.run("toolchain", "show", cwd=deep))
    assert lines["active toolchain"].strip().startswith(f"none: Failed to parse toolchain file: {shim.path(choice_file)}")
    assert lines["program"].strip() == "none"
