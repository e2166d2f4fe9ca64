"""A toolchain chosen per project or per environment: a first argument `+NAME`, then
QUILLET_TOOLCHAIN, then the nearest quillet-toolchain.json, then the default; and
`toolchain show`, which says which one is active and why."""

import json
import os
import subprocess

import pytest

from conftest import skip_unless_in_ci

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


@pytest.mark.parametrize("kind", ["folder", "fifo"])
def test_a_file_that_is_not_a_regular_file_is_reported_as_such(shim, tmp_path, kind):
    if kind == "fifo" and shim.runner.name == "windows":
        pytest.skip("Windows has no FIFO to put in a file's place; Wine maps the host's")
    configure(shim, tmp_path)
    top, deep = project(tmp_path)
    choice_file = top / CHOICE_FILE
    if kind == "fifo":
        os.mkfifo(choice_file)
    else:
        choice_file.mkdir()
    r = shim.run("build", cwd=deep, timeout=30)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == (f"Error: Failed to read toolchain file: {shim.path(choice_file)}\n\n"
                        "Caused by:\n    not a regular file\n")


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
        f"{shim.path(shim.config_path)} (does not exist yet: add one that is unpacked with "
        "`quillet toolchain add local NAME --path DIR --default`, or install one from a release index with "
        "`quillet toolchain install CHANNEL --index LOCATION` (set QUILLET_INDEX to it to keep it))")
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


def test_a_project_file_cannot_run_a_program_that_the_project_holds(shim, tmp_path):
    """A cloned repository with its own tcs/a/bin/quillet and a file naming the
    toolchain that the user registered by the relative path tcs/a."""
    configure(shim, tmp_path)
    repo = tmp_path / "repo"
    shim.make_toolchain(repo / "tcs" / "a")
    assert shim.run("toolchain", "add", "local", "rel", "--path", "tcs/a", cwd=repo).returncode == 0
    assert shim.run("toolchain", "add", "alias", "via", "--target", "rel", cwd=repo).returncode == 0
    choice_file = repo / CHOICE_FILE
    for name in ("rel", "via"):
        choice_file.write_text(json.dumps({"toolchain": name}), encoding="utf-8")
        for args in (("build",), ("which",)):
            r = shim.run(*args, cwd=repo)
            assert (r.returncode, r.stdout) == (1, ""), r.stderr
            assert r.stderr.startswith(f"Error: Toolchain '{name}', chosen by the file {shim.path(choice_file)}, is "
                                       "not run: its program's path "), r.stderr
            assert r.stderr.endswith("\nhelp: register 'rel' by an absolute path to use it here: `quillet toolchain "
                                     "add local rel --path ABSOLUTE_DIR`\n"), r.stderr
        lines = show_lines(shim.run("toolchain", "show", cwd=repo))
        assert lines["active toolchain"].strip().startswith(f"none: Toolchain '{name}', chosen by the file ")
        assert lines["program"].strip() == "none"
    # The user's own choice still runs it, from where the user stands.
    for args, env in ((("+rel",), {}), ((), {"QUILLET_TOOLCHAIN": "rel"})):
        r = shim.run(*args, "build", cwd=repo, env=env)
        assert (r.returncode, r.stderr) == (0, ""), r.stderr
        assert r.json()["args"] == ["build"]


@pytest.mark.parametrize("broken", [{"QUILLET_TOOLCHAIN": "nightly"}, {"file": "{"}, {"file": '{"toolchain": ""}'}])
def test_plus_name_runs_whatever_the_variable_or_the_file_holds(shim, tmp_path, broken):
    configure(shim, tmp_path)
    top, deep = project(tmp_path)
    # The parameters are shared by the native and the Windows run: leave them as given.
    env = dict(broken)
    if "file" in env:
        (top / CHOICE_FILE).write_text(env.pop("file"), encoding="utf-8")
    assert shim.run("build", cwd=deep, env=env).returncode == 1
    assert who_runs(shim, deep, "+beta", env=env) == "beta"


