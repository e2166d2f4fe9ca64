// Real refusals from the file system, not injected ones.
#include <windows.h>

#include <gtest/gtest.h>

#include "config/model.h"
#include "store_test_support.h"

namespace quillet::config {
namespace {

using testing::listing;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

void expect_persist_failure(const Status& saved) {
  ASSERT_FALSE(saved.ok());
  ASSERT_EQ(saved.error().messages().size(), 2u);
  EXPECT_EQ(saved.error().messages()[0], "failed to persist temporary file: " + saved.error().messages()[1]);
  EXPECT_NE(saved.error().messages()[1].find(" (os error "), std::string::npos);
}

ToolchainConfig sample() {
  ToolchainConfig config;
  config.default_toolchain = "new";
  return config;
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(SaveRefusals, AReadOnlyTargetIsNotReplaced) {
  // Windows refuses MOVEFILE_REPLACE_EXISTING over a read-only file; Wine 8 replaces it.
  if (running_under_wine()) GTEST_SKIP() << "Wine replaces read-only files on rename";
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  ASSERT_TRUE(SetFileAttributesW(dir.path().wstring().append(L"\\toolchains.json").c_str(), FILE_ATTRIBUTE_READONLY));
  expect_persist_failure(sample().save(target));
  SetFileAttributesW(dir.path().wstring().append(L"\\toolchains.json").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(listing(dir.path()), "toolchains.json\n");
}

TEST(SaveRefusals, ATargetHeldOpenWithoutSharingIsNotReplaced) {
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  HANDLE lock = CreateFileW(dir.path().wstring().append(L"\\toolchains.json").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const Status saved = sample().save(target);
  CloseHandle(lock);
  expect_persist_failure(saved);
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(listing(dir.path()), "toolchains.json\n");
}

}  // namespace
}  // namespace quillet::config
