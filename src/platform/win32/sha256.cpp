#include "platform/sha256.h"

#include <windows.h>
// After windows.h, which it needs for its types.
#include <bcrypt.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "platform/os_error.h"
#include "platform/unique_resource.h"

namespace quillet::platform {

namespace {

// BCrypt lives in bcrypt.dll, which only installs need. Imported, it would be loaded
// into every process, each forward included, and quillet.exe would import more than
// KERNEL32.dll and msvcrt.dll; it is loaded on first use instead, from System32 only
// (LOAD_LIBRARY_SEARCH_SYSTEM32), so that no bcrypt.dll beside the program or in the
// current directory is ever taken for it ("Dynamic-Link Library Security",
// learn.microsoft.com/windows/win32/dlls/dynamic-link-library-security).
struct Bcrypt {
  decltype(&BCryptOpenAlgorithmProvider) open_algorithm = nullptr;
  decltype(&BCryptCreateHash) create_hash = nullptr;
  decltype(&BCryptHashData) hash_data = nullptr;
  decltype(&BCryptFinishHash) finish_hash = nullptr;
  decltype(&BCryptDestroyHash) destroy_hash = nullptr;
  // The SHA-256 provider, opened once and kept for the life of the process.
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  std::optional<Error> failure;
};

template <class Function>
void find(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// NTSTATUS values are not Win32 error codes, and the function that maps them lives
// in ntdll, which quillet.exe does not import: the status is shown as it is.
Error status_error(const char* function, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return Error(std::string(function) + " failed with status " + code);
}

const Bcrypt& bcrypt() {
  static const Bcrypt functions = [] {
    Bcrypt loaded;
    const HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      loaded.failure = last_os_error().context("Failed to load bcrypt.dll");
      return loaded;
    }
    find(module, "BCryptOpenAlgorithmProvider", loaded.open_algorithm);
    find(module, "BCryptCreateHash", loaded.create_hash);
    find(module, "BCryptHashData", loaded.hash_data);
    find(module, "BCryptFinishHash", loaded.finish_hash);
    find(module, "BCryptDestroyHash", loaded.destroy_hash);
    if (!loaded.open_algorithm || !loaded.create_hash || !loaded.hash_data || !loaded.finish_hash ||
        !loaded.destroy_hash) {
      loaded.failure = os_error(ERROR_PROC_NOT_FOUND).context("Failed to load bcrypt.dll");
      return loaded;
    }
    const NTSTATUS status = loaded.open_algorithm(&loaded.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) loaded.failure = status_error("BCryptOpenAlgorithmProvider", status);
    return loaded;
  }();
  return functions;
}

struct HashTraits {
  using Value = BCRYPT_HASH_HANDLE;
  static Value empty() { return nullptr; }
  static bool valid(Value value) { return value != nullptr; }
  static void close(Value value) { bcrypt().destroy_hash(value); }
};

}  // namespace

struct Sha256::State {
  UniqueResource<HashTraits> hash;
  std::optional<Error> failure;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const Bcrypt& functions = bcrypt();
  if (functions.failure) {
    state_->failure = *functions.failure;
    return;
  }
  // With no buffer of ours the system keeps the hash object (Windows 7 and later:
  // "BCryptCreateHash", learn.microsoft.com/windows/win32/api/bcrypt/nf-bcrypt-bcryptcreatehash).
  BCRYPT_HASH_HANDLE hash = nullptr;
  const NTSTATUS status = functions.create_hash(functions.sha256, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state_->failure = status_error("BCryptCreateHash", status);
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
    const NTSTATUS status = bcrypt().hash_data(state_->hash.get(), data, static_cast<ULONG>(piece.size()), 0);
    if (!BCRYPT_SUCCESS(status)) {
      state_->failure = status_error("BCryptHashData", status);
      return;
    }
    bytes.remove_prefix(piece.size());
  }
}

Result<Sha256Digest> Sha256::finish() {
  if (state_->failure) return *state_->failure;
  Sha256Digest digest{};
  const NTSTATUS status = bcrypt().finish_hash(state_->hash.get(), digest.data(), digest.size(), 0);
  state_->hash.reset();
  state_->failure = Error("the SHA-256 hash was already finished");
  if (!BCRYPT_SUCCESS(status)) return status_error("BCryptFinishHash", status);
  return digest;
}

}  // namespace quillet::platform
