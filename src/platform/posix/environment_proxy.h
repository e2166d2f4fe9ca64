// The proxy of a Linux download, as libcurl reads it from the environment
// (libcurl-env(3)): shared by quillet-fetch, which hands it to libcurl, and quillet,
// whose messages name it and the variable it came from.
#pragma once

#include <string>
#include <string_view>

namespace quillet::platform {

struct EnvironmentProxy {
  std::string variable;  // "https_proxy", "HTTPS_PROXY", ...; "" for none
  std::string url;       // "" for none
};

// The proxy for a URL of `scheme` ("https", "http"). An empty variable counts as
// unset, and http_proxy is read in lower case only, since a CGI program's HTTP_PROXY
// may come from a request's "Proxy:" header (httpoxy, CVE-2016-5385). A proxy
// without a scheme is an http:// one (CURLOPT_PROXY), written so, so that a password
// in it is masked when shown. NO_PROXY is libcurl's to apply.
template <typename Getenv>
EnvironmentProxy environment_proxy(std::string_view scheme, Getenv getenv) {
  const auto read = [&](const char* name) -> EnvironmentProxy {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::string url = value;
    if (url.find("://") == std::string::npos) url = "http://" + url;
    return {name, url};
  };
  const char* const https[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  const char* const http[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  const char* const other[] = {"all_proxy", "ALL_PROXY"};
  const auto first = [&](const auto& names) {
    for (const char* name : names) {
      if (EnvironmentProxy found = read(name); !found.url.empty()) return found;
    }
    return EnvironmentProxy{};
  };
  if (scheme == "https") return first(https);
  if (scheme == "http") return first(http);
  return first(other);
}

}  // namespace quillet::platform
