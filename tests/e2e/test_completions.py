"""Shell completions: the scripts that `toolchain completions SHELL` prints pass each
installed shell's syntax check and are the same text from both builds, and each
shell's completion function, run on a table of command lines with a quillet on PATH,
offers the commands (hidden ones too), their options and values, and the names and
channels of the configured toolchains, which the hidden `toolchain completion-words`
prints from toolchains.json alone."""

import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import skip_unless_in_ci

SHELLS = ["bash", "zsh", "fish", "powershell"]
LETTERS = "Grüße"
CONFIG = {"default_toolchain": "stable", "toolchains": {
    "stable": {"type": "managed", "channel": "stable", "version": "2026.1.0"},
    LETTERS: {"type": "managed", "channel": "insiders", "version": "2026.2.0-insider.1"},
    "beta": {"type": "managed", "channel": "insiders", "version": "2026.2.0-insider.1"},
    "lts": {"type": "alias", "target": "stable"},
    "bell\x07": {"type": "local", "path": "/x"}}}
NAMES = ["stable", LETTERS, "beta", "lts"]
TOOLCHAIN_COMMANDS = ["add", "install", "update", "mirror", "self-update", "remove", "rm", "default", "list", "gc", "show",
                      "completions", "completion-words"]
# What the files of the current directory stand for in the table.
FILES = "<files>"

# (the words before the cursor after the program's name, the word under it, what is offered)
CASES = [
    ([], "", ["toolchain", "which", "delphi"]),
    ([], "t", ["toolchain"]),
    ([], "+", ["+" + name for name in NAMES]),
    ([], "+G", ["+" + LETTERS]),
    (["toolchain"], "", TOOLCHAIN_COMMANDS),
    (["tc"], "re", ["remove"]),
    (["toolchain", "add"], "", ["managed", "local", "alias"]),
    (["toolchain", "install"], "", ["stable", "insiders"]),
    (["toolchain", "install", "stable", "--name"], "", NAMES),
    (["toolchain", "install", "--arch"], "", ["x64", "arm64"]),
    (["toolchain", "install"], "--arch=a", ["--arch=arm64"]),
    (["toolchain", "install"], "--q", ["--quiet"]),
    (["toolchain", "gc"], "-", ["--dry-run", "-h", "--help"]),
    (["toolchain", "list"], "--j", ["--json"]),
    (["toolchain", "update", "stable"], "", NAMES),
    (["toolchain", "remove", "stable"], "", []),
    (["toolchain", "default"], "G", [LETTERS]),
    (["toolchain", "add", "alias", "x", "--target"], "", NAMES),
    (["toolchain", "add", "managed", "x", "--channel"], "", ["stable", "insiders"]),
    (["toolchain", "completions"], "", ["bash", "zsh", "fish", "powershell"]),
    (["toolchain", "mirror"], "", [FILES]),
    (["which"], "", NAMES),
    (["delphi"], "", ["enable", "disable", "list", "resolve"]),
    (["delphi", "resolve", "-r", "x"], "--a", ["--arch"]),
    (["build"], "", [FILES]),
    (["+stable", "build"], "", [FILES]),
]
CASE_IDS = [" ".join(words + [repr(cur)]) for words, cur, _ in CASES]


def script(shim, shell, tmp_path) -> Path:
    r = shim.run("toolchain", "completions", shell)
    assert (r.returncode, r.stderr) == (0, ""), r
    path = tmp_path / f"completions.{shell}"
    path.write_text(r.stdout, encoding="utf-8")
    return path


@pytest.fixture
def workplace(shim, tmp_path):
    """The configuration above, a quillet named `quillet` on PATH (for the Windows build
    a wrapper that runs it), and a current directory that holds a file and a folder."""
    shim.write_config(CONFIG)
    if shim.windows:
        wrapper_dir = tmp_path / "wrapper"
        wrapper_dir.mkdir()
        wrapper = wrapper_dir / "quillet"
        wrapper.write_text("#!/bin/sh\nexec " + " ".join(shlex.quote(w) for w in shim.command()) + ' "$@"\n')
        wrapper.chmod(0o755)
        on_path = wrapper_dir
    else:
        on_path = shim.exe.parent
    here = tmp_path / "here"
    (here / "docs").mkdir(parents=True)
    (here / "notes.txt").write_text("x")
    env = dict(os.environ, PATH=f"{on_path}{os.pathsep}{os.environ['PATH']}", LC_ALL="C.UTF-8")
    return env, here


def offered(candidates) -> list:
    """Candidates with the directory's names as FILES, in order."""
    found = [c for c in candidates if c.rstrip("/") not in ("docs", "notes.txt")]
    return found + [FILES] if len(found) < len(candidates) else found


def needs(shell):
    if shutil.which(shell) is None:
        skip_unless_in_ci(f"{shell} is not installed (scripts/setup.sh installs it)")


@pytest.mark.parametrize("shell", ["bash", "zsh", "fish"])
def test_each_shell_takes_its_script(shim, tmp_path, shell):
    needs(shell)
    path = script(shim, shell, tmp_path)
    r = subprocess.run([shell, "-n", str(path)], capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stderr) == (0, ""), r


def test_both_builds_print_the_same_scripts(shim, tmp_path):
    if not shim.windows:
        pytest.skip("the native build's scripts are what the Windows build's are compared with: compared with "
                    "themselves they would show nothing")
    native = Path(__file__).resolve().parents[2] / "build" / "native" / "bin" / "quillet"
    for shell in SHELLS:
        r = subprocess.run([str(native), "toolchain", "completions", shell], capture_output=True, timeout=60)
        assert r.returncode == 0
        assert script(shim, shell, tmp_path).read_bytes() == r.stdout, shell


