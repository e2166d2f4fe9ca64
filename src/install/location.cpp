/*
 * Turns what names an index or an archive into a Location, and refuses what must not be fetched or
 * read. choose_index picks the setting, find_index makes it a network URL or an existing file with
 * its file: URL, and archive_location resolves an archive's reference against that URL. Network
 * URLs pass through network_url, which allows plain http for this machine only. For a file index
 * the reference must also stay inside the index's folder. file_url and file_url_path convert
 * between paths and URLs, in POSIX or Windows style.
 */
#include "install/location.h"

#include <vector>

#include "default_index.h"
#include "install/entry_rules.h"
#include "install/zip_archive.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/text.h"
#include "support/url.h"

namespace quillet::install {

namespace {

constexpr std::string_view kLocationHelp =
    "an index is an https:// URL, a file:// URL, or the path of an index file or of a folder that holds index.json";

// ASCII letters only, whatever the locale, as URL schemes and drive names use no others.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:" at the start of `text`, followed by a separator or nothing.
bool starts_with_drive(std::string_view text) {
  // "C:x" does not count: Windows takes it relative to the current folder of drive C, so it is no
  // absolute path.
  return text.size() >= 2 && is_alpha(text[0]) && text[1] == ':' && (text.size() == 2 || text[2] == '/' || text[2] == '\\');
}

// A location or reference in backquotes, as messages show it.
std::string quoted(std::string_view text) { return "`" + shown_url(text) + "`"; }

Error plain_http_error(std::string_view url) {
  return Error(quoted(url) +
               " uses plain http: a checksum fetched over it proves nothing, so only this machine "
               "(localhost, 127.0.0.0/8, [::1]) is reached over http");
}

// Checks the scheme and host of an absolute URL to fetch over the network, and gives
// it with its scheme in lower case and without its fragment.
Result<std::string> network_url(const UrlParts& parts, std::string_view text) {
  // The caller must have found a scheme, as it is dereferenced here unchecked. The copy leaves the
  // caller's parts as they were.
  UrlParts url = parts;
  url.scheme = ascii_lower(*parts.scheme);
  url.fragment.reset();
  if (*url.scheme != "https" && *url.scheme != "http") {
    return Error(quoted(text) + " is neither an https:// nor a file:// URL");
  }
  const std::string_view host = url.authority ? authority_host(*url.authority) : std::string_view();
  // Comes before the port check, which dereferences the authority: a URL without an authority has
  // an empty host and stops here.
  if (host.empty()) return Error(quoted(text) + " names no host");
  if (!has_host_and_port(*url.authority)) return Error(quoted(text) + " has a port that is no number");
  if (*url.scheme == "http" && !is_loopback_host(host)) return plain_http_error(text);
  return url_text(url);
}

// "%" and two upper-case hexadecimal digits for each byte that is not unreserved or
// a "/".
std::string percent_encode_path(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : path) {
    // A plain char may be signed, and shifting a negative one would give an index outside kDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded += c;
    } else {
      // A space (0x20) becomes "%20", and "%" itself "%25", so that decoding gives back the same
      // path. A ":" is encoded too, which is why file_url keeps the drive out of this call.
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 0xF];
    }
  }
  return encoded;
}

std::string with_separators(std::string text, char separator) {
  for (char& c : text) {
    if (c == '/' || c == '\\') c = separator;
  }
  return text;
}

// A URL's text when it is one: a scheme and "//", or the scheme "file" (RFC 8089
// allows file:/x). Anything else, "C:\x" and "notes:v2" included, is a path.
bool is_url(std::string_view text) {
  const UrlParts parts = split_url(text);
  // A scheme of one letter is taken for a drive: "C:\x" splits into the scheme "C" and the rest.
  if (!parts.scheme || parts.scheme->size() < 2) return false;
  return parts.authority.has_value() || ascii_lower(*parts.scheme) == "file";
}

// The segments of a URL path ("a/b/" has three: "a", "b" and "").
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  // Gives at least one segment, even for an empty path, so a caller may use back() without a
  // check. Neighbouring slashes give an empty segment between them: "a//b" has three.
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

