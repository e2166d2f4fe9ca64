// Checking ECDSA signatures on the curve P-256 over a SHA-256 digest (FIPS 186-5
// section 6.4.2), as `openssl dgst -sha256 -sign` makes them. The arithmetic comes
// from the system or from a library, never from code of our own: BCrypt on Windows,
// and on Linux OpenSSL's libcrypto in the helper quillet-fetch, since in the static
// quillet it would cost every forward page faults (fetch_verify_protocol.h). The DER
// forms are read in support/ecdsa_p256.h.
#pragma once

#include <span>
#include <vector>

#include "platform/sha256.h"
#include "support/ecdsa_p256.h"
#include "support/result.h"

namespace quillet::platform {

// What one check takes at most: more than any list of trusted keys or any signature
// file holds, and so few that a check is quick.
inline constexpr size_t kMaxSignatureKeys = 64;
inline constexpr size_t kMaxSignatures = 16;

// For each of `keys` in order, whether one of `signatures` is its signature of the
// message whose SHA-256 is `digest`; a signature that verifies under no key is no
// fault. All pairs are checked in one go (on Linux, one start of the helper). An
// error when the check cannot be made: the system cannot check (bcrypt.dll, or
// quillet-fetch, that cannot be started), or a key is no point of the curve where
// the system tells (the message names it by its place, "key 2", counted from 1), or
// more keys or signatures than the bounds above.
Result<std::vector<bool>> keys_that_signed(std::span<const EcP256PublicKey> keys, const Sha256Digest& digest,
                                           std::span<const EcdsaP256Signature> signatures);

}  // namespace quillet::platform
