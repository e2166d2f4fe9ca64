// `which [NAME]`: the path of the program that forwarding would start.
#pragma once

#include <optional>
#include <string>

#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"

namespace quillet::commands {

// Prints the absolute path of the program of the named (or default) toolchain and
// a newline, and nothing else.
Status which(const std::optional<std::string>& name, const Installation& paths, const Output& output);

}  // namespace quillet::commands
