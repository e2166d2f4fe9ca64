// toolchain gc on real directories.
#include "commands/gc.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "silent_output.h"
#include "store_test_support.h"

namespace quillet::commands {
namespace {

using test_support::listing;
using test_support::TempDir;
using test_support::write_bytes;

class Gc : public ::testing::Test {
 protected:
  Gc() : paths_(commands::installation_at(root_.str())), toolchains_(root_.path() / "toolchains") {}

  void make_dirs(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::filesystem::create_directories(toolchains_ / name / "bin");
      write_bytes(toolchains_ / name / "bin" / "program", "x");
    }
  }

  TempDir root_;
  commands::Installation paths_;
  std::filesystem::path toolchains_;
};

TEST_F(Gc, DeletesOnlyValidVersionDirectoriesThatNoManagedEntryUses) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "a", "toolchains": {
    "a": {"type": "managed", "channel": "s", "version": "2.0.0"},
    "b": {"type": "managed", "channel": "s", "version": "1.0.0+build"},
    "c": {"type": "local", "path": ")" + (toolchains_ / "3.0.0").generic_string() + R"("},
    "d": {"type": "alias", "target": "a"},
    "e": {"type": "remote", "version": "5.0.0"}}})");
  make_dirs({"1.0.0", "2.0.0", "2.1.0-beta.1", "3.0.0", "5.0.0", "v1.0.0", "1.0", "01.0.0", "latest"});
  write_bytes(toolchains_ / "4.0.0", "a regular file");
  std::filesystem::create_directories(toolchains_ / "pending_delete" / "0.9.0" / "bin");
  write_bytes(toolchains_ / "pending_delete" / "0.9.0" / "bin" / "program", "leftover");

  ASSERT_TRUE(collect_garbage(paths_, test_support::silent_output()).ok());
  EXPECT_EQ(listing(toolchains_), "01.0.0\n1.0\n2.0.0\n4.0.0\nlatest\nv1.0.0\n");
}

TEST_F(Gc, WithoutCandidatesOnlyLeftoversGoAndNoHoldingDirectoryIsMade) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "a", "toolchains": {
    "a": {"type": "managed", "channel": "s", "version": "2.0.0"}}})");
  make_dirs({"2.0.0"});
  ASSERT_TRUE(collect_garbage(paths_, test_support::silent_output()).ok());
  EXPECT_EQ(listing(toolchains_), "2.0.0\n");

  std::filesystem::create_directories(toolchains_ / "pending_delete" / "x");
  ASSERT_TRUE(collect_garbage(paths_, test_support::silent_output()).ok());
  EXPECT_EQ(listing(toolchains_), "2.0.0\n");
}

TEST_F(Gc, FailsWithThePlatformErrorWhenThereIsNoToolchainsDirectory) {
  write_bytes(paths_.config_path, R"({"default_toolchain": "", "toolchains": {}})");
  const Status collected = collect_garbage(paths_, test_support::silent_output());
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().messages().size(), 1u);
  EXPECT_TRUE(collected.error().is_not_found());
}

TEST_F(Gc, FailsWithTheLoadErrorAndDeletesNothing) {
  make_dirs({"1.0.0"});
  const Status collected = collect_garbage(paths_, test_support::silent_output());
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().message(), "Failed to read config file: " + paths_.config_path);
  EXPECT_EQ(listing(toolchains_), "1.0.0\n");
}

}  // namespace
}  // namespace quillet::commands
