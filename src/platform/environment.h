// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

std::optional<std::string> environment_variable(std::string_view name);

// The form under which the platform tells variable names apart: Windows ignores
// letter case (Path and PATH are one variable), POSIX compares bytes.
std::string environment_name_key(std::string_view name);

}  // namespace quillet::platform
