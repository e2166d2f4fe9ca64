"""The shim's main job: a forwarded command line reaches the toolchain's program
unchanged, with the toolchain's environment, and the program's exit code comes back;
`which` names the program that would run."""

import json
import os
import shutil

import pytest

from conftest import HELP

UNUSUAL_ARGS = [
    "two words", 'say "hi"', '"', '""', "back\\slash", "trail\\", "trail\\\\", 'q\\"x', 'q\\\\"x y',
    "", " ", "tab\there", "ünï cödé €", "日本語", "--opt=a b", "+beta", "%PATH%", "a&b|c<d>e^f",
    "\\\\server\\share\\",
]


def add_entry(shim, name, entry, default=False):
    config = {"default_toolchain": "", "toolchains": {}}
    if shim.config_path.exists():
        config = json.loads(shim.config_path.read_text(encoding="utf-8"))
    config["toolchains"][name] = entry
    if default:
        config["default_toolchain"] = name
    shim.write_config(config)


def install(shim, tmp_path, name="sample", default=True, **entry):
    """A local toolchain NAME whose program is the sample; returns the program's path."""
    tc = shim.make_toolchain(tmp_path / ("tc-" + name))
    add_entry(shim, name, {"type": "local", "path": shim.path(tc), **entry}, default)
    return shim.program_path(tc)


def test_arguments_arrive_unchanged(shim, tmp_path):
    install(shim, tmp_path)
    result = shim.run("+sample", *UNUSUAL_ARGS)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.json()["args"] == UNUSUAL_ARGS


@pytest.mark.parametrize("command_line, args", [
    ([], []),
    (["build", "--fast"], ["build", "--fast"]),
    (["+other", "build", "--fast"], ["build", "--fast"]),
    (["+OTHER", "toolchain", "list"], ["toolchain", "list"]),
    (["build", "+other"], ["build", "+other"]),
    (["--help"], ["--help"]),
    (["WHICH"], ["WHICH"]),
])
def test_toolchain_choice_and_arguments(shim, tmp_path, command_line, args):
    install(shim, tmp_path, env={"SAMPLE_WHO": "default"})
    install(shim, tmp_path, name="other", default=False, env={"SAMPLE_WHO": "other"})
    result = shim.run(*command_line, env={"SAMPLE_SHOW_ENV": "SAMPLE_WHO"})
    assert (result.returncode, result.stderr) == (0, "")
    expected_toolchain = "other" if command_line[:1] in (["+other"], ["+OTHER"]) else "default"
    assert result.json()["args"] == args
    assert result.json()["env"] == {"SAMPLE_WHO": expected_toolchain}


def test_working_directory_is_inherited(shim, tmp_path):
    install(shim, tmp_path)
    work = tmp_path / "work dir"
    work.mkdir()
    result = shim.run("x", cwd=work)
    assert result.json()["cwd"].rstrip("\\") == shim.path(work)


@pytest.mark.parametrize("code", [0, 3, 255])
def test_exit_code_is_the_childs(shim, tmp_path, code):
    install(shim, tmp_path)
    result = shim.run("x", env={"SAMPLE_EXIT_CODE": str(code)})
    assert result.returncode == code
    assert result.stderr == ""
    assert result.json()["args"] == ["x"]


@pytest.mark.parametrize("code", [0x100, 0xC000013A, 0xFFFFFFFF])
def test_windows_exit_code_keeps_all_32_bits(shim, tmp_path, code):
    if not shim.windows:
        pytest.skip("a POSIX exit status has 8 bits")
    install(shim, tmp_path)
    result = shim.run(shim.path(shim.exe), "x", exe=shim.fixture("exit_code_probe"),
                      env={"SAMPLE_EXIT_CODE": hex(code)})
    lines = result.stdout.splitlines()
    # The whole run on failure: once in a full suite under Wine the probe printed nothing.
    assert lines and lines[-1] == str(code), result
    assert lines[0].startswith('{"args": ["x"]')


def test_env_entries_reach_the_child_only(shim, tmp_path):
    env = {"SAMPLE_ADDED": "from toolchain", "SAMPLE_REPLACED": "toolchain wins", "PATH": "/tc/bin",
           "SAMPLE_EMPTY": "", "SAMPLE_TEXT": "ünï = €"}
    install(shim, tmp_path, env=env)
    # Everything the child may see: the caller's own variables and the toolchain's.
    names = sorted(set(os.environ) | set(env) | {"SAMPLE_REPLACED", "SAMPLE_KEPT"})
    inherited = {"SAMPLE_REPLACED": "inherited", "SAMPLE_KEPT": "kept", "SAMPLE_SHOW_ENV": ",".join(names)}

    direct = shim.run(exe=shim.fixture("sample_toolchain"), env=inherited).json()["env"]
    forwarded = shim.run(env=inherited).json()["env"]

    # Nothing is added or removed but the toolchain's entries.
    assert forwarded == dict(direct, **env)
    assert forwarded["SAMPLE_KEPT"] == "kept"
    # Else the comparison would prove nothing.
    assert direct["SAMPLE_ADDED"] is None and direct["SAMPLE_REPLACED"] == "inherited"


