#include "platform/win32/rename_retry.h"

#include <algorithm>

namespace quillet::platform::detail {

namespace {

constexpr ULONGLONG kRetryBudgetMs = 1000;
constexpr DWORD kLongestPauseMs = 50;

}  // namespace

RenameFailure classify_rename_failure(DWORD code, bool by_handle, bool target_read_only) {
  switch (code) {
    case ERROR_INVALID_PARAMETER:      // the information class or a flag is unknown
    case ERROR_NOT_SUPPORTED:          // the file system does not implement it
    case ERROR_INVALID_FUNCTION:       // the same from some drivers
    case ERROR_CALL_NOT_IMPLEMENTED:   // Wine and older compatibility layers
      return by_handle ? RenameFailure::Unsupported : RenameFailure::Final;
    case ERROR_ACCESS_DENIED:
      return target_read_only ? RenameFailure::Final : RenameFailure::Transient;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return RenameFailure::Transient;
    default:
      return RenameFailure::Final;
  }
}

std::optional<DWORD> retry_pause_ms(unsigned attempt, ULONGLONG elapsed_ms) {
  if (elapsed_ms >= kRetryBudgetMs) return std::nullopt;
  const DWORD growing = attempt < 6 ? DWORD{1} << attempt : kLongestPauseMs;
  return static_cast<DWORD>(std::min<ULONGLONG>({growing, kLongestPauseMs, kRetryBudgetMs - elapsed_ms}));
}

}  // namespace quillet::platform::detail
