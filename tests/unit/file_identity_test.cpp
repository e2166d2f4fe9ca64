// A file is the same file whatever path names it: the shim refuses to forward to
// itself by identity, so ".." and hard links must not make a new identity, and two
// files must never share one.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "store_test_support.h"

namespace quillet::platform {
namespace {

FileIdentity identity_of(const std::filesystem::path& path) {
  Result<FileInfo> info = file_info(path.string());
  EXPECT_TRUE(info.ok()) << path;
  return info ? info->identity : FileIdentity{};
}

TEST(FileIdentity, OtherSpellingsOfOnePathAreOneFile) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  test_support::write_bytes(dir.path() / "bin" / "program", "x");
  const FileIdentity direct = identity_of(dir.path() / "bin" / "program");
  EXPECT_EQ(identity_of(dir.path() / "bin" / ".." / "bin" / "program"), direct);
  EXPECT_EQ(identity_of(dir.path() / "." / "bin" / "program"), direct);
}

TEST(FileIdentity, AHardLinkIsTheSameFile) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.path() / "program", "x");
  std::filesystem::create_hard_link(dir.path() / "program", dir.path() / "linked");
  EXPECT_EQ(identity_of(dir.path() / "linked"), identity_of(dir.path() / "program"));
}

TEST(FileIdentity, TwoFilesDifferEvenWithTheSameContent) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.path() / "a", "x");
  test_support::write_bytes(dir.path() / "b", "x");
  std::filesystem::copy_file(dir.path() / "a", dir.path() / "copy");
  const FileIdentity a = identity_of(dir.path() / "a");
  EXPECT_NE(identity_of(dir.path() / "b"), a);
  EXPECT_NE(identity_of(dir.path() / "copy"), a);
}

TEST(FileIdentity, TheRunningExecutableIsItsOwnFileOnly) {
  Result<FileIdentity> self = executable_identity();
  ASSERT_TRUE(self.ok()) << self.error().one_line();
  Result<std::string> path = executable_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*self, identity_of(*path));

  test_support::TempDir dir;
  std::filesystem::copy_file(*path, dir.path() / "copy");
  EXPECT_NE(*self, identity_of(dir.path() / "copy"));
}

}  // namespace
}  // namespace quillet::platform