def test_env_names_follow_the_platforms_case_rules(shim, tmp_path):
    install(shim, tmp_path, env={"sample_case": "lower", "Sample_Twice": "first", "SAMPLE_TWICE": "second"})
    result = shim.run(env={"SAMPLE_CASE": "inherited",
                           "SAMPLE_SHOW_ENV": "SAMPLE_CASE,sample_case,Sample_Twice,SAMPLE_TWICE"})
    seen = result.json()["env"]
    if shim.windows:
        # One variable per name whatever the case; the later entry applies.
        assert seen == {"SAMPLE_CASE": "lower", "sample_case": "lower",
                        "Sample_Twice": "second", "SAMPLE_TWICE": "second"}
    else:
        assert seen == {"SAMPLE_CASE": "inherited", "sample_case": "lower",
                        "Sample_Twice": "first", "SAMPLE_TWICE": "second"}


def test_along_an_alias_chain_the_nearer_entry_wins_whatever_the_case(shim, tmp_path):
    install(shim, tmp_path, name="target", env={"SAMPLE_WHO": "target", "SAMPLE_ONLY_TARGET": "target"})
    add_entry(shim, "near", {"type": "alias", "target": "TARGET", "env": {"Sample_Who": "near"}}, default=True)
    names = "SAMPLE_WHO,Sample_Who,SAMPLE_ONLY_TARGET"
    seen = shim.run(env={"SAMPLE_SHOW_ENV": names}).json()["env"]
    if shim.windows:
        # One variable: the alias's spelling and value, as an alias's entries win.
        assert seen == {"SAMPLE_WHO": "near", "Sample_Who": "near", "SAMPLE_ONLY_TARGET": "target"}
    else:
        assert seen == {"SAMPLE_WHO": "target", "Sample_Who": "near", "SAMPLE_ONLY_TARGET": "target"}


BAD_NAME = "': a name must not be empty or hold '=' or a NUL character\n"


# A NUL inside a value would end the entry early in a Windows environment block, and
# what follows it would become a variable of its own.
@pytest.mark.parametrize("name, value, reason", [
    ("", "value", BAD_NAME), ("A=B", "value", BAD_NAME), ("NUL\u0000INSIDE", "value", BAD_NAME),
    ("SAMPLE_INJECTED", "x\u0000SAMPLE_EXTRA=injected", "': its value holds a NUL character\n")])
def test_env_entries_no_environment_can_hold_are_refused(shim, tmp_path, name, value, reason):
    install(shim, tmp_path, env={"SAMPLE_FINE": "x", name: value})
    result = shim.run("x", env={"SAMPLE_SHOW_ENV": "SAMPLE_INJECTED,SAMPLE_EXTRA"})
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == "Error: Cannot set the environment variable '" + name + reason


def test_which_prints_the_program_path_and_nothing_else(shim, tmp_path):
    program = install(shim, tmp_path)
    install(shim, tmp_path, name="tools", default=False, command="bin\\other" if shim.windows else "bin/other")
    (tmp_path / "tc-tools" / "bin" / "other").write_text("not run")
    add_entry(shim, "via", {"type": "alias", "target": "TOOLS"})

    for args, expected in [((), program), (("sample",), program),
                           (("via",), tmp_path / "tc-tools" / "bin" / "other")]:
        result = shim.run("which", *args)
        assert (result.returncode, result.stdout, result.stderr) == (0, shim.path(expected) + "\n", ""), args


def test_which_and_forwarding_report_resolution_failures(shim, tmp_path):
    program = install(shim, tmp_path)
    program.unlink()
    toolchain_dir = shim.path(program.parent.parent)
    missing = ("Error: Quillet CLI not found for toolchain 'sample'.\nExpected path '" +
               shim.path(program) + "'\n\n"
               f"help: the directory '{toolchain_dir}' exists, but holds no '{shim.path(program)[len(toolchain_dir) + 1:]}'\n"
               "help: register the toolchain again with `quillet toolchain add local sample --path DIR`\n")
    not_configured = "Error: Missing toolchain 'nightly'\n" + HELP["missing_channel"]
    cases = [(("which",), missing), (("which", "nightly"), not_configured),
             (("+nightly", "build"), not_configured), (("build",), missing),
             (("+",), "Error: Missing toolchain ''\n" + HELP["missing"])]
    for args, report in cases:
        result = shim.run(*args)
        assert (result.returncode, result.stdout, result.stderr) == (1, "", report), args

    shim.write_config({"default_toolchain": "", "toolchains": {}})
    for args in [("which",), ()]:
        result = shim.run(*args)
        assert (result.returncode, result.stdout, result.stderr) == (
            1, "", "Error: Missing toolchain ''\n" + HELP["no_default"])


