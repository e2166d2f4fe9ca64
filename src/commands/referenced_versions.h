// The version directories under toolchains/ that toolchain gc must keep.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/model.h"
#include "platform/files.h"

namespace quillet::commands {

// The names, as platform::file_name_key forms them, of the directories under
// `toolchains_dir` that a configured toolchain runs from: the version of every managed
// entry, and the directory that a local entry's path is or lies in. An alias runs
// from the entry its chain ends in, which is itself configured, so it adds nothing.
std::unordered_set<std::string> referenced_versions(const config::ToolchainConfig& config,
                                                    std::string_view toolchains_dir);

// A directory under toolchains/ with a version's name, and what it is on disk
// (links followed).
struct VersionDirectory {
  std::string name;
  platform::FileIdentity identity;
};

// Those of `candidates` that no configured toolchain runs from, found as `which`
// finds where a toolchain runs from (its directory and its program) and compared by
// identity, so that no spelling of a path (a link on the way, a relative path, a
// short name, another letter case) hides a directory in use. A relative local path
// counts both from the current directory and from `root_dir`; a toolchain that does
// not resolve keeps nothing.
std::vector<VersionDirectory> unused_versions(std::vector<VersionDirectory> candidates,
                                              const config::ToolchainConfig& config, const std::string& root_dir);

}  // namespace quillet::commands
