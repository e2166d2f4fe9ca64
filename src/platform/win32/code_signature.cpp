#include "platform/code_signature.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstdio>
#include <string>

#include "platform/os_error.h"
#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

namespace {

// wintrust.dll judges the signature, crypt32.dll names its signer; both loaded on first
// use (system_function.h says why).
struct TrustFunctions {
  decltype(&WinVerifyTrust) verify_trust = nullptr;
  decltype(&WTHelperProvDataFromStateData) provider_data = nullptr;
  decltype(&WTHelperGetProvSignerFromChain) signer_from_chain = nullptr;
  decltype(&WTHelperGetProvCertFromChain) cert_from_chain = nullptr;
  decltype(&CertNameToStrW) name_to_string = nullptr;
  DWORD load_error = ERROR_SUCCESS;
};

const TrustFunctions& trust_functions() {
  static const TrustFunctions functions = [] {
    TrustFunctions loaded;
    const HMODULE wintrust = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (wintrust == nullptr || crypt32 == nullptr) {
      loaded.load_error = GetLastError();
      return loaded;
    }
    find_function(wintrust, "WinVerifyTrust", loaded.verify_trust);
    find_function(wintrust, "WTHelperProvDataFromStateData", loaded.provider_data);
    find_function(wintrust, "WTHelperGetProvSignerFromChain", loaded.signer_from_chain);
    find_function(wintrust, "WTHelperGetProvCertFromChain", loaded.cert_from_chain);
    find_function(crypt32, "CertNameToStrW", loaded.name_to_string);
    if (!loaded.verify_trust || !loaded.provider_data || !loaded.signer_from_chain || !loaded.cert_from_chain ||
        !loaded.name_to_string) {
      loaded.load_error = ERROR_PROC_NOT_FOUND;
    }
    return loaded;
  }();
  return functions;
}

// A WinVerifyTrust result as the system words it, with its number.
std::string trust_result_text(LONG result) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(result));
  const Error error = os_error(static_cast<int>(result));
  const std::string& text = error.message();
  // FormatMessageW knows the TRUST_E_ and CERT_E_ texts on Windows; else only the number.
  const size_t own = text.rfind(" (os error ");
  if (text.starts_with("Unknown error") || own == std::string::npos) return std::string("WinVerifyTrust ") + number;
  return text.substr(0, own) + " (" + number + ")";
}

// The subject of the certificate that signed, from the verified state.
std::string signer_subject(const TrustFunctions& trust, HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = trust.provider_data(state);
  CRYPT_PROVIDER_SGNR* signer = provider ? trust.signer_from_chain(provider, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* certificate = signer ? trust.cert_from_chain(signer, 0) : nullptr;
  if (certificate == nullptr || certificate->pCert == nullptr) return "";
  CERT_NAME_BLOB* subject = &certificate->pCert->pCertInfo->Subject;
  const DWORD flags = CERT_X500_NAME_STR;
  const DWORD size = trust.name_to_string(X509_ASN_ENCODING, subject, flags, nullptr, 0);
  if (size <= 1) return "";
  std::wstring name(size, L'\0');
  trust.name_to_string(X509_ASN_ENCODING, subject, flags, name.data(), size);
  name.resize(size - 1);
  return narrow(name);
}

}  // namespace

Result<CodeSignature> code_signature(std::string_view path) {
  const TrustFunctions& trust = trust_functions();
  if (trust.load_error != ERROR_SUCCESS) {
    return os_error(static_cast<int>(trust.load_error)).context("Failed to load wintrust.dll and crypt32.dll");
  }
  const std::wstring wide = file_api_path(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // The release's bytes are pinned by the signed index already; what is asked here is
  // who signed it, without the network (an offline mirror must serve as well).
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = trust.verify_trust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  const DWORD detail = GetLastError();
  CodeSignature signature;
  if (result == ERROR_SUCCESS) {
    signature.state = CodeSignature::State::verified;
    signature.signer = signer_subject(trust, data.hWVTStateData);
  } else if (result == static_cast<LONG>(TRUST_E_NOSIGNATURE) &&
             (detail == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
              detail == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
              detail == static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN))) {
    // "The file was not signed", as the sample of "Example C Program: Verifying the
    // Signature of a PE File" (learn.microsoft.com) tells it from a bad signature.
    signature.state = CodeSignature::State::none;
  } else {
    signature.state = CodeSignature::State::refused;
    signature.reason = trust_result_text(result);
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  trust.verify_trust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (signature.state == CodeSignature::State::verified && signature.signer.empty()) {
    return Error("Failed to read who signed " + std::string(path));
  }
  return signature;
}

}  // namespace quillet::platform
