// The security functions of advapi32.dll (owners of files, the user of the process),
// loaded on first use (system_function.h says why).
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace quillet::platform {

struct SecurityFunctions {
  decltype(&OpenProcessToken) open_process_token = nullptr;
  decltype(&GetTokenInformation) get_token_information = nullptr;
  decltype(&GetSecurityInfo) get_security_info = nullptr;
  decltype(&ConvertSidToStringSidW) sid_to_string = nullptr;
  decltype(&LookupAccountSidW) lookup_account_sid = nullptr;
  // ERROR_SUCCESS when every function above was found.
  DWORD load_error = ERROR_SUCCESS;
};

const SecurityFunctions& security_functions();

}  // namespace quillet::platform
