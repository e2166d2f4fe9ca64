#include "platform/path.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  const struct {
    const char* path;
    const char* absolute;
  } cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/a/b/", "/a/b"},     {"/", "/"},           {"//a//b", "/a/b"},
      {"/..", "/"},            {"/a/../..", "/"},     {"/a/b/..", "/a"},    {"/a/..b/.c", "/a/..b/.c"},
      {"/a/./", "/a"},         {"/a/b/../../c", "/c"}, {"/.../x", "/.../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(*absolute_path(c.path), c.absolute) << c.path;
  EXPECT_EQ(absolute_path("").error().message(), "cannot make an empty path absolute");
  // Against the current directory as the standard library reads it.
  const std::filesystem::path current = std::filesystem::current_path();
  EXPECT_EQ(*absolute_path("rel/x"), (current / "rel/x").string());
  EXPECT_EQ(*absolute_path("./rel/../x/"), (current / "x").string());
  EXPECT_EQ(*absolute_path("."), current.string());
  EXPECT_EQ(*absolute_path(".."), current.parent_path().string());
}

TEST(PosixShimPaths, RootIsTheParentOfTheExecutablesDirectory) {
  EXPECT_EQ(app::installation_from_executable("/a/b/shim")->config_path, "/a/toolchains.json");
  EXPECT_EQ(app::installation_from_executable("/a/b/shim")->root_dir, "/a");
  EXPECT_EQ(app::installation_from_executable("/b/shim")->config_path, "/toolchains.json");
  EXPECT_FALSE(app::installation_from_executable("/shim").ok());
}

}  // namespace
}  // namespace quillet::platform
