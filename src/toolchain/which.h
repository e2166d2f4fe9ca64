// `which [NAME]`: the path of the program that forwarding would start.
#pragma once

#include <optional>
#include <string>

#include "cli/shim_paths.h"
#include "support/result.h"

namespace quillet::toolchain {

// Prints the absolute path of the program of the named (or default) toolchain and
// a newline, and nothing else.
Status which(const std::optional<std::string>& name, const cli::ShimPaths& paths);

}  // namespace quillet::toolchain
