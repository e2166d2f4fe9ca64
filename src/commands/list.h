// toolchain list: one line per configured toolchain, in file order.
#pragma once

#include <string>

#include "commands/installation.h"
#include "output/output.h"
#include "config/model.h"
#include "support/result.h"

namespace quillet::commands {

// The listing of a configuration, every line ending in a newline.
std::string toolchain_listing(const config::ToolchainConfig& config);

Status list_toolchains(const Installation& paths, const Output& output);

}  // namespace quillet::commands
