// The second use of the helper quillet-fetch (fetch_protocol.h): checking ECDSA P-256
// signatures with OpenSSL's libcrypto, which it loads as a shared library. Linked
// into the static quillet, libcrypto's curve arithmetic added six minor page faults
// to every forward (bench/forwarding.sh: 37 before, 43 after, beyond the goal of
// 40), though no forward runs it; the helper keeps it out:
//
//   quillet-fetch --verify-p256 DIGEST KEYS SIGNATURES
//
// DIGEST is the SHA-256 of the message in hexadecimal; KEYS is one or more public
// keys, each X then Y in hexadecimal, parted by commas; SIGNATURES likewise r then s.
//
// Standard output: "signed " and one character per key in order, "1" when one of the
// signatures verifies under it and "0" when none does, and a newline. Standard
// error ends as fetch_protocol.h says: "quillet-fetch: finished " on success, else
// "quillet-fetch: refused MESSAGE" (a key that is no point of the curve, input that
// is not of this form), and the exit status is 0 for "finished" and 1 otherwise.
#pragma once

#include <string_view>

namespace quillet::platform::fetch_verify_protocol {

// The first argument: no URL is written so.
inline constexpr std::string_view kVerb = "--verify-p256";
inline constexpr std::string_view kSigned = "signed ";
inline constexpr char kSeparator = ',';

}  // namespace quillet::platform::fetch_verify_protocol
