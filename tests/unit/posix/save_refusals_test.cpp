// Real refusals from the file system, not injected ones.
#include <gtest/gtest.h>

#include "config/model.h"
#include "posix/frozen_path.h"
#include "store_test_support.h"

namespace quillet::config {
namespace {

using test_support::FrozenPath;
using test_support::listing;
using test_support::read_bytes;
using test_support::sample_config;
using test_support::TempDir;
using test_support::write_bytes;

TEST(SaveRefusals, ADirectoryThatRefusesNewFilesFailsAtTheTemporaryFile) {
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  FrozenPath frozen(dir.str());
  SKIP_UNLESS_FROZEN(frozen, "cannot make the directory refuse changes here");
  const Status saved = sample_config().save(target);
  ASSERT_FALSE(saved.ok());
  ASSERT_EQ(saved.error().messages().size(), 1u);
  const std::string& message = saved.error().message();
  EXPECT_EQ(message.rfind(" (os error "), message.find(" (os error ")) << message;
  EXPECT_NE(message.find(" at path \"" + dir.str() + "/.tmp"), std::string::npos) << message;
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(listing(dir.path()), "toolchains.json\n");
}

TEST(SaveRefusals, ATargetThatCannotBeReplacedFailsToPersistAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  FrozenPath frozen(target);
  if (::geteuid() != 0) GTEST_SKIP() << "only the immutable attribute stops a rename over a file, and only root sets it";
  SKIP_UNLESS_FROZEN(frozen, "only the immutable attribute stops a rename over a file");
  const Status saved = sample_config().save(target);
  ASSERT_FALSE(saved.ok());
  ASSERT_EQ(saved.error().messages().size(), 2u);
  EXPECT_EQ(saved.error().messages()[0], "failed to persist temporary file: " + saved.error().messages()[1]);
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(listing(dir.path()), "toolchains.json\n");
}

}  // namespace
}  // namespace quillet::config
