// What a failed replace does next: the classic rename where the POSIX one is not
// offered, short retries while someone holds the target, and an end after a second.
#include "platform/win32/rename_retry.h"

#include <gtest/gtest.h>

namespace quillet::platform::detail {
namespace {

TEST(RenameRetry, EachFailureLeadsToItsNextStep) {
  const struct {
    DWORD code;
    bool by_handle;
    bool read_only;
    RenameFailure expected;
  } cases[] = {
      {ERROR_INVALID_PARAMETER, true, false, RenameFailure::Unsupported},
      {ERROR_NOT_SUPPORTED, true, false, RenameFailure::Unsupported},
      {ERROR_INVALID_FUNCTION, true, false, RenameFailure::Unsupported},
      {ERROR_CALL_NOT_IMPLEMENTED, true, false, RenameFailure::Unsupported},
      // The classic rename has nothing to fall back to.
      {ERROR_INVALID_PARAMETER, false, false, RenameFailure::Final},
      {ERROR_NOT_SUPPORTED, false, false, RenameFailure::Final},
      {ERROR_ACCESS_DENIED, true, false, RenameFailure::Transient},
      {ERROR_ACCESS_DENIED, false, false, RenameFailure::Transient},
      {ERROR_SHARING_VIOLATION, true, false, RenameFailure::Transient},
      {ERROR_SHARING_VIOLATION, false, false, RenameFailure::Transient},
      {ERROR_LOCK_VIOLATION, false, false, RenameFailure::Transient},
      // A read-only target stays read-only: no second of waiting for it.
      {ERROR_ACCESS_DENIED, true, true, RenameFailure::Final},
      {ERROR_ACCESS_DENIED, false, true, RenameFailure::Final},
      {ERROR_DISK_FULL, true, false, RenameFailure::Final},
      {ERROR_PATH_NOT_FOUND, false, false, RenameFailure::Final},
      {ERROR_NOT_SAME_DEVICE, false, false, RenameFailure::Final},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_rename_failure(c.code, c.by_handle, c.read_only), c.expected)
        << c.code << " by_handle=" << c.by_handle << " read_only=" << c.read_only;
  }
}

TEST(RenameRetry, PausesAreShortGrowAndStopAfterASecond) {
  const struct {
    unsigned attempt;
    ULONGLONG elapsed;
    std::optional<DWORD> pause;
  } cases[] = {
      {0, 0, 1},   {1, 1, 2},    {2, 3, 4},      {5, 40, 32},         {6, 80, 50},
      {30, 500, 50}, {40, 990, 10}, {40, 999, 1}, {40, 1000, std::nullopt}, {3, 5000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_pause_ms(c.attempt, c.elapsed), c.pause) << c.attempt << " after " << c.elapsed;
  }
  // A holder that never lets go is given up on after about a second in all.
  ULONGLONG elapsed = 0;
  unsigned attempts = 0;
  while (std::optional<DWORD> pause = retry_pause_ms(attempts, elapsed)) {
    elapsed += *pause;
    ++attempts;
  }
  EXPECT_EQ(elapsed, 1000u);
  EXPECT_LT(attempts, 40u);
}

}  // namespace
}  // namespace quillet::platform::detail
