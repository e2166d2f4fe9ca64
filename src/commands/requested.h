// The toolchain a command asks for: the one it names, else the configured default.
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

}  // namespace quillet::commands
