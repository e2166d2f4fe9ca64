#include "platform/registry.h"

#include <string>

#include "platform/memory_registry.h"

namespace quillet::platform {

namespace {

// The Windows messages of the codes that the in-memory registry produces, so that
// registry errors read the same on every platform.
const char* windows_message(int code) {
  switch (code) {
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorBadFileType:
      return "The file type being saved or retrieved has been blocked.";
    case kErrorNoMoreItems:
      return "No more data is available.";
    default:
      return nullptr;
  }
}

bool is_windows_not_found_code(int code) {
  return code == 2 || code == 3 || code == 15 || code == 53 || code == 67;
}

}  // namespace

Error registry_error(int windows_code) {
  const char* message = windows_message(windows_code);
  std::string text = message ? message : "Unknown error " + std::to_string(windows_code);
  text += " (os error " + std::to_string(windows_code) + ")";
  return Error::os(windows_code, std::move(text), is_windows_not_found_code(windows_code));
}

std::unique_ptr<Registry> system_registry() { return std::make_unique<MemoryRegistry>(); }

}  // namespace quillet::platform
