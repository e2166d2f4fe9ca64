#include "platform/environment.h"

#include <cstdlib>

namespace quillet::platform {

std::string environment_name_key(std::string_view name) { return std::string(name); }

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quillet::platform
