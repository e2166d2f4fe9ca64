#include "platform/sha256.h"

// SHA256_Init and its kin are deprecated in OpenSSL 3 in favour of EVP_Digest*, but
// EVP pulls providers, their configuration and some 3.7 MB into the static program,
// and with them start-up work and page faults that every forward would pay. The
// digest functions alone are what hashing needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <optional>

namespace quillet::platform {

struct Sha256::State {
  SHA256_CTX context;
  std::optional<Error> failure;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (SHA256_Init(&state_->context) != 1) state_->failure = Error("OpenSSL's SHA256_Init failed");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (state_->failure) return;
  if (SHA256_Update(&state_->context, bytes.data(), bytes.size()) != 1) {
    state_->failure = Error("OpenSSL's SHA256_Update failed");
  }
}

Result<Sha256Digest> Sha256::finish() {
  if (state_->failure) return *state_->failure;
  Sha256Digest digest{};
  const bool done = SHA256_Final(digest.data(), &state_->context) == 1;
  state_->failure = Error("the SHA-256 hash was already finished");
  if (!done) return Error("OpenSSL's SHA256_Final failed");
  return digest;
}

}  // namespace quillet::platform
