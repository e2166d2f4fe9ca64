#include "platform/win32/winhttp_functions.h"

#include "platform/win32/system_function.h"

namespace quillet::platform {

const WinHttpFunctions& winhttp() {
  static const WinHttpFunctions functions = [] {
    WinHttpFunctions loaded;
    loaded.module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loaded.module == nullptr) {
      loaded.load_error = GetLastError();
      return loaded;
    }
    const HMODULE m = loaded.module;
    find_function(m, "WinHttpOpen", loaded.open);
    find_function(m, "WinHttpConnect", loaded.connect);
    find_function(m, "WinHttpOpenRequest", loaded.open_request);
    find_function(m, "WinHttpSetOption", loaded.set_option);
    find_function(m, "WinHttpQueryOption", loaded.query_option);
    find_function(m, "WinHttpSetTimeouts", loaded.set_timeouts);
    find_function(m, "WinHttpSendRequest", loaded.send_request);
    find_function(m, "WinHttpReceiveResponse", loaded.receive_response);
    find_function(m, "WinHttpQueryHeaders", loaded.query_headers);
    find_function(m, "WinHttpQueryDataAvailable", loaded.query_data_available);
    find_function(m, "WinHttpReadData", loaded.read_data);
    find_function(m, "WinHttpCloseHandle", loaded.close_handle);
    find_function(m, "WinHttpCrackUrl", loaded.crack_url);
    find_function(m, "WinHttpGetIEProxyConfigForCurrentUser", loaded.get_user_proxy_config);
    find_function(m, "WinHttpGetDefaultProxyConfiguration", loaded.get_machine_proxy_config);
    find_function(m, "WinHttpGetProxyForUrl", loaded.get_proxy_for_url);
    if (!loaded.open || !loaded.connect || !loaded.open_request || !loaded.set_option || !loaded.query_option ||
        !loaded.set_timeouts || !loaded.send_request || !loaded.receive_response || !loaded.query_headers ||
        !loaded.query_data_available || !loaded.read_data || !loaded.close_handle || !loaded.crack_url ||
        !loaded.get_user_proxy_config || !loaded.get_machine_proxy_config || !loaded.get_proxy_for_url) {
      loaded.load_error = ERROR_PROC_NOT_FOUND;
    }
    return loaded;
  }();
  return functions;
}

}  // namespace quillet::platform
