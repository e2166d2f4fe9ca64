#include "platform/path.h"

#include <gtest/gtest.h>

#include "app/installation_root.h"

namespace quillet::platform {
namespace {

TEST(PosixPath, JoinParentFileName) {
  EXPECT_EQ(path_join("/q", "toolchains"), "/q/toolchains");
  EXPECT_EQ(path_join("/q/", "bin/quillet"), "/q/bin/quillet");
  EXPECT_EQ(path_join("rel", "x"), "rel/x");
  EXPECT_EQ(path_join("/q", "/abs/cli"), "/abs/cli");
  EXPECT_EQ(path_join("", "x"), "x");
  EXPECT_EQ(path_parent("/a/b/shim"), "/a/b");
  EXPECT_EQ(path_parent("/a/b//"), "/a");
  EXPECT_EQ(path_parent("/a"), "/");
  EXPECT_EQ(path_parent("/"), "");
  EXPECT_EQ(path_parent("shim"), "");
  EXPECT_EQ(path_file_name("/a/b/shim"), "shim");
}

TEST(PosixPath, AbsoluteIsLexical) {
  EXPECT_EQ(*absolute_path("/a/./b/../c"), "/a/c");
  EXPECT_EQ(*absolute_path("/a/b/"), "/a/b");
  EXPECT_EQ(absolute_path("").error().message(), "cannot make an empty path absolute");
  EXPECT_TRUE(path_is_absolute(*absolute_path("rel/x")));
}

TEST(PosixShimPaths, RootIsTheParentOfTheExecutablesDirectory) {
  EXPECT_EQ(app::installation_from_executable("/a/b/shim")->config_path, "/a/toolchains.json");
  EXPECT_EQ(app::installation_from_executable("/a/b/shim")->root_dir, "/a");
  EXPECT_EQ(app::installation_from_executable("/b/shim")->config_path, "/toolchains.json");
  EXPECT_FALSE(app::installation_from_executable("/shim").ok());
}

}  // namespace
}  // namespace quillet::platform
