"""The publisher's side of signed release indexes: keys made and indexes signed by the
scripts (scripts/make-index-key.py, make-index.py --serial --expires,
scripts/sign-index.py), checked by the platform's own signature check (libcrypto in
quillet-fetch natively, BCrypt under Wine) through the signature_probe fixture, which
checks an index as a command will: against ROOT/trusted-keys and the serials of
ROOT/index-state.json, which it records."""

import base64
import datetime
import hashlib
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
FUTURE = "2099-01-01T00:00:00Z"


def script(name, *args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPTS / name), *map(str, args)], capture_output=True, text=True)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """Three throwaway key pairs, made by the publisher's script: {name: (private, public, id)}."""
    folder = tmp_path_factory.mktemp("keys")
    made = {}
    for name in ("publisher", "next", "stranger"):
        result = script("make-index-key.py", folder / f"{name}.key", folder / f"{name}.pem")
        assert result.returncode == 0, result.stderr
        der = subprocess.run(["openssl", "pkey", "-pubin", "-in", folder / f"{name}.pem", "-outform", "DER"],
                             capture_output=True, check=True).stdout
        made[name] = (folder / f"{name}.key", folder / f"{name}.pem", hashlib.sha256(der).hexdigest())
    return made


def publish(folder: Path, serial, expires=FUTURE, versions=("2026.4.0",), sign_with=()) -> Path:
    """A publisher's folder of archives, its index made and signed by the scripts."""
    for version in versions:
        archive = folder / version / f"quillet-{version}-linux-x64.zip"
        archive.parent.mkdir(parents=True, exist_ok=True)
        archive.write_bytes(f"archive of {version}".encode())
    made = script("make-index.py", folder, "--channel", f"stable={versions[-1]}", "--serial", serial,
                  "--expires", expires)
    assert made.returncode == 0, made.stderr
    if sign_with:
        signed = script("sign-index.py", folder / "index.json", *sign_with)
        assert signed.returncode == 0, signed.stderr
    return folder / "index.json"


def trust(shim, *public_keys) -> None:
    folder = shim.root / "trusted-keys"
    folder.mkdir(exist_ok=True)
    for key in public_keys:
        shutil.copy(key, folder / key.name)


def probe(shim, index: Path, use="channel"):
    """The probe's run, its standard output as one line (the Windows build ends lines
    in CR LF)."""
    r = shim.run(shim.path(shim.root), shim.path(index), use, exe=shim.fixture("signature_probe"))
    r.stdout = r.stdout.rstrip("\r\n")
    return r


def test_an_index_signed_by_the_script_verifies_and_one_byte_changed_does_not(shim, tmp_path, keys):
    private, public, key_id = keys["publisher"]
    index = publish(tmp_path / "pub", 1, sign_with=[private])
    # One raw DER signature, as `openssl dgst -sha256 -sign` writes it.
    assert (tmp_path / "pub" / "index.json.sig").read_bytes()[0] == 0x30
    trust(shim, public)
    r = probe(shim, index)
    assert (r.returncode, r.stderr) == (0, ""), r
    assert r.stdout == f"signed by key {key_id[:16]}, serial 1, expires {FUTURE}"

    signed = index.read_bytes()
    # One byte, and still an index that reads.
    changed = signed.replace(b'"stable"', b'"stablE"')
    assert len(changed) == len(signed) and changed != signed
    index.write_bytes(changed)
    r = probe(shim, index)
    assert r.returncode == 1
    assert "is signed by none of the keys that this quillet trusts" in r.stderr, r.stderr
    assert f"its signature verifies under none of {key_id[:16]}" in r.stderr

    # A bit of the signature changed instead.
    index.write_bytes(signed)
    signature = bytearray((tmp_path / "pub" / "index.json.sig").read_bytes())
    signature[-1] ^= 0x01
    (tmp_path / "pub" / "index.json.sig").write_bytes(bytes(signature))
    r = probe(shim, index)
    assert r.returncode == 1 and "is signed by none of the keys" in r.stderr, r