def test_the_powershell_script_as_far_as_linux_can_tell(shim, tmp_path):
    """PowerShell is not in Debian, so the script is checked as text: one native
    completer for both names, no `using` statement (which would have to come first in
    a profile), brackets that pair up outside strings and comments, and every command."""
    text = script(shim, "powershell", tmp_path).read_text(encoding="utf-8")
    assert "Register-ArgumentCompleter -Native -CommandName 'quillet', 'quillet.exe' -ScriptBlock {" in text
    assert not re.search(r"(?im)^\s*using\s", text)
    assert "quillet toolchain completions powershell | Out-String | Invoke-Expression" in text
    stack = []
    code = re.sub(r"#[^\n]*|'(?:[^']|'')*'|\"(?:[^\"`]|`.)*\"", "", text)
    for c in code:
        if c in "({[":
            stack.append(c)
        elif c in ")}]":
            assert stack and "({["[")}]".index(c)] == stack.pop(), "unbalanced " + c
    assert not stack
    for word in TOOLCHAIN_COMMANDS + ["--dry-run", "--json", "@toolchains", "@channels"]:
        assert word in text, word


def run_cases(shell, path, env, here, cases) -> list:
    """Each case's candidates, as the shell's completion function offers them."""
    if shell == "bash":
        lines = [f"source {shlex.quote(str(path))}"]
        for words, cur, _ in cases:
            if re.fullmatch(r"--[^=]+=.*", cur):
                # bash splits "--arch=a" at COMP_WORDBREAKS' "=".
                option, cur = cur.split("=", 1)
                words = words + [option, "="]
            all_words = " ".join(shlex.quote(w) for w in ["quillet"] + words + [cur])
            lines.append(f"COMP_WORDS=({all_words}); COMP_CWORD={len(words) + 1}; _quillet; "
                         "for c in \"${COMPREPLY[@]}\"; do printf '%s\\037' \"$c\"; done; printf '\\036'")
        command = ["bash", "--norc", "-c", "\n".join(lines)]
    elif shell == "zsh":
        lines = [f"source {shlex.quote(str(path))} 2>/dev/null",
                 # compadd and _files work only in a completion widget: these stand-ins
                 # print what they are given, matched as compadd matches it.
                 "compadd() { while [[ $1 != -- ]]; do shift; done; shift; local w; "
                 "for w in \"$@\"; do [[ $w == \"$cur\"* ]] && printf '%s\\037' \"$w\"; done; }",
                 f"_files() {{ printf '%s\\037' {shlex.quote(FILES)}; }}", "compset() { : }"]
        for words, cur, _ in cases:
            all_words = " ".join(shlex.quote(w) for w in ["quillet"] + words + [cur])
            lines.append(f"words=({all_words}); CURRENT=${{#words}}; _quillet; printf '\\036'")
        command = ["zsh", "-f", "-c", "\n".join(lines)]
    else:
        lines = [f"source {shlex.quote(str(path))}"]
        for words, cur, _ in cases:
            line = " ".join(shlex.quote(w) for w in ["quillet"] + words) + " " + cur
            lines.append(f"for c in (complete -C {shlex.quote(line)}); printf '%s\\037' (string split -m 1 \\t -- $c)[1]; "
                         "end; printf '\\036'")
        command = ["fish", "--no-config", "-c", "\n".join(lines)]
    r = subprocess.run(command, capture_output=True, env=env, cwd=here, timeout=120)
    assert r.returncode == 0, r
    results = r.stdout.decode("utf-8").split("\x1e")[:-1]
    assert len(results) == len(cases), r
    return [offered(result.split("\x1f")[:-1]) for result in results]


@pytest.mark.parametrize("shell", ["bash", "zsh", "fish"])
def test_completion_table(shim, tmp_path, workplace, shell):
    needs(shell)
    env, here = workplace
    found = run_cases(shell, script(shim, shell, tmp_path), env, here, CASES)
    for (words, cur, expected), candidates in zip(CASES, found):
        if shell == "fish":
            # fish orders the candidates itself.
            candidates, expected = sorted(candidates), sorted(expected)
        if shell == "bash" and re.fullmatch(r"--[^=]+=.*", cur):
            expected = [e.split("=", 1)[1] for e in expected]
        assert candidates == expected, (words, cur)


def test_bash_quotes_a_name_that_holds_a_space(shim, tmp_path, workplace):
    needs("bash")
    env, here = workplace
    shim.write_config({"default_toolchain": "", "toolchains": {
        "my tool": {"type": "alias", "target": "x"}, "it's": {"type": "alias", "target": "x"}}})
    cases = [(["which"], "", None), ([], "+my", None)]
    found = run_cases("bash", script(shim, "bash", tmp_path), env, here, cases)
    assert found == [["my\\ tool", "it\\'s"], ["+my\\ tool"]]


def test_completion_words(shim):
    """The names in file order, each once, the channels of the managed ones; a name
    that holds a control character is left out; without toolchains.json there are none."""
    r = shim.run("toolchain", "completion-words", "channels")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    shim.write_config(CONFIG)
    for words, expected in (("toolchains", NAMES), ("channels", ["stable", "insiders"])):
        r = shim.run("toolchain", "completion-words", words)
        assert (r.returncode, r.stdout, r.stderr) == (0, "".join(w + "\n" for w in expected), ""), words
    shim.write_config("{")
    r = shim.run("toolchain", "completion-words", "toolchains")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith("Error: Failed to parse config JSON: "), r.stderr
