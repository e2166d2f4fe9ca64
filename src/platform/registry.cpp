#include "platform/registry.h"

namespace quillet::platform {

std::u16string RegistryValue::utf16_units() const {
  std::u16string units;
  units.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return units;
}

}  // namespace quillet::platform
