#include "platform/http_attempt.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/unique_resource.h"
#include "platform/win32/wide.h"

namespace quillet::platform {
namespace {

// WinHTTP is loaded on first use from System32, never imported: quillet.exe imports
// KERNEL32.dll and msvcrt.dll alone, so that a forward loads nothing more (the same
// reason registry.cpp loads advapi32).
struct WinHttp {
  HMODULE module = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) open_request = nullptr;
  decltype(&WinHttpSetOption) set_option = nullptr;
  decltype(&WinHttpSetTimeouts) set_timeouts = nullptr;
  decltype(&WinHttpSendRequest) send_request = nullptr;
  decltype(&WinHttpReceiveResponse) receive_response = nullptr;
  decltype(&WinHttpQueryHeaders) query_headers = nullptr;
  decltype(&WinHttpReadData) read_data = nullptr;
  decltype(&WinHttpCloseHandle) close_handle = nullptr;
  decltype(&WinHttpCrackUrl) crack_url = nullptr;
  DWORD load_error = ERROR_SUCCESS;
};

template <class Function>
bool find(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

const WinHttp& winhttp() {
  static const WinHttp functions = [] {
    WinHttp loaded;
    loaded.module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loaded.module == nullptr) {
      loaded.load_error = GetLastError();
      return loaded;
    }
    const HMODULE m = loaded.module;
    if (!find(m, "WinHttpOpen", loaded.open) || !find(m, "WinHttpConnect", loaded.connect) ||
        !find(m, "WinHttpOpenRequest", loaded.open_request) || !find(m, "WinHttpSetOption", loaded.set_option) ||
        !find(m, "WinHttpSetTimeouts", loaded.set_timeouts) || !find(m, "WinHttpSendRequest", loaded.send_request) ||
        !find(m, "WinHttpReceiveResponse", loaded.receive_response) ||
        !find(m, "WinHttpQueryHeaders", loaded.query_headers) || !find(m, "WinHttpReadData", loaded.read_data) ||
        !find(m, "WinHttpCloseHandle", loaded.close_handle) || !find(m, "WinHttpCrackUrl", loaded.crack_url)) {
      loaded.load_error = ERROR_PROC_NOT_FOUND;
    }
    return loaded;
  }();
  return functions;
}

struct InternetTraits {
  using Value = HINTERNET;
  static HINTERNET empty() { return nullptr; }
  static bool valid(HINTERNET handle) { return handle != nullptr; }
  static void close(HINTERNET handle) { winhttp().close_handle(handle); }
};
using UniqueInternet = UniqueResource<InternetTraits>;

// The few codes a download meets most, for a winhttp.dll without message texts (Wine's).
const char* known_winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or ended";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "A secure connection with the server could not be established";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "The server's certificate was refused";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The server's certificate comes from an authority that is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The server's certificate names another host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The server's certificate has expired or is not yet valid";
    default:
      return "WinHTTP failed";
  }
}

