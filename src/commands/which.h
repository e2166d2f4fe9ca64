// `which [NAME]`: the path of the program that forwarding would start.
#pragma once

#include <optional>
#include <string>

#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

// Prints the absolute path of the program of the named (or active) toolchain and a
// newline on standard output, and nothing else there: what an install on first use
// says goes to standard error.
Status which(const std::optional<std::string>& name, const Installation& paths, const Output& output);

}  // namespace quillet::commands
