#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace quillet::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<std::string> executable_path() {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return last_os_error();
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<FileIdentity> executable_identity() {
  // The kernel's link to the image itself: one query, and right even when the file
  // has been renamed since the start.
  struct stat info;
  if (stat("/proc/self/exe", &info) != 0) return last_os_error();
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

void exit_process(uint32_t code) { _exit(static_cast<int>(code & 0xFF)); }

}  // namespace quillet::platform
