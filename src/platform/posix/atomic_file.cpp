#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/atomic_write_fault.h"
#include "platform/directories.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/posix/permissions.h"
#include "platform/posix/unique_fd.h"

namespace quillet::platform {

namespace detail {

bool system_random(void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t count = getrandom(bytes, size, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

}  // namespace detail

namespace {

constexpr unsigned kMaxAttempts = 1u << 16;

bool fails(AtomicWriteStep step) { return detail::atomic_write_fails(step); }

// The temporary file while it is being written: closed and deleted unless kept.
class TemporaryFile {
 public:
  TemporaryFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~TemporaryFile() {
    fd_.reset();
    if (!kept_) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  UniqueFd fd_;
  std::string path_;
  bool kept_ = false;
};

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    if (fails(AtomicWriteStep::Write)) return os_error(EIO);
    const ssize_t count = write(fd, content.data(), content.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (count == 0) return Error("failed to write whole buffer");
    content.remove_prefix(static_cast<size_t>(count));
  }
  return Status::success();
}

// Makes the rename itself durable: the directory entry lives in the directory.
void sync_directory(const std::string& directory) {
  const UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

}  // namespace

// The end of the chain of symbolic links, each relative link taken against the
// directory of the link. Replacing that file, in its own directory, keeps the
// links; renaming over the link would replace the link itself and leave its target
// stale. A missing file ends the chain: it is where the link leads.
Result<std::string> replaced_file(std::string path) {
  // The most links a path resolution follows on Linux (MAXSYMLINKS) before ELOOP.
  constexpr int kMaxLinks = 40;
  for (int followed = 0;; ++followed) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (followed == kMaxLinks) return os_error(ELOOP);
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 256), '\0');
    while (true) {
      const ssize_t length = readlink(path.c_str(), link.data(), link.size());
      if (length < 0) return last_os_error();
      if (static_cast<size_t>(length) < link.size()) {
        link.resize(static_cast<size_t>(length));
        break;
      }
      link.resize(link.size() * 2);
    }
    path = path_join(path_parent(path), link);
  }
}

void remove_temporary_files(const std::string& directory) {
  Result<std::vector<DirectoryEntry>> entries = list_directory(directory);
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    if (!entry.name || !is_temporary_file_name(*entry.name)) continue;
    const std::string path = path_join(directory, *entry.name);
    // lstat: a link of that name is not a file that a save made.
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(path.c_str());
  }
}

Status replace_file_atomically(const std::string& directory, const std::string& target, std::string_view content) {
  Result<std::string> destination = replaced_file(path_join(directory, path_file_name(target)));
  if (!destination) return std::move(destination).error();
  const std::string& final_path = *destination;
  const std::string final_directory = path_parent(final_path);

  UniqueFd fd;
  std::string temporary_path;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) return Error(at_path("too many temporary files exist", final_directory));
    temporary_path = path_join(final_directory, detail::temporary_file_name(attempt));
    if (fails(AtomicWriteStep::Create)) return Error(at_path(os_error(EACCES).message(), temporary_path));
    fd.reset(open(temporary_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) break;
    if (errno == EINTR || errno == EEXIST) continue;
    return Error(at_path(last_os_error().message(), temporary_path));
  }
  TemporaryFile file(std::move(fd), temporary_path);

  Status written = write_all(file.fd(), content);
  if (!written) return Error(at_path(written.error().message(), file.path()));

  if (Status copied = copy_permissions(final_path, file.fd()); !copied) return copied;

  if (fails(AtomicWriteStep::Flush)) return os_error(EIO);
  if (fsync(file.fd()) != 0) return last_os_error();

  if (fails(AtomicWriteStep::Rename) || rename(file.path().c_str(), final_path.c_str()) != 0) {
    Error cause = fails(AtomicWriteStep::Rename) ? os_error(EACCES) : last_os_error();
    const std::string message = "failed to persist temporary file: " + cause.message();
    return std::move(cause).context(message);
  }
  file.keep();
  sync_directory(final_directory);
  return Status::success();
}

}  // namespace quillet::platform
