#include "platform/program_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/posix/fetch_protocol.h"
#include "platform/posix/unique_fd.h"

namespace quillet::platform {

namespace {

// Makes a rename durable: the entry lives in the directory (rename(2), fsync(2)).
void sync_directory_of(const std::string& path) {
  const std::string directory = path_parent(path);
  const UniqueFd fd(open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    data += count;
    size -= static_cast<size_t>(count);
  }
  return Status::success();
}

}  // namespace

const bool kRunningProgramReplaceable = true;

namespace {
constexpr ReleaseProgram kPrograms[] = {{"bin/quillet-fetch", fetch_protocol::kProgram}, {"bin/quillet", ""}};
}  // namespace
const std::span<const ReleaseProgram> kReleasePrograms = kPrograms;
const std::string_view kReleaseArchiveExtension = ".tar.gz";

Status move_file_over(std::string_view from, std::string_view to) {
  const std::string target(to);
  if (rename(std::string(from).c_str(), target.c_str()) != 0) return last_os_error();
  sync_directory_of(target);
  return Status::success();
}

Status copy_file_new(std::string_view from, std::string_view to) {
  const UniqueFd source(open(std::string(from).c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return last_os_error();
  struct stat info {};
  if (fstat(source.get(), &info) != 0) return last_os_error();
  const UniqueFd copy(
      open(std::string(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 07777));
  if (!copy.valid()) return last_os_error();
  std::vector<char> buffer(size_t{1} << 16);
  for (;;) {
    const ssize_t count = read(source.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (count == 0) break;
    if (Status written = write_all(copy.get(), buffer.data(), static_cast<size_t>(count)); !written) return written;
  }
  if (fsync(copy.get()) != 0) return last_os_error();
  return Status::success();
}

Result<bool> installed_by_windows_installer(std::string_view, std::string_view) { return false; }

Result<uint32_t> run_windows_installer(std::string_view) {
  return Error("Windows Installer runs only on Windows");
}

}  // namespace quillet::platform
