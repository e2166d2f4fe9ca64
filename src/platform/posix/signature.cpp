#include "platform/signature.h"

#include "platform/posix/fetch_helper_run.h"
#include "platform/posix/fetch_verify_protocol.h"
#include "support/hex.h"

namespace quillet::platform {

namespace {

namespace protocol = fetch_verify_protocol;

// A check of the most pairs takes some 50 ms; this is the guard against a helper
// that hangs.
constexpr int kTimeoutMs = 30'000;

template <class Items, class Bytes>
std::string hex_list(const Items& items, Bytes bytes_of) {
  std::string list;
  for (const auto& item : items) {
    if (!list.empty()) list += protocol::kSeparator;
    list += bytes_of(item);
  }
  return list;
}

}  // namespace

Result<std::vector<bool>> keys_that_signed(std::span<const EcP256PublicKey> keys, const Sha256Digest& digest,
                                           std::span<const EcdsaP256Signature> signatures) {
  if (keys.size() > kMaxSignatureKeys || signatures.size() > kMaxSignatures) {
    return Error("more keys or signatures than one check takes");
  }
  std::vector<bool> signed_by(keys.size(), false);
  if (keys.empty() || signatures.empty()) return signed_by;
  const std::string key_list =
      hex_list(keys, [](const EcP256PublicKey& key) { return hex_text(key.x) + hex_text(key.y); });
  const std::string signature_list = hex_list(signatures, [](const EcdsaP256Signature& s) { return hex_text(s); });
  Result<std::string> answer =
      run_fetch_helper({std::string(protocol::kVerb), hex_text(digest), key_list, signature_list}, kTimeoutMs);
  if (!answer) return std::move(answer).error().context("Failed to check the signatures");
  const std::string& out = *answer;
  if (out.size() != protocol::kSigned.size() + keys.size() + 1 || !out.starts_with(protocol::kSigned) ||
      out.back() != '\n') {
    return Error("quillet-fetch answered the signature check with something else");
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    const char mark = out[protocol::kSigned.size() + k];
    if (mark != '0' && mark != '1') return Error("quillet-fetch answered the signature check with something else");
    signed_by[k] = mark == '1';
  }
  return signed_by;
}

}  // namespace quillet::platform