NOBODY = 65534


def give_away(path):
    """Makes `path` another user's (nobody's), as only root can."""
    if os.name == "nt":
        pytest.skip("giving a file to another user takes an administrator's rights, which a test on Windows does "
                    "not have")
    if os.geteuid() != 0:
        skip_unless_in_ci("only root can give a file to another user, and this test runs as another user")
    os.chown(path, NOBODY, NOBODY, follow_symlinks=False)


@pytest.mark.parametrize("far", [None, "Mine", "nightly"])
def test_another_users_file_is_passed_over(shim, tmp_path, far):
    configure(shim, tmp_path)
    top, deep = project(tmp_path)
    if far:
        (top / CHOICE_FILE).write_text(json.dumps({"toolchain": far}), encoding="utf-8")
    theirs = top / "level0" / CHOICE_FILE
    theirs.write_text('{"toolchain": "beta"}', encoding="utf-8")
    folder = top / "level0" / "level1" / CHOICE_FILE
    folder.mkdir()
    give_away(theirs)
    give_away(folder)
    # Wine gives a host file of another Unix user the owner ANONYMOUS LOGON
    # (security_unix_uid_to_sid in its server/token.c).
    owner, system = ("S-1-5-7", "the Administrators group or SYSTEM") if shim.windows else (NOBODY, "root")
    reason = f"its owner ({owner}) is neither you nor {system}, so it is not read"
    r = shim.run("toolchain", "show", cwd=deep)
    assert (r.returncode, r.stderr) == (0, "")
    assert [line for line in r.stdout.splitlines() if line.startswith("passed over:")] == [
        f"passed over:       {shim.path(folder)}: {reason}",
        f"passed over:       {shim.path(theirs)}: {reason}",
    ]
    if far == "nightly":
        # The forward that fails says what it passed over, which may be why.
        r = shim.run("build", cwd=deep)
        assert (r.returncode, r.stdout) == (1, "")
        far_file = shim.path(top / CHOICE_FILE)
        assert r.stderr.startswith(f"Error: Missing toolchain 'nightly', named by the file {far_file}\n")
        assert f"\nhelp: the file {shim.path(folder)} was passed over: {reason}\n" \
               f"help: the file {shim.path(theirs)} was passed over: {reason}\n" in r.stderr, r.stderr
        # And installs nothing on the word of a choice that may not be the one meant.
        assert r.stderr.endswith("\nhelp: builds install nothing while a toolchain file is passed over: if "
                                 "'nightly' is a channel of a release index, `quillet toolchain install nightly "
                                 "--index LOCATION` installs it, LOCATION the release index's https:// URL or folder "
                                 "(set QUILLET_INDEX to it, and builds install what they need themselves)\n"), r.stderr
    else:
        assert who_runs(shim, deep) == (far or "stable")
    # The same file of the current user is obeyed.
    os.chown(theirs, os.geteuid(), os.getegid())
    folder.rmdir()
    assert who_runs(shim, deep) == "beta"
    assert "passed over" not in shim.run("toolchain", "show", cwd=deep).stdout


# A link of the user's own that leads to another user's file (or folder) is passed
# over for the owner of what it leads to: natively the walk stats the link, then its
# target. Under Wine a host link to a file is no reparse point and is opened through
# to its target at once, so this shows the rule but not the Windows link check, which
# the unit test of its attribute rule shows.
@pytest.mark.parametrize("target", ["file", "folder"])
def test_a_link_of_yours_to_another_users_file_is_passed_over(shim, tmp_path, target):
    configure(shim, tmp_path)
    top, deep = project(tmp_path)
    (top / CHOICE_FILE).write_text('{"toolchain": "Mine"}', encoding="utf-8")
    theirs = tmp_path / "elsewhere" / CHOICE_FILE
    theirs.parent.mkdir()
    if target == "file":
        theirs.write_text('{"toolchain": "beta"}', encoding="utf-8")
    else:
        theirs.mkdir()
    give_away(theirs)
    link = top / "level0" / CHOICE_FILE
    link.symlink_to(theirs)
    assert os.lstat(link).st_uid == os.geteuid()
    owner, system = ("S-1-5-7", "the Administrators group or SYSTEM") if shim.windows else (NOBODY, "root")
    r = shim.run("toolchain", "show", cwd=deep)
    assert (r.returncode, r.stderr) == (0, "")
    assert [line for line in r.stdout.splitlines() if line.startswith("passed over:")] == [
        f"passed over:       {shim.path(link)}: its owner ({owner}) is neither you nor {system}, so it is not read"]
    assert who_runs(shim, deep) == "Mine"


