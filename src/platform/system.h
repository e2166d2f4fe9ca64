// The name of the operating system that this build runs on, as release archives
// name their targets ("windows-x64", "linux-x64").
#pragma once

#include <string_view>

namespace quillet::platform {

// "windows" or "linux".
extern const std::string_view kSystemName;

}  // namespace quillet::platform
