#include "platform/file_owner.h"

#include <array>

namespace quillet::platform {

namespace {

// Well-known SIDs: learn.microsoft.com/windows/win32/secauthz/well-known-sids.
constexpr std::array<std::string_view, 2> kAdministratorsAndSystem = {"S-1-5-32-544", "S-1-5-18"};

}  // namespace

const std::span<const std::string_view> kSystemOwners = kAdministratorsAndSystem;
const std::string_view kSystemOwnersText = "the Administrators group or SYSTEM";

}  // namespace quillet::platform
