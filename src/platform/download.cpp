#include "platform/download.h"

#include <thread>

#include "platform/download_help.h"
#include "platform/download_rules.h"
#include "platform/http_attempt.h"
#include "support/text.h"
#include "support/url.h"

namespace quillet::platform {
namespace {

std::string status_text(int status) { return "the server answered HTTP status " + std::to_string(status); }

// A final answer that ends the download, with what to do about the two that are
// never the server's own word on the file.
Error status_error(const std::string& url, const HttpHead& head) {
  const std::string proxy = head.proxy.empty() ? "a proxy" : "the proxy " + shown_url(head.proxy);
  if (head.status == 407) {
    // Proxy Authentication Required (RFC 9110, 15.5.8): only a proxy sends it.
    return Error(proxy + " answered HTTP status 407: it wants credentials").with_help(proxy_credentials_help());
  }
  if (head.proxy_answered) {
    // The proxy refused the tunnel (CONNECT, RFC 9110 section 9.3.6): the server was never asked.
    return Error(proxy + " refused the connection to the server with HTTP status " + std::to_string(head.status))
        .with_help(proxy_failure_help(url, head.proxy.empty() ? "" : shown_url(head.proxy)));
  }
  if (head.status == 304) {
    // Not Modified answers a conditional request only (RFC 9110, 15.4.5), and this
    // one set no condition.
    return Error("the server answered HTTP status 304 (Not Modified) to a request that set no condition")
        .with_help("a proxy or cache between this computer and the server answered in its place: try again later, "
                   "or ask whoever runs the proxy to pass this URL through unchanged");
  }
  // 404 Not Found (RFC 9110 section 15.5.5): a caller may take it for no file.
  if (head.status == 404) return Error::not_found(status_text(head.status));
  return Error(status_text(head.status));
}

// Follows one download across its attempts: what the sink holds, and whether and how
// the next attempt may resume.
class Transfer : public HttpReceiver {
 public:
  Transfer(DownloadSink& sink, const ResumeFrom& from) : sink_(sink), received_(from.offset) {
    if (from.offset > 0 && !from.validator.empty()) validator_ = from.validator;
  }

  // Before each attempt.
  void begin(uint64_t offset) {
    offset_ = offset;
    head_ = HttpHead{};
    attempt_bytes_ = 0;
  }

  Result<bool> head(const HttpHead& head) override {
    head_ = head;
    if (status_action(head.status) != StatusAction::Body) return false;
    if (offset_ > 0) {
      switch (range_answer(offset_, head.status, content_range_start(head.content_range))) {
        case RangeAnswer::Continue:
          break;
        case RangeAnswer::Restart:
          if (Status restarted = sink_.restart(); !restarted) return std::move(restarted).error();
          received_ = 0;
          break;
        case RangeAnswer::Invalid:
          return Error("the server answered a request for the bytes from " + std::to_string(offset_) +
                       " on with HTTP status " + std::to_string(head.status) + " and Content-Range '" +
                       escape_controls(head.content_range) + "'");
      }
    } else if (head.status != 200) {
      return Error("the server answered HTTP status " + std::to_string(head.status) + " to a request without a range");
    }
    // The validator of the copy being received, for resuming it; a 206 that repeats
    // none keeps the one of the copy it continues.
    if (auto validator = resume_validator(head.accept_ranges, head.etag, head.last_modified)) {
      validator_ = std::move(validator);
    } else if (head.status == 200) {
      validator_.reset();
    }
    if (Status begun = sink_.body_begins(validator_); !begun) return std::move(begun).error();
    return !complete();
  }

  Result<bool> body(std::string_view bytes) override {
    attempt_bytes_ += bytes.size();
    received_ += bytes.size();
    if (Status written = sink_.write(bytes); !written) return std::move(written).error();
    return !complete();
  }

  // Whether the sink holds the size it expects: the body is whole, however the
  // connection goes on.
  bool complete() const {
    const std::optional<uint64_t> expected = sink_.expected_size();
    return expected && received_ == *expected;
  }

  // The sink has been told to start again from zero.
  void forget_received() {
    received_ = 0;
    validator_.reset();
  }

  const HttpHead& last_head() const { return head_; }
  uint64_t received() const { return received_; }
  uint64_t attempt_bytes() const { return attempt_bytes_; }
  const std::optional<std::string>& validator() const { return validator_; }

 private:
  DownloadSink& sink_;
  uint64_t offset_ = 0;
  uint64_t received_;
  uint64_t attempt_bytes_ = 0;
  HttpHead head_;
  std::optional<std::string> validator_;
};

}  // namespace

Result<Downloaded> download(const std::string& url, const DownloadOptions& options, DownloadSink& sink,
                            const ResumeFrom& from) {
  // A password in the URL's user information, or a control character, never
  // reaches a message.
  const auto failed = [&url](Error error) {
    return std::move(error).context("Failed to download " + shown_url(url));
  };
  Transfer transfer(sink, from);
  std::string current = url;
  int redirects = 0;
  int retries = 0;
  while (true) {
    HttpRequest request{current, 0, {}, options.stall_timeout};
    if (transfer.received() > 0 && transfer.validator()) {
      request.offset = transfer.received();
      request.if_range = *transfer.validator();
    } else if (transfer.received() > 0) {
      // Nothing to resume with: the next answer's body starts from zero.
      if (Status restarted = sink.restart(); !restarted) return failed(std::move(restarted).error());
      transfer.forget_received();
    }
    transfer.begin(request.offset);
    const AttemptEnd end = http_get(request, transfer);
    std::optional<Error> retriable;
    switch (end.kind) {
      case AttemptEnd::Kind::Stopped:
      case AttemptEnd::Kind::Refused:
        return failed(*end.error);
      case AttemptEnd::Kind::Stalled:
      case AttemptEnd::Kind::Network:
        retriable = *end.error;
        break;
      case AttemptEnd::Kind::Finished: {
        const HttpHead& head = transfer.last_head();
        switch (status_action(head.status)) {
          case StatusAction::Body: {
            if (transfer.complete()) return Downloaded{current};
            const std::optional<uint64_t> length = declared_length(head.content_length, head.transfer_encoding);
            if (length && transfer.attempt_bytes() < *length) {
              retriable = Error("the connection closed after " + std::to_string(transfer.attempt_bytes()) + " of " +
                                std::to_string(*length) + " bytes");
              break;
            }
            return Downloaded{current};
          }
          case StatusAction::Redirect: {
            std::string refusal;
            const std::optional<std::string> target = redirect_target(current, head.location, refusal);
            if (!target) return failed(Error(refusal));
            if (++redirects > kMaxRedirects) {
              return failed(Error("more than " + std::to_string(kMaxRedirects) + " redirects"));
            }
            current = *target;
            continue;
          }
          case StatusAction::Retry:
            retriable = Error(status_text(head.status));
            break;
          case StatusAction::Fail:
            return failed(status_error(current, head));
        }
        break;
      }
    }
    if (retries == kDownloadRetries) {
      return failed(
          std::move(*retriable).context("gave up after " + std::to_string(kDownloadRetries + 1) + " attempts"));
    }
    std::this_thread::sleep_for(retry_pause(retries, options.first_retry_pause));
    ++retries;
  }
}

}  // namespace quillet::platform
