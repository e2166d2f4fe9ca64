"""Signed release indexes as install, update, mirror and show apply them, natively and
under Wine, with keys made in the test by the publisher's scripts: what a trusted key's
signature lets through, what is refused (no signature, another key, one byte changed,
a signature file out of form, an older serial, another index under one serial, an
expired index for a channel), a withdrawal told from an old copy, a mirror used with
its origin gone, the attacks a mirror's writer can make without the key, and a pinned
version kept installable by the earlier indexes a mirror keeps."""

import hashlib
import json
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from test_install import make_archive, target, versions, with_fetch

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
FUTURE = "2099-01-01T00:00:00Z"
PAST = "2020-01-01T00:00:00Z"
OLD, NEW, BETA = "2026.1.0", "2026.2.0", "2026.3.0-beta.1"


def script(name, *args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPTS / name), *map(str, args)], capture_output=True, text=True)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """Two throwaway key pairs made by the publisher's script: {name: (private, public, short id)}."""
    folder = tmp_path_factory.mktemp("keys")
    made = {}
    for name in ("publisher", "stranger"):
        result = script("make-index-key.py", folder / f"{name}.key", folder / f"{name}.pem")
        assert result.returncode == 0, result.stderr
        der = subprocess.run(["openssl", "pkey", "-pubin", "-in", folder / f"{name}.pem", "-outform", "DER"],
                             capture_output=True, check=True).stdout
        made[name] = (folder / f"{name}.key", folder / f"{name}.pem", hashlib.sha256(der).hexdigest()[:16])
    return made


def archive_path(folder: Path, shim, version: str) -> Path:
    return folder / version / f"quillet-{version}-{target(shim)}.zip"


def publish(shim, folder: Path, serial: int, channels: dict, signers=(), expires=FUTURE, extra=()) -> Path:
    """A publisher's folder: an archive of each version named (kept when it is there), the
    index of every archive in the folder with its serial and expiry, signed by `signers`
    (private keys): by sign-index.py, or, for an expired index, which the script refuses, by
    openssl as it is."""
    for version in {*channels.values(), *extra}:
        if not archive_path(folder, shim, version).exists():
            make_archive(archive_path(folder, shim, version), shim)
    made = script("make-index.py", folder, *[a for c, v in channels.items() for a in ("--channel", f"{c}={v}")],
                  "--serial", serial, "--expires", expires)
    assert made.returncode == 0, made.stderr
    index = folder / "index.json"
    (folder / "index.json.sig").unlink(missing_ok=True)
    if signers and expires == PAST:
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", signers[0], "-out", f"{index}.sig", index], check=True)
    elif signers:
        signed = script("sign-index.py", index, *signers)
        assert signed.returncode == 0, signed.stderr
    return index


def trust(shim, *public_keys) -> None:
    """Trusts the keys, as an administrator does; natively quillet-fetch checks the signatures."""
    with_fetch(shim)
    folder = shim.root / "trusted-keys"
    folder.mkdir(exist_ok=True)
    for key in public_keys:
        shutil.copy(key, folder / key.name)


def run(shim, *args, env=None):
    result = shim.run("toolchain", *args, env=env, timeout=120)
    result.stdout = result.stdout.replace("\r\n", "\n")
    return result


def signed_by(key, serial, expires=FUTURE) -> str:
    return f"signed by key {key[2]}, serial {serial}, expires {expires}"


def accepted_serial(shim):
    state = json.loads((shim.root / "index-state.json").read_text())
    return [entry["serial"] for entry in state["keys"].values()]


def test_a_signed_index_installs_updates_and_tells_a_withdrawal_from_an_old_copy(shim, tmp_path, keys):
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    shown = run(shim, "show").stdout
    assert "index signatures:  checked: an index must be signed by the trusted key\n" in shown
    assert f"trusted key:       {publisher[2]}, {shim.path(shim.root / 'trusted-keys' / 'publisher.pem')}\n" in shown

    folder = tmp_path / "publisher"
    index = ("--index", shim.path(folder))
    publish(shim, folder, 1, {"stable": OLD}, [publisher[0]])
    installed = run(shim, "install", "stable", *index, "--quiet")
    assert (installed.returncode, installed.stderr) == (0, ""), installed.stderr
    assert installed.stdout == (f"Installed toolchain 'stable': {OLD} (x64); index {signed_by(publisher, 1)}\n"
                                "Set 'stable' as default toolchain\n")
    assert accepted_serial(shim) == [1]

    publish(shim, folder, 2, {"stable": NEW}, [publisher[0]])
    updated = run(shim, "update", *index, "--quiet")
    assert (updated.returncode, updated.stdout.splitlines()[0]) == (0, f"Updated 'stable' from {OLD} to {NEW}"), \
        updated.stderr
    assert accepted_serial(shim) == [2]

    # The publisher goes back under a higher serial: a withdrawal, and said so.
    publish(shim, folder, 3, {"stable": OLD}, [publisher[0]])
    check = run(shim, "update", "--check", *index)
    assert (check.returncode, check.stdout) == (
        100, f"'stable' would be updated from {NEW} to {OLD} (an older version: its publisher withdrew {NEW})\n"), \
        check.stderr
    # A check reads an authentic index, and remembers its serial.
    assert accepted_serial(shim) == [3]


