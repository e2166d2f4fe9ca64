#include "platform/os_error.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace quillet::platform {

Error os_error(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = narrow(std::wstring_view(buffer, length));
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  } else {
    text = "Unknown error " + std::to_string(code);
  }
  text += " (os error " + std::to_string(code) + ")";
  return Error::os(code, std::move(text), is_not_found_code(code));
}

Error last_os_error() { return os_error(static_cast<int>(GetLastError())); }

bool is_not_found_code(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:     // 2
    case ERROR_PATH_NOT_FOUND:     // 3
    case ERROR_INVALID_DRIVE:      // 15
    case ERROR_BAD_NETPATH:        // 53
    case ERROR_BAD_NET_NAME:       // 67
      return true;
    default:
      return false;
  }
}

bool is_disk_full_code(int code) { return code == ERROR_HANDLE_DISK_FULL || code == ERROR_DISK_FULL; }

}  // namespace quillet::platform
