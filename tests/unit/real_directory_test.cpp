// A directory opened as itself: what stands at its place, and listing and deleting
// in it. Links and the ways each system holds the directory are in
// posix/deletion_posix_test.cpp and win32/deletion_win32_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/directories.h"
#include "store_test_support.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using test_support::listing;
using test_support::TempDir;
using test_support::write_bytes;

// Opening has three outcomes: a directory with a handle, something else at that place, which is a
// success without a handle, and nothing there, which is a not-found error. Callers must therefore
// check both the result and its directory before using the handle.
TEST(RealDirectory, TellsWhatStandsInTheWayAndThatNothingIsThere) {
  TempDir dir;
  write_bytes(dir.path() / "file", "x");
  fs::create_directories(dir.path() / "folder");

  Result<OpenedDirectory> file = RealDirectory::open(dir.str("file"));
  ASSERT_TRUE(file.ok()) << file.error().one_line();
  EXPECT_EQ(file->standing, Standing::other);
  EXPECT_FALSE(file->directory.has_value());

  Result<OpenedDirectory> missing = RealDirectory::open(dir.str("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());

  Result<OpenedDirectory> top = RealDirectory::open(dir.str());
  ASSERT_TRUE(top.ok() && top->directory) << (top ? "" : top.error().one_line());
  EXPECT_EQ(top->standing, Standing::directory);
  EXPECT_EQ(top->directory->path(), dir.str());

  // The second argument asks for the child to be created if it is missing. A file of that name is
  // reported as it stands, not replaced.
  Result<OpenedDirectory> child_file = top->directory->open_child("file", true);
  ASSERT_TRUE(child_file.ok()) << child_file.error().one_line();
  EXPECT_EQ(child_file->standing, Standing::other);
  Result<OpenedDirectory> child_missing = top->directory->open_child("missing", false);
  ASSERT_FALSE(child_missing.ok());
  EXPECT_TRUE(child_missing.error().is_not_found());
  // Without the request to create, a failed open must leave nothing behind.
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  Result<OpenedDirectory> made = top->directory->open_child("made", true);
  ASSERT_TRUE(made.ok() && made->directory) << (made ? "" : made.error().one_line());
  EXPECT_EQ(made->directory->path(), dir.str("made"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "made"));
  // Asking to create a folder that already exists opens it, so callers need not check first.
  Result<OpenedDirectory> again = top->directory->open_child("folder", true);
  ASSERT_TRUE(again.ok() && again->directory) << (again ? "" : again.error().one_line());
}

TEST(RealDirectory, ListsKindsAndDeletesItsOwnEntries) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree" / "a" / "b");
  write_bytes(dir.path() / "tree" / "a" / "b" / "file", "x");
  write_bytes(dir.path() / "file", "x");
  Result<OpenedDirectory> top = RealDirectory::open(dir.str());
  ASSERT_TRUE(top.ok() && top->directory);

  Result<std::vector<DirectoryEntry>> entries = top->directory->list();
  ASSERT_TRUE(entries.ok()) << entries.error().one_line();
  // Only the two entries directly inside: "a" and what lies below it are not listed, nor are "."
  // and "..".
  ASSERT_EQ(entries->size(), 2u);
  for (const DirectoryEntry& entry : *entries) {
    EXPECT_FALSE(entry.is_link) << *entry.name;
    // Of the two entries, "tree" has to be the directory and "file" must not be.
    EXPECT_EQ(entry.is_directory, entry.name == "tree") << *entry.name;
  }
  // Listed twice from one handle: each listing starts at the start.
  Result<std::vector<DirectoryEntry>> twice = top->directory->list();
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->size(), 2u);

  // The tree is two folders deep with a file at the bottom, so it has to be emptied from the
  // inside out. The next call shows that the same method deletes a single file.
  ASSERT_TRUE(top->directory->remove_tree("tree").ok());
  ASSERT_TRUE(top->directory->remove_tree("file").ok());
  EXPECT_EQ(listing(dir.path()), "");
  // Deleting what is already gone is a not-found error, not a silent success, so a caller that
  // doesn't mind has to ask for that case itself.
  const Status gone = top->directory->remove_tree("file");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is_not_found());
}

}  // namespace
}  // namespace quillet::platform
