#include "toolchain/versions_in_use.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/directories.h"
#include "platform/path.h"
#include "support/semver.h"
#include "toolchain/resolve.h"

namespace quillet::toolchain {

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

// Marks the candidates that a path lies in, compared by identity with every directory
// on the way up from it, as written and as it finally is. As written (made absolute
// lexically, as resolution makes it and as the system then walks it): a program
// reached through a link out of a version, such as toolchains/2.0.0/bin/quillet
// leading into another toolchain, still runs from that version's path, and deleting
// the version breaks it. As it finally is (links resolved, so that each step up is
// the directory that holds it): a toolchain registered by a link's path runs from
// the version the link leads into. The candidates' identities follow links too, so a
// version directory that is itself a link counts as its target does.
class InUse {
 public:
  explicit InUse(const std::vector<VersionDirectory>& candidates)
      : in_use_(candidates.size(), false), remaining_(candidates.size()) {
    for (size_t i = 0; i < candidates.size(); ++i) by_identity_[candidates[i].identity].push_back(i);
  }

  void mark_ancestors_of(std::string_view path) {
    const Result<std::string> absolute = platform::absolute_path(path);
    if (!absolute) return;
    mark_directories_up_from(*absolute);
    if (const Result<std::string> final_path = platform::canonical_path(*absolute)) {
      mark_directories_up_from(*final_path);
    }
  }

  bool all_in_use() const { return remaining_ == 0; }
  bool is_in_use(size_t i) const { return in_use_[i]; }

  // Whether a path that was marked from, or a directory on its way up, is `identity`.
  bool was_seen(const platform::FileIdentity& identity) const { return seen_.contains(identity); }

 private:
  void mark_directories_up_from(std::string directory) {
    for (; !directory.empty() && remaining_ > 0; directory = platform::path_parent(directory)) {
      // A directory seen before had its ancestors looked at then; this also ends the
      // walk should a parent ever be the path itself.
      if (!walked_.insert(directory).second) return;
      const Result<platform::FileInfo> info = platform::file_info(directory);
      if (!info) continue;
      seen_.insert(info->identity);
      const auto found = by_identity_.find(info->identity);
      if (found == by_identity_.end()) continue;
      for (const size_t i : found->second) {
        if (!in_use_[i]) --remaining_;
        in_use_[i] = true;
      }
      by_identity_.erase(found);
    }
  }

  std::unordered_map<platform::FileIdentity, std::vector<size_t>, IdentityHash> by_identity_;
  std::unordered_set<std::string> walked_;
  std::unordered_set<platform::FileIdentity, IdentityHash> seen_;
  std::vector<bool> in_use_;
  size_t remaining_;
};

}  // namespace

const config::Toolchain* AliasChainEnds::end_of(const config::Toolchain& entry) {
  // The aliases passed on the way, each given the end once it is known; one met again
  // before that closes a cycle.
  std::unordered_set<const config::Toolchain*> passed;
  const config::Toolchain* current = &entry;
  const config::Toolchain* end = nullptr;
  while (current != nullptr) {
    if (const auto known = ends_.find(current); known != ends_.end()) {
      end = known->second;
      break;
    }
    const auto* alias = std::get_if<config::Alias>(&current->kind);
    if (alias == nullptr) {
      end = current;
      break;
    }
    if (!passed.insert(current).second) break;
    current = config_.toolchains.find(config::ToolchainName(alias->target));
  }
  for (const config::Toolchain* alias : passed) ends_.emplace(alias, end);
  return end;
}

std::vector<VersionDirectory> unused_versions(std::vector<VersionDirectory> candidates,
                                              const config::ToolchainConfig& config, const std::string& root_dir) {
  InUse in_use(candidates);
  AliasChainEnds chain_ends(config);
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
      end = chain_ends.end_of(entry);
      if (end == nullptr) continue;
    }
    const std::optional<std::string> dir = toolchain_dir(end->kind, root_dir);
    if (!dir) continue;
    const std::string* command = entry.command ? &*entry.command : nullptr;
    // A relative path is taken from the current directory when the toolchain runs,
    // which may be the root as often as anywhere else.
    std::vector<std::string> bases{*dir};
    if (!dir->empty() && !platform::path_is_absolute(*dir)) bases.push_back(platform::path_join(root_dir, *dir));
    for (const std::string& base : bases) {
      // Many toolchains share a directory and program; each pair is looked up once.
      if (!resolved.insert(base + '\0' + (command ? *command : std::string())).second) continue;
      const Result<ToolchainProgram> program = find_program(base, command, name.str());
      if (!program) continue;
      in_use.mark_ancestors_of(base);
      in_use.mark_ancestors_of(program->cli_path);
    }
  }
  // What no path leads up to may still hold what a toolchain runs from: a bind mount
  // of a folder inside a version shows it under another path, whose way up passes
  // no version. Each remaining candidate's tree is searched for what the walks up
  // saw, as deleting it would walk it anyway; one that cannot be searched fully is
  // kept, since what it holds is unknown.
  const std::string toolchains_dir = platform::path_join(root_dir, "toolchains");
  std::vector<VersionDirectory> unused;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (in_use.is_in_use(i)) continue;
    const Result<bool> holds = platform::tree_holds(
        platform::path_join(toolchains_dir, candidates[i].name),
        [&](const platform::FileIdentity& identity) { return in_use.was_seen(identity); });
    if (holds && !*holds) unused.push_back(std::move(candidates[i]));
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

std::vector<VersionDirectory> unused_version_directories(const std::vector<platform::DirectoryEntry>& entries,
                                                         const config::ToolchainConfig& config,
                                                         const std::string& root_dir) {
  const std::string toolchains_dir = platform::path_join(root_dir, "toolchains");
  const std::unordered_set<std::string> referenced = referenced_versions(config, toolchains_dir);
  std::vector<VersionDirectory> candidates;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.is_link || !entry.name || !is_semantic_version(*entry.name)) continue;
    if (referenced.count(platform::file_name_key(*entry.name)) != 0) continue;
    Result<platform::FileInfo> info = platform::file_info(platform::path_join(toolchains_dir, *entry.name));
    if (info && info->is_directory) candidates.push_back(VersionDirectory{*entry.name, info->identity});
  }
  // Resolving every toolchain costs file-system queries; most runs have nothing to
  // delete and skip them.
  if (candidates.empty()) return {};
  return unused_versions(std::move(candidates), config, root_dir);
}

}  // namespace quillet::toolchain
