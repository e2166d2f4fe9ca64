// The structure of toolchains.json, read in one pass over its text.
#pragma once

#include <string_view>

#include "config/model.h"
#include "support/result.h"

namespace quillet::config {

// Reads a configuration from JSON text (valid UTF-8). A fault is one message
// ending in " at line L column C".
Result<ToolchainConfig> parse_config(std::string_view text);

// The JSON text in the bytes of a file that people edit by hand: a UTF-8 byte order
// mark is skipped, and UTF-16, UTF-32 and invalid UTF-8 are refused with a message
// that says what the file holds; the help names the file as `file_name`.
Result<std::string_view> json_text(std::string_view bytes, std::string_view file_name);

}  // namespace quillet::config
