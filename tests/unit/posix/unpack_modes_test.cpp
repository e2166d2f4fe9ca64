#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "install/incoming.h"
#include "install/unpack.h"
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
TEST(UnpackModes, ProgramAndExecutablesGet0755AndTheRest0644) {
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

}  // namespace
}  // namespace quillet::install
