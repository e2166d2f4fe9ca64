#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/os_error.h"

namespace quillet::platform {

void ReadOnlyFileTraits::close(Value value) { ::close(static_cast<int>(value)); }

Result<ReadOnlyFile> ReadOnlyFile::open(std::string_view path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait until something writes to it.
  UniqueResource<ReadOnlyFileTraits> file(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return last_os_error();
  struct stat info;
  if (fstat(static_cast<int>(file.get()), &info) != 0) return last_os_error();
  if (!S_ISREG(info.st_mode)) return not_a_regular_file_error();
  return ReadOnlyFile(std::move(file), static_cast<uint64_t>(info.st_size));
}

Result<ReadOnlyFile> ReadOnlyFile::reopen() const {
  // pread leaves the descriptor's offset alone, so a duplicate that shares it reads
  // as independently as a second open would.
  UniqueResource<ReadOnlyFileTraits> file(fcntl(static_cast<int>(file_.get()), F_DUPFD_CLOEXEC, 0));
  if (!file.valid()) return last_os_error();
  return ReadOnlyFile(std::move(file), size_);
}

Status ReadOnlyFile::read_at(uint64_t offset, char* buffer, size_t length) const {
  while (length > 0) {
    const ssize_t count = pread(static_cast<int>(file_.get()), buffer, length, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (count == 0) return file_ends_early_error();
    buffer += count;
    offset += static_cast<uint64_t>(count);
    length -= static_cast<size_t>(count);
  }
  return Status::success();
}

}  // namespace quillet::platform
