#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/growing_buffer.h"
#include "platform/win32/name_case.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

// LCMapStringEx's LCMAP_UPPERCASE without LCMAP_LINGUISTIC_CASING follows the file
// system's casing rules, unit for unit
// (https://learn.microsoft.com/windows/win32/api/winnls/nf-winnls-lcmapstringex).
std::u16string upper_case_name(std::u16string_view name) {
  std::u16string folded(name);
  if (!folded.empty()) {
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(name.data()),
                  static_cast<int>(name.size()), reinterpret_cast<LPWSTR>(folded.data()),
                  static_cast<int>(folded.size()), nullptr, nullptr, 0);
  }
  return folded;
}

std::string environment_name_key(std::string_view name) {
  return utf16_to_utf8_lossy(upper_case_name(utf8_to_utf16(name)));
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = widen(name);
  Result<std::wstring> value = fill_growing_buffer(
      [&](wchar_t* buffer, DWORD size) {
        // An empty value also returns 0, and leaves the last error as it was.
        SetLastError(ERROR_SUCCESS);
        return GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
      },
      256);
  if (!value) {
    if (value.error().os_code() == static_cast<int>(ERROR_ENVVAR_NOT_FOUND)) return std::nullopt;
    return std::string();
  }
  return narrow(*value);
}

}  // namespace quillet::platform
