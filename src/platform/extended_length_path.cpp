#include "platform/extended_length_path.h"

#include <vector>

#include "support/text.h"

namespace quillet::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    if (i > start) segments.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return segments;
}

}  // namespace

std::string extended_length_path(std::string_view path) {
  const std::string unchanged(path);
  std::string prefix;
  std::vector<std::string_view> root;
  std::string_view rest;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.size() >= 3 && (path[2] == '?' || path[2] == '.') && (path.size() == 3 || is_separator(path[3]))) {
      return unchanged;
    }
    const std::vector<std::string_view> parts = segments_of(path);
    if (parts.size() < 2) return unchanged;
    prefix = "\\\\?\\UNC\\";
    root = {parts[0], parts[1]};
    rest = path.substr(parts[1].data() + parts[1].size() - path.data());
  } else if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    prefix = "\\\\?\\";
    root = {path.substr(0, 2)};
    rest = path.substr(2);
  } else {
    return unchanged;
  }

  std::vector<std::string_view> kept;
  for (std::string_view segment : segments_of(rest)) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }

  return prefix + join(root, "\\") + '\\' + join(kept, "\\");
}

}  // namespace quillet::platform
