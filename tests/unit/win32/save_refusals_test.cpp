// Real refusals from the file system, not injected ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "config/model.h"
#include "platform/atomic_write_fault.h"
#include "store_test_support.h"
#include "win32/under_wine.h"

namespace quillet::config {
namespace {

using test_support::listing;
using test_support::read_bytes;
using test_support::running_under_wine;
using test_support::TempDir;
using test_support::write_bytes;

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

const std::string kSaved = "{\n  \"default_toolchain\": \"new\",\n  \"toolchains\": {}\n}";

HANDLE open_target(const TempDir& dir, DWORD sharing) {
  return CreateFileW(dir.path().wstring().append(L"\\toolchains.json").c_str(), GENERIC_READ, sharing, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(SaveRefusals, AReadOnlyTargetIsNotReplaced) {
  // Windows refuses both renames over a read-only file; Wine 8 replaces it. The
  // refusal is final, so the save does not spend its second of retries on it.
  if (running_under_wine()) GTEST_SKIP() << "Wine replaces read-only files on rename";
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  ASSERT_TRUE(SetFileAttributesW(dir.path().wstring().append(L"\\toolchains.json").c_str(), FILE_ATTRIBUTE_READONLY));
  const auto start = std::chrono::steady_clock::now();
  expect_persist_failure(sample().save(target));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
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

// A forwarding shim, a scanner or an indexer has the old file open at the moment of
// the rename, sharing delete as readers of toolchains.json do.
TEST(SaveRefusals, AReaderThatSharesDeleteDoesNotStopTheReplaceAndKeepsReadingTheOldFile) {
  if (running_under_wine()) {
    GTEST_SKIP() << "Wine 8 has no rename with POSIX semantics (FileRenameInfoEx gives ERROR_INVALID_PARAMETER) "
                    "and never replaces a file that is open";
  }
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  HANDLE reader = open_target(dir, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const Status saved = sample().save(target);
  char buffer[8] = {};
  DWORD read = 0;
  const BOOL read_ok = ReadFile(reader, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(reader);
  ASSERT_TRUE(saved.ok()) << saved.error().one_line();
  EXPECT_TRUE(read_ok);
  EXPECT_EQ(std::string(buffer, read), "old");
  EXPECT_EQ(read_bytes(target), kSaved);
  EXPECT_EQ(listing(dir.path()), "toolchains.json\n");
}

// When the save reaches its rename, on the saving thread.
std::promise<std::chrono::steady_clock::time_point> rename_reached;

// The reader lets go only once the save has reached its rename, and a tenth of the
// one-second retry budget later: however late a busy machine runs either thread, the
// replace cannot have happened before the reader let go, and the budget leaves the
// closing thread nine tenths of a second to be scheduled.
TEST(SaveRefusals, AReaderThatLetsGoWithinASecondOnlyDelaysTheReplace) {
  constexpr auto kHeld = std::chrono::milliseconds(100);
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  write_bytes(target, "old");
  // No delete sharing at all: even the rename with POSIX semantics must wait.
  HANDLE reader = open_target(dir, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  rename_reached = {};
  std::future<std::chrono::steady_clock::time_point> reached = rename_reached.get_future();
  std::thread release([reader, &reached, kHeld] {
    reached.wait();
    std::this_thread::sleep_for(kHeld);
    CloseHandle(reader);
  });
  Status saved = Status::success();
  {
    const platform::AtomicWriteStall at_rename(platform::AtomicWriteStep::Rename,
                                               [] { rename_reached.set_value(std::chrono::steady_clock::now()); });
    saved = sample().save(target);
  }
  const auto done = std::chrono::steady_clock::now();
  if (reached.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Never reached the rename: let the reader go so the thread can end.
    rename_reached.set_value(done);
  }
  release.join();
  ASSERT_TRUE(saved.ok()) << saved.error().one_line();
  EXPECT_GE(done - reached.get(), kHeld) << "replaced a file that was held without sharing";
  EXPECT_EQ(read_bytes(target), kSaved);
  EXPECT_EQ(listing(dir.path()), "toolchains.json\n");
}

}  // namespace
}  // namespace quillet::config
