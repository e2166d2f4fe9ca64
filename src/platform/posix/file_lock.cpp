#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/posix/permissions.h"

namespace quillet::platform {

namespace {

// What opening the lock file came to: a descriptor, a directory that refuses the
// file (`refused`), or the error.
struct Opened {
  UniqueFd fd;
  bool refused = false;
};

// An existing lock file, for writing where permitted and read-only otherwise: a
// user who may change the guarded file but not write its lock (made by another
// user) can still take it. O_NONBLOCK because a FIFO in its place would make a
// read-only open wait for a writer for ever (open(2), "FIFOs"); the flag changes
// nothing for flock, which blocks or not by LOCK_NB alone.
int open_existing(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || !is_refusal_code(errno)) return fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Only a regular file is a lock file: what else stands in its place (a FIFO, a
// device) is no file that other quillet commands take turns on.
Result<UniqueFd> regular_file(int fd) {
  UniqueFd file(fd);
  struct stat info;
  if (fstat(file.get(), &info) != 0) return last_os_error();
  if (!S_ISREG(info.st_mode)) return not_a_regular_file_error();
  return file;
}

// Opening and creating are separate calls so that a refusal is read against what
// caused it: EACCES from creating a file that is absent is the directory refusing
// it, while EACCES from opening one that exists is that file's own permissions.
Result<Opened> open_lock_file(const std::string& path, const std::string& guarded) {
  bool created_directory = false;
  // A name that open finds missing and exclusive creation finds present more than
  // once is no race with another creator but a dangling link.
  for (int collisions = 0;;) {
    const int existing = open_existing(path);
    if (existing >= 0) {
      Result<UniqueFd> file = regular_file(existing);
      if (!file) return std::move(file).error();
      return Opened{std::move(*file)};
    }
    if (errno != ENOENT) return last_os_error();

    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.valid()) {
      if (Status copied = copy_permissions(guarded, fd.get()); !copied) return std::move(copied).error();
      return Opened{std::move(fd)};
    }
    if (errno == EINTR) continue;
    if (errno == EEXIST && ++collisions < 2) continue;
    if (errno == EEXIST) return os_error(ENOENT);
    if (is_refusal_code(errno)) return Opened{UniqueFd(), true};
    if (errno != ENOENT || created_directory) return last_os_error();
    if (Status made = create_directories(path_parent(path)); !made) {
      const std::optional<int> code = made.error().os_code();
      if (code && is_refusal_code(*code)) return Opened{UniqueFd(), true};
      return std::move(made).error();
    }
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

// flock, not fcntl: an fcntl lock belongs to the process and is dropped when any
// descriptor of the file closes, and it needs a descriptor open for writing.
Result<FileLock> lock_file(const std::string& path, const std::string& guarded,
                           const std::function<void()>& on_wait) {
  Result<Opened> opened = open_lock_file(path, guarded);
  if (!opened) return std::move(opened).error();
  if (opened->refused) return FileLock();
  const int fd = opened->fd.get();
  FileLock held(std::move(opened->fd));
  if (lock(fd, LOCK_EX | LOCK_NB) == 0) return held;
  if (errno != EWOULDBLOCK) return last_os_error();
  on_wait();
  if (lock(fd, LOCK_EX) != 0) return last_os_error();
  return held;
}

Result<std::optional<FileLock>> try_lock_file(const std::string& path, const std::string& guarded) {
  Result<Opened> opened = open_lock_file(path, guarded);
  if (!opened) return std::move(opened).error();
  if (opened->refused) return std::optional<FileLock>(FileLock());
  const int fd = opened->fd.get();
  FileLock held(std::move(opened->fd));
  if (lock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(std::move(held));
  if (errno != EWOULDBLOCK) return last_os_error();
  return std::optional<FileLock>();
}

bool is_refusal_code(int code) { return code == EACCES || code == EPERM || code == EROFS; }

}  // namespace quillet::platform
