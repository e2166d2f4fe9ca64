// The text of toolchains.json as save writes it: two-space indentation, each
// record's members in their fixed order, optional members left out when unset.
#pragma once

#include <string>

#include "config/model.h"

namespace quillet::config {

std::string config_text(const ToolchainConfig& config);

}  // namespace quillet::config