def test_program_that_cannot_start_is_an_error(shim, tmp_path):
    program = install(shim, tmp_path)
    program.write_bytes(b"neither an executable nor a script\n")
    program.chmod(0o644)
    result = shim.run("x")
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith("Error: ") and "(os error " in result.stderr
    assert result.stderr.count("\n") == 1


# A batch file that hands its arguments to the sample program, as toolchain wrappers do.
BATCH = '@"%~dp0quillet.exe" %*\r\n@exit /b %ERRORLEVEL%\r\n'


@pytest.fixture
def batch_toolchain(shim, tmp_path):
    if not shim.windows:
        pytest.skip("batch files are run by cmd.exe on Windows only")
    program = install(shim, tmp_path, command="bin\\Run It.CMD")
    (program.parent / "Run It.CMD").write_bytes(BATCH.encode())
    return tmp_path / "injected"


def test_batch_file_receives_arguments_that_cmd_would_misread(shim, batch_toolchain):
    marker = shim.path(batch_toolchain)
    hostile = ["a&echo INJECTED>" + marker, "x|echo INJECTED>" + marker, "x&echo>" + marker, "(x)", "^&", "!PATH!",
               "a b", "", "tail\\", "C:\\a b\\", "ünï", "k=v", "a,b;c", "<in", "out>"]
    result = shim.run("+sample", *hostile, env={"SAMPLE_EXIT_CODE": "7"})
    assert not batch_toolchain.exists()
    assert result.returncode == 7, result
    assert result.json()["args"] == hostile


@pytest.mark.parametrize("arg", ['"&echo INJECTED>{marker}', '%PATH%', 'a\nb', 'x"&&echo INJECTED>{marker}&&"'])
def test_batch_file_refuses_arguments_it_cannot_take_safely(shim, batch_toolchain, arg):
    arg = arg.format(marker=shim.path(batch_toolchain))
    result = shim.run("build", arg)
    assert not batch_toolchain.exists()
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith("Error: Cannot pass the argument '" + arg + "' to the batch file '")
    assert "cmd.exe would misread" in result.stderr


def self_report_at(program_path, name="self"):
    return ("Error: Toolchain '" + name + "' would forward to this quillet itself, starting it again without end.\n"
            "Program path '" + program_path + "'\n")


def test_root_as_its_own_toolchain_is_refused_at_once(shim):
    # Before the refusal this forwarded to itself without end (a spinning exec on
    # Linux, ever more waiting shims under Windows); the timeout is the guard.
    added = shim.run("toolchain", "add", "local", "self", "--path", shim.path(shim.root), "--default")
    assert added.returncode == 0, added
    result = shim.run("build", timeout=30)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", self_report_at(shim.path(shim.exe)))
    which = shim.run("which", timeout=30)
    assert (which.returncode, which.stdout, which.stderr) == (0, shim.path(shim.exe) + "\n", "")


def other_names_of_the_shim(shim, tmp_path):
    """(path, command) pairs of local toolchains whose program is the shim's own file."""
    bin_dir, exe_name = shim.exe.parent, shim.exe.name
    linked = tmp_path / "linked"
    (linked / "bin").mkdir(parents=True)
    os.link(shim.exe, shim.program_path(linked))
    cases = {
        "command names the shim": (shim.path(bin_dir), exe_name),
        "through ..": (shim.path(bin_dir) + ("\\..\\bin" if shim.windows else "/../bin"), exe_name),
        "hard link": (shim.path(linked), None),
    }
    if shim.windows:
        cases["letter case"] = (shim.path(shim.root).upper() + "\\BIN", exe_name.upper())
    else:
        (tmp_path / "symlinked" / "bin").mkdir(parents=True)
        shim.program_path(tmp_path / "symlinked").symlink_to(shim.exe)
        cases["symbolic link"] = (shim.path(tmp_path / "symlinked"), None)
        (tmp_path / "dirlink").symlink_to(bin_dir)
        cases["linked directory"] = (shim.path(tmp_path / "dirlink"), exe_name)
    return cases


