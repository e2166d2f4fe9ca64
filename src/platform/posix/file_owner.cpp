#include "platform/file_owner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/os_error.h"

namespace quillet::platform {

namespace {

constexpr std::array<std::string_view, 1> kRoot = {"0"};

}  // namespace

const std::span<const std::string_view> kSystemOwners = kRoot;
const std::string_view kSystemOwnersText = "root";
const RightsTools kRightsTools = RightsTools::Posix;

Result<std::string> file_owner(std::string_view path) {
  struct stat info;
  if (stat(std::string(path).c_str(), &info) != 0) return last_os_error();
  // getpwuid_r reports a buffer too small with ERANGE; the suggested size is only a hint.
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int code;
  while ((code = getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (code == 0 && found != nullptr) return std::string(found->pw_name);
  return "uid " + std::to_string(info.st_uid);
}

}  // namespace quillet::platform
