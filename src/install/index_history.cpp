/*
 * Writes and reads the list of earlier indexes, derives their locations from the current index's,
 * and compares two indexes. earlier_index_name and parse_index_history share one name form, so a
 * change to either must be matched in the other.
 */
#include "install/index_history.h"

#include <algorithm>

#include "platform/path.h"
#include "support/url.h"

namespace quillet::install {

namespace {

constexpr std::string_view kPrefix = "index-";
constexpr std::string_view kSuffix = ".json";

// A serial as earlier_index_name writes it: decimal digits without a leading zero,
// at most the 20 of the largest 64-bit number.
bool is_serial_text(std::string_view text) {
  // A lone "0" passes but "07" does not, so each serial has one spelling.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string earlier_index_name(uint64_t serial) {
  return std::string(kPrefix) + std::to_string(serial) + std::string(kSuffix);
}

std::vector<std::string> parse_index_history(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = without_line_end(text.substr(0, newline));
    // Without a final newline the rest is dropped whole; npos + 1 would wrap to 0 and the loop
    // would never end.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // The length test keeps the subtraction below from wrapping: "index-12.json" has 13
    // characters, less 6 and 5 leaves the 2 of "12".
    if (!line.starts_with(kPrefix) || !line.ends_with(kSuffix) || line.size() <= kPrefix.size() + kSuffix.size()) {
      continue;
    }
    if (!is_serial_text(line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size()))) continue;
    // A repeated name keeps its first place.
    if (std::find(names.begin(), names.end(), line) == names.end()) names.emplace_back(line);
  }
  return names;
}

std::string index_history_text(const std::vector<std::string>& names) {
  std::string text =
      "# The earlier signed indexes of this mirror, newest first: each is believed by its own signature alone.\n";
  for (const std::string& name : names) text += name + "\n";
  return text;
}

Location sibling_location(const Location& index, std::string_view name) {
  Location sibling = index;
  if (!sibling.path.empty()) sibling.path = platform::path_join(platform::path_parent(index.path), name);
  UrlParts parts = split_url(index.url);
  // "/a/index.json" keeps "/a/". With no slash, npos + 1 wraps to 0 and the whole path is
  // replaced.
  parts.path = parts.path.substr(0, parts.path.rfind('/') + 1) + std::string(name);
  parts.fragment.reset();
  sibling.url = url_text(parts);
  return sibling;
}

bool lists_archives_beyond(const ReleaseIndex& earlier, const ReleaseIndex& current) {
  for (const auto& [version, release] : earlier.versions()) {
    const Release* now = current.versions().find(version);
    for (const auto& [target, archive] : release) {
      // Only presence counts: an archive that differs under the same version and target does not.
      if (now == nullptr || !now->contains(target)) return true;
    }
  }
  return false;
}

}  // namespace quillet::install