def test_any_other_name_of_the_shim_is_refused_and_nothing_starts(shim, tmp_path):
    # The default is the sample: had the shim started itself with "build", that
    # second shim would have run the sample, and its output would show.
    install(shim, tmp_path)
    for case, (path, command) in other_names_of_the_shim(shim, tmp_path).items():
        entry = {"type": "local", "path": path}
        if command:
            entry["command"] = command
        add_entry(shim, "self", entry)
        which = shim.run("which", "self", timeout=30)
        assert which.returncode == 0, (case, which)
        program = which.stdout.rstrip("\n")
        result = shim.run("+self", "build", timeout=30)
        assert (result.returncode, result.stdout, result.stderr) == (1, "", self_report_at(program)), case


def test_a_copy_of_the_shim_is_another_program(shim, tmp_path):
    # Only the running file itself is refused: a copy of quillet in a toolchain is
    # another installation, with its own toolchains.json beside it.
    install(shim, tmp_path)
    other = tmp_path / "other-root"
    (other / "bin").mkdir(parents=True)
    shutil.copy2(shim.exe, shim.program_path(other))
    (other / "toolchains.json").write_text(shim.config_path.read_text(encoding="utf-8"), encoding="utf-8")
    add_entry(shim, "copy", {"type": "local", "path": shim.path(other)})
    result = shim.run("+copy", "build", timeout=30)
    assert (result.returncode, result.stderr) == (0, ""), result
    assert result.json()["args"] == ["build"]


def test_a_wrapper_that_runs_quillet_again_ends_with_an_error(shim, tmp_path):
    # The toolchain's program is a script that runs `quillet` from PATH (the
    # toolchain's env puts the shim's own bin first): the identity check sees the
    # script, not the shim, and only the nesting count stops the loop. The timeout
    # is the guard; before the count this never ended.
    tc = tmp_path / "tc"
    (tc / "bin").mkdir(parents=True)
    if shim.windows:
        program, command = tc / "bin" / "wrap.cmd", "bin\\wrap.cmd"
        program.write_bytes(b"@quillet %*\r\n@exit /b %ERRORLEVEL%\r\n")
        path = shim.path(shim.exe.parent) + ";C:\\windows\\system32;C:\\windows"
    else:
        program, command = tc / "bin" / "wrap", "bin/wrap"
        program.write_text('#!/bin/sh\nexec quillet "$@"\n')
        program.chmod(0o755)
        path = str(shim.exe.parent) + ":/usr/bin:/bin"
    add_entry(shim, "loop", {"type": "local", "path": shim.path(tc), "command": command, "env": {"PATH": path}},
              default=True)
    result = shim.run("build", timeout=120)
    assert (result.returncode, result.stdout) == (1, ""), result
    assert result.stderr == (
        "Error: Toolchain 'loop' runs quillet again: quillet has already forwarded to quillet 21 times in a row, "
        "more than the 20 allowed.\nProgram path '" + shim.path(program) + "'\nThat program, or one it starts, "
        "calls quillet (from PATH or by another path) and so forwards to itself; make it run the toolchain's "
        "own program instead.\n"), result


@pytest.mark.parametrize("inherited, seen", [(None, "1"), ("20", "21"), ("junk", "1"), ("-5", "1")])
def test_the_child_learns_how_many_quillets_run_above_it(shim, tmp_path, inherited, seen):
    # What is not a plain count is taken for none: it cannot hold the loop back, but
    # it cannot stop a forward that is not a loop either.
    install(shim, tmp_path)
    env = {"SAMPLE_SHOW_ENV": "QUILLET_RECURSION_COUNT"}
    if inherited is not None:
        env["QUILLET_RECURSION_COUNT"] = inherited
    result = shim.run("build", env=env)
    assert (result.returncode, result.stderr) == (0, ""), result
    assert result.json()["env"]["QUILLET_RECURSION_COUNT"] == seen


def test_no_spelling_of_the_count_in_env_entries_resets_it(shim, tmp_path):
    # A later spelling would replace the count in a Windows environment, whose names
    # ignore letter case; on POSIX only the exact name is the count.
    install(shim, tmp_path, env={"QUILLET_RECURSION_COUNT": "0", "Quillet_Recursion_Count": "0"})
    result = shim.run("build", env={"QUILLET_RECURSION_COUNT": "5",
                                    "SAMPLE_SHOW_ENV": "QUILLET_RECURSION_COUNT,Quillet_Recursion_Count"})
    assert (result.returncode, result.stderr) == (0, ""), result
    if shim.windows:
        assert result.json()["env"] == {"QUILLET_RECURSION_COUNT": "6", "Quillet_Recursion_Count": "6"}
    else:
        assert result.json()["env"] == {"QUILLET_RECURSION_COUNT": "6", "Quillet_Recursion_Count": "0"}
