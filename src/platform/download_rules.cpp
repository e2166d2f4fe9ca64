#include "platform/download_rules.h"

#include <algorithm>
#include <charconv>

#include "support/text.h"
#include "support/url.h"

namespace quillet::platform {

namespace {

// What the redirect rules look at in an absolute http(s) URL with a host.
struct HttpUrl {
  std::string scheme;  // lower case
  std::string host;    // as written, brackets of an IPv6 address kept
};

std::optional<HttpUrl> http_url(std::string_view text) {
  const UrlParts parts = split_url(text);
  if (!parts.scheme || !parts.authority) return std::nullopt;
  std::string scheme = ascii_lower(*parts.scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view host = authority_host(*parts.authority);
  if (host.empty()) return std::nullopt;
  return HttpUrl{std::move(scheme), std::string(host)};
}

std::string seconds_text(std::chrono::steady_clock::duration span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

bool is_decimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::chrono::milliseconds retry_pause(int retries_done, std::chrono::milliseconds first) {
  return first * (1 << retries_done);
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

std::optional<std::string> redirect_target(std::string_view from, std::string_view location, std::string& refusal) {
  const std::optional<HttpUrl> base = http_url(from);
  if (!base) {
    refusal = "the redirect comes from a URL that is not http or https";
    return std::nullopt;
  }
  // A Location is a URI reference resolved against the request's URL (RFC 9110, 10.2.2).
  const std::string target = resolve_reference(from, location);
  const std::optional<HttpUrl> parts = http_url(target);
  // The Location is the server's text: a message shows it masked and written out.
  const std::string shown = shown_url(target);
  if (!parts) {
    refusal = "the redirect leads to " + shown + ", which is not an http or https URL";
    return std::nullopt;
  }
  if (parts->scheme == "http" && (base->scheme == "https" || !is_loopback_host(parts->host))) {
    refusal = base->scheme == "https" ? "refused a redirect from https to http: " + shown
                                      : "refused a redirect to plain http outside this computer: " + shown;
    return std::nullopt;
  }
  return target;
}

std::optional<uint64_t> declared_length(std::string_view content_length, std::string_view transfer_encoding) {
  if (!trimmed(transfer_encoding).empty()) return std::nullopt;
  std::optional<uint64_t> length;
  while (true) {
    const size_t comma = content_length.find(',');
    const std::string_view item = trimmed(content_length.substr(0, comma));
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (!is_decimal(item) || error != std::errc() || end != item.data() + item.size()) return std::nullopt;
    if (length && *length != value) return std::nullopt;
    length = value;
    if (comma == std::string_view::npos) return length;
    content_length.remove_prefix(comma + 1);
  }
}

PaceRule::PaceRule(Clock::time_point start, std::chrono::seconds timeout)
    : start_(start), timeout_(timeout), last_byte_(start), span_start_(start) {}

void PaceRule::headers_arrived(Clock::time_point now) {
  headers_ = true;
  last_byte_ = now;
  span_start_ = now;
  span_bytes_ = 0;
}

void PaceRule::bytes_arrived(Clock::time_point now, uint64_t count) {
  if (count == 0) return;
  close_spans(now);
  span_bytes_ += count;
  last_byte_ = now;
}

void PaceRule::close_spans(Clock::time_point now) {
  if (!headers_) return;
  const uint64_t least =
      kMinimumBytesPerSecond * static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count());
  while (!short_span_ && now - span_start_ >= timeout_) {
    if (span_bytes_ < least) short_span_ = span_bytes_;
    span_start_ += timeout_;
    span_bytes_ = 0;
  }
}

std::string PaceRule::late_headers_text() const {
  return "the server's headers were not complete within " + seconds_text(timeout_);
}

std::string PaceRule::silence_text() const { return "no byte for " + seconds_text(timeout_); }

std::optional<std::string> PaceRule::stall(Clock::time_point now) {
  if (!headers_) {
    if (now - start_ >= timeout_) return late_headers_text();
    return std::nullopt;
  }
  if (now - last_byte_ >= timeout_) return silence_text();
  close_spans(now);
  if (short_span_) {
    return "only " + std::to_string(*short_span_) + " bytes in " + seconds_text(timeout_) + ", less than " +
           std::to_string(kMinimumBytesPerSecond) + " a second";
  }
  return std::nullopt;
}

PaceRule::Clock::time_point PaceRule::next_deadline() const {
  if (!headers_) return start_ + timeout_;
  return std::min(last_byte_ + timeout_, span_start_ + timeout_);
}

}  // namespace quillet::platform
