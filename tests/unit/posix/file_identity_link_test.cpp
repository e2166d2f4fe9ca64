// A symbolic link to a program names the same file as the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "store_test_support.h"

namespace quillet::platform {
namespace {

TEST(PosixFileIdentity, ASymbolicLinkIsFollowed) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.path() / "program", "x");
  std::filesystem::create_symlink(dir.path() / "program", dir.path() / "link");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "dirlink");
  const FileIdentity direct = file_info(dir.str("program"))->identity;
  EXPECT_EQ(file_info(dir.str("link"))->identity, direct);
  EXPECT_EQ(file_info(dir.str("dirlink/program"))->identity, direct);
}

}  // namespace
}  // namespace quillet::platform
