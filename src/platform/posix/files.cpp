#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace quillet::platform {

Result<std::string> read_file(std::string_view path, uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO would otherwise wait until something writes to it.
  const UniqueFd file(open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return last_os_error();
  struct stat info;
  if (fstat(file.get(), &info) != 0) return last_os_error();
  if (!S_ISREG(info.st_mode)) return not_a_regular_file_error();
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return file_too_large_error(max_bytes);

  // Exactly the size the file has, so that its pages are touched once; a file that
  // grew meanwhile (or one of /proc, which reports no size) is read on in chunks.
  std::string content(static_cast<size_t>(info.st_size), '\0');
  size_t filled = 0;
  char chunk[4096];
  while (true) {
    const bool into_content = filled < content.size();
    char* to = into_content ? content.data() + filled : chunk;
    const size_t room = into_content ? content.size() - filled : sizeof chunk;
    const ssize_t count = read(file.get(), to, room);
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (count == 0) break;
    if (!into_content) content.append(chunk, static_cast<size_t>(count));
    filled += static_cast<size_t>(count);
    if (filled > max_bytes) return file_too_large_error(max_bytes);
  }
  content.resize(filled);
  return content;
}

Result<FileInfo> file_info(std::string_view path) {
  struct stat info;
  if (stat(std::string(path).c_str(), &info) != 0) return last_os_error();
  return FileInfo{S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
                  FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}};
}

Result<std::string> canonical_path(std::string_view path) {
  char* resolved = realpath(std::string(path).c_str(), nullptr);
  if (resolved == nullptr) return last_os_error();
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace quillet::platform
