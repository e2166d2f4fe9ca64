#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <filesystem>

#include "install/incoming.h"
#include "install/unpack.h"
#include "platform/os_error.h"
#include "store_test_support.h"
#include "zip_test_support.h"

namespace quillet::install {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The program is executable whatever the archive says, and so is what a Unix
// system stored as executable; the rest is not, whatever the umask.
TEST(UnpackPosix, ProgramAndExecutablesGet0755AndTheRest0644) {
  test_support::TempDir dir;
  const std::string toolchains = dir.str("toolchains");
  const std::vector<test_support::TestEntry> entries = {
      {.name = "bin/quillet", .data = "program", .unix_mode = 0100600},
      {.name = "bin/helper", .data = "helper", .unix_mode = 0100700},
      {.name = "share/data", .data = "data", .unix_mode = 0100777 & ~0111},
      {.name = "share/dos.txt", .data = "text", .unix_mode = 0},
  };
  const mode_t old_umask = umask(077);
  Result<platform::FileLock> lock = lock_version(toolchains, "1.0.0", dir.str("toolchains.json"), [] {});
  ASSERT_TRUE(lock.ok());
  Result<Unpacked> unpacked =
      unpack_toolchain(test_support::MemorySource(test_support::make_zip(entries)), toolchains, "1.0.0");
  umask(old_umask);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().one_line();
  const fs::path version = fs::path(toolchains) / "1.0.0";
  EXPECT_EQ(mode_of(version / "bin/quillet"), 0755u);
  EXPECT_EQ(mode_of(version / "bin/helper"), 0755u);
  EXPECT_EQ(mode_of(version / "share/data"), 0644u);
  EXPECT_EQ(mode_of(version / "share/dos.txt"), 0644u);
}

// A write that the system refuses midway (here the file size limit, EFBIG, as a
// full disk gives ENOSPC) ends the unpack with the file's path, and nothing stays.
TEST(UnpackPosix, AWriteRefusedMidwayNamesTheFileAndLeavesNothing) {
  test_support::TempDir dir;
  const std::string toolchains = dir.str("toolchains");
  const std::vector<test_support::TestEntry> entries = {
      {.name = "bin/quillet", .data = "program"},
      {.name = "share/big", .data = std::string(300'000, 'b')},
  };
  Result<platform::FileLock> lock = lock_version(toolchains, "1.0.0", dir.str("toolchains.json"), [] {});
  ASSERT_TRUE(lock.ok());

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 100'000;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<Unpacked> unpacked =
      unpack_toolchain(test_support::MemorySource(test_support::make_zip(entries)), toolchains, "1.0.0");
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(unpacked.ok());
  const std::string path = toolchains + "/.incoming/1.0.0.unpack/share/big";
  EXPECT_EQ(unpacked.error().messages(),
            (std::vector<std::string>{"Failed to write file: " + path, platform::os_error(EFBIG).message()}));
  EXPECT_FALSE(fs::exists(fs::path(toolchains) / "1.0.0"));
  EXPECT_EQ(test_support::listing(fs::path(toolchains) / ".incoming"), "1.0.0.lock\n");
}

}  // namespace
}  // namespace quillet::install
