// Downloading one URL over HTTP(S) into a sink that takes the body as it arrives, so
// that the caller hashes, counts and writes it while it comes and nothing is held
// whole. Windows uses WinHTTP, loaded on first use from System32 so that quillet.exe
// imports no more than it did; Linux starts the quillet-fetch helper that lies beside
// this program, which carries libcurl so that quillet itself stays static
// (download_rules.h has the rules both follow).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/download_rules.h"
#include "support/result.h"

namespace quillet::platform {

// Where the body goes.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // The next bytes of the body. An error ends the download at once (never retried)
  // and is what download returns.
  virtual Status write(std::string_view bytes) = 0;
  // The server sends the body from its first byte again (it could not resume an
  // interrupted transfer): everything written so far is void.
  virtual Status restart() = 0;
  // A body begins, or goes on after a request for the rest, of the copy that
  // `validator` names (ETag or Last-Modified, resume_validator) or of one the server
  // names none for, which cannot be resumed: what a caller keeps to resume it later.
  virtual Status body_begins(const std::optional<std::string>& /*validator*/) { return Status::success(); }
  // The body's size when the caller knows it (an index gives its archives' sizes):
  // the body is complete once that many bytes have been written, whether or not the
  // server closes the connection then, and nothing more is read.
  virtual std::optional<uint64_t> expected_size() const { return std::nullopt; }
};

struct DownloadOptions {
  // The span of the pace rule (download_rules.h, PaceRule): an attempt that does
  // not keep it is a stall, retried as a network error is.
  std::chrono::seconds stall_timeout{30};
  // The pause before the first retry; each later one doubles it (download_rules.h).
  std::chrono::milliseconds first_retry_pause = kFirstRetryPause;
};

// What a finished download tells its caller.
struct Downloaded {
  // The URL the body came from, after redirects: the base against which references
  // in it resolve (RFC 3986 section 5.1.3).
  std::string url;
};

// Where a download begins: at its first byte, or after the `offset` bytes of the
// copy that `validator` names, which an earlier download of the URL left in the sink.
struct ResumeFrom {
  uint64_t offset = 0;
  std::string validator;
};

// Downloads `url` (https, or plain http where the caller allows it) into `sink`.
// Redirects are followed, never from https to http; a stall, a network error and
// the statuses 408, 429 and 5xx are retried three times with a growing pause; an
// interrupted transfer resumes where the server allows it (Range and If-Range), else
// starts again. A download that begins at `from` asks for the rest the same way, and
// a server whose copy changed since sends it whole (sink.restart()). Errors name the
// URL and the HTTP status or the system's error; a 404 is an error that is_not_found.
Result<Downloaded> download(const std::string& url, const DownloadOptions& options, DownloadSink& sink,
                            const ResumeFrom& from = {});

}  // namespace quillet::platform