# case: what is wrong, the refusal's words; None where the index is accepted
REFUSALS = [
    ("unsigned", "is not signed: there is no signature at "),
    ("unsigned over https", "is not signed: there is no signature at "),
    ("another key", "is signed by none of the keys that this quillet trusts"),
    ("one byte changed", "its signature verifies under none of "),
    ("not DER", "Invalid signature of the release index: "),
    ("two signatures, one trusted", None),
]


@pytest.mark.parametrize("case,refusal", REFUSALS, ids=[c for c, _ in REFUSALS])
def test_an_index_that_no_trusted_key_signed_installs_nothing(shim, tmp_path, keys, request, case, refusal):
    folder = tmp_path / "publisher"
    signers = {"another key": [keys["stranger"][0]], "unsigned": [], "unsigned over https": [],
               "two signatures, one trusted": [keys["stranger"][0], keys["publisher"][0]]}
    index = publish(shim, folder, 1, {"stable": OLD}, signers.get(case, [keys["publisher"][0]]))
    if case == "one byte changed":
        signed = index.read_bytes()
        index.write_bytes(signed.replace(b'"stable"', b'"stablE"'))
    if case == "not DER":
        (folder / "index.json.sig").write_text("this is no signature\n")
    trust(shim, keys["publisher"][1])
    location, env = shim.path(folder), None
    if case == "unsigned over https":
        start, env = request.getfixturevalue("https")
        with_fetch(shim)
        location = start(folder).url("index.json")

    result = run(shim, "install", "stable", "--index", location, "--quiet", env=env)
    if refusal is None:
        assert result.returncode == 0, result.stderr
        assert result.stdout.startswith(f"Installed toolchain 'stable': {OLD} (x64); index "
                                        f"{signed_by(keys['publisher'], 1)}\n")
        return
    assert (result.returncode, result.stdout) == (1, ""), result.stderr
    assert refusal in result.stderr and "\nhelp: " in result.stderr, result.stderr
    assert not (shim.root / "toolchains").exists() and not shim.config_path.exists()
    assert not (shim.root / "index-state.json").exists()


def test_an_older_serial_or_another_index_under_its_serial_moves_nothing(shim, tmp_path, keys):
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    publish(shim, tmp_path / "current", 5, {"stable": NEW}, [publisher[0]])
    assert run(shim, "install", "stable", "--index", shim.path(tmp_path / "current"), "--quiet").returncode == 0
    before = shim.config_path.read_text()
    publish(shim, tmp_path / "older", 4, {"stable": OLD}, [publisher[0]])
    publish(shim, tmp_path / "twin", 5, {"stable": OLD}, [publisher[0]])

    for command in (("update", "--check"), ("update",), ("install", "stable", "--name", "other")):
        older = run(shim, *command, "--index", shim.path(tmp_path / "older"), "--quiet")
        assert older.returncode == 1, older
        assert f"is older than one that this quillet accepted: serial 4 came after serial 5 of the key " \
               f"{publisher[2]}" in older.stderr, older.stderr
        twin = run(shim, *command, "--index", shim.path(tmp_path / "twin"), "--quiet")
        assert twin.returncode == 1, twin
        assert "differs from the index of serial 5 that this quillet accepted, and has the same serial" in twin.stderr
    assert shim.config_path.read_text() == before
    assert versions(shim) == [NEW] and accepted_serial(shim) == [5]


