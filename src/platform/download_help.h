// What to do when a download fails for this system's certificates or proxy: the help
// lines of those errors, one set for the whole program, each naming the store,
// settings or variables that apply on this system (win32: WinHTTP's; posix: those
// that quillet-fetch reads).
#pragma once

#include <string>
#include <string_view>

namespace quillet::platform {

// The server's certificate was not accepted (an authority that is not trusted, a
// certificate that expired or names another host), or on Linux the authorities to
// check it by could not be read.
std::string certificate_help();

// A proxy wants credentials (HTTP status 407): where this system's downloads take
// their proxy from, and how to give it credentials or pass it by.
std::string proxy_credentials_help();

// A download of `url` that went through `proxy` (as messages show it; "" when the
// system finds the proxy itself, by a script or detection) failed at the proxy: it
// could not be found or reached, or it refused the connection to the server.
std::string proxy_failure_help(std::string_view url, std::string_view proxy);

}  // namespace quillet::platform
