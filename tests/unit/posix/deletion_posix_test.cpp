// Deleting on POSIX: never through a link, relative to the directory that was
// checked, and through trees deeper than a process's descriptors or a thread's stack
// could follow one level at a time.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/directories.h"
#include "platform/posix/unique_fd.h"
#include "store_test_support.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using test_support::listing;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

TEST(DeletionPosix, ALinkIsNoRealDirectoryAndGoesAsAnEntry) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "kept");
  fs::create_directories(dir.path() / "top");
  fs::create_directory_symlink(outside, dir.path() / "top" / "link");
  fs::create_directory_symlink(dir.path() / "gone", dir.path() / "top" / "dangling");
  fs::create_directory_symlink(outside, dir.path() / "linked-top");

  Result<OpenedDirectory> linked = RealDirectory::open(dir.str("linked-top"));
  ASSERT_TRUE(linked.ok()) << linked.error().one_line();
  EXPECT_EQ(linked->standing, Standing::link);
  Result<OpenedDirectory> top = RealDirectory::open(dir.str("top"));
  ASSERT_TRUE(top.ok() && top->directory);
  for (const char* name : {"link", "dangling"}) {
    // Making it first changes nothing: the name is taken.
    Result<OpenedDirectory> child = top->directory->open_child(name, true);
    ASSERT_TRUE(child.ok()) << name << ": " << child.error().one_line();
    EXPECT_EQ(child->standing, Standing::link) << name;
  }
  Result<std::vector<DirectoryEntry>> entries = top->directory->list();
  ASSERT_TRUE(entries.ok());
  for (const DirectoryEntry& entry : *entries) EXPECT_TRUE(entry.is_link && !entry.is_directory) << *entry.name;

  ASSERT_TRUE(top->directory->remove_tree("link").ok());
  ASSERT_TRUE(remove_tree(dir.str("linked-top")).ok());
  EXPECT_EQ(listing(dir.path() / "top"), "dangling\n");
  EXPECT_EQ(listing(outside), "kept\n");
}

// A link put in the directory's place after it was opened leads nothing astray:
// what is deleted is deleted in the directory that was checked.
TEST(DeletionPosix, DeletesInTheDirectoryThatWasOpenedWhateverTakesItsName) {
  TempDir dir;
  const fs::path incoming = dir.path() / "toolchains" / ".incoming";
  fs::create_directories(incoming);
  write_bytes(incoming / "1.0.0.zip", "the install's");
  const fs::path user = dir.path() / "user";
  fs::create_directories(user);
  write_bytes(user / "1.0.0.zip", "the user's");

  Result<OpenedDirectory> toolchains = RealDirectory::open(dir.str("toolchains"));
  ASSERT_TRUE(toolchains.ok() && toolchains->directory);
  Result<OpenedDirectory> opened = toolchains->directory->open_child(".incoming", false);
  ASSERT_TRUE(opened.ok() && opened->directory);
  fs::rename(incoming, dir.path() / "toolchains" / "moved");
  fs::create_directory_symlink(user, incoming);

  ASSERT_TRUE(opened->directory->remove_tree("1.0.0.zip").ok());
  EXPECT_EQ(listing(dir.path() / "toolchains" / "moved"), "");
  EXPECT_EQ(read_bytes(user / "1.0.0.zip"), "the user's");
}

// The soft limit on open descriptors, lowered for as long as it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// Runs `work` on a thread with a stack of `size` bytes.
void run_on_stack(size_t size, std::function<void()> work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, size), 0);
  pthread_t thread;
  const auto run = [](void* job) -> void* {
    (*static_cast<std::function<void()>*>(job))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A chain of `depth` directories under `top`, made relative to each one in turn
// (its path is far beyond PATH_MAX), with a file at the bottom and a link there to
// `outside`; gives the identity of that file.
FileIdentity make_deep_tree(const fs::path& top, int depth, const fs::path& outside) {
  fs::create_directories(top);
  UniqueFd fd(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const char* name = "a-directory-name-of-thirty-chr";
  for (int level = 0; level < depth; ++level) {
    EXPECT_EQ(mkdirat(fd.get(), name, 0777), 0) << level;
    fd = UniqueFd(openat(fd.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << level;
  }
  UniqueFd file(openat(fd.get(), "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  EXPECT_EQ(symlinkat(outside.c_str(), fd.get(), "to-outside"), 0);
  struct stat info;
  EXPECT_EQ(fstat(file.get(), &info), 0);
  return FileIdentity{static_cast<uint64_t>(info.st_dev), info.st_ino};
}

// Deeper than the descriptors allowed, on a stack far smaller than a recursion of
// that depth takes (a few hundred bytes a level): the walks hold one directory
// open, and their way back is on the heap.
TEST(DeletionPosix, ATreeDeeperThanDescriptorsAndStackAllowIsSearchedAndDeleted) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  write_bytes(outside, "kept");
  struct stat outside_info;
  ASSERT_EQ(stat(outside.c_str(), &outside_info), 0);
  const FileIdentity outside_identity{static_cast<uint64_t>(outside_info.st_dev), outside_info.st_ino};
  const fs::path top = dir.path() / "top";
  const FileIdentity bottom = make_deep_tree(top, 1000, outside);

  Result<bool> found = Error("not run");
  Result<bool> not_found = Error("not run");
  Status removed = Error("not run");
  {
    const DescriptorLimit limit(16);
    run_on_stack(128 * 1024, [&] {
      found = tree_holds(top.string(), [&](const FileIdentity& identity) { return identity == bottom; });
      // The link's own identity is taken, never its target's.
      not_found = tree_holds(top.string(), [&](const FileIdentity& identity) { return identity == outside_identity; });
      removed = remove_tree(top.string());
    });
  }
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  EXPECT_TRUE(*found);
  ASSERT_TRUE(not_found.ok()) << not_found.error().one_line();
  EXPECT_FALSE(*not_found);
  ASSERT_TRUE(removed.ok()) << removed.error().one_line();
  EXPECT_EQ(listing(dir.path()), "outside\n");
  EXPECT_EQ(read_bytes(outside), "kept");
}

}  // namespace
}  // namespace quillet::platform