def test_an_expired_index_serves_an_exact_version_only(shim, tmp_path, keys):
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    folder = tmp_path / "publisher"
    publish(shim, folder, 1, {"stable": OLD}, [publisher[0]])
    assert run(shim, "install", "stable", "--index", shim.path(folder), "--quiet").returncode == 0
    before = shim.config_path.read_text()
    # Nobody refreshed the share since this index expired.
    publish(shim, folder, 2, {"stable": NEW}, [publisher[0]], expires=PAST)

    for command in (("update", "--check"), ("update",), ("install", "stable", "--name", "other")):
        result = run(shim, *command, "--index", shim.path(folder), "--quiet")
        assert (result.returncode, result.stdout) == (1, ""), result
        assert f"expired at {PAST} (it is now " in result.stderr, result.stderr
        assert "`quillet toolchain install VERSION`" in result.stderr
    assert shim.config_path.read_text() == before and versions(shim) == [OLD]

    pinned = run(shim, "install", NEW, "--index", shim.path(folder), "--quiet")
    assert pinned.returncode == 0, pinned.stderr
    assert pinned.stderr.startswith(f"warning: the release index {shim.path(folder / 'index.json')} expired at {PAST}")
    assert pinned.stdout == f"Installed toolchain '{NEW}': {NEW} (x64); index {signed_by(publisher, 2, PAST)}\n"
    assert accepted_serial(shim) == [2]


def test_a_mirror_of_a_signed_index_serves_with_its_origin_gone(shim, https, tmp_path, keys):
    start, env = https
    with_fetch(shim)
    publisher = keys["publisher"]
    folder = tmp_path / "publisher"
    publish(shim, folder, 1, {"stable": OLD}, [publisher[0]])
    mirror = tmp_path / "share" / "quillet"
    me = target(shim)

    # Made on a machine that trusts no key: the signature is copied all the same.
    assert "index signatures:  not signed: no key is trusted" in run(shim, "show").stdout
    server = start(folder)
    made = run(shim, "mirror", shim.path(mirror), "--index", server.url("index.json"), "--quiet", env=env)
    assert (made.returncode, made.stderr) == (0, ""), made.stderr
    assert made.stdout == (f"Added {OLD} ({me}): {OLD}/quillet-{OLD}-{me}.zip\n"
                           f"The mirror {shim.path(mirror)} names stable {OLD}; its index is signed, which this "
                           "quillet does not check, as it trusts no key: name it with --index or QUILLET_INDEX "
                           "where it is copied to\n")
    for name in ("index.json", "index.json.sig"):
        assert (mirror / name).read_bytes() == (folder / name).read_bytes()
    server.__exit__(None, None, None)

    # Used where only the publisher's key is trusted, with the server gone.
    trust(shim, publisher[1])
    installed = run(shim, "install", "stable", "--index", shim.path(mirror), "--quiet")
    assert installed.returncode == 0, installed.stderr
    assert installed.stdout.startswith(f"Installed toolchain 'stable': {OLD} (x64); index {signed_by(publisher, 1)}")

    # Refreshed by a machine that checks it, then followed by an update.
    publish(shim, folder, 2, {"stable": NEW}, [publisher[0]])
    server = start(folder)
    again = run(shim, "mirror", shim.path(mirror), "--index", server.url(""), "--quiet", env=env)
    assert again.returncode == 0, again.stderr
    assert again.stdout == (f"Added {NEW} ({me}): {NEW}/quillet-{NEW}-{me}.zip\n"
                            f"The mirror {shim.path(mirror)} names stable {NEW}; its index is "
                            f"{signed_by(publisher, 2)}: name it with --index or QUILLET_INDEX where it is copied "
                            "to\n")
    assert [r.path for r in server.log if r.path.endswith(".zip")] == [f"/{NEW}/quillet-{NEW}-{me}.zip"]
    server.__exit__(None, None, None)
    for name in ("index.json", "index.json.sig"):
        assert (mirror / name).read_bytes() == (folder / name).read_bytes()
    updated = run(shim, "update", "--index", shim.path(mirror), "--quiet")
    assert (updated.returncode, updated.stdout.splitlines()[0]) == (0, f"Updated 'stable' from {OLD} to {NEW}"), \
        updated.stderr


def tamper_archive(shim, mirror: Path) -> None:
    """The attacker's own archive of BETA, and its hash and size in the mirror's index."""
    archive = archive_path(mirror, shim, BETA)
    honest = hashlib.sha256(archive.read_bytes()).hexdigest()
    make_archive(archive, shim, extra=[("bin/evil.txt", "the attacker's")])
    data = archive.read_bytes()
    text = (mirror / "index.json").read_text()
    entry = json.loads(text)["versions"][BETA][target(shim)]
    text = text.replace(honest, hashlib.sha256(data).hexdigest()).replace(f'"size": {entry["size"]}',
                                                                           f'"size": {len(data)}')
    (mirror / "index.json").write_text(text)


