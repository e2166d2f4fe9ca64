// The rules of a download that do not depend on how HTTP is spoken, shared by the
// WinHTTP and the libcurl side: which answers are retried and after what pause, when
// an interrupted transfer may resume, what a range request's answer means, and which
// redirects are followed.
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

}  // namespace quillet::platform
