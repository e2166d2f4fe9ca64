// The structure of toolchains.json, read in one pass over its text.
#pragma once

#include <string_view>

#include "config/model.h"
#include "support/result.h"

namespace quillet::config {

// Reads a configuration from JSON text (valid UTF-8). A fault is one message
// ending in " at line L column C".
Result<ToolchainConfig> parse_config(std::string_view text);

}  // namespace quillet::config
