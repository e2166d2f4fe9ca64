/*
 * Reads a release index from JSON into maps of channels, versions and archives, and answers
 * lookups in them. `parse_release_index` hands the bytes to `read_index`, which runs one strict
 * pass and, if that fails, a second that looks just for the format number. Archive references are
 * resolved against the index's location while they are read, so a bad one fails with its place in
 * the text. Faults travel as a false return through the nested member callbacks, with the error
 * kept in the JSON reader, and become an `Error` with context and help at the outer functions.
 */
#include "install/release_index.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "config/config_reader.h"
#include "config/found_text.h"
#include "config/json_reader.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/hex.h"
#include "support/semver.h"
#include "support/text.h"
#include "support/utc_time.h"

namespace quillet::install {

namespace {

// Added by `parse_release_index` when the error carries no help of its own.
constexpr std::string_view kFaultyIndexHelp =
    "the index's publisher must correct it; a web page in its place (from a proxy or a sign-in) is not JSON\n"
    "meanwhile, name another index with --index or QUILLET_INDEX";

// The number `value` holds, as the index wrote it.
std::optional<std::string> number_text(const config::JsonValue& value) {
  // The variant holds one alternative at a time, so at most one of these matches. A string, an
  // object or another value that is no number gives nothing, and callers then say so in words.
  if (const auto* number = std::get_if<uint64_t>(&value.value)) return std::to_string(*number);
  if (const auto* number = std::get_if<int64_t>(&value.value)) return std::to_string(*number);
  if (const auto* number = std::get_if<double>(&value.value)) return config::double_text(*number);
  return std::nullopt;
}

// The structure of the index in one pass over its text. The program's own keys are
// strict (a wrong type or a repeated key fails with its place); everything else is
// skipped.
class IndexReader {
 public:
  IndexReader(std::string_view text, const Location& location) : json_(text), location_(location) {}

  // The format number alone, so that an index of another format is refused as such
  // before its structure, which may differ, is read. Nothing when it is not found.
  Result<std::optional<config::JsonValue>> read_format() {
    // Every value is read and dropped but that of `format`. A repeated `format` is not refused in
    // this pass: the last one counts.
    std::optional<config::JsonValue> format;
    const bool read = json_.read_members("a release index (a JSON object)", [&](std::string_view key) {
      const bool is_format = key == "format";
      if (!json_.expect_colon() || !json_.read_value(skipped_)) return false;
      if (is_format) format = std::move(skipped_);
      return true;
    });
    // Text that is not well-formed JSON fails here too, so a syntax error is reported as such and
    // not as a wrong format.
    if (!read || !json_.expect_end_of_text()) return json_.error();
    return format;
  }

  // `format` gets the value of the member "format", when the index has one.
  Result<ReleaseIndex> read(std::optional<config::JsonValue>& format) {
    // Everything is gathered in locals and moved into the `ReleaseIndex` at the end, so a failed
    // read leaves no half-filled index behind. Each `has_` flag serves `first_time`, which refuses
    // a repeated key, and three of them also tell below whether a required member or an own key
    // was seen.
    OrderedMap<std::string, std::string> channels;
    OrderedMap<std::string, Release> versions;
    bool has_format = false;
    bool has_channels = false;
    bool has_versions = false;
    IndexValidity validity;
    bool has_serial = false;
    bool has_expires = false;
    std::optional<QuilletRelease> quillet;
    bool has_quillet = false;
    const bool read = json_.read_members("a release index (a JSON object)", [&](std::string_view key) {
      if (key == "format") {
        if (!json_.first_time(has_format, key) || !json_.expect_colon() || !json_.read_value(skipped_)) return false;
        // Handed out through the parameter, since the caller judges the number only after the
        // structure has been read.
        format = std::move(skipped_);
        return true;
      }
      if (key == "channels") {
        return json_.first_time(has_channels, key) && json_.expect_colon() && read_channels(channels);
      }
      if (key == "versions") {
        return json_.first_time(has_versions, key) && json_.expect_colon() && read_versions(versions);
      }
      // A key given twice would let two readers see two serials or expiries in one
      // signed text.
      if (key == "serial") return json_.first_time(has_serial, key) && json_.expect_colon() && read_serial(validity);
      if (key == "expires") return json_.first_time(has_expires, key) && json_.expect_colon() && read_expires(validity);
      if (key == "quillet") {
        return json_.first_time(has_quillet, key) && json_.expect_colon() && read_quillet(quillet.emplace());
      }
      // An unknown key is skipped with its whole value, so an index may carry members this reader
      // does not know.
      return json_.expect_colon() && json_.read_value(skipped_);
    });
    // `help_` is set by a callback deep in the read, which can return just a bool; here it joins
    // the error that the JSON reader kept.
    if (!read) {
      if (help_) return json_.error().with_help(std::move(*help_));
      return json_.error();
    }
    if (!has_channels) return fail_here_now("missing field `channels`");
    if (!has_versions) return fail_here_now("missing field `versions`");
    if (!json_.expect_end_of_text()) return json_.error();
    // Channels may come before the versions they name, so they are checked last.
    for (const auto& [channel, version] : channels) {
      // For example, `"stable": "2026.2.0"` fails here when `versions` has no `2026.2.0`. The
      // names are compared as exact text, so a different spelling of the same version does not
      // match.
      if (!versions.contains(version)) {
        return Error("channel `" + escape_controls(channel) + "` names version " + escape_controls(version) +
                     ", which the index does not list");
      }
    }
    return ReleaseIndex(location_, std::move(channels), std::move(versions), validity, std::move(quillet));
  }

