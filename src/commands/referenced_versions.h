// The version directories under toolchains/ that toolchain gc must keep.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "config/model.h"

namespace quillet::commands {

// The names, as platform::file_name_key forms them, of the directories under
// `toolchains_dir` that a configured toolchain runs from: the version of every managed
// entry, and the directory that a local entry's path is or lies in. An alias runs
// from the entry its chain ends in, which is itself configured, so it adds nothing.
std::unordered_set<std::string> referenced_versions(const config::ToolchainConfig& config,
                                                    std::string_view toolchains_dir);

}  // namespace quillet::commands
