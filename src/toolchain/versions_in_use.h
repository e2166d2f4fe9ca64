// The version directories under toolchains/ that toolchain gc must keep.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/model.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace quillet::toolchain {

// The names, as platform::file_name_key forms them, of the directories under
// `toolchains_dir` that a configured toolchain runs from: the version of every managed
// entry, and the directory that a local entry's path is or lies in. An alias runs
// from the entry its chain ends in, which is itself configured, so it adds nothing.
std::unordered_set<std::string> referenced_versions(const config::ToolchainConfig& config,
                                                    std::string_view toolchains_dir);

// The entry at the end of each alias chain of one configuration, each link of every
// chain followed once however many chains share it: gc asks for the end of every
// alias, and walking each chain anew (checking each step against the steps before
// it for a cycle) made a chain of n aliases cost n^3 steps; a 4,000-long chain kept
// the configuration locked for 18 seconds.
class AliasChainEnds {
 public:
  explicit AliasChainEnds(const config::ToolchainConfig& config) : config_(config) {}

  // The first entry on the chain from `entry` that is not an alias (`entry` itself
  // when it is none); nothing when the chain names a missing toolchain or comes
  // round to an entry it has passed.
  const config::Toolchain* end_of(const config::Toolchain& entry);

 private:
  const config::ToolchainConfig& config_;
  // Every entry whose chain has been followed, with its end (nothing for a broken
  // chain).
  std::unordered_map<const config::Toolchain*, const config::Toolchain*> ends_;
};

// A directory under toolchains/ with a version's name, and what it is on disk
// (links followed).
struct VersionDirectory {
  std::string name;
  platform::FileIdentity identity;
};

// What `toolchain gc` deletes of `entries`, the listing of `root_dir`/toolchains:
// the real directories with a version's name (never a link or junction: what it
// leads to is not this root's to delete, and Wine's MoveFileExW and DeleteFileW act
// on a host link's target) that referenced_versions does not hold and unused_versions
// finds unused.
std::vector<VersionDirectory> unused_version_directories(const std::vector<platform::DirectoryEntry>& entries,
                                                         const config::ToolchainConfig& config,
                                                         const std::string& root_dir);

// Those of `candidates` (named under `root_dir`/toolchains) that no configured
// toolchain runs from, found as `which` finds where a toolchain runs from (its
// directory and its program) and compared by identity, so that no spelling of a path
// (a link on the way, a relative path, a short name, another letter case) hides a
// directory in use: every directory on the way up from each path, as written and as
// it finally is, and then, for what is left, anything inside the candidate that is
// one of those (a folder of it bind-mounted elsewhere). A relative local path counts
// both from the current directory and from `root_dir`; a toolchain that does not
// resolve keeps nothing.
std::vector<VersionDirectory> unused_versions(std::vector<VersionDirectory> candidates,
                                              const config::ToolchainConfig& config, const std::string& root_dir);

}  // namespace quillet::toolchain
