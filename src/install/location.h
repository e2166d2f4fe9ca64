// Where a release index and its archives are. An index is named by an https:// URL, a
// file:// URL, or the path of its file or of a folder that holds index.json; its
// archives by https:// URLs or by references relative to the index, so that a
// mirror is a copy of a folder. Plain http:// is refused, since a checksum fetched
// over it proves nothing, except on a loopback host (local mirrors and tests).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "support/result.h"

namespace quillet::install {

// A document to fetch over the network or to read from a file.
struct Location {
  enum class Kind { network, file };
  Kind kind = Kind::network;
  // The absolute URL, against which references are resolved: https://, http:// on
  // a loopback host, or file: for a file.
  std::string url;
  // For a file: its local path, absolute.
  std::string path;

  // What a message names: the path of a file, else the URL without its password,
  // either with its control characters written out.
  std::string shown() const;
  friend bool operator==(const Location&, const Location&) = default;
};

// The file that a folder index holds.
inline constexpr std::string_view kIndexFileName = "index.json";
// The variable that names the index when no --index is given.
inline constexpr std::string_view kIndexVariable = "QUILLET_INDEX";

// Where the index in force was named.
enum class IndexOrigin { option, variable, built_in };

// "--index", "QUILLET_INDEX" or "the built-in default".
std::string_view index_origin_text(IndexOrigin origin);

struct IndexSetting {
  std::string text;
  IndexOrigin origin = IndexOrigin::option;
  // The text for a message, password masked and controls escaped, and where it was
  // named: "https://host/index.json (from QUILLET_INDEX)".
  std::string shown() const;
  friend bool operator==(const IndexSetting&, const IndexSetting&) = default;
};

// The first of: the --index option, the variable when set and not empty, the
// default built in; an error with a help when none names an index.
Result<IndexSetting> choose_index(std::optional<std::string_view> option, std::optional<std::string_view> variable,
                                  std::string_view built_in);

// choose_index with this process's QUILLET_INDEX and this build's default.
Result<IndexSetting> index_setting(std::optional<std::string_view> option);

// The index that this build uses when nothing else names one: the CMake cache
// variable QUILLET_DEFAULT_INDEX, empty when unset.
std::string_view built_in_index();

// The index that `setting` names. A URL whose path ends in "/" names a folder, and a
// path (a file: URL's too) that leads to a directory names its index.json; a path is
// made absolute against the current directory and must exist.
Result<Location> find_index(const IndexSetting& setting);

// Where an archive is whose index entry says `reference`: an https:// URL (http://
// on a loopback host), or a reference resolved against the index's URL (RFC 3986
// section 5.2), which for a file index leads to a file. The fragment is dropped: it
// names a part of a document, and no client sends it.
//
// A reference without a scheme names no host ("//host/x" is refused, as file: URLs
// are): an index reaches another server only by an https:// URL, and on Windows a
// file index never reaches another computer's share (opening \\host\share\x sends
// the user's NTLM credentials to that host). No name of a relative reference may
// decode to a separator (%2F, %5C) or to "." or "..": a server or a file system
// would read them as segments the resolution never saw.
//
// A file index's archives lie in its folder or below it: its reference is a relative
// path whose ".." segments never climb above the folder, and whose names (decoded)
// pass the rules of an archive's entry names on every platform (entry_rules.h: no
// drive, colon, device name such as NUL or COM1, control character, or name that
// ends in a dot or a space), since a mirror is a copy of a folder that may be read on
// Windows. So no reference leads to another drive or share than the index's, to a
// device path (\\?\, \\.\, \??\) or to a drive-relative one (C:x). A network
// index's relative references may climb above its folder on its host, where its
// publisher may keep the archives.
Result<Location> archive_location(const Location& index, std::string_view reference,
                                  platform::PathStyle style = platform::kPathStyle);

// The local path that a file: URL names (RFC 8089): Windows takes
// file:///C:/x and file://server/share/x, POSIX file:///x and
// file://localhost/x. Percent-encoded bytes are decoded and must be UTF-8.
Result<std::string> file_url_path(std::string_view url, platform::PathStyle style = platform::kPathStyle);

// The file: URL of an absolute local path, with every byte percent-encoded that is
// not unreserved (RFC 3986 section 2.3) or a separator; file_url_path reads it back.
std::string file_url(std::string_view path, platform::PathStyle style = platform::kPathStyle);

}  // namespace quillet::install