 private:
  // `fail_here` records the message with the current place and returns a bool for use in
  // callbacks; `read` returns a `Result`, so it needs the recorded error itself.
  Error fail_here_now(std::string message) {
    (void)json_.fail_here(std::move(message));
    return json_.error();
  }



  // {"version": VERSION, "artifacts": {TARGET: {"msi": ARCHIVE, "archive": ARCHIVE}}}
  bool read_quillet(QuilletRelease& release) {
    // Both members are required, but they may come in either order, so their absence is judged
    // once the object has been read to its end.
    bool has_version = false;
    bool has_artifacts = false;
    const bool read = json_.read_members("quillet's release (a JSON object)", [&](std::string_view key) {
      if (key == "version") {
        if (!json_.first_time(has_version, key) || !json_.expect_colon() ||
            !json_.read_string(release.version, "a version string")) {
          return false;
        }
        // Checked right after the string is read, so that the error's place is near the version
        // and not at the end of the object.
        if (!is_semantic_version(release.version)) {
          return json_.fail_here("quillet's version " + config::quoted_text(release.version) +
                                 " is not a semantic version (such as 0.7.0)");
        }
        return true;
      }
      if (key == "artifacts") {
        return json_.first_time(has_artifacts, key) && json_.expect_colon() && read_quillet_targets(release);
      }
      return json_.expect_colon() && json_.read_value(skipped_);
    });
    if (!read) return false;
    if (!has_version) return json_.fail_here("missing field `version` of quillet");
    if (!has_artifacts) return json_.fail_here("missing field `artifacts` of quillet");
    return true;
  }

  bool read_quillet_targets(QuilletRelease& release) {
    return json_.read_members("a map of targets", [&](std::string_view key) {
      // A target not in `kTargets` is skipped without a look at its structure, so an index can
      // list further platforms without becoming unreadable here.
      if (std::find(kTargets.begin(), kTargets.end(), key) == kTargets.end()) {
        return json_.expect_colon() && json_.read_value(skipped_);
      }
      std::string target(key);
      // Checked before the insertion, since `insert_or_replace` would let the second entry
      // silently take the place of the first.
      if (release.artifacts.contains(target)) {
        return json_.fail_after_key("duplicate target `" + target + "` of quillet");
      }
      QuilletArtifacts artifacts;
      bool has_msi = false;
      bool has_archive = false;
      const std::string what = "quillet " + target;
      const bool read = json_.expect_colon() && json_.read_members("a map of files", [&](std::string_view kind) {
        if (kind == "msi") {
          // `&&` runs from left to right, so `emplace` makes the empty archive only after the key
          // was found new and its colon read. `msi` therefore stays unset when the index has no
          // such file.
          return json_.first_time(has_msi, kind) && json_.expect_colon() &&
                 read_archive(what + " msi", artifacts.msi.emplace());
        }
        if (kind == "archive") {
          return json_.first_time(has_archive, kind) && json_.expect_colon() &&
                 read_archive(what + " archive", artifacts.archive.emplace());
        }
        return json_.expect_colon() && json_.read_value(skipped_);
      });
      if (!read) return false;
      // Neither file is required: a target with an empty map is stored with both unset, and
      // whoever uses it must test for each.
      release.artifacts.insert_or_replace(std::move(target), std::move(artifacts));
      return true;
    });
  }

