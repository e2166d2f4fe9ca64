#!/usr/bin/env bash
# Signs Windows files in place with Authenticode, by osslsigncode:
#
#   QUILLET_SIGN_CERT=cert.pem QUILLET_SIGN_KEY=key.pem bash scripts/sign.sh FILE...
#   ... bash scripts/sign.sh --check    only checks that both are set and readable
#
#   QUILLET_SIGN_CERT           the code-signing certificate, PEM or DER; a PEM file may
#                               hold the intermediate certificates after it
#   QUILLET_SIGN_KEY            its private key, PEM or DER, not encrypted
#   QUILLET_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server, so that the
#                               signature stays valid after the certificate expires
#
# scripts/package.sh runs it on quillet.exe before the exe goes into the zip and the
# MSI, and then on the MSI. Without a time-stamping server the signing time is
# SOURCE_DATE_EPOCH (the last commit's time when unset), and an RSA signature of the
# same bytes is the same: such a signed release is reproducible too. A time stamp
# holds the server's clock, and no two are alike.
set -euo pipefail

if [ -z "${QUILLET_SIGN_CERT-}" ] || [ -z "${QUILLET_SIGN_KEY-}" ]; then
  echo "sign: QUILLET_SIGN_CERT and QUILLET_SIGN_KEY name the certificate and its key; both are needed" >&2
  exit 2
fi
for file in "$QUILLET_SIGN_CERT" "$QUILLET_SIGN_KEY"; do
  if [ ! -r "$file" ]; then
    echo "sign: cannot read $file" >&2
    exit 2
  fi
done
if [ "${1-}" = --check ]; then exit 0; fi
if [ -z "${SOURCE_DATE_EPOCH-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$(dirname "$0")" log -1 --format=%ct)
fi

options=(-h sha256 -n Quillet -certs "$QUILLET_SIGN_CERT" -key "$QUILLET_SIGN_KEY")
if [ -n "${QUILLET_SIGN_TIMESTAMP_URL-}" ]; then
  options+=(-ts "$QUILLET_SIGN_TIMESTAMP_URL")
else
  options+=(-time "$SOURCE_DATE_EPOCH")
fi

for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  if ! osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    echo "sign: osslsigncode failed to sign $file" >&2
    exit 1
  fi
  rm -f "$signed.log"
  # In place, so that the file keeps its mode.
  cat "$signed" >"$file"
  rm -f "$signed"
  echo "sign: signed $file"
done
