// Which proxy quillet.exe's downloads go through, from what Windows says of proxies:
// a pure rule, so that it is tested on every platform (Wine's WinHTTP goes direct
// with WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY whatever proxy is set, so it cannot show
// the user's settings at work).
#pragma once

#include <optional>
#include <string>

namespace quillet::platform {

// What Windows reports.
struct WindowsProxySettings {
  // The user's settings (Internet Options, the system's proxy settings), as
  // WinHttpGetIEProxyConfigForCurrentUser gives them; all empty when they cannot be
  // read (a service runs without a user's).
  bool auto_detect = false;
  std::string auto_config_url;
  std::string proxy;  // "HOST:PORT", or per scheme "http=HOST:PORT;https=HOST:PORT"
  // Whether automatic detection (WPAD) finds a proxy for the URL; asked only when
  // detection is the user's one setting (needs_detection).
  std::optional<bool> detected;
  // The machine's WinHTTP proxy (`netsh winhttp set proxy`, stored as WinHttpSettings
  // in HKLM), as WinHttpGetDefaultProxyConfiguration gives it; "" when direct.
  std::string machine_proxy;
  std::string machine_bypass;
};

// Whether the choice needs `detected`.
bool needs_detection(const WindowsProxySettings& settings);

struct WindowsProxyChoice {
  enum class Route {
    // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY: WinHTTP applies the user's settings
    // itself (a proxy script, detection, failover), or goes direct.
    Automatic,
    // WINHTTP_ACCESS_TYPE_NAMED_PROXY with the machine's proxy and bypass list.
    Machine,
  };
  Route route = Route::Automatic;
  // The proxy as messages name it; "" when the system finds it or there is none.
  std::string shown;
  // Whether the downloads go through a proxy at all (named, a script's or one that
  // detection finds), so that a failure to connect may be the proxy's.
  bool proxied = false;
};

// The user's settings first, as Microsoft's "WinHTTP AutoProxy Support" says an
// application does: a proxy they name, a script or one that detection finds. When
// they name none, the machine's WinHTTP proxy, which a computer behind a proxy that
// its users' settings do not name (a build server, a service) is given.
WindowsProxyChoice windows_proxy_choice(const WindowsProxySettings& settings);

}  // namespace quillet::platform
