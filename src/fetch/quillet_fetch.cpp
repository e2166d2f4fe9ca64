// quillet-fetch: one HTTP GET with libcurl for quillet, which is static and so keeps
// libcurl out of itself. The protocol is in platform/posix/fetch_protocol.h.
#include <curl/curl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fetch/verify_p256.h"
#include "platform/download_rules.h"
#include "platform/posix/environment_proxy.h"
#include "platform/posix/fetch_protocol.h"
#include "platform/posix/fetch_verify_protocol.h"
#include "support/text.h"

namespace protocol = quillet::platform::fetch_protocol;

namespace {

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

int finish(std::string_view result, std::string_view message) {
  std::fprintf(stderr, "%.*s%.*s %.*s\n", static_cast<int>(protocol::kResultPrefix.size()),
               protocol::kResultPrefix.data(), static_cast<int>(result.size()), result.data(),
               static_cast<int>(message.size()), message.data());
  return result == protocol::kFinished ? 0 : 1;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The headers of the answer being received; a new status line (of an interim
// answer) starts them over. The head goes to quillet as soon as the final answer's
// headers have ended, so that the pace rule sees them then, not with the body's
// first byte.
struct Transfer {
  int status = 0;
  std::string headers;
  std::string proxy;
  size_t head_bytes = 0;  // of every answer so far, interim ones included
  bool proxy_answered = false;  // the status is the proxy's answer to CONNECT
  bool head_sent = false;
  bool failed_write = false;
  bool head_too_long = false;

  bool wants_body() const { return status == 200 || status == 206; }

  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    std::string proxy_lines = proxy.empty() ? "" : std::string(protocol::kProxy) + ": " + proxy + "\n";
    if (proxy_answered) proxy_lines += std::string(protocol::kProxyAnswer) + ": 1\n";
    return write_all(std::string(protocol::kStatus) + std::to_string(status) + "\n" + headers + proxy_lines + "\n");
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // libcurl would take up to 300 KB; quillet's bound is the one WinHTTP has.
  transfer.head_bytes += line.size();
  if (transfer.head_bytes > quillet::platform::kMaxHeadBytes) {
    transfer.head_too_long = true;
    return 0;  // ends the transfer (CURLE_WRITE_ERROR)
  }
  if (line.starts_with("HTTP/")) {
    transfer.headers.clear();
    const size_t space = line.find(' ');
    transfer.status = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), transfer.status);
    }
    return line.size();
  }
  if (trim(line).empty() && transfer.status >= 200 && !transfer.send_head()) {
    transfer.failed_write = true;
    return 0;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  const std::string name = quillet::ascii_lower(trim(line.substr(0, colon)));
  for (const std::string_view kept :
       {protocol::kLocation, protocol::kEtag, protocol::kLastModified, protocol::kAcceptRanges,
        protocol::kContentRange, protocol::kContentLength, protocol::kTransferEncoding}) {
    if (name == kept) transfer.headers += name + ": " + std::string(trim(line.substr(colon + 1))) + "\n";
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer.send_head()) {
    transfer.failed_write = true;
    return 0;
  }
  if (!transfer.wants_body()) return length;  // an error page: not passed on
  if (!write_all(std::string_view(data, length))) {
    transfer.failed_write = true;
    return 0;
  }
  return length;
}

std::string_view result_of(CURLcode code, bool through_proxy) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return protocol::kCertificate;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return protocol::kProxyFailed;
    // With a proxy, the connection libcurl makes is to the proxy, unless NO_PROXY
    // names the host; no libcurl of Debian 12 tells which (CURLINFO_USED_PROXY is
    // 8.7's), and quillet's help names both.
    case CURLE_COULDNT_CONNECT:
      return through_proxy ? protocol::kProxyFailed : protocol::kNetwork;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_OUT_OF_MEMORY:
      return protocol::kRefused;
    default:
      return protocol::kNetwork;
  }
}

// Ends this helper with quillet. A killed quillet closes the pipe, but a helper
// waiting on a silent server writes nothing that would meet it, and would live on
// until its stall timeout. The death signal comes from the kernel (prctl(2),
// PR_SET_PDEATHSIG); a quillet that died before it was set has closed the pipe's
// reading end already, which poll(2) reports on ours as POLLERR.
bool tie_to_parent() {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  return poll(&out, 1, 0) >= 0 && (out.revents & POLLERR) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tie_to_parent()) return finish(protocol::kRefused, "quillet stopped reading");
  if (argc >= 2 && argv[1] == quillet::platform::fetch_verify_protocol::kVerb) {
    return quillet::fetch::verify_p256(argc - 2, argv + 2);
  }
  if (argc != 4) return finish(protocol::kRefused, "usage: quillet-fetch URL OFFSET IF-RANGE (quillet starts it)");
  const std::string url = argv[1];
  const std::string offset = argv[2];
  const std::string if_range = argv[3];

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return finish(protocol::kRefused, "libcurl did not start");
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return finish(protocol::kRefused, "libcurl did not start");
  char error[CURL_ERROR_SIZE] = "";
  Transfer transfer;
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // quillet decides which redirect it follows
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "quillet-fetch");
  // The proxy is given to libcurl as it would have read it, so that the head can
  // name it (no libcurl of Debian 12 reports the one it used).
  transfer.proxy = quillet::platform::environment_proxy(quillet::ascii_lower(url.substr(0, url.find(':'))), std::getenv).url;
  curl_easy_setopt(curl, CURLOPT_PROXY, transfer.proxy.c_str());
  // The authorities to trust: the file SSL_CERT_FILE names and the folder
  // SSL_CERT_DIR names (of hashed names, as `openssl rehash` makes them), as OpenSSL's
  // own tools take them (openssl-env(7)); else the system's, as the build of libcurl
  // knows them.
  if (const char* authorities = std::getenv("SSL_CERT_FILE"); authorities != nullptr && *authorities != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, authorities);
  }
  if (const char* folder = std::getenv("SSL_CERT_DIR"); folder != nullptr && *folder != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAPATH, folder);
  }
  if (offset != "0") {
    // CURLOPT_RANGE, not CURLOPT_RESUME_FROM: libcurl would fail a 200 answer, which
    // quillet takes as the whole file sent again.
    curl_easy_setopt(curl, CURLOPT_RANGE, (offset + "-").c_str());
    if (!if_range.empty()) headers = curl_slist_append(headers, ("If-Range: " + if_range).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // A proxy's answer to CONNECT is not the server's: a 200 there would pass for the
  // file's head. A refusal is taken from CURLINFO_HTTP_CONNECTCODE below.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  long proxy_status = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
  if (transfer.status == 0 && proxy_status >= 300) {
    transfer.status = static_cast<int>(proxy_status);
    transfer.proxy_answered = true;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (transfer.failed_write) return finish(protocol::kRefused, "quillet stopped reading");
  if (transfer.head_too_long) {
    return finish(protocol::kRefused, "the server's headers are longer than " +
                                          std::to_string(quillet::platform::kMaxHeadBytes / 1024) + " KiB");
  }
  // An answer without a body has its head sent now.
  if (transfer.status != 0 && !transfer.send_head()) return finish(protocol::kRefused, "quillet stopped reading");
  if (code != CURLE_OK) {
    const std::string message =
        std::string(curl_easy_strerror(code)) + (*error != '\0' ? ": " + std::string(error) : "");
    return finish(result_of(code, !transfer.proxy.empty()), message);
  }
  return finish(protocol::kFinished, "");
}
