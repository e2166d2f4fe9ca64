// The functions of bcrypt.dll that hashing and signature checks use, loaded on first
// use from System32 (system_function.h says why; here also: only installs need them).
#pragma once

#include <windows.h>
// After windows.h, which it needs for its types.
#include <bcrypt.h>

#include <optional>

#include "support/error.h"

namespace quillet::platform {

struct BcryptFunctions {
  decltype(&BCryptOpenAlgorithmProvider) open_algorithm = nullptr;
  decltype(&BCryptCreateHash) create_hash = nullptr;
  decltype(&BCryptHashData) hash_data = nullptr;
  decltype(&BCryptFinishHash) finish_hash = nullptr;
  decltype(&BCryptDestroyHash) destroy_hash = nullptr;
  decltype(&BCryptImportKeyPair) import_key_pair = nullptr;
  decltype(&BCryptVerifySignature) verify_signature = nullptr;
  decltype(&BCryptDestroyKey) destroy_key = nullptr;
  // Why they are not there: bcrypt.dll or one of them not found.
  std::optional<Error> failure;
};

const BcryptFunctions& bcrypt_functions();

// The provider of `algorithm` (a BCRYPT_*_ALGORITHM name), opened for the life of the
// process by the caller's static; nothing and `failure` set when it cannot be.
BCRYPT_ALG_HANDLE open_bcrypt_algorithm(LPCWSTR algorithm, std::optional<Error>& failure);

// NTSTATUS values are not Win32 error codes, and the function that maps them lives
// in ntdll, which quillet.exe does not import: the status is shown as it is.
Error bcrypt_status_error(const char* function, NTSTATUS status);

}  // namespace quillet::platform
