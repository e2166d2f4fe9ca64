#include "commands/referenced_versions.h"

#include <algorithm>
#include <vector>

#include "platform/path.h"

namespace quillet::commands {

namespace {

// The components of an absolute path, as file_name_key forms them; repeated and
// trailing separators make no empty components.
std::vector<std::string> component_keys(std::string_view path) {
  std::vector<std::string> keys;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !platform::is_path_separator(path[i])) continue;
    if (i > start) keys.push_back(platform::file_name_key(path.substr(start, i - start)));
    start = i + 1;
  }
  return keys;
}

}  // namespace

std::unordered_set<std::string> referenced_versions(const config::ToolchainConfig& config,
                                                    std::string_view toolchains_dir) {
  // Versions compare as the file system compares names: on Windows a directory
  // 1.0.0-RC.1 is the one that a toolchain of version 1.0.0-rc.1 runs from, and
  // deleting it would break that toolchain.
  std::unordered_set<std::string> referenced;
  std::vector<std::string> toolchains_keys;
  if (Result<std::string> absolute = platform::absolute_path(toolchains_dir)) {
    toolchains_keys = component_keys(*absolute);
  }
  for (const auto& [name, toolchain] : config.toolchains) {
    if (const auto* managed = std::get_if<config::Managed>(&toolchain.kind)) {
      referenced.insert(platform::file_name_key(managed->version));
    } else if (const auto* local = std::get_if<config::Local>(&toolchain.kind)) {
      // Lexically, as resolution makes the program's path absolute: a relative path
      // is taken from the current directory, and a link is not followed.
      const Result<std::string> path = platform::absolute_path(local->path);
      if (!path || toolchains_keys.empty()) continue;
      const std::vector<std::string> keys = component_keys(*path);
      if (keys.size() > toolchains_keys.size() &&
          std::equal(toolchains_keys.begin(), toolchains_keys.end(), keys.begin())) {
        referenced.insert(keys[toolchains_keys.size()]);
      }
    }
  }
  return referenced;
}

}  // namespace quillet::commands
