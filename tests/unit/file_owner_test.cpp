#include "platform/file_owner.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace quillet::platform {
namespace {

// The rule for both platforms, with fake owners: Wine reports every file of the
// prefix as the user's own, so the Windows side is shown here.
TEST(TrustedOwner, TrustsOnlyTheUserItselfAndTheSystem) {
  constexpr std::array<std::string_view, 1> posix = {"0"};
  constexpr std::array<std::string_view, 2> windows = {"S-1-5-32-544", "S-1-5-18"};
  const std::string me = "S-1-5-21-1-2-3-1001";
  const struct {
    std::optional<std::string> owner;
    std::string_view user;
    std::span<const std::string_view> system;
    bool trusted;
  } cases[] = {
      {"1000", "1000", posix, true},
      {"0", "1000", posix, true},
      {"65534", "1000", posix, false},
      {"10000", "1000", posix, false},
      {"0", "0", posix, true},
      {"1000", "0", posix, false},
      {me, me, windows, true},
      {"S-1-5-32-544", me, windows, true},
      {"S-1-5-18", me, windows, true},
      {"S-1-5-21-1-2-3-1002", me, windows, false},
      // Users (S-1-5-32-545) and Everyone own nothing that every user may trust.
      {"S-1-5-32-545", me, windows, false},
      {"S-1-1-0", me, windows, false},
      // A prefix of the user's SID is another SID.
      {"S-1-5-21-1-2-3-100", me, windows, false},
      // FAT and shares without owners: nothing tells whose the file is.
      {std::nullopt, "1000", posix, true},
      {std::nullopt, me, windows, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_trusted_owner(c.owner, c.user, c.system), c.trusted)
        << c.owner.value_or("(none)") << " for " << c.user;
  }
}

}  // namespace
}  // namespace quillet::platform