// Refuses a name of a relative reference's path that decodes to a separator or to
// a dot segment: resolution (RFC 3986 section 5.2.4) removes only the dot segments
// it sees, so "%2e%2e/x" and "..%2fx" would climb where no check looked, once a
// server or a file system decoded them. `path` is URL text.
Status check_encoded_names(std::string_view path, std::string_view reference) {
  for (const std::string_view segment : path_segments(path)) {
    // The dereference relies on archive_location having passed the reference through is_url_text,
    // which comes before any call of this.
    const std::string name = *percent_decode(segment);
    if (name.find_first_of("/\\") != std::string::npos) {
      return Error(quoted(reference) + " holds an encoded separator (%2F or %5C) in the name `" +
                   escape_controls(name) + "`");
    }
    // A plain ".." passes, since resolution sees it and check_inside_folder counts it. Only a
    // spelling that changes when decoded is refused, such as "%2e%2e".
    if ((name == "." || name == "..") && segment != name) {
      return Error(quoted(reference) + " holds an encoded dot segment (`" + shown_url(segment) + "`)");
    }
  }
  return Status::success();
}

// Refuses a file index's reference that leads out of the index's folder, or to a
// name that no folder on Windows and Linux alike may hold.
Status check_inside_folder(std::string_view path, std::string_view reference) {
  constexpr std::string_view kRule = "; a folder index names its archives by relative paths inside its folder";
  if (path.starts_with('/')) return Error(quoted(reference) + " is an absolute path" + std::string(kRule));
  const std::vector<std::string_view> segments = path_segments(path);
  // Looks at the last segment as written: "a/", "a/." and "a/.." each name a folder. An empty
  // path, as in a reference that is only a query, ends here too.
  if (segments.back().empty() || segments.back() == "." || segments.back() == "..") {
    return Error(quoted(reference) + " names a folder, not an archive");
  }
  // The folders entered so far, used as a stack. "a/../b.zip" goes from [a] to [] to [b.zip] and
  // passes.
  std::vector<std::string> names;
  for (const std::string_view segment : segments) {
    if (segment == ".") continue;
    if (segment == "..") {
      // Tested at each "..", not on the final result: "../x/b.zip" leaves the folder at its first
      // step, even if x is the index's own folder.
      if (names.empty()) {
        return Error(quoted(reference) + " leads out of the folder that holds " + std::string(kIndexFileName) +
                     std::string(kRule));
      }
      names.pop_back();
      continue;
    }
    // Decoded, because the name to judge is the one the file system will see: "a%3Ab" stands for
    // "a:b".
    names.push_back(*percent_decode(segment));
  }
  const std::string relative = join(names, "/");
  if (const std::optional<std::string> problem = entry_name_problem(relative)) {
    return Error(quoted(reference) + " names the file " + quoted_entry_name(relative) + ", which " + *problem);
  }
  return Status::success();
}

}  // namespace

std::string IndexSetting::shown() const {
  return shown_url(text) + " (from " + std::string(index_origin_text(origin)) + ")";
}

std::string_view index_origin_text(IndexOrigin origin) {
  switch (origin) {
    case IndexOrigin::option:
      return "--index";
    case IndexOrigin::variable:
      return kIndexVariable;
    case IndexOrigin::built_in:
      return "the built-in default";
  }
  return {};
}

// The option wins over the variable, and the variable over the built-in default. An empty option
// is an error, as someone typed it for this command, while an empty variable counts as unset and
// falls through.
Result<IndexSetting> choose_index(std::optional<std::string_view> option, std::optional<std::string_view> variable,
                                  std::string_view built_in) {
  if (option) {
    if (option->empty()) return Error("--index is empty").with_help(std::string(kLocationHelp));
    return IndexSetting{std::string(*option), IndexOrigin::option};
  }
  if (variable && !variable->empty()) return IndexSetting{std::string(*variable), IndexOrigin::variable};
  if (!built_in.empty()) return IndexSetting{std::string(built_in), IndexOrigin::built_in};
  return Error("No release index is set: this quillet was built without a default index")
      .with_help("name one with --index LOCATION, or set QUILLET_INDEX for every command\n" +
                 std::string(kLocationHelp));
}

std::string_view built_in_index() { return QUILLET_DEFAULT_INDEX; }

