// When replacing toolchains.json by rename fails, what to do next. A reader of the
// old file (a forwarding shim, an antivirus scanner, an indexer, a sync client)
// holds it for moments; the same failure a moment later is usually gone.
#pragma once

#include <windows.h>

#include <optional>

namespace quillet::platform::detail {

enum class RenameFailure {
  // The system does not offer the rename with POSIX semantics here (before Windows
  // 10 1709, FAT volumes, some network redirectors): use the classic rename.
  Unsupported,
  // Someone holds the target or the temporary file: try again shortly.
  Transient,
  // Retrying cannot help.
  Final,
};

// `by_handle`: the failed attempt was the rename with POSIX semantics.
// `target_read_only`: the target has the read-only attribute; asked only for
// ERROR_ACCESS_DENIED, which a read-only target gives at once and for good.
RenameFailure classify_rename_failure(DWORD code, bool by_handle, bool target_read_only);

// The pause before retry number `attempt` (0-based) after `elapsed_ms` of trying:
// short and growing, and nothing once about a second has passed.
std::optional<DWORD> retry_pause_ms(unsigned attempt, ULONGLONG elapsed_ms);

}  // namespace quillet::platform::detail
