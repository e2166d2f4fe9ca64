#!/usr/bin/env python3
"""Makes the key pair that a publisher signs release indexes with: ECDSA on the curve
P-256, which BCrypt verifies on Windows and libcrypto on Linux, made by openssl.

    python3 scripts/make-index-key.py PRIVATE.pem PUBLIC.pem

PRIVATE.pem (readable by its owner only) stays offline with the publisher: it never
goes into a repository, a mirror or an installation. PUBLIC.pem is what quillet
trusts: built in with -DQUILLET_TRUSTED_KEYS=PUBLIC.pem, or placed in the folder
trusted-keys of an installation. The last line names the key as quillet's messages
do: the SHA-256 of its DER form, shortened to 16 digits."""

import argparse
import hashlib
import os
import subprocess
import sys
from pathlib import Path


class Failure(Exception):
    pass


def openssl(*args, stdin=None) -> bytes:
    try:
        result = subprocess.run(["openssl", *map(str, args)], input=stdin, capture_output=True)
    except FileNotFoundError:
        raise Failure("openssl is not installed (Debian: the openssl package)") from None
    if result.returncode != 0:
        raise Failure(f"openssl {args[0]} failed: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def key_id(public_pem: Path) -> str:
    """The SHA-256 of the key's DER SubjectPublicKeyInfo, as quillet names keys."""
    return hashlib.sha256(openssl("pkey", "-pubin", "-in", public_pem, "-outform", "DER")).hexdigest()


def make_key(private: Path, public: Path) -> str:
    for path in (private, public):
        if os.path.lexists(path):
            raise Failure(f"{path} exists; a key is never overwritten (move it away first)")
    key = openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout")
    # Created readable by its owner alone, never for a moment more; never replaced.
    descriptor = os.open(private, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "wb") as f:
        f.write(key)
    public.write_bytes(openssl("ec", "-pubout", stdin=key))
    return key_id(public)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("private", metavar="PRIVATE.pem", type=Path, help="the private key to write (kept offline)")
    parser.add_argument("public", metavar="PUBLIC.pem", type=Path, help="the public key to write (what quillet trusts)")
    arguments = parser.parse_args()
    try:
        identity = make_key(arguments.private, arguments.public)
    except (Failure, OSError) as error:
        print(f"make-index-key: error: {error}", file=sys.stderr)
        return 1
    print(f"make-index-key: wrote {arguments.private} (keep it offline) and {arguments.public}: "
          f"key {identity[:16]} (SHA-256 {identity})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
