#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/posix/read_file_at.h"
#include "platform/posix/unique_fd.h"

namespace quillet::platform {

namespace {

// Maps in the pages of a large buffer in one call: touched one by one, each page
// costs a fault, and for a configuration of 10,000 toolchains the faults of its
// buffer took about as long as reading it. Only an optimisation: a kernel without
// MADV_POPULATE_WRITE (before Linux 5.14) refuses it, and the pages then fault in.
void prefault(char* buffer, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace

Result<std::string> read_file(std::string_view path, uint64_t max_bytes) {
  return read_file_at(AT_FDCWD, std::string(path), max_bytes);
}

Result<std::string> read_file_at(int dir, const std::string& path, uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO would otherwise wait until something writes to it.
  const UniqueFd file(openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return last_os_error();
  struct stat info;
  if (fstat(file.get(), &info) != 0) return last_os_error();
  if (!S_ISREG(info.st_mode)) return not_a_regular_file_error();
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return file_too_large_error(max_bytes);

  // Exactly the size the file has, so that its pages are touched once, and in one
  // read: a configuration is replaced by a rename, never grown in place, so a second
  // read would only find the end (a file that grows meanwhile is read as large as it
  // was). A file that reports no size (one of /proc) is read on in chunks to its end.
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  prefault(content.data(), content.capacity());
  content.resize(static_cast<size_t>(info.st_size));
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
    if (info.st_size > 0 && filled == content.size()) break;
  }
  content.resize(filled);
  return content;
}

Result<bool> path_exists(std::string_view path) {
  struct stat info;
  if (stat(std::string(path).c_str(), &info) == 0) return true;
  const int code = errno;
  if (is_not_found_code(code)) return false;
  return os_error(code);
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