Result<IndexSetting> index_setting(std::optional<std::string_view> option) {
  // Must outlive the call below, which gets only a view of it; choose_index copies the text it
  // picks.
  const std::optional<std::string> variable = platform::environment_variable(kIndexVariable);
  return choose_index(option, variable, built_in_index());
}

// Checks the URL's form first, then decodes, then reads host and path by style. Decoding comes
// before the checks on the result, so an encoded character meets the same rules as a plain one.
Result<std::string> file_url_path(std::string_view url, platform::PathStyle style) {
  const UrlParts parts = split_url(url);
  if (!parts.scheme || ascii_lower(*parts.scheme) != "file") return Error(quoted(url) + " is no file: URL");
  if (!is_url_text(url)) return Error(quoted(url) + " is not a valid URL (RFC 3986)");
  if (parts.query) return Error("the file: URL " + quoted(url) + " has a query, which no file has");
  const std::optional<std::string> path = percent_decode(parts.path);
  std::optional<std::string> host = percent_decode(parts.authority.value_or(""));
  // A NUL, written "%00", would end the path early in system calls that take C strings, and
  // another file than the one shown would be opened.
  if (!path || !host || !is_valid_utf8(*path) || !is_valid_utf8(*host) ||
      path->find('\0') != std::string::npos || host->find('\0') != std::string::npos) {
    return Error("the file: URL " + quoted(url) + " does not decode to a UTF-8 path");
  }
  // From here on an empty host means this machine, so "localhost" and no host at all take the same
  // way.
  if (ascii_lower(*host) == "localhost") host->clear();
  if (style == platform::PathStyle::posix) {
    if (!host->empty()) {
      return Error("the file: URL " + quoted(url) + " names the host `" + escape_controls(*host) +
                   "`; only files of this machine can be read");
    }
    if (!path->starts_with('/')) return Error("the file: URL " + quoted(url) + " names no absolute path");
    return *path;
  }
  if (!host->empty()) {
    // file://server/share/x is the UNC path \\server\share\x.
    if (path->size() < 2) {
      return Error("the file: URL " + quoted(url) + " names no share of `" + escape_controls(*host) + "`");
    }
    return "\\\\" + *host + with_separators(*path, '\\');
  }
  // file:///C:/x, or file:C:/x as RFC 8089 appendix E.2 also allows.
  const std::string_view local = std::string_view(*path).substr(path->starts_with('/') ? 1 : 0);
  if (!starts_with_drive(local)) return Error("the file: URL " + quoted(url) + " names no drive or server");
  std::string windows_path = with_separators(std::string(local), '\\');
  // "C:" alone would mean the current folder on that drive; "C:\" is its root.
  if (windows_path.size() == 2) windows_path += '\\';
  return windows_path;
}

// The counterpart of file_url_path. On Windows the text first gets forward slashes and loses an
// extended-length prefix, and then its start decides the form of the URL.
std::string file_url(std::string_view path, platform::PathStyle style) {
  if (style == platform::PathStyle::posix) return "file://" + percent_encode_path(path);
  std::string text = with_separators(std::string(path), '/');
  // The extended-length forms "\\?\C:\x" and "\\?\UNC\server\share\x".
  if (text.starts_with("//?/")) {
    // Removes "//?/". What is left is "C:/x", or "UNC/server/share/x", whose first four characters
    // the next line turns into "//".
    text.erase(0, 4);
    if (ascii_lower(text.substr(0, 4)) == "unc/") text.replace(0, 4, "//");
  }
  if (text.starts_with("//")) return "file:" + percent_encode_path(text);
  if (starts_with_drive(text)) return "file:///" + text.substr(0, 2) + percent_encode_path(text.substr(2));
  return "file:" + percent_encode_path(text);
}

std::string Location::shown() const { return kind == Kind::file ? escape_controls(path) : shown_url(url); }

