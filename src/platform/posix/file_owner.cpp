#include "platform/file_owner.h"

#include <array>

namespace quillet::platform {

namespace {

constexpr std::array<std::string_view, 1> kRoot = {"0"};

}  // namespace

const std::span<const std::string_view> kSystemOwners = kRoot;
const std::string_view kSystemOwnersText = "root";

}  // namespace quillet::platform
