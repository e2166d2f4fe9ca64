// Windows file names ignore letter case: QUILLET.EXE and quillet.exe in Bin and bin
// are one file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "store_test_support.h"

namespace quillet::platform {
namespace {

TEST(WindowsFileIdentity, LetterCaseNamesTheSameFile) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  test_support::write_bytes(dir.path() / "bin" / "quillet.exe", "x");
  const FileIdentity direct = file_info(dir.str("bin\\quillet.exe"))->identity;
  EXPECT_EQ(file_info(dir.str("BIN\\QUILLET.EXE"))->identity, direct);
  EXPECT_EQ(file_info(dir.str("Bin\\..\\bin\\Quillet.Exe"))->identity, direct);
}

}  // namespace
}  // namespace quillet::platform
