#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/path.h"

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

bool fails(AtomicWriteStep step) { return detail::injected_fault == step; }

// The temporary file while it is being written: closed and deleted unless kept.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!kept_) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  int fd_;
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
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

Status replace_file_atomically(const std::string& directory, const std::string& target, std::string_view content) {
  int fd = -1;
  std::string temporary_path;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) return Error(at_path("too many temporary files exist", directory));
    temporary_path = path_join(directory, detail::temporary_file_name(attempt));
    if (fails(AtomicWriteStep::Create)) return Error(at_path(os_error(EACCES).message(), temporary_path));
    fd = open(temporary_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno == EINTR || errno == EEXIST) continue;
    return Error(at_path(last_os_error().message(), temporary_path));
  }
  TemporaryFile file(fd, temporary_path);

  Status written = write_all(file.fd(), content);
  if (!written) return Error(at_path(written.error().message(), file.path()));

  if (fails(AtomicWriteStep::Flush)) return os_error(EIO);
  if (fsync(file.fd()) != 0) return last_os_error();

  if (fails(AtomicWriteStep::Rename) || rename(file.path().c_str(), target.c_str()) != 0) {
    Error cause = fails(AtomicWriteStep::Rename) ? os_error(EACCES) : last_os_error();
    const std::string message = "failed to persist temporary file: " + cause.message();
    return std::move(cause).context(message);
  }
  file.keep();
  sync_directory(directory);
  return Status::success();
}

}  // namespace quillet::platform
