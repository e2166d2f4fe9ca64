#include "support/url.h"

#include <algorithm>

#include "support/text.h"

namespace quillet {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), as the regular expression of
// appendix B finds it: anything before the first ":" that holds none of ":/?#".
size_t scheme_length(std::string_view text) {
  const size_t end = text.find_first_of(":/?#");
  if (end == std::string_view::npos || end == 0 || text[end] != ':') return 0;
  return end;
}

// The path of `base` without its last segment, with `reference` in its place
// (RFC 3986 section 5.2.3).
std::string merge_paths(const UrlParts& base, std::string_view reference) {
  if (base.authority && base.path.empty()) return "/" + std::string(reference);
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(reference);
  return base.path.substr(0, slash + 1) + std::string(reference);
}

// A decimal number of 0 to 255 written without a leading zero: any other spelling
// may be read otherwise by a client (octal "010", hexadecimal "0x7f").
bool is_octet(std::string_view text) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
  int value = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

// The authority with what follows the first ':' of its user information (the part
// before its last '@') replaced by "***".
std::string authority_without_password(std::string_view authority) {
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(authority);
  return std::string(authority.substr(0, colon + 1)) + "***" + std::string(authority.substr(at));
}

}  // namespace

UrlParts split_url(std::string_view text) {
  UrlParts parts;
  if (const size_t scheme = scheme_length(text); scheme != 0) {
    parts.scheme = std::string(text.substr(0, scheme));
    text.remove_prefix(scheme + 1);
  }
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    const size_t slash = text.find('/', 2);
    parts.authority = std::string(text.substr(2, slash == std::string_view::npos ? slash : slash - 2));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = std::string(text);
  return parts;
}

std::string url_text(const UrlParts& parts) {
  std::string text;
  if (parts.scheme) text += *parts.scheme + ":";
  if (parts.authority) text += "//" + *parts.authority;
  text += parts.path;
  if (parts.query) text += "?" + *parts.query;
  if (parts.fragment) text += "#" + *parts.fragment;
  return text;
}

std::string remove_dot_segments(std::string_view input) {
  std::string output;
  // Drops the last segment of the output and the "/" before it.
  const auto drop_last_segment = [&] {
    const size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const size_t end = input.find('/', input.front() == '/' ? 1 : 0);
      output += input.substr(0, end);
      input = end == std::string_view::npos ? std::string_view() : input.substr(end);
    }
  }
  return output;
}

std::string resolve_reference(std::string_view base_text, std::string_view reference_text) {
  const UrlParts base = split_url(base_text);
  const UrlParts reference = split_url(reference_text);
  UrlParts target;
  if (reference.scheme) {
    target = reference;
    target.path = remove_dot_segments(reference.path);
  } else {
    target.scheme = base.scheme;
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = remove_dot_segments(reference.path);
      target.query = reference.query;
    } else {
      target.authority = base.authority;
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        target.path = remove_dot_segments(reference.path.starts_with('/') ? reference.path
                                                                           : merge_paths(base, reference.path));
        target.query = reference.query;
      }
    }
  }
  target.fragment = reference.fragment;
  return url_text(target);
}

bool is_url_text(std::string_view text) {
  // unreserved, gen-delims and sub-delims (RFC 3986 section 2).
  constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) return false;
      i += 2;
    } else if (!is_alpha(c) && !is_digit(c) && kMarks.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string_view authority_host(std::string_view authority) {
  // userinfo holds no "@" (RFC 3986 section 3.2.1), so the host follows the first;
  // the last is taken, so that "a@b@host" is read as a client would read it.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool has_host_and_port(std::string_view authority) {
  const size_t at = authority.rfind('@');
  std::string_view rest = authority.substr(at == std::string_view::npos ? 0 : at + 1);
  rest.remove_prefix(authority_host(authority).size());
  if (rest.empty()) return true;
  return rest.front() == ':' && std::all_of(rest.begin() + 1, rest.end(), is_digit);
}

bool is_loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  host.remove_prefix(4);
  for (int part = 0; part < 3; ++part) {
    const size_t dot = host.find('.');
    if ((part < 2) == (dot == std::string_view::npos)) return false;
    if (!is_octet(host.substr(0, dot))) return false;
    if (dot != std::string_view::npos) host.remove_prefix(dot + 1);
  }
  return true;
}

std::string url_without_password(std::string_view url) {
  // A URL that RFC 3986 reads as its author meant it: the user information of its
  // authority, and of each URL that its path, query or fragment carries
  // ("?next=https://user:secret@other/"), is masked, and nothing else.
  const UrlParts parts = split_url(url);
  if (is_url_text(url) && parts.scheme && parts.authority && has_host_and_port(*parts.authority)) {
    std::string shown;
    size_t done = 0;
    for (size_t slashes = url.find("//"); slashes != std::string_view::npos; slashes = url.find("//", done)) {
      const size_t begin = slashes + 2;
      const size_t end = std::min(url.find_first_of("/?#", begin), url.size());
      shown.append(url.substr(done, begin - done));
      shown += authority_without_password(url.substr(begin, end - begin));
      done = end;
    }
    return shown + std::string(url.substr(done));
  }
  // Anything else may still be a URL that a client reads more leniently
  // ("https://u:p/w@h", "https://u:a b@h", "https:u:p@h"), or a mistyped one: in
  // doubt, everything from the first ':' after the authority's "//" (or "\\"), or
  // from the text's start but for a drive's colon, to the last '@' is masked.
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t begin = std::min(url.find("//"), url.find("\\\\"));
  if (begin != std::string_view::npos && begin < at) {
    begin += 2;
  } else {
    const bool drive = url.size() >= 3 && is_alpha(url[0]) && url[1] == ':' && (url[2] == '\\' || url[2] == '/');
    begin = drive ? 2 : 0;
  }
  const size_t colon = url.find(':', begin);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

std::string shown_url(std::string_view text) { return escape_controls(url_without_password(text)); }

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) return std::nullopt;
    decoded += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
    i += 2;
  }
  return decoded;
}

}  // namespace quillet
