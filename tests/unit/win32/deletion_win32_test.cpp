// Deleting on Windows: a directory held as itself stays in its place, and trees
// deeper than a thread's stack could follow one level at a time. Links, which Wine 8
// cannot make (it has no CreateSymbolicLinkW), are in the end-to-end tests, made by
// the host.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store_test_support.h"
#include "win32/under_wine.h"

namespace quillet::platform {
namespace {

using test_support::listing;
using test_support::TempDir;
using test_support::write_bytes;

TEST(DeletionWin32, AHeldDirectoryCanBeNeitherRenamedNorRemoved) {
  if (test_support::running_under_wine()) {
    GTEST_SKIP() << "Wine checks no sharing when a directory is renamed or removed; there each removal checks "
                    "instead that what it opens lies where it was listed";
  }
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "toolchains" / ".incoming");
  Result<OpenedDirectory> toolchains = RealDirectory::open(dir.str("toolchains"));
  ASSERT_TRUE(toolchains.ok() && toolchains->directory);
  Result<OpenedDirectory> incoming = toolchains->directory->open_child(".incoming", false);
  ASSERT_TRUE(incoming.ok() && incoming->directory);

  EXPECT_FALSE(rename_path(dir.str("toolchains/.incoming"), dir.str("toolchains/moved")).ok());
  EXPECT_FALSE(RemoveDirectoryW(std::filesystem::path(dir.str("toolchains/.incoming")).c_str()));
  // What is done in it goes on: entries come and go.
  write_bytes(dir.path() / "toolchains" / ".incoming" / "1.0.0.zip", "x");
  ASSERT_TRUE(incoming->directory->remove_tree("1.0.0.zip").ok());

  incoming->directory.reset();
  toolchains->directory.reset();
  ASSERT_TRUE(rename_path(dir.str("toolchains/.incoming"), dir.str("toolchains/moved")).ok());
  EXPECT_EQ(listing(dir.path() / "toolchains"), "moved\n");
}

// Runs `work` on a thread whose stack is `size` bytes.
void run_on_stack(size_t size, std::function<void()> work) {
  const auto run = [](void* job) -> DWORD {
    (*static_cast<std::function<void()>*>(job))();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, size, run, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// On a stack far smaller than a recursion of the tree's depth takes (a few hundred
// bytes to a kilobyte a level): the walks keep their way back on the heap. Wine gives
// a thread no less than 1 MiB of stack whatever it asks, and there every call walks
// the whole path, so that a tree deep enough for that stack (about a thousand levels)
// would take a minute: under Wine this shows only that the walks go through a tree
// deeper than MAX_PATH.
TEST(DeletionWin32, ATreeDeeperThanTheStackAllowsIsSearchedAndDeleted) {
  TempDir dir;
  std::string deep = dir.str("top");
  const int depth = test_support::running_under_wine() ? 150 : 300;
  for (int level = 0; level < depth; ++level) deep = path_join(deep, "d");
  ASSERT_TRUE(create_directories(deep).ok());
  const std::string bottom = path_join(deep, "bottom");
  write_bytes(std::filesystem::path(L"\\\\?\\" + std::filesystem::path(bottom).wstring()), "x");
  Result<FileInfo> bottom_info = file_info(bottom);
  ASSERT_TRUE(bottom_info.ok()) << bottom_info.error().one_line();

  Result<bool> found = Error("not run");
  Status removed = Error("not run");
  run_on_stack(64 * 1024, [&] {
    found = tree_holds(dir.str("top"), [&](const FileIdentity& identity) { return identity == bottom_info->identity; });
    removed = remove_tree(dir.str("top"));
  });
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  EXPECT_TRUE(*found);
  ASSERT_TRUE(removed.ok()) << removed.error().one_line();
  EXPECT_EQ(listing(dir.path()), "");
}

}  // namespace
}  // namespace quillet::platform