def test_a_change_of_key_signs_with_both_and_either_is_enough(shim, tmp_path, keys):
    old, new = keys["publisher"], keys["next"]
    index = publish(tmp_path / "pub", 7, sign_with=[old[0], new[0]])
    lines = (tmp_path / "pub" / "index.json.sig").read_text().splitlines()
    assert len(lines) == 2 and all(base64.b64decode(line, validate=True)[0] == 0x30 for line in lines)
    # An installation that trusts only the new key, and then one that trusts both.
    trust(shim, new[1])
    r = probe(shim, index)
    assert (r.returncode, r.stdout) == (0, f"signed by key {new[2][:16]}, serial 7, expires {FUTURE}"), r
    trust(shim, old[1])
    r = probe(shim, index)
    assert r.returncode == 0, r
    # Keys in the order of their file names: next.pem, publisher.pem.
    assert r.stdout == f"signed by keys {new[2][:16]}, {old[2][:16]}, serial 7, expires {FUTURE}"


@pytest.mark.parametrize("case", ["unsigned", "another key", "not DER", "no key trusted"])
def test_an_index_that_no_trusted_key_signed_is_refused(shim, tmp_path, keys, case):
    index = publish(tmp_path / "pub", 3, sign_with=[keys["stranger" if case == "another key" else "publisher"][0]])
    signature = tmp_path / "pub" / "index.json.sig"
    if case == "unsigned":
        signature.unlink()
    if case == "not DER":
        signature.write_text("this is not a signature\n")
    if case != "no key trusted":
        trust(shim, keys["publisher"][1])
    r = probe(shim, index)
    expected = {
        "unsigned": "is not signed: there is no signature at ",
        "another key": "is signed by none of the keys that this quillet trusts",
        "not DER": "Invalid signature of the release index: ",
    }
    if case == "no key trusted":
        assert (r.returncode, r.stdout) == (0, "not signed"), r
        return
    assert r.returncode == 1
    assert expected[case] in r.stderr, r.stderr
    assert "\nhelp: " in r.stderr
    assert not (shim.root / "index-state.json").exists()


def test_an_older_serial_and_another_index_under_one_serial_are_refused(shim, tmp_path, keys):
    private, public, key_id = keys["publisher"]
    trust(shim, public)
    newer = publish(tmp_path / "newer", 5, sign_with=[private])
    older = publish(tmp_path / "older", 4, sign_with=[private])
    other = publish(tmp_path / "other", 5, versions=("2026.4.0", "2026.5.0"), sign_with=[private])
    r = probe(shim, newer)
    assert r.returncode == 0, r
    state = (shim.root / "index-state.json").read_text()
    assert f'"{key_id}"' in state and '"serial": 5' in state
    assert hashlib.sha256(newer.read_bytes()).hexdigest() in state
    # Last month's index put back.
    r = probe(shim, older)
    assert r.returncode == 1
    assert f"is older than one that this quillet accepted: serial 4 came after serial 5 of the key {key_id[:16]}" \
        in r.stderr, r.stderr
    # Another index under the same serial.
    r = probe(shim, other)
    assert r.returncode == 1
    assert "differs from the index of serial 5 that this quillet accepted, and has the same serial" in r.stderr
    # The older index still serves as an earlier index of a mirror, and the state stays.
    r = probe(shim, older, "earlier")
    assert r.returncode == 0, r
    assert (shim.root / "index-state.json").read_text() == state


def test_an_expired_index_serves_exact_versions_only_with_a_warning(shim, tmp_path, keys):
    private, public, _ = keys["publisher"]
    trust(shim, public)
    # sign-index.py refuses an index that has expired; openssl signs it as it is.
    index = publish(tmp_path / "pub", 2, expires="2020-01-01T00:00:00Z")
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", private, "-out", f"{index}.sig", index], check=True)
    r = probe(shim, index, "channel")
    assert r.returncode == 1
    assert "expired at 2020-01-01T00:00:00Z (it is now " in r.stderr, r.stderr
    assert "`quillet toolchain install VERSION`" in r.stderr
    r = probe(shim, index, "version")
    assert r.returncode == 0, r
    assert r.stderr.startswith("warning: the release index ") and "expired at 2020-01-01T00:00:00Z" in r.stderr
