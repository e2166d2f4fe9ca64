#include "platform/posix/permissions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace quillet::platform {

Status copy_permissions(const std::string& from, int fd) {
  struct stat info;
  if (stat(from.c_str(), &info) != 0) return errno == ENOENT ? Status::success() : Status(last_os_error());
  // Owner and group first: changing them may clear the set-user-ID and set-group-ID
  // bits that fchmod then sets. Giving a file away takes CAP_CHOWN; without it the
  // group alone is tried, which its owner may set to one of their own groups.
  if (fchown(fd, info.st_uid, info.st_gid) != 0) {
    if (errno != EPERM) return last_os_error();
    if (fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0 && errno != EPERM) return last_os_error();
  }
  if (fchmod(fd, info.st_mode & 07777) != 0) return last_os_error();
  return Status::success();
}

}  // namespace quillet::platform
