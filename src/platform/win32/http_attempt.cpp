#include "platform/http_attempt.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "platform/download_help.h"
#include "platform/download_rules.h"
#include "platform/win32/head_watchdog.h"
#include "platform/win32/wide.h"
#include "platform/win32/winhttp_functions.h"
#include "platform/windows_proxy.h"

namespace quillet::platform {
namespace {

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
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "The server's headers are longer than WinHTTP takes";
    case WSAETIMEDOUT:
      return "The operation timed out";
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

// The server's certificate refused: the authority is not trusted (Windows reports
// 12175 with the reason in the callback's flags, Wine 12157 of an authority it does
// not trust), or the certificate names another host, expired, was revoked, or its
// revocation could not be checked.
bool is_certificate_code(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

// The proxy that the system's settings give could not be found: its script, or
// automatic detection, failed.
bool is_proxy_setup_code(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      return true;
    default:
      return false;
  }
}

// The proxy in force for an attempt, for the help of a failure that may be its.
struct ProxyInForce {
  bool proxied = false;
  std::string shown;
};

// What a failed call means for the download.
AttemptEnd failure(DWORD code, const ProxyInForce& proxy = {}) {
  AttemptEnd::Kind kind = AttemptEnd::Kind::Network;
  switch (code) {
    // Wine's WinHTTP passes on Winsock's own code for a read that timed out.
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      kind = AttemptEnd::Kind::Stalled;
      break;
    // A client certificate asked for, and URLs WinHTTP cannot take: another try
    // would fail the same way (so would a refused certificate, below).
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_NOT_ENOUGH_MEMORY:
      kind = AttemptEnd::Kind::Refused;
      break;
    default:
      if (is_certificate_code(code)) kind = AttemptEnd::Kind::Refused;
      break;
  }
  Error error = winhttp_error(code);
  // With a proxy in force, WinHTTP connects to the proxy (unless its bypass list
  // names the host), and resolves only the proxy's name.
  const bool at_the_proxy = proxy.proxied && (code == ERROR_WINHTTP_CANNOT_CONNECT ||
                                              code == ERROR_WINHTTP_NAME_NOT_RESOLVED);
  if (is_certificate_code(code)) {
    std::string help = certificate_help();
    // A handshake through a proxy may have failed at the proxy: Wine's WinHTTP takes a
    // proxy's refusal of the tunnel for a tunnel made, and a proxy that inspects HTTPS
    // may refuse the handshake.
    if (proxy.proxied && code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) help += "\n" + proxy_failure_help("", proxy.shown);
    error = std::move(error).with_help(std::move(help));
  } else if (is_proxy_setup_code(code) || at_the_proxy) {
    error = std::move(error).with_help(proxy_failure_help("", proxy.shown));
  }
  return AttemptEnd{kind, std::move(error)};
}

AttemptEnd last_failure(const ProxyInForce& proxy = {}) { return failure(GetLastError(), proxy); }

// A stall that WinHTTP's timeout found, told in the pace rule's words (as the Linux
// side tells it), with WinHTTP's code kept.
AttemptEnd in_pace_words(AttemptEnd end, const std::string& words) {
  if (end.kind == AttemptEnd::Kind::Stalled) {
    const std::string code = end.error->os_code() ? " (WinHTTP error " + std::to_string(*end.error->os_code()) + ")" : "";
    end.error = Error(words + code);
  }
  return end;
}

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

// Frees the strings that WinHTTP's proxy queries allocate for their caller.
std::string take_global_text(wchar_t* text) {
  if (text == nullptr) return {};
  std::string value = narrow(text);
  GlobalFree(text);
  return value;
}

// What Windows says of proxies for `url`; see windows_proxy.h. Detection's waits end
// after `timeout_ms` each.
WindowsProxySettings read_proxy_settings(const std::wstring& url, int timeout_ms) {
  const WinHttpFunctions& api = winhttp();
  WindowsProxySettings settings;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (api.get_user_proxy_config(&user)) {
    settings.auto_detect = user.fAutoDetect != FALSE;
    settings.auto_config_url = take_global_text(user.lpszAutoConfigUrl);
    settings.proxy = take_global_text(user.lpszProxy);
    (void)take_global_text(user.lpszProxyBypass);
  }
  if (needs_detection(settings)) {
    // Detection (WPAD) for this URL, through a session of its own.
    UniqueInternet session(
        api.open(L"quillet", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.valid()) api.set_timeouts(session.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    settings.detected = session.valid() && api.get_proxy_for_url(session.get(), url.c_str(), &options, &found) &&
                        found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    (void)take_global_text(found.lpszProxy);
    (void)take_global_text(found.lpszProxyBypass);
  }
  WINHTTP_PROXY_INFO machine{};
  if (api.get_machine_proxy_config(&machine)) {
    const bool named = machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    const std::string proxy = take_global_text(machine.lpszProxy);
    const std::string bypass = take_global_text(machine.lpszProxyBypass);
    if (named) {
      settings.machine_proxy = proxy;
      settings.machine_bypass = bypass;
    }
  }
  return settings;
}

// The settings, read once a process: the first download's detection stands for
// the others (an index and its archives), and a retry does not wait for it again.
const WindowsProxySettings& proxy_settings(const std::wstring& url, int timeout_ms) {
  static const WindowsProxySettings settings = read_proxy_settings(url, timeout_ms);
  return settings;
}

// The session for `url`, through the proxy that windows_proxy_choice picks.
UniqueInternet open_session(const std::wstring& url, int timeout_ms, ProxyInForce& proxy) {
  const WinHttpFunctions& api = winhttp();
  const WindowsProxySettings& settings = proxy_settings(url, timeout_ms);
  const WindowsProxyChoice choice = windows_proxy_choice(settings);
  proxy = ProxyInForce{choice.proxied, choice.shown};
  if (choice.route == WindowsProxyChoice::Route::Machine) {
    const std::wstring proxy = widen(settings.machine_proxy);
    const std::wstring bypass = widen(settings.machine_bypass);
    return UniqueInternet(api.open(L"quillet", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                   bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
  }
  // The user's proxy as Windows knows it (settings and PAC, Windows 8.1 on); older
  // systems refuse the access type, and get WinHTTP's own proxy setting.
  UniqueInternet session(
      api.open(L"quillet", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.valid() && GetLastError() == ERROR_INVALID_PARAMETER) {
    session.reset(
        api.open(L"quillet", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  return session;
}

bool set_number_option(HINTERNET handle, DWORD option, DWORD value) {
  return winhttp().set_option(handle, option, &value, sizeof value);
}

}  // namespace

AttemptEnd http_get(const HttpRequest& request, HttpReceiver& receiver) {
  const WinHttpFunctions& api = winhttp();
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

  // Each wait (name resolution, connection, sending, every read) ends after the stall
  // timeout with ERROR_WINHTTP_TIMEOUT: a read that brings no byte for that long is
  // the pace rule's "no byte" (WINHTTP_OPTION_RECEIVE_TIMEOUT holds for each read).
  const int stall_ms = static_cast<int>(request.stall_timeout.count() * 1000);
  HttpHead head;
  ProxyInForce proxy;
  UniqueInternet session = open_session(url, stall_ms, proxy);
  head.proxy = proxy.shown;
  if (!session.valid()) return last_failure(proxy);
  if (!api.set_timeouts(session.get(), stall_ms, stall_ms, stall_ms, stall_ms)) return last_failure(proxy);
  UniqueInternet connection(api.connect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection.valid()) return last_failure(proxy);
  UniqueInternet http(api.open_request(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!http.valid()) return last_failure(proxy);
  // Redirects are the caller's, which follows only those its rules allow.
  DWORD feature = WINHTTP_DISABLE_REDIRECTS;
  if (!api.set_option(http.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature)) {
    return last_failure(proxy);
  }
  // The head's bounds, which Windows keeps (the whole head within the timeout, and
  // no longer than quillet reads on Linux); the watchdog keeps them where WinHTTP
  // does not (head_watchdog.h).
  if (!set_number_option(http.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(stall_ms)) ||
      !set_number_option(http.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, static_cast<DWORD>(kMaxHeadBytes))) {
    return last_failure(proxy);
  }

  std::wstring headers;
  if (request.offset > 0) {
    headers += L"Range: bytes=" + std::to_wstring(request.offset) + L"-\r\n";
    if (!request.if_range.empty()) headers += L"If-Range: " + widen(request.if_range) + L"\r\n";
  }
  // The attempt's pace from here: the proxy's detection before has waits of its own.
  PaceRule pace(PaceRule::Clock::now(), request.stall_timeout);
  {
    HeadWatchdog watchdog(http.get(), pace);
    const bool answered =
        api.send_request(http.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                         static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        api.receive_response(http.get(), nullptr);
    const DWORD code = GetLastError();
    if (std::optional<AttemptEnd> cut = watchdog.stop()) return std::move(*cut);
    if (!answered) return in_pace_words(failure(code, proxy), pace.late_headers_text());
  }
  pace.headers_arrived(PaceRule::Clock::now());

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!api.query_headers(http.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return last_failure(proxy);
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
  // WinHttpReadData waits until its buffer is full (Wine's does), so each read asks
  // for what WinHttpQueryDataAvailable has: it returns once bytes are there, and the
  // pace is judged between reads.
  std::string buffer(64 * 1024, '\0');
  while (true) {
    DWORD available = 0;
    if (!api.query_data_available(http.get(), &available)) {
      return in_pace_words(last_failure(proxy), pace.silence_text());
    }
    if (available == 0) return AttemptEnd{};
    DWORD read = 0;
    const DWORD wanted_bytes = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
    if (!api.read_data(http.get(), buffer.data(), wanted_bytes, &read)) {
      return in_pace_words(last_failure(proxy), pace.silence_text());
    }
    if (read == 0) return AttemptEnd{};
    pace.bytes_arrived(PaceRule::Clock::now(), read);
    Result<bool> more = receiver.body(std::string_view(buffer.data(), read));
    if (!more) return AttemptEnd{AttemptEnd::Kind::Stopped, std::move(more).error()};
    if (!*more) return AttemptEnd{};
    if (std::optional<std::string> stall = pace.stall(PaceRule::Clock::now())) {
      return AttemptEnd{AttemptEnd::Kind::Stalled, Error(std::move(*stall))};
    }
  }
}

}  // namespace quillet::platform
