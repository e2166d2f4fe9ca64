#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/installation_root.h"

namespace quillet::platform {
namespace {

TEST(WindowsPath, JoinParentFileName) {
  EXPECT_EQ(path_join("C:\\Q", "toolchains"), "C:\\Q\\toolchains");
  EXPECT_EQ(path_join("C:\\Q\\", "bin\\quillet.exe"), "C:\\Q\\bin\\quillet.exe");
  EXPECT_EQ(path_join("rel", "tools\\cli.exe"), "rel\\tools\\cli.exe");
  EXPECT_EQ(path_join("C:\\Q", "D:\\abs\\cli.exe"), "D:\\abs\\cli.exe");
  EXPECT_EQ(path_join("C:\\Q", "\\\\srv\\share\\x"), "\\\\srv\\share\\x");
  EXPECT_EQ(path_join("C:\\Q", "\\x"), "C:\\x");
  EXPECT_EQ(path_join("C:", "x"), "C:x");
  EXPECT_EQ(path_parent("D:\\a\\b\\shim.exe"), "D:\\a\\b");
  EXPECT_EQ(path_parent("D:\\a"), "D:\\");
  EXPECT_EQ(path_parent("D:\\"), "");
  EXPECT_EQ(path_parent("D:/a/b"), "D:/a");
  EXPECT_EQ(path_parent("\\\\srv\\share\\a"), "\\\\srv\\share\\");
  EXPECT_EQ(path_file_name("D:\\a\\b\\shim.exe"), "shim.exe");
  EXPECT_TRUE(path_is_absolute("C:\\x"));
  EXPECT_TRUE(path_is_absolute("\\\\srv\\share"));
  EXPECT_FALSE(path_is_absolute("\\x"));
  EXPECT_FALSE(path_is_absolute("C:x"));
}

// Each path with every parent up to its root: a walk up a final path (which
// GetFinalPathNameByHandleW gives in the "\\?\" form) ends at the volume and visits
// only directories.
TEST(WindowsPath, ParentsEndAtTheRoot) {
  const struct {
    const char* path;
    std::vector<std::string> parents;
  } cases[] = {
      {"C:\\a\\b", {"C:\\a", "C:\\"}},
      {"C:a\\b", {"C:a", "C:"}},
      {"\\a\\b", {"\\a", "\\"}},
      {"\\\\srv\\share\\a\\b", {"\\\\srv\\share\\a", "\\\\srv\\share\\"}},
      {"\\\\?\\C:\\a\\b", {"\\\\?\\C:\\a", "\\\\?\\C:\\"}},
      {"\\\\?\\C:\\", {}},
      {"\\\\?\\UNC\\srv\\share\\a", {"\\\\?\\UNC\\srv\\share\\"}},
      {"\\\\?\\unc\\srv\\share\\a\\", {"\\\\?\\unc\\srv\\share\\"}},
      {"\\\\?\\Volume{0f1e2d3c-0000-0000-0000-000000000000}\\a",
       {"\\\\?\\Volume{0f1e2d3c-0000-0000-0000-000000000000}\\"}},
      {"\\\\.\\C:\\a", {"\\\\.\\C:\\"}},
      {"\\\\?\\Z:\\tmp\\x y\\toolchains", {"\\\\?\\Z:\\tmp\\x y", "\\\\?\\Z:\\tmp", "\\\\?\\Z:\\"}},
      {"\\\\?\\UNCLE\\a", {"\\\\?\\UNCLE\\"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parents;
    for (std::string parent = path_parent(c.path); !parent.empty() && parents.size() < 10;
         parent = path_parent(parent)) {
      parents.push_back(parent);
    }
    EXPECT_EQ(parents, c.parents) << c.path;
  }
}

TEST(WindowsPath, AbsoluteIsLexical) {
  EXPECT_EQ(*absolute_path("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
  EXPECT_EQ(*absolute_path("C:/a/b"), "C:\\a\\b");
  EXPECT_EQ(absolute_path("").error().message(), "cannot make an empty path absolute");
}

TEST(WindowsShimPaths, RootIsTheParentOfTheExecutablesDirectory) {
  EXPECT_EQ(app::installation_from_executable("D:\\a\\b\\shim.exe")->config_path, "D:\\a\\toolchains.json");
  EXPECT_EQ(app::installation_from_executable("C:\\Tools\\Q\\bin\\shim.exe")->root_dir, "C:\\Tools\\Q");
  EXPECT_EQ(app::installation_from_executable("C:\\bin\\shim.exe")->config_path, "C:\\toolchains.json");
  EXPECT_FALSE(app::installation_from_executable("C:\\shim.exe").ok());
}

}  // namespace
}  // namespace quillet::platform