ATTACKS = ["replace an archive and its hash", "put back last month's index", "delete the signature"]


@pytest.mark.parametrize("attack", ATTACKS)
def test_what_a_mirrors_writer_can_do_without_the_key_is_refused(shim, tmp_path, keys, attack):
    publisher = keys["publisher"]
    folder, mirror = tmp_path / "publisher", tmp_path / "mirror"
    publish(shim, folder, 1, {"stable": OLD}, [publisher[0]])
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(folder), "--quiet").returncode == 0
    last_month = {name: (mirror / name).read_bytes() for name in ("index.json", "index.json.sig")}
    publish(shim, folder, 2, {"stable": NEW, "beta": BETA}, [publisher[0]])
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(folder), "--quiet").returncode == 0
    trust(shim, publisher[1])
    assert run(shim, "install", "stable", "--index", shim.path(mirror), "--quiet").returncode == 0
    before = shim.config_path.read_text()

    if attack == "replace an archive and its hash":
        tamper_archive(shim, mirror)
        refusal = "is signed by none of the keys that this quillet trusts"
    elif attack == "put back last month's index":
        for name, data in last_month.items():
            (mirror / name).write_bytes(data)
        refusal = "serial 1 came after serial 2"
    else:
        (mirror / "index.json.sig").unlink()
        refusal = "is not signed: there is no signature at "
    for command in (("install", "beta"), ("update",)):
        result = run(shim, *command, "--index", shim.path(mirror), "--quiet")
        assert (result.returncode, result.stdout) == (1, ""), result
        assert refusal in result.stderr, result.stderr
    assert versions(shim) == [NEW] and shim.config_path.read_text() == before
    assert [p.name for p in (shim.root / "toolchains" / ".incoming").iterdir() if p.suffix != ".lock"] == []


def test_a_pinned_version_stays_installable_from_the_mirror_after_the_publisher_drops_it(shim, https, tmp_path,
                                                                                         keys):
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    folder, mirror = tmp_path / "publisher", tmp_path / "mirror"
    publish(shim, folder, 1, {"stable": OLD}, [publisher[0]])
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(folder), "--quiet").returncode == 0
    assert run(shim, "install", OLD, "--index", shim.path(mirror), "--quiet").returncode == 0

    # The publisher's next index no longer lists the old version.
    shutil.rmtree(folder / OLD)
    publish(shim, folder, 2, {"stable": NEW}, [publisher[0]])
    refreshed = run(shim, "mirror", shim.path(mirror), "--index", shim.path(folder), "--quiet")
    assert refreshed.returncode == 0, refreshed.stderr
    assert f"Kept the index of serial 1 as index-1.json, for the archives it lists that serial 2 does not\n" \
        in refreshed.stdout
    assert (mirror / "index.json").read_bytes() == (folder / "index.json").read_bytes()
    assert (mirror / "index-history.txt").read_text().splitlines()[1:] == ["index-1.json"]

    # Another machine (this one, its toolchains gone) installs the pinned version,
    # from the folder and over HTTPS.
    def fresh_install(location=shim.path(mirror), env=None, version=OLD):
        shutil.rmtree(shim.root / "toolchains", ignore_errors=True)
        shim.config_path.unlink(missing_ok=True)
        return run(shim, "install", version, "--index", location, "--quiet", env=env)

    start, env = https
    server = start(mirror)
    for location in (shim.path(mirror), server.url("index.json")):
        pinned = fresh_install(location, env)
        assert pinned.returncode == 0, pinned.stderr
        assert pinned.stdout == (f"Installed toolchain '{OLD}': {OLD} (x64); earlier index index-1.json "
                                 f"{signed_by(publisher, 1)}\nSet '{OLD}' as default toolchain\n")
        assert versions(shim) == [OLD]
    # A version that no index lists is what it was, also where there is no list (a 404).
    (mirror / "index-history.txt").unlink()
    for location in (shim.path(mirror), server.url("index.json")):
        unknown = fresh_install(location, env)
        assert unknown.returncode == 1 and f"has no channel or version '{OLD}'" in unknown.stderr, unknown.stderr
    assert [r.status for r in server.requests("index-history.txt")] == [200, 404]
    server.__exit__(None, None, None)
    (mirror / "index-history.txt").write_text("index-1.json\n")

    # The list is only where to look: an earlier index changed by its writer is refused.
    earlier = mirror / "index-1.json"
    earlier.write_bytes(earlier.read_bytes().replace(b'"stable"', b'"stablE"'))
    forged = fresh_install()
    assert forged.returncode == 1
    assert f"no longer lists {OLD} for {target(shim)}, and the earlier index of its folder that does is refused" \
        in forged.stderr, forged.stderr
    assert "is signed by none of the keys that this quillet trusts" in forged.stderr
    assert versions(shim) == [] and not shim.config_path.exists()


