#include "platform/win32/security_functions.h"

#include "platform/win32/system_function.h"

namespace quillet::platform {

const SecurityFunctions& security_functions() {
  static const SecurityFunctions functions = [] {
    SecurityFunctions loaded;
    const HMODULE module = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      loaded.load_error = GetLastError();
      return loaded;
    }
    find_function(module, "OpenProcessToken", loaded.open_process_token);
    find_function(module, "GetTokenInformation", loaded.get_token_information);
    find_function(module, "GetSecurityInfo", loaded.get_security_info);
    find_function(module, "ConvertSidToStringSidW", loaded.sid_to_string);
    find_function(module, "LookupAccountSidW", loaded.lookup_account_sid);
    if (!loaded.open_process_token || !loaded.get_token_information || !loaded.get_security_info ||
        !loaded.sid_to_string || !loaded.lookup_account_sid) {
      loaded.load_error = ERROR_PROC_NOT_FOUND;
    }
    return loaded;
  }();
  return functions;
}

}  // namespace quillet::platform
