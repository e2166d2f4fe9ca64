#include "platform/download_help.h"

namespace quillet::platform {

namespace {

constexpr std::string_view kWhereTheProxyComesFrom =
    "the system's settings (Settings, Network, Proxy) or, when they name none, the machine's WinHTTP proxy "
    "(`netsh winhttp show proxy`)";

}  // namespace

std::string certificate_help() {
  return "quillet.exe trusts the certificate authorities of the Windows certificate store, as WinHTTP does: where "
         "the network inspects HTTPS with an authority of its own (a company's proxy), that authority must be in the "
         "store, where the company's policy puts it or `certutil -addstore -user Root company-ca.cer` puts it for you "
         "alone\n"
         "a certificate that has expired or names another host is the server's to renew: check this computer's clock, "
         "try again later, or name another index with --index or QUILLET_INDEX";
}

std::string proxy_credentials_help() {
  return "quillet sends a proxy no credentials: it goes through the proxy of " + std::string(kWhereTheProxyComesFrom) +
         "; ask for a proxy that lets this computer through, or set one with `netsh winhttp set proxy HOST:PORT`";
}

std::string proxy_failure_help(std::string_view /*url*/, std::string_view proxy) {
  const std::string which = proxy.empty() ? "the proxy" : "the proxy " + std::string(proxy);
  return "quillet.exe goes through " + which + " of " + std::string(kWhereTheProxyComesFrom) +
         ": check that the proxy works from this computer and lets this server through, or correct the setting "
         "where it is made (`netsh winhttp reset proxy` takes the machine's away)";
}

}  // namespace quillet::platform