// WinHTTP's codes (12001 to 12185) have their texts in winhttp.dll, not the system's
// table; the code is always shown.
Error winhttp_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (winhttp().module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD length =
      FormatMessageW(flags, winhttp().module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = narrow(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = known_winhttp_text(code);
  return Error::os(static_cast<int>(code), text + " (WinHTTP error " + std::to_string(code) + ")", false);
}

// What a failed call means for the download.
AttemptEnd failure(DWORD code) {
  AttemptEnd::Kind kind = AttemptEnd::Kind::Network;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      kind = AttemptEnd::Kind::Stalled;
      break;
    // The server's certificate or the TLS handshake refused (Wine reports a certificate
    // from an authority it does not trust as 12157), and URLs WinHTTP cannot take:
    // another try would fail the same way.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_NOT_ENOUGH_MEMORY:
      kind = AttemptEnd::Kind::Refused;
      break;
    default:
      break;
  }
  return AttemptEnd{kind, winhttp_error(code)};
}

AttemptEnd last_failure() { return failure(GetLastError()); }

// A header of the answer as text, "" when it is absent.
std::string query_text(HINTERNET request, DWORD which) {
  DWORD size = 0;
  winhttp().query_headers(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                          WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!winhttp().query_headers(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return narrow(value);
}

}  // namespace

AttemptEnd http_get(const HttpRequest& request, HttpReceiver& receiver) {
  const WinHttp& api = winhttp();
  if (api.load_error != ERROR_SUCCESS) {
    Error error = Error::os(static_cast<int>(api.load_error),
                            "winhttp.dll could not be loaded (os error " + std::to_string(api.load_error) + ")", false);
    return AttemptEnd{AttemptEnd::Kind::Refused, std::move(error)};
  }
  const std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api.crack_url(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return last_failure();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring object = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // The user's proxy as Windows knows it (settings and PAC, Windows 8.1 on); older
  // systems refuse the access type, and get WinHTTP's own proxy setting.
  UniqueInternet session(
      api.open(L"quillet", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.valid() && GetLastError() == ERROR_INVALID_PARAMETER) {
    session.reset(
        api.open(L"quillet", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session.valid()) return last_failure();
  // Each wait (name resolution, connection, sending, every read) ends after the stall
  // timeout with ERROR_WINHTTP_TIMEOUT.
  const int stall_ms = static_cast<int>(request.stall_timeout.count() * 1000);
  if (!api.set_timeouts(session.get(), stall_ms, stall_ms, stall_ms, stall_ms)) return last_failure();
  UniqueInternet connection(api.connect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection.valid()) return last_failure();
  UniqueInternet http(api.open_request(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!http.valid()) return last_failure();
  // Redirects are the caller's, which follows only those its rules allow.
  DWORD feature = WINHTTP_DISABLE_REDIRECTS;
  if (!api.set_option(http.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature)) return last_failure();

  std::wstring headers;
  if (request.offset > 0) {
    headers += L"Range: bytes=" + std::to_wstring(request.offset) + L"-\r\n";
    if (!request.if_range.empty()) headers += L"If-Range: " + widen(request.if_range) + L"\r\n";
  }
  if (!api.send_request(http.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                        static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !api.receive_response(http.get(), nullptr)) {
    return last_failure();
  }

  HttpHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!api.query_headers(http.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return last_failure();
  }
  head.status = static_cast<int>(status);
  head.location = query_text(http.get(), WINHTTP_QUERY_LOCATION);
  head.etag = query_text(http.get(), WINHTTP_QUERY_ETAG);
  head.last_modified = query_text(http.get(), WINHTTP_QUERY_LAST_MODIFIED);
  head.accept_ranges = query_text(http.get(), WINHTTP_QUERY_ACCEPT_RANGES);
  head.content_range = query_text(http.get(), WINHTTP_QUERY_CONTENT_RANGE);
  // As text: the number form of a query is 32 bits wide.
  head.content_length = query_text(http.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  head.transfer_encoding = query_text(http.get(), WINHTTP_QUERY_TRANSFER_ENCODING);

  Result<bool> wanted = receiver.head(head);
  if (!wanted) return AttemptEnd{AttemptEnd::Kind::Stopped, std::move(wanted).error()};
  if (!*wanted) return AttemptEnd{};
  std::string buffer(64 * 1024, '\0');
  while (true) {
    DWORD read = 0;
    if (!api.read_data(http.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) return last_failure();
    if (read == 0) return AttemptEnd{};
    Result<bool> more = receiver.body(std::string_view(buffer.data(), read));
    if (!more) return AttemptEnd{AttemptEnd::Kind::Stopped, std::move(more).error()};
    if (!*more) return AttemptEnd{};
  }
}

std::string proxy_credentials_help() {
  return "quillet sends a proxy no credentials: it goes through the proxy of the system's settings (Settings, "
         "Network, Proxy); ask for a proxy that lets this computer through";
}

}  // namespace quillet::platform
