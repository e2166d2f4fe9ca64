#!/usr/bin/env python3
"""Signs a release index that scripts/make-index.py wrote, for the quillets that trust
the publisher's key.

    python3 scripts/sign-index.py INDEX.json PRIVATE.pem [PRIVATE.pem...]

writes INDEX.json.sig beside it. With one key the file is the DER signature exactly
as `openssl dgst -sha256 -sign PRIVATE.pem -out INDEX.json.sig INDEX.json` writes it;
with several (a change of key: the old key and the new both sign until every
installation trusts the new one) it is one line of base64 per key, as cosign's
sign-blob writes them. The signature covers the file's bytes exactly: the index is
published as it is and never edited afterwards.

The index must carry "serial", higher than that of every index published before, and
"expires" (make-index.py --serial N --expires TIME), and must not have expired. Each
signature is checked with its public key before the file is written, and the file is
replaced whole."""

import argparse
import base64
import datetime
import json
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
make_index_key = __import__("make-index-key")
make_index = __import__("make-index")

Failure = make_index_key.Failure
openssl = make_index_key.openssl


def check_index(path: Path) -> str:
    """What quillet requires of a signed index, before anything is signed."""
    try:
        index = json.loads(path.read_bytes().decode("utf-8-sig"))
    except (OSError, ValueError) as error:
        raise Failure(f"{path} is not a release index: {error}") from None
    if not isinstance(index, dict):
        raise Failure(f"{path} is not a release index: its top level is no JSON object")
    serial, expires = index.get("serial"), index.get("expires")
    # quillet reads a serial as an unsigned 64-bit number, as make-index.py bounds it.
    if type(serial) is not int or not 0 <= serial < 2**64:
        raise Failure(f"{path} has no serial (a whole number): make it with make-index.py --serial N")
    try:
        when = make_index.utc_time(expires) if isinstance(expires, str) else None
    except ValueError:
        when = None
    if when is None:
        raise Failure(f"{path} has no expires (such as 2027-02-01T00:00:00Z): make it with make-index.py --expires TIME")
    if when <= datetime.datetime.now(datetime.timezone.utc):
        raise Failure(f"{path} expired at {expires}: make it again with a later --expires")
    return f"serial {serial}, expires {expires}"


def sign(index: Path, key: Path, work: Path) -> tuple:
    """The DER signature of the index's bytes by `key`, checked, and the key's id."""
    public = work / "public.pem"
    try:
        public.write_bytes(openssl("ec", "-in", key, "-pubout"))
    except Failure:
        raise Failure(f"{key} is no EC private key (make one with scripts/make-index-key.py)") from None
    signature = work / "signature"
    openssl("dgst", "-sha256", "-sign", key, "-out", signature, index)
    openssl("dgst", "-sha256", "-verify", public, "-signature", signature, index)
    return signature.read_bytes(), make_index_key.key_id(public)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("index", metavar="INDEX.json", type=Path, help="the index that make-index.py wrote")
    parser.add_argument("keys", metavar="PRIVATE.pem", type=Path, nargs="+", help="a private key (two for a change)")
    arguments = parser.parse_args()
    try:
        summary = check_index(arguments.index)
        signatures, ids = [], []
        for key in arguments.keys:
            with tempfile.TemporaryDirectory() as work:
                signature, identity = sign(arguments.index, key, Path(work))
            signatures.append(signature)
            ids.append(identity[:16])
        if len(signatures) == 1:
            content = signatures[0]
        else:
            content = b"".join(base64.b64encode(signature) + b"\n" for signature in signatures)
        target = arguments.index.with_name(arguments.index.name + ".sig")
        make_index.write_atomically(target, content)
    except (Failure, OSError) as error:
        print(f"sign-index: error: {error}", file=sys.stderr)
        return 1
    keys = ("key " if len(ids) == 1 else "keys ") + ", ".join(ids)
    print(f"sign-index: wrote {target}: {summary}, signed by {keys}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