# what the source is, the refusal's words
MIRROR_REFUSALS = [
    ("unsigned", "holds a signed index, and the release index"),
    ("older", "is older than the mirror's: serial 1, and "),
    ("absolute url", "which a mirror cannot serve"),
]


@pytest.mark.parametrize("source,refusal", MIRROR_REFUSALS, ids=[s for s, _ in MIRROR_REFUSALS])
def test_a_signed_mirror_is_never_replaced_by_what_a_machine_could_not_believe(shim, tmp_path, keys, source,
                                                                                refusal):
    publisher = keys["publisher"][0]
    publish(shim, tmp_path / "current", 2, {"stable": NEW}, [publisher])
    mirror = tmp_path / "mirror"
    assert run(shim, "mirror", shim.path(mirror), "--index", shim.path(tmp_path / "current"), "--quiet").returncode == 0
    held = {p.name: p.read_bytes() for p in mirror.rglob("*") if p.is_file() and p.suffix != ".lock"}

    other = tmp_path / "other"
    if source == "unsigned":
        publish(shim, other, 3, {"stable": NEW})
    elif source == "older":
        publish(shim, other, 1, {"stable": OLD}, [publisher])
    else:
        index = publish(shim, other, 3, {"stable": NEW})
        index.write_text(index.read_text().replace(f'"url": "{NEW}/', f'"url": "https://127.0.0.1:9/q/{NEW}/'))
        assert script("sign-index.py", index, publisher).returncode == 0
    result = run(shim, "mirror", shim.path(mirror), "--index", shim.path(other), "--quiet")
    assert (result.returncode, result.stdout) == (1, ""), result
    assert refusal in result.stderr and "\nhelp: " in result.stderr, result.stderr
    assert {p.name: p.read_bytes() for p in mirror.rglob("*") if p.is_file() and p.suffix != ".lock"} == held


def test_an_unsigned_mirror_becomes_signed_and_says_what_only_it_listed(shim, tmp_path, keys):
    mirror = tmp_path / "mirror"
    publish(shim, tmp_path / "unsigned", 1, {"stable": OLD})
    made = run(shim, "mirror", shim.path(mirror), "--index", shim.path(tmp_path / "unsigned"), "--quiet")
    assert made.returncode == 0, made.stderr
    signed = tmp_path / "signed"
    publish(shim, signed, 2, {"stable": NEW}, [keys["publisher"][0]])
    result = run(shim, "mirror", shim.path(mirror), "--index", shim.path(signed), "--quiet")
    assert result.returncode == 0, result.stderr
    assert f"The signed index replaces the mirror's unsigned one, which also listed {OLD}: their archives stay in " \
           "the folder, listed by no index\n" in result.stdout
    for name in ("index.json", "index.json.sig"):
        assert (mirror / name).read_bytes() == (signed / name).read_bytes()
    assert archive_path(mirror, shim, OLD).exists() and not (mirror / "index-history.txt").exists()


def test_a_check_that_cannot_record_the_serial_still_answers(shim, tmp_path, keys):
    """A root that this user cannot write (here: no file may grow, as under a file size
    limit) still checks an index against the serials recorded before, and answers;
    the serial it could not record is named on standard error."""
    from test_install import run_with_file_size_limit
    publisher = keys["publisher"]
    trust(shim, publisher[1])
    folder = tmp_path / "publisher"
    publish(shim, folder, 1, {"stable": OLD}, [publisher[0]])
    assert run(shim, "install", "stable", "--index", shim.path(folder), "--quiet").returncode == 0
    publish(shim, folder, 2, {"stable": NEW}, [publisher[0]])
    code, stderr = run_with_file_size_limit(shim, ("toolchain", "update", "--check", "--index", shim.path(folder)), 0)
    assert code == 100, stderr
    assert stderr.startswith("warning: "), stderr
    assert "this machine goes on refusing only the indexes older than those recorded before" in stderr
    assert accepted_serial(shim) == [1]
    # The serial recorded still counts: an older index is refused all the same.
    publish(shim, folder, 0, {"stable": OLD}, [publisher[0]])
    assert run(shim, "update", "--check", "--index", shim.path(folder)).returncode == 1
