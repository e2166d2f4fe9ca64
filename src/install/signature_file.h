// The signature of a release index: a detached file at the index's location plus
// ".sig" (index.json.sig beside index.json, in a folder, a file or at a URL). It holds
// either one raw DER ECDSA signature, as `openssl dgst -sha256 -sign KEY -out
// index.json.sig index.json` writes it, or lines of base64 DER signatures, one a
// line, as cosign's `sign-blob` writes them; several lines are for a change of key,
// when the old key and the new both sign.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "install/location.h"
#include "support/ecdsa_p256.h"
#include "support/result.h"

namespace quillet::install {

inline constexpr std::string_view kSignatureSuffix = ".sig";

// Sixteen base64 lines take under 2 KB: this is far beyond any real file, and small
// enough to hold.
inline constexpr uint64_t kMaxSignatureFileBytes = uint64_t{64} << 10;

// Where the signature of the index at `index` is: its path and URL with ".sig"
// added to the path, before a URL's query or fragment.
Location signature_location(const Location& index);

// The signatures that a signature file holds, in order. A file whose first byte is
// 0x30 (the tag of a DER SEQUENCE) is one raw signature, whole; any other is text,
// where each line that is not blank is the base64 (RFC 4648, strict) of one DER
// signature, and lines may end in CR LF (a base64 DER signature starts with "M", so
// no text is taken for DER). Every signature must be a strict DER ECDSA-Sig-Value
// (support/ecdsa_p256.h): the file is refused whole for one that is not, as it is for
// no signature at all, more than platform::kMaxSignatures, or more than
// kMaxSignatureFileBytes. Messages say which signature or line is at fault.
Result<std::vector<EcdsaP256Signature>> parse_signature_file(std::string_view bytes);

}  // namespace quillet::install
