/*
 * Gathers what the trust policy needs to know about a release index and hands it over. The path
 * runs from the signature file's bytes, through index_facts, which hashes the index and has
 * check_index_signatures match signatures to keys, to judge_index. A signature file that is
 * missing is a finding for the policy, whereas one that cannot be read or parsed is an error. No
 * state is kept between calls.
 */
#include "install/index_trust.h"

#include <chrono>

#include "install/signature_file.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "support/text.h"

namespace quillet::install {

Result<std::optional<std::string>> read_signature_file(const Location& signature) {
  Result<std::string> bytes = platform::read_file(signature.path, kMaxSignatureFileBytes);
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  // An empty optional, unlike an empty string, says that there is no file; check_index_signatures
  // relies on the difference.
  if (bytes.error().is_not_found()) return std::optional<std::string>();
  return std::move(bytes).error().context("Failed to read the index's signature " + signature.path).with_help(
      "check that the index's folder can be read (a share may be disconnected), or name another index with --index "
      "or QUILLET_INDEX");
}

Result<SignatureFindings> check_index_signatures(std::span<const TrustedKey> trusted,
                                                 const platform::Sha256Digest& digest,
                                                 const std::optional<std::string>& signature_file,
                                                 const Location& signature) {
  SignatureFindings found;
  // Without a file the findings keep their defaults: no file found and no key that signed.
  if (!signature_file) return found;
  found.file_found = true;
  Result<std::vector<EcdsaP256Signature>> signatures = parse_signature_file(*signature_file);
  if (!signatures) {
    return std::move(signatures).error().context("Invalid signature of the release index: " + signature.shown()).with_help(
        "a signature file holds one DER signature, as `openssl dgst -sha256 -sign` writes it, or lines of base64 "
        "ones: get it again from the index's publisher, or check the index's location (--index or QUILLET_INDEX)");
  }
  found.signatures = signatures->size();
  std::vector<EcP256PublicKey> keys;
  // Copied in the order of trusted, because the results below are matched to the keys by position
  // alone.
  for (const TrustedKey& key : trusted) keys.push_back(key.key);
  Result<std::vector<bool>> signed_by = platform::keys_that_signed(keys, digest, *signatures);
  if (!signed_by) {
    // The system names a faulty key by its place in this list.
    std::vector<std::string> numbered;
    for (size_t k = 0; k < trusted.size(); ++k) {
      // Counts from 1, so trusted[1] is shown as "key 2". The source is escaped to keep control
      // characters out of the terminal.
      numbered.push_back("key " + std::to_string(k + 1) + " " + short_key_id(trusted[k].id) + " (" +
                         escape_controls(trusted[k].source) + ")");
    }
    return std::move(signed_by).error().context("Failed to check the signature " + signature.shown() +
                                                " against the trusted keys: " + join(numbered, ", "));
  }
  for (size_t k = 0; k < trusted.size(); ++k) {
    // Keeps the ids of the keys that signed, in the order of trusted; a key without a matching
    // signature is passed over, not an error.
    if ((*signed_by)[k]) found.signed_by.push_back(trusted[k].id);
  }
  return found;
}

Result<IndexFacts> index_facts(const ReleaseIndex& index, const std::optional<std::string>& signature_file,
                               std::span<const TrustedKey> trusted) {
  const Location signature = signature_location(index.location());
  IndexFacts facts{index.location().shown(), signature.shown(), index.validity(), {}, {}, std::nullopt};
  // Set before the return below, so that the version is known even when no key is trusted.
  if (index.quillet()) facts.quillet_version = index.quillet()->version;
  // With no trusted key there is nothing to check a signature against, so hashing is skipped and
  // signature_file is not looked at, even if it is malformed.
  if (trusted.empty()) return facts;
  platform::Sha256 hash;
  hash.update(index.bytes());
  Result<platform::Sha256Digest> digest = hash.finish();
  if (!digest) return std::move(digest).error();
  // The same digest serves the signature check and the facts, so both speak of the same bytes.
  facts.sha256 = *digest;
  Result<SignatureFindings> found = check_index_signatures(trusted, facts.sha256, signature_file, signature);
  if (!found) return std::move(found).error();
  facts.signature = std::move(found).value();
  return facts;
}

Result<IndexVerdict> verify_release_index(const ReleaseIndex& index, const std::optional<std::string>& signature_file,
                                          std::span<const TrustedKey> trusted, const IndexState& state, IndexUse use,
                                          int64_t now) {
  // An error here means that the facts could not be established; what judge_index makes of them is
  // returned as it is.
  Result<IndexFacts> facts = index_facts(index, signature_file, trusted);
  if (!facts) return std::move(facts).error();
  return judge_index(trusted, state, *facts, use, now);
}

// Whole seconds, the unit in which verify_release_index takes its time.
int64_t current_utc_time() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quillet::install
