#include "platform/signature.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/unique_resource.h"
#include "platform/win32/bcrypt_functions.h"

namespace quillet::platform {

namespace {

struct EcdsaProvider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  std::optional<Error> failure;
};

// The ECDSA P-256 provider, opened once and kept for the life of the process.
const EcdsaProvider& ecdsa_provider() {
  static const EcdsaProvider provider = [] {
    EcdsaProvider opened;
    opened.handle = open_bcrypt_algorithm(BCRYPT_ECDSA_P256_ALGORITHM, opened.failure);
    return opened;
  }();
  return provider;
}

struct KeyTraits {
  using Value = BCRYPT_KEY_HANDLE;
  static Value empty() { return nullptr; }
  static bool valid(Value value) { return value != nullptr; }
  static void close(Value value) { bcrypt_functions().destroy_key(value); }
};
using Key = UniqueResource<KeyTraits>;

// The statuses of a signature that does not verify (ntstatus.h, which windows.h
// leaves out): STATUS_INVALID_SIGNATURE, and STATUS_INVALID_PARAMETER, which a
// provider may give for r or s out of range.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// A BCRYPT_ECCPUBLIC_BLOB: the BCRYPT_ECCKEY_BLOB header, then X and Y big-endian
// ("BCRYPT_ECCKEY_BLOB structure", learn.microsoft.com/windows/win32/api/bcrypt/ns-bcrypt-bcrypt_ecckey_blob).
Result<Key> import_key(const EcdsaProvider& provider, const EcP256PublicKey& key, size_t place) {
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, key.x.data(), key.x.size());
  std::memcpy(blob + sizeof header + key.x.size(), key.y.data(), key.y.size());
  BCRYPT_KEY_HANDLE handle = nullptr;
  // Windows checks that the point lies on the curve unless told not to
  // (BCRYPT_NO_KEY_VALIDATION); Wine does not, and such a key verifies nothing.
  const NTSTATUS status =
      bcrypt_functions().import_key_pair(provider.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob, 0);
  if (!BCRYPT_SUCCESS(status)) {
    return bcrypt_status_error("BCryptImportKeyPair", status)
        .context("key " + std::to_string(place) + " is no public key of the curve P-256");
  }
  return Key(handle);
}

}  // namespace

Result<std::vector<bool>> keys_that_signed(std::span<const EcP256PublicKey> keys, const Sha256Digest& digest,
                                           std::span<const EcdsaP256Signature> signatures) {
  if (keys.size() > kMaxSignatureKeys || signatures.size() > kMaxSignatures) {
    return Error("more keys or signatures than one check takes");
  }
  std::vector<bool> signed_by(keys.size(), false);
  if (keys.empty() || signatures.empty()) return signed_by;
  const EcdsaProvider& provider = ecdsa_provider();
  if (provider.failure) return *provider.failure;
  for (size_t k = 0; k < keys.size(); ++k) {
    Result<Key> key = import_key(provider, keys[k], k + 1);
    if (!key) return std::move(key).error();
    for (const EcdsaP256Signature& signature : signatures) {
      // The signature as r || s, what BCrypt takes for ECDSA ("BCryptVerifySignature").
      Sha256Digest hash = digest;
      EcdsaP256Signature copy = signature;
      const NTSTATUS status = bcrypt_functions().verify_signature(key->get(), nullptr, hash.data(), hash.size(),
                                                                  copy.data(), copy.size(), 0);
      if (status == kInvalidSignature || status == kInvalidParameter) continue;
      if (!BCRYPT_SUCCESS(status)) return bcrypt_status_error("BCryptVerifySignature", status);
      signed_by[k] = true;
      break;
    }
  }
  return signed_by;
}

}  // namespace quillet::platform
