#include "platform/sha256.h"

#include <limits>
#include <optional>

#include "platform/unique_resource.h"
#include "platform/win32/bcrypt_functions.h"

namespace quillet::platform {

namespace {

// BCrypt lives in bcrypt.dll, which only installs need. Imported, it would be loaded
// into every process, each forward included, and quillet.exe would import more than
// KERNEL32.dll and msvcrt.dll; it is loaded on first use instead, from System32 only
// (LOAD_LIBRARY_SEARCH_SYSTEM32), so that no bcrypt.dll beside the program or in the
// current directory is ever taken for it ("Dynamic-Link Library Security",
// learn.microsoft.com/windows/win32/dlls/dynamic-link-library-security).
struct Sha256Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  std::optional<Error> failure;
};

// The SHA-256 provider, opened once and kept for the life of the process.
const Sha256Provider& sha256_provider() {
  static const Sha256Provider provider = [] {
    Sha256Provider opened;
    opened.handle = open_bcrypt_algorithm(BCRYPT_SHA256_ALGORITHM, opened.failure);
    return opened;
  }();
  return provider;
}

struct HashTraits {
  using Value = BCRYPT_HASH_HANDLE;
  static Value empty() { return nullptr; }
  static bool valid(Value value) { return value != nullptr; }
  static void close(Value value) { bcrypt_functions().destroy_hash(value); }
};

}  // namespace

struct Sha256::State {
  UniqueResource<HashTraits> hash;
  std::optional<Error> failure;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const Sha256Provider& provider = sha256_provider();
  if (provider.failure) {
    state_->failure = *provider.failure;
    return;
  }
  // With no buffer of ours the system keeps the hash object (Windows 7 and later:
  // "BCryptCreateHash", learn.microsoft.com/windows/win32/api/bcrypt/nf-bcrypt-bcryptcreatehash).
  BCRYPT_HASH_HANDLE hash = nullptr;
  const NTSTATUS status = bcrypt_functions().create_hash(provider.handle, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state_->failure = bcrypt_status_error("BCryptCreateHash", status);
    return;
  }
  state_->hash.reset(hash);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (state_->failure) return;
  // BCryptHashData takes a ULONG length.
  constexpr size_t kMaxPiece = std::numeric_limits<ULONG>::max();
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kMaxPiece);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
    const NTSTATUS status =
        bcrypt_functions().hash_data(state_->hash.get(), data, static_cast<ULONG>(piece.size()), 0);
    if (!BCRYPT_SUCCESS(status)) {
      state_->failure = bcrypt_status_error("BCryptHashData", status);
      return;
    }
    bytes.remove_prefix(piece.size());
  }
}

Result<Sha256Digest> Sha256::finish() {
  if (state_->failure) return *state_->failure;
  Sha256Digest digest{};
  const NTSTATUS status = bcrypt_functions().finish_hash(state_->hash.get(), digest.data(), digest.size(), 0);
  state_->hash.reset();
  state_->failure = Error("the SHA-256 hash was already finished");
  if (!BCRYPT_SUCCESS(status)) return bcrypt_status_error("BCryptFinishHash", status);
  return digest;
}

}  // namespace quillet::platform
