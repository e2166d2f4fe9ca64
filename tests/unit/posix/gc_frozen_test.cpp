// toolchain gc when a candidate cannot be moved.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/gc.h"
#include "posix/frozen_path.h"
#include "gc_preview.h"
#include "store_test_support.h"

namespace quillet::commands {
namespace {

using test_support::FrozenPath;
using test_support::listing;
using test_support::TempDir;
using test_support::write_bytes;

TEST(GcRefusals, ACandidateThatCannotBeMovedStaysAndTheRestGoes) {
  TempDir root;
  const commands::Installation paths = commands::installation_at(root.str());
  write_bytes(paths.config_path, R"({"default_toolchain": "", "toolchains": {}})");
  const std::filesystem::path toolchains = root.path() / "toolchains";
  std::filesystem::create_directories(toolchains / "1.0.0");
  std::filesystem::create_directories(toolchains / "2.0.0");
  // Moving a directory to another parent rewrites its "..", which a directory that
  // refuses changes does not allow.
  FrozenPath frozen((toolchains / "1.0.0").string());
  SKIP_UNLESS_FROZEN(frozen, "cannot make the directory refuse changes here");
  ASSERT_TRUE(test_support::collect_garbage_as_previewed(paths, {"1.0.0"}).ok());
  EXPECT_EQ(listing(toolchains), "1.0.0\n");
}

}  // namespace
}  // namespace quillet::commands