  bool read_serial(IndexValidity& validity) {
    if (!json_.read_value(skipped_)) return false;
    // Only the unsigned alternative is taken. A serial of -1 is thus refused as "serial is -1, not
    // a whole number from 0 up", and a string as "serial is not a number".
    const auto* serial = std::get_if<uint64_t>(&skipped_.value);
    if (serial == nullptr) {
      return json_.fail_here("serial is " + number_text(skipped_).value_or("not a number") +
                             ", not a whole number from 0 up");
    }
    validity.serial = *serial;
    return true;
  }

  bool read_expires(IndexValidity& validity) {
    std::string text;
    if (!json_.read_string(text, "a string")) return false;
    // The parsed time is stored at once and then tested: text that is no UTC time leaves `expires`
    // empty, and the read fails.
    validity.expires = utc_time_from_text(text);
    if (!validity.expires) {
      return json_.fail_here("expires is " + config::quoted_text(text) +
                             ", not a UTC time such as 2027-02-01T00:00:00Z (RFC 3339)");
    }
    return true;
  }

  bool read_channels(OrderedMap<std::string, std::string>& channels) {
    return json_.read_members("a map", [&](std::string_view key) {
      std::string channel(key);
      // A repeated key is an error and not an override, since the channel would otherwise lead to
      // whichever version came last.
      if (channels.contains(channel)) {
        return json_.fail_after_key("duplicate channel `" + escape_controls(channel) + "`");
      }
      // An install's argument is a channel or a version: a channel named like a
      // version would make it mean two things.
      if (channel.empty() || is_semantic_version(channel)) {
        return json_.fail_after_key("channel name " + config::quoted_text(channel) +
                                    " is empty or a version; a channel has a name such as `stable`");
      }
      std::string version;
      if (!json_.expect_colon() || !json_.read_string(version, "a version string")) return false;
      // The version is stored unchecked, because `versions` may still be ahead in the text; `read`
      // compares the two maps at the end.
      channels.insert_or_replace(std::move(channel), std::move(version));
      return true;
    });
  }

  bool read_versions(OrderedMap<std::string, Release>& versions) {
    // Each version by its name in lower case, to find two that differ only in case.
    std::unordered_map<std::string, std::string> by_folded_name;
    return json_.read_members("a map", [&](std::string_view key) {
      std::string version(key);
      // An exact repeat is caught here, so a clash in the folded names below can only mean two
      // spellings that differ in case.
      if (versions.contains(version)) {
        return json_.fail_after_key("duplicate version `" + escape_controls(version) + "`");
      }
      if (!is_semantic_version(version)) {
        return json_.fail_after_key("version " + config::quoted_text(version) +
                                    " is not a semantic version (such as 2026.2.0 or 2026.3.0-beta.1)");
      }
      // A version is the name of its folder under toolchains and in a mirror, and
      // Windows folders take names that differ only in letter case for one (Microsoft
      // Learn, "Adjust case sensitivity"): the second version's install would find
      // the first one's files there. Refused on every system, since an index and a
      // mirror are shared between them.
      const auto [twin, added] = by_folded_name.emplace(ascii_lower(version), version);
      // `emplace` leaves an existing entry alone, so `twin->second` is the spelling read first.
      // With `2026.3.0-beta.1` listed, `2026.3.0-Beta.1` folds to the same key, is not added, and
      // both spellings go into the message.
      if (!added) {
        // Set before the failure is returned, since `read` takes it from here; it replaces the
        // general help, which would not tell the publisher what to change.
        help_ = "the index's publisher must list each version in one spelling of its letters: a version names a "
                "folder, and Windows takes these two for one\n"
                "meanwhile, name another index with --index or QUILLET_INDEX";
        return json_.fail_after_key("versions `" + escape_controls(twin->second) + "` and `" +
                                    escape_controls(version) + "` differ only in letter case");
      }
      Release release;
      if (!json_.expect_colon() || !read_release(version, release)) return false;
      versions.insert_or_replace(std::move(version), std::move(release));
      return true;
    });
  }

  // Fills `release` with one archive for each known target. A version that has none for any of
  // them is still listed, and `ReleaseIndex::archive` reports the gap when one is asked for.
  bool read_release(const std::string& version, Release& release) {
    return json_.read_members("a map of targets", [&](std::string_view key) {
      if (std::find(kTargets.begin(), kTargets.end(), key) == kTargets.end()) {
        return json_.expect_colon() && json_.read_value(skipped_);
      }
      std::string target(key);
      if (release.contains(target)) {
        // The target needs no escaping in the message: it equals one of `kTargets`. The version
        // has passed the semantic version check.
        return json_.fail_after_key("duplicate target `" + target + "` of " + version);
      }
      Archive archive;
      if (!json_.expect_colon() || !read_archive(version + " " + target, archive)) return false;
      release.insert_or_replace(std::move(target), std::move(archive));
      return true;
    });
  }

