#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directories.h"
#include "platform/os_error.h"
#include "platform/path.h"

namespace quillet::platform {

namespace {

// flock, not fcntl: an fcntl lock belongs to the process and is dropped when any
// descriptor of the file closes, and it needs a descriptor open for writing.
Result<int> open_lock_file(const std::string& path) {
  for (bool created_directory = false;;) {
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != ENOENT || created_directory) return last_os_error();
    if (Status made = create_directories(path_parent(path)); !made) return std::move(made).error();
    created_directory = true;
  }
}

int lock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

void FileLock::release() {
  // Closing the only descriptor of the open file drops its flock.
  if (handle_ != kNone) close(static_cast<int>(handle_));
  handle_ = kNone;
}

Result<FileLock> lock_file(const std::string& path, const std::function<void()>& on_wait) {
  Result<int> fd = open_lock_file(path);
  if (!fd) {
    const std::optional<int> code = fd.error().os_code();
    if (code && is_refusal_code(*code)) return FileLock();
    return std::move(fd).error();
  }
  FileLock held(*fd);
  if (lock(*fd, LOCK_EX | LOCK_NB) == 0) return held;
  if (errno != EWOULDBLOCK) return last_os_error();
  on_wait();
  if (lock(*fd, LOCK_EX) != 0) return last_os_error();
  return held;
}

bool is_refusal_code(int code) { return code == EACCES || code == EPERM || code == EROFS; }

}  // namespace quillet::platform
