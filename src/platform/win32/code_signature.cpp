#include "platform/code_signature.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os_error.h"
#include "platform/read_only_file.h"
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
    // Each failure's code is taken before another call can change it.
    const HMODULE wintrust = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (wintrust == nullptr) {
      loaded.load_error = GetLastError();
      return loaded;
    }
    const HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (crypt32 == nullptr) {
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

uint32_t little_endian(const unsigned char* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// Whether the file is a PE image whose certificate table is empty, so that it carries
// no embedded signature ("PE Format", "The Attribute Certificate Table (Image Only)",
// learn.microsoft.com). Told from its headers, without wintrust.dll and crypt32.dll,
// which bring user32.dll and the rest of a graphical program into the process (under
// Wine, a desktop process that outlives it). False for anything else, which
// WinVerifyTrust judges.
bool is_image_without_certificates(std::string_view path) {
  Result<ReadOnlyFile> file = ReadOnlyFile::open(path);
  if (!file) return false;
  unsigned char dos[64];
  if (file->size() < sizeof dos || !file->read_at(0, reinterpret_cast<char*>(dos), sizeof dos)) return false;
  if (dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint64_t nt = little_endian(dos + 0x3C, 4);
  // The signature, the file header (20 bytes) and the optional header up to the end
  // of its data directories' fifth entry: PE32+ puts them at 112, PE32 at 96.
  unsigned char headers[4 + 20 + 112 + 5 * 8];
  if (nt + sizeof headers > file->size() || !file->read_at(nt, reinterpret_cast<char*>(headers), sizeof headers)) {
    return false;
  }
  if (std::memcmp(headers, "PE\0\0", 4) != 0) return false;
  const unsigned char* optional = headers + 24;
  const uint32_t magic = little_endian(optional, 2);
  const size_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
  if (directories == 0 || little_endian(headers + 20, 2) < directories + 5 * 8) return false;
  const uint32_t count = little_endian(optional + directories - 4, 4);
  if (count <= IMAGE_DIRECTORY_ENTRY_SECURITY) return true;
  return little_endian(optional + directories + IMAGE_DIRECTORY_ENTRY_SECURITY * 8 + 4, 4) == 0;
}

}  // namespace

Result<CodeSignature> code_signature(std::string_view path) {
  if (is_image_without_certificates(path)) return CodeSignature{};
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
