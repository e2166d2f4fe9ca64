// The toolchain a command asks for: the one it names, else the configured default;
// and the one a command line runs, which a project or the environment may choose.
#pragma once

#include <optional>
#include <string>

#include "commands/installation.h"
#include "support/result.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

// Loads the configuration and resolves `name`, or the default toolchain when there
// is no name (an empty default is requested as the empty name).
Result<toolchain::ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                                 const Installation& paths);

// What a forward runs: `name` when given, else the toolchain that QUILLET_TOOLCHAIN or
// the nearest quillet-toolchain.json chooses, else the default. A choice that cannot
// be read or names nothing configured is an error; the default never stands in.
Result<toolchain::ResolvedToolchain> resolve_active_toolchain(const std::optional<std::string>& name,
                                                              const Installation& paths);

}  // namespace quillet::commands