def test_a_forward_from_a_directory_deeper_than_path_max(shim, tmp_path):
    if shim.windows:
        pytest.skip("Wine keeps the current directory within its own limit and cannot start a program from one "
                    "deeper than PATH_MAX; Windows takes long paths by their extended-length form")
    configure(shim, tmp_path)
    top = tmp_path / "project"
    top.mkdir()
    (top / CHOICE_FILE).write_text('{"toolchain": "beta"}', encoding="utf-8")
    # 300 levels of 20 letters: some 6,300 bytes, beyond PATH_MAX (4,096), made and
    # entered level by level since no such path can be named whole.
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(300):
            name = f"{level:03d}" + "d" * 17
            os.mkdir(name, dir_fd=fd)
            if level == 250:
                middle = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner

        def run_here(*args):
            proc = subprocess.run(shim.command(*args), capture_output=True, preexec_fn=lambda: os.fchdir(fd),
                                  env=dict(os.environ, SAMPLE_SHOW_ENV="SAMPLE_WHO"), timeout=60)
            return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

        code, out, err = run_here("build")
        assert (code, err) == (0, "")
        assert json.loads(out)["env"]["SAMPLE_WHO"] == "beta"
        # A file beyond PATH_MAX is found and read too.
        with os.fdopen(os.open(CHOICE_FILE, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=middle), "w") as file:
            file.write('{"toolchain": "Mine"}')
        code, out, err = run_here("build")
        assert (code, err) == (0, "")
        assert json.loads(out)["env"]["SAMPLE_WHO"] == "Mine"
        code, out, err = run_here("toolchain", "show")
        assert code == 0 and "active toolchain:  Mine (from the file /" in out, out
        os.close(middle)
    finally:
        os.close(fd)


SAMPLE_ESC = "b\x1b[31mRED"


