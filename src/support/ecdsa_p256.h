// The DER forms of an ECDSA key and signature on the curve P-256 (secp256r1,
// prime256v1), read into the fixed-size forms that the system's verifier takes.
// Both come from outside (a key file, a signature beside an index), so they are read
// as strict DER (ITU-T X.690 section 10): definite lengths in their shortest form,
// integers in their fewest bytes, and nothing after the value.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "support/result.h"

namespace quillet {

// A public key: the affine coordinates of its point, big-endian.
struct EcP256PublicKey {
  std::array<uint8_t, 32> x{};
  std::array<uint8_t, 32> y{};
  friend bool operator==(const EcP256PublicKey&, const EcP256PublicKey&) = default;
};

// A signature as r || s, each 32 bytes big-endian (the form BCryptVerifySignature
// takes, and IEEE P1363's).
using EcdsaP256Signature = std::array<uint8_t, 64>;

// The key of a DER SubjectPublicKeyInfo (RFC 5280 section 4.1.2.7) of the algorithm
// id-ecPublicKey with the named curve prime256v1 and an uncompressed point (RFC 5480
// sections 2.1.1 and 2.2), as `openssl ec -pubout -outform DER` writes it. Anything
// else is refused with a message that says what it is: another algorithm (RSA,
// Ed25519), another curve, explicit curve parameters, a compressed point, bytes
// after the key. Whether the point lies on the curve is the verifier's to check.
Result<EcP256PublicKey> p256_public_key_from_der(std::span<const uint8_t> der);

// r || s of a DER ECDSA-Sig-Value (RFC 3279 section 2.2.3: a SEQUENCE of the two
// INTEGERs r and s), as `openssl dgst -sha256 -sign` writes it. Each integer must be
// positive and fit 32 bytes (a leading zero byte that keeps it positive aside).
Result<EcdsaP256Signature> p256_signature_from_der(std::span<const uint8_t> der);

}  // namespace quillet
