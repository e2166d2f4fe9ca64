#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace quillet::platform {

Error os_error(int code) {
  std::string text = std::strerror(code);
  text += " (os error " + std::to_string(code) + ")";
  return Error::os(code, std::move(text), is_not_found_code(code));
}

Error last_os_error() { return os_error(errno); }

bool is_not_found_code(int code) { return code == ENOENT || code == ENOTDIR; }

bool is_disk_full_code(int code) { return code == ENOSPC; }

}  // namespace quillet::platform
