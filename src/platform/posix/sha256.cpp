#include "platform/sha256.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <optional>
#include <string>

namespace quillet::platform {

namespace {

// The reason OpenSSL gives for the failure of `function`.
Error openssl_error(const char* function) {
  std::string message = std::string("OpenSSL's ") + function + " failed";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += std::string(": ") + reason;
  }
  ERR_clear_error();
  return Error(message);
}

// OpenSSL would otherwise read the system's openssl.cnf on first use, which may name
// provider modules that a static program cannot load; SHA-256 needs only the built-in
// default provider.
bool initialised() {
  static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  return done;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context;
  std::optional<Error> failure;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!initialised()) {
    state_->failure = openssl_error("OPENSSL_init_crypto");
    return;
  }
  state_->context.reset(EVP_MD_CTX_new());
  if (!state_->context) {
    state_->failure = openssl_error("EVP_MD_CTX_new");
    return;
  }
  if (EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    state_->failure = openssl_error("EVP_DigestInit_ex");
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (state_->failure) return;
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) {
    state_->failure = openssl_error("EVP_DigestUpdate");
  }
}

Result<Sha256Digest> Sha256::finish() {
  if (state_->failure) return *state_->failure;
  Sha256Digest digest{};
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) == 1;
  state_->context.reset();
  state_->failure = Error("the SHA-256 hash was already finished");
  if (!done || length != digest.size()) return openssl_error("EVP_DigestFinal_ex");
  return digest;
}

}  // namespace quillet::platform
