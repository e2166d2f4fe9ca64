/*
 * Resolves the bcrypt.dll entry points once per process and hands callers one shared table. A DLL
 * or function that is missing is recorded in the table's `failure`, which must be checked before
 * calling through a pointer, since pointers may then be null. open_bcrypt_algorithm makes that
 * check itself and words a bad status through bcrypt_status_error.
 */
#include "platform/win32/bcrypt_functions.h"

#include <cstdio>
#include <string>

#include "platform/os_error.h"
#include "platform/win32/system_function.h"

namespace quillet::platform {

const BcryptFunctions& bcrypt_functions() {
  // Built by the first call, with concurrent callers waiting; a failure is kept too, so loading is
  // not tried again. The module is never freed, which keeps the pointers valid.
  static const BcryptFunctions functions = [] {
    BcryptFunctions loaded;
    const HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      loaded.failure = last_os_error().context("Failed to load bcrypt.dll");
      return loaded;
    }
    find_function(module, "BCryptOpenAlgorithmProvider", loaded.open_algorithm);
    find_function(module, "BCryptCreateHash", loaded.create_hash);
    find_function(module, "BCryptHashData", loaded.hash_data);
    find_function(module, "BCryptFinishHash", loaded.finish_hash);
    find_function(module, "BCryptDestroyHash", loaded.destroy_hash);
    find_function(module, "BCryptImportKeyPair", loaded.import_key_pair);
    find_function(module, "BCryptVerifySignature", loaded.verify_signature);
    find_function(module, "BCryptDestroyKey", loaded.destroy_key);
    // One missing function fails the whole table, even for a caller that needs only the others.
    if (!loaded.open_algorithm || !loaded.create_hash || !loaded.hash_data || !loaded.finish_hash ||
        !loaded.destroy_hash || !loaded.import_key_pair || !loaded.verify_signature || !loaded.destroy_key) {
      loaded.failure = os_error(ERROR_PROC_NOT_FOUND).context("Failed to load bcrypt.dll");
    }
    return loaded;
  }();
  return functions;
}

BCRYPT_ALG_HANDLE open_bcrypt_algorithm(LPCWSTR algorithm, std::optional<Error>& failure) {
  const BcryptFunctions& functions = bcrypt_functions();
  if (functions.failure) {
    failure = *functions.failure;
    return nullptr;
  }
  BCRYPT_ALG_HANDLE handle = nullptr;
  // On success `failure` is left as the caller passed it.
  const NTSTATUS status = functions.open_algorithm(&handle, algorithm, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    failure = bcrypt_status_error("BCryptOpenAlgorithmProvider", status);
    return nullptr;
  }
  return handle;
}

Error bcrypt_status_error(const char* function, NTSTATUS status) {
  // "0x", eight digits and the final zero take 11 bytes: status -1073741811 gives "0xC000000D".
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return Error(std::string(function) + " failed with status " + code);
}

}  // namespace quillet::platform
