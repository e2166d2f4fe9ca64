#include "platform/file_owner.h"

#include <windows.h>

#include <array>

#include "platform/os_error.h"
#include "platform/win32/security_functions.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

namespace {

// Well-known SIDs: learn.microsoft.com/windows/win32/secauthz/well-known-sids.
constexpr std::array<std::string_view, 2> kAdministratorsAndSystem = {"S-1-5-32-544", "S-1-5-18"};

}  // namespace

const std::span<const std::string_view> kSystemOwners = kAdministratorsAndSystem;
const std::string_view kSystemOwnersText = "the Administrators group or SYSTEM";
const RightsTools kRightsTools = RightsTools::Windows;

Result<std::string> file_owner(std::string_view path) {
  const SecurityFunctions& security = security_functions();
  if (security.load_error != ERROR_SUCCESS) return os_error(static_cast<int>(security.load_error));
  // READ_CONTROL is all that reading the owner takes; the backup flag lets the same
  // call open a directory.
  const UniqueHandle file(CreateFileW(file_api_path(path).c_str(), READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_os_error();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = security.get_security_info(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                                nullptr, nullptr, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return os_error(static_cast<int>(code));
  const UniqueLocalMemory descriptor_memory(descriptor);

  // The first call asks for the sizes of both names, terminating NULs included.
  DWORD name_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use;
  security.lookup_account_sid(nullptr, owner, nullptr, &name_size, nullptr, &domain_size, &use);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return last_os_error();
  std::wstring name(name_size, L'\0');
  std::wstring domain(domain_size, L'\0');
  if (!security.lookup_account_sid(nullptr, owner, name.data(), &name_size, domain.data(), &domain_size, &use)) {
    return last_os_error();
  }
  // On success the sizes are the lengths without the NULs.
  name.resize(name_size);
  domain.resize(domain_size);
  return domain.empty() ? narrow(name) : narrow(domain) + "\\" + narrow(name);
}

}  // namespace quillet::platform
