// UTF-8 <-> UTF-16 at the Win32 boundary (wchar_t is UTF-16 on Windows).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/extended_length_path.h"
#include "support/text.h"

namespace quillet::platform {

inline std::wstring widen(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// A path as the file functions take it: absolute paths in the extended-length form,
// so that MAX_PATH does not limit a deep tree.
inline std::wstring file_api_path(std::string_view path) { return widen(extended_length_path(path)); }

}  // namespace quillet::platform
