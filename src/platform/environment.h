// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

std::optional<std::string> environment_variable(std::string_view name);

}  // namespace quillet::platform
