#include "commands/referenced_versions.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/path.h"
#include "toolchain/resolve.h"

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

struct IdentityHash {
  size_t operator()(const platform::FileIdentity& identity) const {
    return std::hash<uint64_t>()(identity.volume * 0x9E3779B97F4A7C15ull ^ identity.index);
  }
};

// Marks the candidates that a path lies in: every directory on the way up from its
// final path (links resolved, so that each step up is the directory that holds it)
// is compared by identity with the candidates, whose identities follow links too,
// so a version directory that is itself a link counts as its target does.
class InUse {
 public:
  explicit InUse(const std::vector<VersionDirectory>& candidates)
      : in_use_(candidates.size(), false), remaining_(candidates.size()) {
    for (size_t i = 0; i < candidates.size(); ++i) by_identity_[candidates[i].identity].push_back(i);
  }

  // `path` is taken as resolution takes it: made absolute lexically first, so that a
  // ".." leaves the directory named before it, even where that is a link.
  void mark_ancestors_of(std::string_view path) {
    const Result<std::string> absolute = platform::absolute_path(path);
    if (!absolute) return;
    const Result<std::string> final_path = platform::canonical_path(*absolute);
    if (!final_path) return;
    for (std::string directory = *final_path; !directory.empty() && remaining_ > 0;
         directory = platform::path_parent(directory)) {
      // A directory seen before had its ancestors looked at then; this also ends the
      // walk should a parent ever be the path itself.
      if (!walked_.insert(directory).second) return;
      const Result<platform::FileInfo> info = platform::file_info(directory);
      if (!info) continue;
      const auto found = by_identity_.find(info->identity);
      if (found == by_identity_.end()) continue;
      for (const size_t i : found->second) {
        if (!in_use_[i]) --remaining_;
        in_use_[i] = true;
      }
      by_identity_.erase(found);
    }
  }

  bool all_in_use() const { return remaining_ == 0; }
  bool is_in_use(size_t i) const { return in_use_[i]; }

 private:
  std::unordered_map<platform::FileIdentity, std::vector<size_t>, IdentityHash> by_identity_;
  std::unordered_set<std::string> walked_;
  std::vector<bool> in_use_;
  size_t remaining_;
};

}  // namespace

std::vector<VersionDirectory> unused_versions(std::vector<VersionDirectory> candidates,
                                              const config::ToolchainConfig& config, const std::string& root_dir) {
  InUse in_use(candidates);
  std::unordered_set<std::string> resolved;
  for (const auto& [name, entry] : config.toolchains) {
    if (in_use.all_in_use()) break;
    const config::Toolchain* end = &entry;
    if (std::holds_alternative<config::Alias>(entry.kind)) {
      // An alias runs its chain's end with the first command on the chain. Without
      // a command of its own that is what its target runs, which is configured
      // itself and counted there; with one, its own command runs from the end's
      // directory.
      if (!entry.command) continue;
      const Result<const config::Toolchain*> followed = toolchain::follow_aliases(config, name.str());
      if (!followed) continue;
      end = *followed;
    }
    const std::optional<std::string> dir = toolchain::toolchain_dir(end->kind, root_dir);
    if (!dir) continue;
    const std::string* command = entry.command ? &*entry.command : nullptr;
    // A relative path is taken from the current directory when the toolchain runs,
    // which may be the root as often as anywhere else.
    std::vector<std::string> bases{*dir};
    if (!dir->empty() && !platform::path_is_absolute(*dir)) bases.push_back(platform::path_join(root_dir, *dir));
    for (const std::string& base : bases) {
      // Many toolchains share a directory and program; each pair is looked up once.
      if (!resolved.insert(base + '\0' + (command ? *command : std::string())).second) continue;
      const Result<toolchain::ToolchainProgram> program = toolchain::find_program(base, command, name.str());
      if (!program) continue;
      in_use.mark_ancestors_of(base);
      in_use.mark_ancestors_of(program->cli_path);
    }
  }
  std::vector<VersionDirectory> unused;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!in_use.is_in_use(i)) unused.push_back(std::move(candidates[i]));
  }
  return unused;
}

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
