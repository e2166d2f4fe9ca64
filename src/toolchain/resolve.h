// Toolchain resolution: a name, through its alias chain, to the directory, program
// and environment entries of a toolchain.
#pragma once

#include <string>
#include <string_view>

#include "config/model.h"
#include "platform/files.h"
#include "support/ordered_map.h"
#include "support/result.h"

namespace quillet::toolchain {

struct ResolvedToolchain {
  // The entry found under the requested name (an alias stays the alias).
  config::Toolchain toolchain;
  // The directory of the toolchain at the end of the alias chain, not made absolute.
  std::string dir;
  // The absolute path of an existing program.
  std::string cli_path;
  // The identity of that program's file, from the same query that found it.
  platform::FileIdentity cli_identity;
  // The env entries of the whole chain; nearer entries win, names compared as the
  // platform compares variable names; first appearance orders.
  StringMap env;
  // The name as requested.
  std::string name;
};

Result<ResolvedToolchain> resolve_toolchain(const config::ToolchainConfig& config, std::string_view name,
                                            const std::string& root_dir);

// The first entry on the alias chain of `name` that is not an alias.
Result<const config::Toolchain*> follow_aliases(const config::ToolchainConfig& config, std::string_view name);

}  // namespace quillet::toolchain
