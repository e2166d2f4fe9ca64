// Windows file names ignore letter case: a toolchain of version 1.0.0-rc.1 runs from
// the directory 1.0.0-RC.1, so gc must not delete it.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/gc.h"
#include "gc_preview.h"
#include "store_test_support.h"

namespace quillet::commands {
namespace {

TEST(GcOnWindows, AVersionDirectoryInAnotherLetterCaseIsStillInUse) {
  test_support::TempDir root;
  const commands::Installation paths = commands::installation_at(root.str());
  const std::filesystem::path toolchains = root.path() / "toolchains";
  test_support::write_bytes(paths.config_path, R"({"default_toolchain": "a", "toolchains": {
    "a": {"type": "managed", "channel": "s", "version": "1.0.0-rc.1"}}})");
  for (const char* name : {"1.0.0-RC.1", "2.0.0"}) std::filesystem::create_directories(toolchains / name);

  ASSERT_TRUE(test_support::collect_garbage_as_previewed(paths).ok());
  EXPECT_EQ(test_support::listing(toolchains), "1.0.0-RC.1\n");
}

}  // namespace
}  // namespace quillet::commands
