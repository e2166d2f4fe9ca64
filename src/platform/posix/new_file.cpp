#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/os_error.h"

namespace quillet::platform {

void NewFileTraits::close(Value value) { ::close(static_cast<int>(value)); }

Result<NewFile> NewFile::create(std::string_view path, bool executable) {
  const mode_t mode = executable ? 0755 : 0644;
  UniqueResource<NewFileTraits> file(
      open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
  if (!file.valid()) return last_os_error();
  // The umask would take bits away; the mode is the toolchain's, not the user's taste.
  if (fchmod(static_cast<int>(file.get()), mode) != 0) return last_os_error();
  return NewFile(std::move(file));
}

Result<NewFile> NewFile::append_to(std::string_view path, uint64_t& size) {
  // O_NOFOLLOW refuses a link as the last component (ELOOP), O_NONBLOCK a FIFO's wait.
  UniqueResource<NewFileTraits> file(open(std::string(path).c_str(),
                                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return errno == ELOOP ? not_a_regular_file_error() : last_os_error();
  struct stat info;
  if (fstat(static_cast<int>(file.get()), &info) != 0) return last_os_error();
  if (!S_ISREG(info.st_mode)) return not_a_regular_file_error();
  size = static_cast<uint64_t>(info.st_size);
  return NewFile(std::move(file));
}

Status NewFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(static_cast<int>(file_.get()), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return Status::success();
}

Status NewFile::close() {
  // Not retried on EINTR (close(2), NOTES): the descriptor is gone either way.
  if (::close(static_cast<int>(file_.release())) != 0 && errno != EINTR) return last_os_error();
  return Status::success();
}

}  // namespace quillet::platform
