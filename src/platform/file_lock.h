// An exclusive lock on a whole file, which serializes processes that change
// something beside it. The system releases it when the holder ends, however it
// ends, so a lock file can stay in place and never goes stale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/result.h"

namespace quillet::platform {

class FileLock {
 public:
  // Holds nothing: the lock file could not be created because its directory
  // refuses new files.
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return handle_ != kNone; }

 private:
  friend Result<FileLock> lock_file(const std::string& path, const std::function<void()>& on_wait);
  static constexpr intptr_t kNone = -1;
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  void release();

  // A file descriptor, or a Windows HANDLE.
  intptr_t handle_ = kNone;
};

// Locks the file at `path` exclusively, creating it (and its missing parent
// directories) when it does not exist. When another process holds the lock,
// `on_wait` is called once and the call blocks until the lock is free. When the
// directory refuses to hold the file (is_refusal_code), the result holds nothing;
// any other failure is the system's error.
Result<FileLock> lock_file(const std::string& path, const std::function<void()>& on_wait);

// Whether a code of this platform means that a directory does not let this process
// create files in it: a read-only installation (POSIX: EACCES, EPERM, EROFS;
// Windows: ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT).
bool is_refusal_code(int code);

}  // namespace quillet::platform