@pytest.mark.parametrize("where, value, error, help_line", [
    ("file", {"toolchain": SAMPLE_ESC}, "Missing toolchain 'b\\u001b[31mRED', named by the file {file}",
     "`quillet toolchain list` shows the configured toolchains; add this one with `quillet toolchain add local NAME "
     "--path DIR`, or change the file"),
    ("file", {"toolchain": "a\x00b"}, "Missing toolchain 'a\\0b', named by the file {file}", None),
    ("variable", "a\x07\x9bb", "Missing toolchain 'a\\u0007\\u009bb', named by the environment variable "
     "QUILLET_TOOLCHAIN", None),
    ("file", {"toolchain": ""}, "The toolchain name in the file {file} is empty",
     "`quillet toolchain list` shows the configured toolchains; write one of their names there"),
    ("file", {"version": ""}, "The toolchain version in the file {file} is empty", None),
    ("variable", "nightly ", "Missing toolchain 'nightly ', named by the environment variable QUILLET_TOOLCHAIN: "
     "the name ends with a space",
     "in cmd, `set QUILLET_TOOLCHAIN=nightly & ...` keeps the space before `&` in the value; write "
     "`set \"QUILLET_TOOLCHAIN=nightly\"` instead"),
    ("file", {"toolchain": " beta"}, "Missing toolchain ' beta', named by the file {file}: the name starts with a "
     "space", "remove the spaces around the name in the file"),
    ("variable", "nightly", "Missing toolchain 'nightly', named by the environment variable QUILLET_TOOLCHAIN",
     "`quillet toolchain list` shows the configured toolchains; add this one with `quillet toolchain add local "
     "nightly --path DIR`, or change the variable\nhelp: no release index is set: if 'nightly' is a channel of a "
     "release index, `quillet toolchain install nightly --index LOCATION` installs it, LOCATION the release "
     "index's https:// URL or folder (set QUILLET_INDEX to it, and builds install what they need themselves)"),
    ("file", {"version": "2027.1.0"}, "Missing managed toolchain of version '2027.1.0', asked for by the file {file}",
     "`quillet toolchain list` shows the configured toolchains and their versions\nhelp: no release index is set: "
     "install 2027.1.0 with `quillet toolchain install 2027.1.0 --index LOCATION`, LOCATION the release index's "
     "https:// URL or folder (set QUILLET_INDEX to it, and builds install what they need themselves), or change "
     "the file"),
])
def test_the_choices_messages(shim, tmp_path, where, value, error, help_line):
    configure(shim, tmp_path)
    top, deep = project(tmp_path)
    choice_file = top / CHOICE_FILE
    env = {}
    if where == "file":
        choice_file.write_text(json.dumps(value), encoding="utf-8")
    elif shim.windows and "\x9b" in value:
        pytest.skip("Wine passes a variable's value through the host's code page, which has no U+009B")
    else:
        env["QUILLET_TOOLCHAIN"] = value
    expected = error.format(file=shim.path(choice_file))
    for args in (("build",), ("which",)):
        r = shim.run(*args, cwd=deep, env=env)
        assert (r.returncode, r.stdout) == (1, "")
        assert r.stderr.startswith(f"Error: {expected}\n"), r.stderr
        if help_line:
            assert r.stderr.endswith(f"\nhelp: {help_line}\n"), r.stderr
        assert not any(c in r.stderr for c in "\x00\x07\x1b\x9b")
        assert "add local  " not in r.stderr and "add local nightly  " not in r.stderr
    r = shim.run("toolchain", "show", cwd=deep, env=env)
    lines = show_lines(r)
    assert lines["active toolchain"].strip() == f"none: {expected}"
    assert not any(c in r.stdout for c in "\x00\x07\x1b\x9b")


def test_show_names_a_program_that_is_quillet_itself(shim, tmp_path):
    configure(shim, tmp_path)
    config = json.loads(shim.config_path.read_text(encoding="utf-8"))
    config["toolchains"]["self"] = {"type": "local", "path": shim.path(shim.root)}
    shim.write_config(config)
    lines = show_lines(shim.run("toolchain", "show", cwd=tmp_path, env={"QUILLET_TOOLCHAIN": "self"}))
    assert lines["program"].strip() == (f"{shim.path(shim.exe)} (this quillet itself: a forward refuses it, as it "
                                        "would start quillet again without end)")
    r = shim.run("build", cwd=tmp_path, env={"QUILLET_TOOLCHAIN": "self"})
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith("Error: Toolchain 'self' would forward to this quillet itself")


def test_show_when_toolchains_json_cannot_be_loaded_or_no_default_is_set(shim, tmp_path):
    shim.write_config("{")
    lines = show_lines(shim.run("toolchain", "show", cwd=tmp_path))
    assert lines["toolchains.json"].strip().startswith(f"{shim.path(shim.config_path)} (cannot be read: ")
    assert "does not exist" not in lines["toolchains.json"]
    assert lines["active toolchain"].strip() == "none (toolchains.json cannot be read)"
    assert lines["program"].strip() == "none"

    configure(shim, tmp_path)
    config = json.loads(shim.config_path.read_text(encoding="utf-8"))
    config["default_toolchain"] = ""
    shim.write_config(config)
    lines = show_lines(shim.run("toolchain", "show", cwd=tmp_path))
    assert lines["toolchains.json"].strip() == shim.path(shim.config_path)
    assert lines["active toolchain"].strip() == "none (no default toolchain is set)"
    assert lines["program"].strip() == "none"
