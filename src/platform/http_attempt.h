// One HTTP GET, the part of a download that each platform speaks its own way
// (win32: WinHTTP; posix: the quillet-fetch helper). No redirect is followed and
// nothing is retried here: download.cpp does that by the rules of download_rules.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

struct HttpRequest {
  std::string url;
  uint64_t offset = 0;   // > 0: the bytes from here on (Range)
  std::string if_range;  // sent as If-Range when not empty
  std::chrono::seconds stall_timeout{30};
};

// The final answer's status and the headers that the rules look at ("" when absent),
// and the proxy that the request went through as this side names it ("" for none or
// one it cannot name), for messages. An error of an attempt that the system's
// certificates or proxy explain carries the help of download_help.h.
struct HttpHead {
  int status = 0;
  std::string location;
  std::string etag;
  std::string last_modified;
  std::string accept_ranges;
  std::string content_range;
  std::string content_length;
  std::string transfer_encoding;
  std::string proxy;
  // The status is the proxy's answer to the tunnel it was asked for (CONNECT), which
  // refuses it: the server was never asked.
  bool proxy_answered = false;
};

class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // The head, before any byte of the body: true to receive the body, false to end
  // the attempt here. An error ends the attempt and is returned as Stopped.
  virtual Result<bool> head(const HttpHead& head) = 0;
  // The next bytes of the body: true for more, false when the body is complete
  // (the attempt ends Finished without reading on). An error ends it as Stopped.
  virtual Result<bool> body(std::string_view bytes) = 0;
};

struct AttemptEnd {
  enum class Kind {
    Finished,  // the answer is complete as far as the connection tells
    Stalled,   // the pace rule of download_rules.h was not kept
    Network,   // the connection failed or broke off: worth another try
    Refused,   // worth no retry: TLS refused the server, a bad URL, no helper program
    Stopped,   // the receiver said stop; `error` is its error
  };
  Kind kind = Kind::Finished;
  std::optional<Error> error;  // set unless Finished
};

// Every wait of the attempt keeps to PaceRule with `request.stall_timeout`.
AttemptEnd http_get(const HttpRequest& request, HttpReceiver& receiver);

}  // namespace quillet::platform
