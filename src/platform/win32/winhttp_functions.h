// The functions of winhttp.dll, loaded on first use from System32 (system_function.h
// says why), and the owner of its handles.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "platform/unique_resource.h"

namespace quillet::platform {

struct WinHttpFunctions {
  HMODULE module = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) open_request = nullptr;
  decltype(&WinHttpSetOption) set_option = nullptr;
  decltype(&WinHttpQueryOption) query_option = nullptr;
  decltype(&WinHttpSetTimeouts) set_timeouts = nullptr;
  decltype(&WinHttpSendRequest) send_request = nullptr;
  decltype(&WinHttpReceiveResponse) receive_response = nullptr;
  decltype(&WinHttpQueryHeaders) query_headers = nullptr;
  decltype(&WinHttpQueryDataAvailable) query_data_available = nullptr;
  decltype(&WinHttpReadData) read_data = nullptr;
  decltype(&WinHttpCloseHandle) close_handle = nullptr;
  decltype(&WinHttpCrackUrl) crack_url = nullptr;
  decltype(&WinHttpGetIEProxyConfigForCurrentUser) get_user_proxy_config = nullptr;
  decltype(&WinHttpGetDefaultProxyConfiguration) get_machine_proxy_config = nullptr;
  decltype(&WinHttpGetProxyForUrl) get_proxy_for_url = nullptr;
  // ERROR_SUCCESS when the DLL and every function above were found.
  DWORD load_error = ERROR_SUCCESS;
};

const WinHttpFunctions& winhttp();

struct InternetTraits {
  using Value = HINTERNET;
  static HINTERNET empty() { return nullptr; }
  static bool valid(HINTERNET handle) { return handle != nullptr; }
  static void close(HINTERNET handle) { winhttp().close_handle(handle); }
};
using UniqueInternet = UniqueResource<InternetTraits>;

}  // namespace quillet::platform
