// A release index checked against the trusted keys: the steps around the pure policy
// (trust_policy.h) that read files, hash and verify. A command that reads an index
// calls, in this order: trusted_keys(root) once; read_signature_file (or a download
// of signature_location's URL, where a 404 is "no file") when any key is trusted;
// verify_release_index; and, when the verdict accepted something, takes the
// configuration lock and calls record_accepted_index (index_state.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "install/index_state.h"
#include "install/location.h"
#include "install/release_index.h"
#include "install/trust_policy.h"
#include "install/trusted_keys.h"
#include "platform/sha256.h"
#include "support/result.h"

namespace quillet::install {

// The bytes of the signature file of a file index (at most kMaxSignatureFileBytes):
// nothing when there is none.
Result<std::optional<std::string>> read_signature_file(const Location& signature);

// The signatures of `signature_file` (nothing: no file) checked against `trusted`
// for a message of SHA-256 `digest`. A file out of form is an error that names it,
// found at `signature`.
Result<SignatureFindings> check_index_signatures(std::span<const TrustedKey> trusted,
                                                 const platform::Sha256Digest& digest,
                                                 const std::optional<std::string>& signature_file,
                                                 const Location& signature);

// The verdict on `index` for `use` at POSIX time `now`: its bytes hashed, its
// signatures checked when any key is trusted, and the policy applied.
Result<IndexVerdict> verify_release_index(const ReleaseIndex& index, const std::optional<std::string>& signature_file,
                                          std::span<const TrustedKey> trusted, const IndexState& state, IndexUse use,
                                          int64_t now);

// The POSIX time now, from the system's clock.
int64_t current_utc_time();

}  // namespace quillet::install