// A network location is only worked out here, not contacted, whereas a path or file: URL must
// exist for this to succeed. The path stays empty in a network location.
Result<Location> find_index(const IndexSetting& setting) {
  // Gives the failures below one context and help, naming the setting and where it came from.
  const auto failure = [&](Error error) {
    return std::move(error)
        .context("Invalid release index location: " + setting.shown())
        .with_help(std::string(kLocationHelp));
  };
  std::string path = setting.text;
  if (is_url(setting.text)) {
    if (!is_url_text(setting.text)) return failure(Error(quoted(setting.text) + " is not a valid URL (RFC 3986)"));
    const UrlParts parts = split_url(setting.text);
    if (ascii_lower(*parts.scheme) != "file") {
      Result<std::string> url = network_url(parts, setting.text);
      if (!url) return failure(std::move(url).error());
      // A folder's URL ends in "/" ("https://host" is the root folder); its index is
      // the index.json in it, the query kept.
      UrlParts index = split_url(*url);
      // Only a path that ends in a slash is a folder: "/a/" becomes "/a/index.json", but "/a" is
      // taken for the index file itself.
      if (index.path.empty()) index.path = "/";
      if (index.path.ends_with('/')) index.path += kIndexFileName;
      return Location{Location::Kind::network, url_text(index), ""};
    }
    Result<std::string> decoded = file_url_path(setting.text);
    if (!decoded) return failure(std::move(decoded).error());
    // From here a file: URL is handled like a path typed by the user, so it may name a folder too.
    path = std::move(*decoded);
  }
  Result<std::string> absolute = platform::absolute_path(path);
  if (!absolute) return failure(std::move(absolute).error());
  Result<platform::FileInfo> info = platform::file_info(*absolute);
  // The path was the user's text, which may be a mistyped URL with a password.
  if (!info) return failure(std::move(info).error().context("Failed to find " + shown_url(*absolute)));
  // Only the folder was looked up; whether index.json is in it shows when the index is read.
  if (info->is_directory) *absolute = platform::path_join(*absolute, kIndexFileName);
  // The URL is made from the final path, with the file's name in it, as archive_location resolves
  // references against it.
  return Location{Location::Kind::file, file_url(*absolute), *absolute};
}

// An absolute URL stands on its own and goes through network_url, even for a file index. Any other
// reference is checked as text, resolved against the index's URL and then checked again in the
// form the index's kind calls for.
Result<Location> archive_location(const Location& index, std::string_view reference, platform::PathStyle style) {
  if (reference.empty()) return Error("the archive's url is empty");
  if (!is_url_text(reference)) return Error(quoted(reference) + " is not a valid URL (RFC 3986)");
  const UrlParts parts = split_url(reference);
  if (parts.scheme) {
    if (ascii_lower(*parts.scheme) == "file") {
      return Error(quoted(reference) +
                   " is a file: URL; an archive is named by an https:// URL or relative to the index");
    }
    Result<std::string> url = network_url(parts, reference);
    if (!url) return std::move(url).error();
    return Location{Location::Kind::network, std::move(*url), ""};
  }
  // Text such as "//host/x.zip" would take over the index's scheme but leave its host.
  if (parts.authority) {
    return Error(quoted(reference) +
                 " names a host without a scheme; an archive on another host is named by its https:// URL");
  }
  // Before the resolution below, which would not recognise an encoded dot segment and would leave
  // it in the result.
  if (Status names = check_encoded_names(parts.path, reference); !names) return std::move(names).error();
  // For a file index only: under a network index, "../x.zip" may lead to another folder of the
  // same host.
  if (index.kind == Location::Kind::file) {
    if (Status inside = check_inside_folder(parts.path, reference); !inside) return std::move(inside).error();
  }
  // The last name of the index's path gives way to the reference: "/a/index.json" with "b/c.zip"
  // gives "/a/b/c.zip".
  UrlParts target = split_url(resolve_reference(index.url, reference));
  target.fragment.reset();
  const std::string url = url_text(target);
  if (index.kind == Location::Kind::network) {
    Result<std::string> checked = network_url(target, url);
    if (!checked) return std::move(checked).error();
    return Location{Location::Kind::network, std::move(*checked), ""};
  }
  // Decodes the URL back to a path in the given style. A reference with a query fails here for a
  // file index, as file_url_path refuses one.
  Result<std::string> path = file_url_path(url, style);
  if (!path) return std::move(path).error();
  return Location{Location::Kind::file, url, std::move(*path)};
}

}  // namespace quillet::install
