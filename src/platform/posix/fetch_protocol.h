// How quillet and its helper program quillet-fetch talk. quillet is static, and a
// static program cannot load libcurl safely, so the network lives in a small
// dynamically linked program beside it (as git keeps libcurl in git-remote-https).
// quillet starts it for one HTTP GET, without following redirects (its other use,
// checking signatures, is in fetch_verify_protocol.h):
//
//   quillet-fetch URL OFFSET IF-RANGE
//
// OFFSET > 0 asks for the bytes from there on (Range); IF-RANGE, when not empty, is
// sent as If-Range. The proxy is the environment's, read as libcurl reads it
// (environment_proxy.h; NO_PROXY and no_proxy pass it by); SSL_CERT_FILE and
// SSL_CERT_DIR, when set, name the certificate authorities to trust, a file of them
// and a folder. The helper keeps no time: quillet holds the attempt to its pace rule
// (download_rules.h) from what arrives on the pipe, and ends the helper when it
// does not keep it.
//
// Standard output: once the final answer's headers are in, a head of text lines,
//   status N
//   NAME: VALUE     (the headers below, names in lower case, those present only)
//   proxy: URL      (the proxy the request was given, when one was)
//   proxy-answer: 1 (the status is the proxy's refusal of the tunnel, CONNECT)
//   (an empty line)
// and then, for the statuses 200 and 206 only, the body as it arrives, passed on
// as soon as libcurl has it. Headers longer than kMaxHeadBytes end the helper
// with "refused".
//
// Standard error: the helper's last line is "quillet-fetch: RESULT MESSAGE", RESULT
// one of the words below; anything before it (the dynamic loader's complaint about
// a missing library, say) is there for the error message. The exit status is 0 for
// "finished" and 1 otherwise.
#pragma once

#include <string_view>

namespace quillet::platform::fetch_protocol {

inline constexpr std::string_view kProgram = "quillet-fetch";
inline constexpr std::string_view kStatus = "status ";
inline constexpr std::string_view kResultPrefix = "quillet-fetch: ";

// The headers passed on.
inline constexpr std::string_view kLocation = "location";
inline constexpr std::string_view kEtag = "etag";
inline constexpr std::string_view kLastModified = "last-modified";
inline constexpr std::string_view kAcceptRanges = "accept-ranges";
inline constexpr std::string_view kContentRange = "content-range";
inline constexpr std::string_view kContentLength = "content-length";
inline constexpr std::string_view kTransferEncoding = "transfer-encoding";
// Not headers: the proxy lines of the head.
inline constexpr std::string_view kProxy = "proxy";
inline constexpr std::string_view kProxyAnswer = "proxy-answer";

// The results.
inline constexpr std::string_view kFinished = "finished";  // the answer came whole
inline constexpr std::string_view kNetwork = "network";    // worth another try
// The proxy could not be found or reached: worth another try, as a network failure.
inline constexpr std::string_view kProxyFailed = "proxy-failed";
// The server's certificate was not accepted, or the authorities to check it by
// could not be read: worth none.
inline constexpr std::string_view kCertificate = "certificate";
inline constexpr std::string_view kRefused = "refused";    // worth none (the URL, memory)

}  // namespace quillet::platform::fetch_protocol
