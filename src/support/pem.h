// The textual encoding of keys (RFC 7468): base64 between "-----BEGIN LABEL-----" and
// "-----END LABEL-----" lines, as `openssl ec -pubout` writes a public key.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quillet {

// The DER bytes of the one "PUBLIC KEY" block in `text` (a SubjectPublicKeyInfo,
// RFC 7468 section 13). Text outside blocks is ignored, as section 2 asks of
// parsers (`openssl pkey -text_pub` writes some); lines may end in CR LF and carry
// spaces or tabs at either end, and the base64 inside is otherwise strict. Refused,
// each with a message that says what was found: no block, a block of another label
// (a private key, a certificate), more than one block, a block that is not closed or
// whose base64 is faulty, and text of more than 64 KiB.
Result<std::vector<uint8_t>> public_key_der_from_pem(std::string_view text);

}  // namespace quillet
