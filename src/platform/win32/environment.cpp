#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/growing_buffer.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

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
