#include "platform/download_rules.h"

#include <charconv>

#include "support/text.h"

namespace quillet::platform {

std::chrono::milliseconds retry_pause(int retries_done) {
  return std::chrono::milliseconds(1000) * (1 << retries_done);
}

StatusAction status_action(int http_status) {
  if (http_status == 200 || http_status == 206) return StatusAction::Body;
  switch (http_status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return StatusAction::Redirect;
    case 408:  // Request Timeout
    case 429:  // Too Many Requests
      return StatusAction::Retry;
    default:
      return http_status >= 500 && http_status <= 599 ? StatusAction::Retry : StatusAction::Fail;
  }
}

std::optional<std::string> resume_validator(std::string_view accept_ranges, std::string_view etag,
                                            std::string_view last_modified) {
  if (!equals_ignoring_ascii_case(accept_ranges, "bytes")) return std::nullopt;
  if (!etag.empty() && !etag.starts_with("W/")) return std::string(etag);
  if (!last_modified.empty()) return std::string(last_modified);
  return std::nullopt;
}

RangeAnswer range_answer(uint64_t offset, int http_status, std::optional<uint64_t> content_range_start) {
  // 200: the server ignored the range, or the file changed and If-Range sent it whole.
  if (http_status == 200) return RangeAnswer::Restart;
  if (http_status == 206 && content_range_start == offset) return RangeAnswer::Continue;
  return RangeAnswer::Invalid;
}

std::optional<uint64_t> content_range_start(std::string_view header) {
  constexpr std::string_view kUnit = "bytes ";
  if (header.size() < kUnit.size() || !equals_ignoring_ascii_case(header.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  header.remove_prefix(kUnit.size());
  uint64_t start = 0;
  const auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), start);
  if (error != std::errc() || end == header.data() || end == header.data() + header.size() || *end != '-') {
    return std::nullopt;
  }
  return start;
}

std::optional<UrlParts> split_http_url(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view after = url.substr(colon + 3);
  const size_t rest = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, rest);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The port, unless the colon is inside an IPv6 address's brackets.
  std::string_view host = authority;
  if (const size_t port = authority.rfind(':');
      port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
    host = authority.substr(0, port);
  }
  if (host.empty()) return std::nullopt;
  return UrlParts{scheme, std::string(host),
                  rest == std::string_view::npos ? std::string() : std::string(after.substr(rest))};
}

bool is_loopback_host(std::string_view host) {
  if (equals_ignoring_ascii_case(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted decimal: four numbers of 0..255, the first 127.
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(host.data() + i, host.data() + host.size(), value);
    const size_t digits = static_cast<size_t>(end - (host.data() + i));
    if (error != std::errc() || digits == 0 || digits > 3 || value > 255) return false;
    if (parts == 0 && value != 127) return false;
    ++parts;
    i += digits;
    if (i == host.size()) break;
    if (host[i] != '.') return false;
    ++i;
  }
  return parts == 4;
}

std::optional<std::string> redirect_target(std::string_view from, std::string_view location, std::string& refusal) {
  const std::optional<UrlParts> base = split_http_url(from);
  if (!base) {
    refusal = "the redirect comes from a URL that is not http or https";
    return std::nullopt;
  }
  std::string target;
  if (location.find("://") != std::string_view::npos) {
    target = std::string(location);
  } else if (location.starts_with("//")) {
    target = base->scheme + ":" + std::string(location);
  } else {
    // Same server: everything before the path of `from`.
    const std::string_view origin = from.substr(0, from.size() - base->rest.size());
    if (location.starts_with("/")) {
      target = std::string(origin) + std::string(location);
    } else {
      // A relative path replaces the last segment of the base's path (RFC 3986, 5.2.3).
      std::string_view path = base->rest.substr(0, base->rest.find_first_of("?#"));
      path = path.substr(0, path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
      target = std::string(origin) + (path.empty() ? "/" : std::string(path)) + std::string(location);
    }
  }
  const std::optional<UrlParts> parts = split_http_url(target);
  if (!parts) {
    refusal = "the redirect leads to " + target + ", which is not an http or https URL";
    return std::nullopt;
  }
  if (parts->scheme == "http" && (base->scheme == "https" || !is_loopback_host(parts->host))) {
    refusal = base->scheme == "https" ? "refused a redirect from https to http: " + target
                                      : "refused a redirect to plain http outside this computer: " + target;
    return std::nullopt;
  }
  return target;
}

}  // namespace quillet::platform
