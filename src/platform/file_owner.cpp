#include "platform/file_owner.h"

#include <algorithm>

namespace quillet::platform {

bool is_trusted_owner(const std::optional<std::string>& owner, std::string_view current_user,
                      std::span<const std::string_view> system_owners) {
  if (!owner || *owner == current_user) return true;
  return std::find(system_owners.begin(), system_owners.end(), *owner) != system_owners.end();
}

}  // namespace quillet::platform