  // Reads one archive for a version's target or for quillet's own files; `what` names it in
  // errors, such as "2026.2.0" followed by its target. All three fields are required in any order.
  // On failure `archive` may be partly filled, and the callers abandon the whole read.
  bool read_archive(const std::string& what, Archive& archive) {
    bool has_url = false;
    bool has_sha256 = false;
    bool has_size = false;
    const bool read = json_.read_members("an archive (a JSON object)", [&](std::string_view key) {
      if (key == "url") {
        std::string url;
        if (!json_.first_time(has_url, key) || !json_.expect_colon() || !json_.read_string(url, "a string")) {
          return false;
        }
        // Resolved while the reader still stands at the value, so that a refused reference is
        // reported at its place.
        Result<Location> location = archive_location(location_, url);
        if (!location) return json_.fail_here("url of " + what + ": " + location.error().one_line());
        archive.location = std::move(*location);
        // The text as the index wrote it is kept beside the resolved location. It is moved last,
        // since `archive_location` and the error message above need it first.
        archive.reference = std::move(url);
        return true;
      }
      if (key == "sha256") {
        std::string text;
        if (!json_.first_time(has_sha256, key) || !json_.expect_colon() || !json_.read_string(text, "a string")) {
          return false;
        }
        const std::optional<std::vector<uint8_t>> bytes = bytes_from_hex(text);
        // Odd or non-hexadecimal text gives no bytes, and a wrong length fails the comparison: 64
        // digits make the 32 bytes of a SHA-256. The copy below has no bound of its own and relies
        // on this.
        if (!bytes || bytes->size() != archive.sha256.size()) {
          return json_.fail_here("sha256 of " + what + " is " + config::quoted_text(text) +
                                 ", not 64 hexadecimal digits");
        }
        std::copy(bytes->begin(), bytes->end(), archive.sha256.begin());
        return true;
      }
      if (key == "size") {
        if (!json_.first_time(has_size, key) || !json_.expect_colon() || !json_.read_value(skipped_)) return false;
        // Zero is accepted; a negative number or a fraction is held in another alternative and is
        // refused with its value shown.
        const auto* size = std::get_if<uint64_t>(&skipped_.value);
        if (size == nullptr) {
          return json_.fail_here("size of " + what + " is " + number_text(skipped_).value_or("not a number") +
                                 ", not a whole number of bytes");
        }
        archive.size = *size;
        return true;
      }
      return json_.expect_colon() && json_.read_value(skipped_);
    });
    if (!read) return false;
    // Tested after the object has closed, as fields have no set order; the first one missing, in
    // the order of these lines, is the one reported.
    if (!has_url) return json_.fail_here("missing field `url` of " + what);
    if (!has_sha256) return json_.fail_here("missing field `sha256` of " + what);
    if (!has_size) return json_.fail_here("missing field `size` of " + what);
    return true;
  }

