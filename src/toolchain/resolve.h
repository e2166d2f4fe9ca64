// Toolchain resolution: a name, through its alias chain, to the directory, program
// and environment entries of a toolchain.
#pragma once

#include <optional>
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

// The directory that a toolchain of this kind runs from, not made absolute:
// ROOT/toolchains/VERSION for a managed one, the path of a local one; nothing for an
// alias or a kind that could not be read.
std::optional<std::string> toolchain_dir(const config::ToolchainKind& kind, const std::string& root_dir);

struct ToolchainProgram {
  // The absolute path of an existing program.
  std::string cli_path;
  platform::FileIdentity cli_identity;
};

// The program that a toolchain in `dir` runs: `command` (the first on its alias
// chain) when there is one, else bin/quillet, joined to `dir` and made absolute
// lexically; anything but an existing program is an error that names the toolchain
// `name`.
Result<ToolchainProgram> find_program(const std::string& dir, const std::string* command, std::string_view name);

// The program path of `name` as resolve_toolchain joins it, before it is made
// absolute, and the name of the entry at the end of the alias chain, whose directory
// it starts from; the error of resolve_toolchain where that fails first.
struct JoinedProgram {
  std::string path;
  std::string end_name;
};
Result<JoinedProgram> joined_program_path(const config::ToolchainConfig& config, std::string_view name,
                                          const std::string& root_dir);

// The first entry on the alias chain of `name` that is not an alias.
Result<const config::Toolchain*> follow_aliases(const config::ToolchainConfig& config, std::string_view name);

}  // namespace quillet::toolchain
