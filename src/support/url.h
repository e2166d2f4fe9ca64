// URLs as RFC 3986 reads them: split into their five components, put back together,
// and a reference resolved against a base URL (section 5.2), so that an index's
// archives may be named relative to the index and a mirror is a copy of a folder;
// and the one rule of which hosts are this machine, which the index's location and
// the download's redirects both apply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// A URI reference's components; an absent component differs from an empty one
// ("http://a/b?" has an empty query, "http://a/b" none).
struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// The components by the regular expression of RFC 3986 appendix B, which splits any
// text; whether each component is well formed is for the caller to check.
UrlParts split_url(std::string_view text);

// The text of the components (RFC 3986 section 5.3).
std::string url_text(const UrlParts& parts);

// The path without its "." and ".." segments (RFC 3986 section 5.2.4).
std::string remove_dot_segments(std::string_view path);

// The target of `reference` resolved against `base`, an absolute URL, by the strict
// algorithm of RFC 3986 section 5.2.2 (a reference with a scheme is absolute, even
// when the scheme is the base's).
std::string resolve_reference(std::string_view base, std::string_view reference);

// Whether the text holds only characters that RFC 3986 allows in a URI reference,
// each "%" followed by two hexadecimal digits.
bool is_url_text(std::string_view text);

// The host of an authority ("user@host:port"), without its user and port; an IP
// literal keeps its brackets.
std::string_view authority_host(std::string_view authority);

// Whether what follows the user information of an authority is a host and at most
// a port of digits (RFC 3986 section 3.2.3): "user:secret/x@host" splits at the "/"
// into the authority "user:secret", whose port is no number.
bool has_host_and_port(std::string_view authority);

// Whether a URL's host is this machine: "localhost", 127.0.0.0/8 in dotted decimal,
// or "[::1]". Any other spelling counts as another host, since some client may read
// it as another address.
bool is_loopback_host(std::string_view host);

// The URL as a message or a log may show it: a password in its user information is
// replaced by "***" ("https://user:***@host/"), whatever the scheme, so that no
// error, progress line or log passes it on. Text that is no well-formed URL (a
// refused location, a mistyped one) is masked from the first ':' of what may be its
// user information to the last '@': when in doubt, too much is hidden rather than a
// password shown. A user name alone is shown (RFC 3986 section 3.2.1 deprecates
// only what follows the ':').
std::string url_without_password(std::string_view url);

// A URL, a location or a reference from outside as every message shows it: its
// password masked (url_without_password) and its control characters written out
// (escape_controls).
std::string shown_url(std::string_view text);

// Decodes each "%HH"; nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace quillet
