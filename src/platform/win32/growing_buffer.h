// The Win32 calls that fill a caller's buffer and, when it is too small, say so in
// their return value: GetFullPathNameW, GetFinalPathNameByHandleW,
// GetEnvironmentVariableW and GetSystemDirectoryW return the size they need (with the
// terminating NUL); GetModuleFileNameW returns the buffer's size, having cut the
// path short. Either way, a result below the buffer's size is the length written.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/os_error.h"
#include "support/result.h"

namespace quillet::platform {

// Calls `fill(buffer, size)` with ever larger buffers until what it writes fits,
// starting at `initial` units; when it returns 0, the error is GetLastError's, taken
// before anything else can change it.
template <typename Fill>
Result<std::wstring> fill_growing_buffer(Fill fill, size_t initial = MAX_PATH) {
  std::wstring buffer(initial, L'\0');
  while (true) {
    const size_t length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return last_os_error();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(std::max(length, buffer.size() * 2));
  }
}

}  // namespace quillet::platform
