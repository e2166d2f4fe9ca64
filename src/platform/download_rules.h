// The rules of a download that do not depend on how HTTP is spoken, shared by the
// WinHTTP and the libcurl side: which answers are retried and after what pause, when
// an interrupted transfer may resume, what a range request's answer means, which
// redirects are followed, how long a body is, and the pace an attempt must keep.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

// Retries after the first attempt, and the pause before each: the first pause, then
// twice it, then four times it (1 s, 2 s, 4 s by default).
inline constexpr int kDownloadRetries = 3;
inline constexpr std::chrono::milliseconds kFirstRetryPause{1000};
std::chrono::milliseconds retry_pause(int retries_done, std::chrono::milliseconds first = kFirstRetryPause);

// What one attempt's final answer asks for.
enum class StatusAction { Body, Redirect, Retry, Fail };
StatusAction status_action(int http_status);

// The validator to send in If-Range when an interrupted transfer resumes, from the
// first answer's headers; none when the server does not take byte ranges. If-Range
// needs a strong validator (RFC 9110, 13.1.5): a weak ETag ("W/...") is passed over
// for Last-Modified.
std::optional<std::string> resume_validator(std::string_view accept_ranges, std::string_view etag,
                                            std::string_view last_modified);

// What the answer to a request for the bytes from `offset` on means for what the sink
// holds.
enum class RangeAnswer { Continue, Restart, Invalid };
RangeAnswer range_answer(uint64_t offset, int http_status, std::optional<uint64_t> content_range_start);

// The first byte of a Content-Range header ("bytes 100-199/200").
std::optional<uint64_t> content_range_start(std::string_view header);

// The URL a redirect from `from` to `location` leads to (a URI reference resolved
// against `from`), or an empty optional with `refusal` set when it is not followed:
// to https always; to plain http only from plain http and to a loopback host, so
// that a download that started over TLS never leaves it. The refusal shows no
// password of the target.
std::optional<std::string> redirect_target(std::string_view from, std::string_view location, std::string& refusal);

// Redirects followed for one URL before giving up.
inline constexpr int kMaxRedirects = 10;

// The length of the body that the head declares, by RFC 9112 section 6.3: none when
// the answer carries a Transfer-Encoding (which overrides any Content-Length; a
// chunked body ends with its last chunk, another one when the server closes), else
// the Content-Length when it is one decimal number (a list of equal numbers, which
// RFC 9110 section 8.6 allows a sender to repeat, counts as that number).
std::optional<uint64_t> declared_length(std::string_view content_length, std::string_view transfer_encoding);

// The headers of an answer that quillet reads at most; an answer whose head is
// longer is refused (Windows' own limit, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, is
// as large by default).
inline constexpr size_t kMaxHeadBytes = 64 * 1024;

// The least an attempt must receive on average, over each span of the stall
// timeout, once the headers are in.
inline constexpr uint64_t kMinimumBytesPerSecond = 1024;

// The pace that every attempt must keep, on a steady clock, judged by whichever
// side sees its bytes arrive: the answer's headers complete within the stall timeout
// of the attempt's start; then no span of the timeout without a byte; and at least
// kMinimumBytesPerSecond on average over each span of the timeout from the headers
// on, so that a server that sends a byte now and then (which no per-read timeout
// notices) stalls as a silent one does. A body that is complete before a span ends
// is never judged on it.
class PaceRule {
 public:
  using Clock = std::chrono::steady_clock;

  PaceRule(Clock::time_point start, std::chrono::seconds timeout);

  void headers_arrived(Clock::time_point now);
  void bytes_arrived(Clock::time_point now, uint64_t count);

  // Why the attempt counts as stalled at `now` ("no byte for 30 seconds"), if it does.
  std::optional<std::string> stall(Clock::time_point now);

  // When stall() may next find one: a wait for bytes ends by then.
  Clock::time_point next_deadline() const;

  // The words of stall() for a head not complete in time and for a span without a
  // byte, for a side whose own timeout found them (WinHTTP's, for each read).
  std::string late_headers_text() const;
  std::string silence_text() const;

 private:
  // Closes the spans that ended by `now`, noting the first one that fell short.
  void close_spans(Clock::time_point now);

  Clock::time_point start_;
  Clock::duration timeout_;
  bool headers_ = false;
  Clock::time_point last_byte_;
  Clock::time_point span_start_;
  uint64_t span_bytes_ = 0;
  std::optional<uint64_t> short_span_;  // the bytes of a span that fell short
};

}  // namespace quillet::platform
