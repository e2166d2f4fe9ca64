// A release index checked against the trusted keys: the steps around the pure policy
// (trust_policy.h) that read files, hash and verify. A command that reads an index
// calls, in this order: trusted_keys(root) once; read_signature_file (or a download
// of signature_location's URL, where a 404 is "no file") when any key is trusted;
// index_facts; and then, under the configuration lock, read_index_state,
// judge_index and, when the verdict accepted something, record_accepted_index
// (index_state.h), so that no other command accepts a newer index between the
// comparison of serials and the record.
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

// What the policy judges of `index`: its location, validity, and, when any key is
// trusted, the SHA-256 of its bytes and its signatures checked against the keys.
Result<IndexFacts> index_facts(const ReleaseIndex& index, const std::optional<std::string>& signature_file,
                               std::span<const TrustedKey> trusted);

// The verdict on `index` for `use` at POSIX time `now`: index_facts, then the
// policy applied. A command that records what was accepted judges the facts
// (judge_index) under the configuration lock instead, against the state as it is
// then.
Result<IndexVerdict> verify_release_index(const ReleaseIndex& index, const std::optional<std::string>& signature_file,
                                          std::span<const TrustedKey> trusted, const IndexState& state, IndexUse use,
                                          int64_t now);

// The POSIX time now, from the system's clock.
int64_t current_utc_time();

}  // namespace quillet::install
