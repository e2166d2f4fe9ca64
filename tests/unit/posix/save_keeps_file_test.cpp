// What a save keeps of the file it replaces: its permissions, its group, its owner
// (when root saves), and the symbolic links that lead to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "config/model.h"
#include "posix/frozen_path.h"
#include "store_test_support.h"

namespace quillet::config {
namespace {

namespace fs = std::filesystem;
using test_support::listing;
using test_support::read_bytes;
using test_support::sample_config;
using test_support::TempDir;
using test_support::write_bytes;

const std::string kSaved = "{\n  \"default_toolchain\": \"new\",\n  \"toolchains\": {}\n}";

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the process's umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(umask(mask)) {}
  ~Umask() { umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

TEST(SaveKeepsFile, TheModeOfTheOldFileWhateverTheUmask) {
  const struct {
    mode_t mode;
    mode_t mask;
  } cases[] = {{0640, 022}, {0664, 022}, {0644, 077}, {0664, 077}, {0600, 0}, {0604, 022}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string target = dir.str("toolchains.json");
    write_bytes(target, "old");
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    {
      const Umask mask(c.mask);
      ASSERT_TRUE(sample_config().save(target).ok());
    }
    EXPECT_EQ(read_bytes(target), kSaved);
    EXPECT_EQ(mode_of(target), c.mode) << std::oct << c.mode << " under umask " << c.mask;
  }
}

TEST(SaveKeepsFile, ANewFileFollowsTheUmask) {
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  {
    const Umask mask(027);
    ASSERT_TRUE(sample_config().save(target).ok());
  }
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST(SaveKeepsFile, TheGroupOfTheOldFile) {
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  // Root may give the file any group; anyone else only one of their own.
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  gid_t other = geteuid() == 0 ? getegid() + 4242 : getegid();
  for (gid_t group : groups) {
    if (group != getegid()) other = group;
  }
  if (other == getegid()) GTEST_SKIP() << "this user belongs to no second group to give the file";
  ASSERT_EQ(chown(target.c_str(), static_cast<uid_t>(-1), other), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);

  ASSERT_TRUE(sample_config().save(target).ok());
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, other);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(SaveKeepsFile, ASaveByRootKeepsTheOwnerModeAndGroup) {
  if (geteuid() != 0) {
    if (test_support::running_in_ci()) FAIL() << "only root may give a file to another user (CI=true)";
    GTEST_SKIP() << "only root may give a file to another user";
  }
  // Another user's file that root saves under umask 077, as `sudo` does: given to
  // root, the owner could no longer read it.
  const uid_t owner = 65534;
  const gid_t group = 65533;
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  ASSERT_EQ(chown(target.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  {
    const Umask mask(077);
    ASSERT_TRUE(sample_config().save(target).ok());
  }
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(read_bytes(target), kSaved);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(SaveKeepsFile, TheLinksThatLeadToIt) {
  struct Case {
    const char* what;
    // Makes root/toolchains.json lead to a file and returns that file's path.
    std::function<std::string(const TempDir&)> link;
  };
  const Case cases[] = {
      {"relative link into another directory",
       [](const TempDir& dir) {
         fs::create_symlink("../shared/real.json", dir.path() / "root" / "toolchains.json");
         return dir.str("shared/real.json");
       }},
      {"absolute link",
       [](const TempDir& dir) {
         fs::create_symlink(dir.path() / "shared" / "real.json", dir.path() / "root" / "toolchains.json");
         return dir.str("shared/real.json");
       }},
      {"relative link to a relative link, each against its own directory",
       [](const TempDir& dir) {
         fs::create_directories(dir.path() / "shared" / "deeper");
         fs::create_symlink("../shared/hop.json", dir.path() / "root" / "toolchains.json");
         fs::create_symlink("deeper/real.json", dir.path() / "shared" / "hop.json");
         return dir.str("shared/deeper/real.json");
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / "root");
    fs::create_directories(dir.path() / "shared");
    const std::string real = c.link(dir);
    write_bytes(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    const std::string target = dir.str("root/toolchains.json");
    const fs::path link_text = fs::read_symlink(target);

    ASSERT_TRUE(sample_config().save(target).ok()) << c.what;
    EXPECT_TRUE(fs::is_symlink(target)) << c.what;
    EXPECT_EQ(fs::read_symlink(target), link_text) << c.what;
    EXPECT_EQ(read_bytes(real), kSaved) << c.what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real))) << c.what;
    EXPECT_EQ(mode_of(real), 0640u) << c.what;
    EXPECT_EQ(listing(dir.path() / "root"), "toolchains.json\n") << c.what;
  }
}

TEST(SaveKeepsFile, ALinkToAMissingFileCreatesThatFile) {
  TempDir dir;
  fs::create_symlink("real.json", dir.path() / "toolchains.json");
  ASSERT_TRUE(sample_config().save(dir.str("toolchains.json")).ok());
  EXPECT_TRUE(fs::is_symlink(dir.path() / "toolchains.json"));
  EXPECT_EQ(read_bytes(dir.path() / "real.json"), kSaved);
}

TEST(SaveKeepsFile, ALinkCycleIsRefusedAndNothingIsWritten) {
  TempDir dir;
  fs::create_symlink("b.json", dir.path() / "toolchains.json");
  fs::create_symlink("toolchains.json", dir.path() / "b.json");
  const Status saved = sample_config().save(dir.str("toolchains.json"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().os_code(), ELOOP);
  EXPECT_EQ(listing(dir.path()), "b.json\ntoolchains.json\n");
}

}  // namespace
}  // namespace quillet::config
