// toolchain add managed|local|alias: creates an entry or updates the one of that
// name, and makes it the default when asked or when there is no usable default.
#pragma once

#include "cli/command_record.h"
#include "cli/shim_paths.h"
#include "commands/output.h"
#include "support/result.h"

namespace quillet::commands {

Status add_toolchain(const cli::AddCommand& command, const cli::ShimPaths& paths, const Output& output);

}  // namespace quillet::commands
