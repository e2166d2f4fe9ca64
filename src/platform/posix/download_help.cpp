#include "platform/download_help.h"

#include <cstdlib>

#include "platform/posix/environment_proxy.h"
#include "support/text.h"
#include "support/url.h"

namespace quillet::platform {

std::string certificate_help() {
  return "quillet-fetch trusts the certificate authorities of the system (Debian and Ubuntu: /etc/ssl/certs, which "
         "`update-ca-certificates` fills from /usr/local/share/ca-certificates): where the network inspects HTTPS with "
         "an authority of its own (a company's proxy), add that authority there, or name a file of authorities in "
         "SSL_CERT_FILE or a folder of them in SSL_CERT_DIR (prepared with `openssl rehash`)\n"
         "a certificate that has expired or names another host is the server's to renew: check this computer's clock, "
         "try again later, or name another index with --index or QUILLET_INDEX";
}

std::string proxy_credentials_help() {
  return "give the proxy its user name and password in its URL, as "
         "HTTPS_PROXY=http://USER:PASSWORD@HOST:PORT (https_proxy, which is read first, alike), or name "
         "this server's host in NO_PROXY if it is reached without the proxy";
}

std::string proxy_failure_help(std::string_view url, std::string_view proxy) {
  // quillet-fetch read the same environment (environment_proxy.h).
  const EnvironmentProxy found = environment_proxy(ascii_lower(url.substr(0, url.find(':'))), std::getenv);
  const std::string variable = found.variable.empty() ? "https_proxy or HTTPS_PROXY" : found.variable;
  const std::string shown = !proxy.empty() ? std::string(proxy) : found.url.empty() ? "" : shown_url(found.url);
  return "quillet-fetch goes through the proxy " + (shown.empty() ? "" : shown + " ") + "that " + variable +
         " names, except to the hosts that NO_PROXY or no_proxy lists: check that the proxy works from this computer "
         "and lets this server through, name the server's host in NO_PROXY to reach it directly, or correct or unset " +
         variable;
}

}  // namespace quillet::platform