  // Moves forward through the text and keeps the first failure's error, so one `IndexReader`
  // serves one pass.
  config::JsonReader json_;
  // A reference and not a copy: the caller's location must outlive the reader. `read` passes it on
  // to the index it builds.
  const Location& location_;
  // A value that is read and not kept.
  config::JsonValue skipped_;
  // The help of a fault that is the publisher's to correct in a way of its own.
  std::optional<std::string> help_;
};

// Reports faults without saying which index they are in; `parse_release_index` adds that.
Result<ReleaseIndex> read_index(std::string_view bytes, const Location& location) {
  Result<std::string_view> text = config::json_text(bytes, "the index");
  if (!text) return std::move(text).error();
  // One pass reads an index of format 1. Only when it fails is the format read on its
  // own, so that an index of another format, whose structure may differ, is refused
  // as such.
  std::optional<config::JsonValue> format;
  // Success here does not yet mean that the format fits: it is judged below, once for both paths.
  Result<ReleaseIndex> index = IndexReader(*text, location).read(format);
  if (!index) {
    // A new reader starts again at the first byte. Take an index of format 2 whose `versions` is
    // an array: the strict pass fails at the array, this one skips it and finds 2, and the user is
    // told to update quillet rather than that a map was expected.
    Result<std::optional<config::JsonValue>> found = IndexReader(*text, location).read_format();
    if (!found) return std::move(found).error();
    format = std::move(*found);
  }
  if (!format) return Error("missing field `format`");
  const auto* number = std::get_if<uint64_t>(&format->value);
  // Must come before `index` is returned, as a text of another format might happen to have the
  // structure of this one.
  if (number == nullptr || *number != kIndexFormat) {
    const std::optional<std::string> shown = number_text(*format);
    if (!shown) return Error("`format` is not a number");
    return Error("the index is of format " + *shown + ", and this quillet reads format 1 only")
        .with_help("a newer quillet reads it: update quillet, then run the command again");
  }
  // May still hold an error: when the strict pass failed but the format is 1, the structural fault
  // is what the user sees.
  return index;
}

}  // namespace

// The pointer leads into this index's own map, so it is good only while the index lives; an
// unknown channel gives null.
const std::string* ReleaseIndex::channel_version(std::string_view channel) const {
  return channels_.find(std::string(channel));
}

// Joins the names as in "stable, beta"; an index without channels gives an empty string. Names are
// escaped because a channel may hold control characters.
std::string ReleaseIndex::channel_list() const {
  std::string list;
  for (const auto& [channel, version] : channels_) list += (list.empty() ? "" : ", ") + escape_controls(channel);
  return list;
}

// Several channels may name one version, so all are gathered, in the map's order. The names are
// returned unescaped, and a caller that prints them must escape them.
std::vector<std::string> ReleaseIndex::channels_naming(std::string_view version) const {
  std::vector<std::string> names;
  for (const auto& [channel, named] : channels_) {
    if (named == version) names.push_back(channel);
  }
  return names;
}

std::vector<std::string> ReleaseIndex::versions_newest_first() const {
  std::vector<std::string> names;
  names.reserve(versions_.size());
  for (const auto& [version, release] : versions_) names.push_back(version);
  // Every version was read as a semantic version; equal precedence (build metadata
  // alone differs) keeps the index's order.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return semantic_version_less(b, a); });
  return names;
}

// Looks up the version and then the target, so that each miss gets its own message and help.
// `version` must be a version as the index spells it: a channel name is not followed here, and
// `channel_version` has to be asked first. The pointer in the result is valid only as long as this
// index.
Result<const Archive*> ReleaseIndex::archive(std::string_view version, std::string_view target) const {
  const Release* release = versions_.find(std::string(version));
  if (release == nullptr) {
    std::vector<std::string> names;
    for (const auto& entry : channels_) names.push_back("`" + escape_controls(entry.key) + "`");
    return Error("The release index " + location_.shown() + " has no version " + escape_controls(version))
        .with_help("install a version that it lists, or one of its channels: " +
                   (names.empty() ? std::string("it has none") : join(names, ", ")));
  }
  const Archive* archive = release->find(std::string(target));
  if (archive == nullptr) {
    return Error("The release index " + location_.shown() + " has no archive of " + escape_controls(version) +
                 " for " + std::string(target))
        .with_help("install another version, or for another architecture with --arch, that the index has");
  }
  return archive;
}

// Joins system and architecture with a hyphen to make the key under which `archive` looks up a
// target, so the result has to match the spelling in `kTargets`.
std::string target_name(config::Arch arch) {
  return std::string(platform::kSystemName) + "-" + std::string(config::arch_text(arch));
}

Result<ReleaseIndex> parse_release_index(std::string_view bytes, const Location& location) {
  Result<ReleaseIndex> index = read_index(bytes, location);
  if (index) {
    // Kept exactly as received, since the maps cannot give back the original text: skipped
    // members, spacing and the order of keys are lost in them.
    index->bytes_ = std::string(bytes);
    return index;
  }
  Error error = std::move(index).error().context("Invalid release index: " + location.shown());
  // A help set closer to the fault, such as the one for an unknown format or for two spellings of
  // a version, is more precise and is left in place.
  if (error.help()) return error;
  return std::move(error).with_help(std::string(kFaultyIndexHelp));
}

Result<ReleaseIndex> read_release_index_file(const Location& location) {
  // `kMaxIndexBytes` bounds the read before any parsing. Uses `location.path`, so the location
  // must be of kind `file`.
  Result<std::string> bytes = platform::read_file(location.path, kMaxIndexBytes);
  if (!bytes) {
    return std::move(bytes).error().context("Failed to read release index: " + location.shown()).with_help(
        "check that the index's folder is there and can be read (a share may be disconnected)\n"
        "or name another index with --index or QUILLET_INDEX");
  }
  // From here a file's index is treated like any other bytes, so a fault in its content gets the
  // parser's context and help and not those of a failed read.
  return parse_release_index(*bytes, location);
}

}  // namespace quillet::install
