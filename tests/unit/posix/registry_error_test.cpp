#include <gtest/gtest.h>

#include "platform/registry.h"

namespace quillet::platform {
namespace {

// Without a system to word them, registry errors read as Windows words them.
TEST(RegistryErrors, ReadAsTheWindowsMessages) {
  EXPECT_EQ(registry_error(2).message(), "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(registry_error(5).message(), "Access is denied. (os error 5)");
  EXPECT_EQ(registry_error(222).message(), "The file type being saved or retrieved has been blocked. (os error 222)");
  EXPECT_EQ(registry_error(259).message(), "No more data is available. (os error 259)");
}

TEST(SystemRegistry, IsEmpty) {
  auto software = system_registry()->open_key(RegistryRoot::CurrentUser, "Software", RegistryAccess::Read);
  ASSERT_FALSE(software);
  EXPECT_TRUE(software.error().is_not_found());
}

}  // namespace
}  // namespace quillet::platform
