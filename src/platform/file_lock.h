// An exclusive lock on a whole file, which serializes processes that change
// something beside it. The system releases it when the holder ends, however it
// ends, so a lock file can stay in place and never goes stale.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform_os/file_lock_handle.h"
#include "support/result.h"

namespace quillet::platform {

class FileLock {
 public:
  // Holds nothing: the lock file could not be created because its directory
  // refuses new files.
  FileLock() = default;

  bool held() const { return handle_.valid(); }

 private:
  friend Result<FileLock> lock_file(const std::string& path, const std::string& guarded,
                                    const std::function<void()>& on_wait);
  friend Result<std::optional<FileLock>> try_lock_file(const std::string& path, const std::string& guarded);
  explicit FileLock(LockHandle handle) : handle_(std::move(handle)) {}

  LockHandle handle_;
};

// Locks the file at `path` exclusively, creating it (and its missing parent
// directories) when it does not exist. When another process holds the lock,
// `on_wait` is called once and the call blocks until the lock is free.
//
// Only a directory that refuses a new file (is_refusal_code on creating it, the
// file being absent) gives a result that holds nothing: nothing can be saved
// there either. Every other failure is an error, a lock file that exists but
// cannot be opened (another user's, a directory) included; on POSIX a lock file
// that is no regular file (a FIFO) is refused as one, without waiting on it.
//
// On POSIX a new lock file takes the mode, group and owner of `guarded` (where
// this process may set them), so that whoever may change that file can open its
// lock; an existing lock file is opened read-only when writing is refused, as
// flock needs no more. Windows lock files inherit their directory's access rules.
Result<FileLock> lock_file(const std::string& path, const std::string& guarded,
                           const std::function<void()>& on_wait);

// The same lock without waiting: nothing when another process holds it. For a
// clean-up that must leave alone what a running command is working on.
Result<std::optional<FileLock>> try_lock_file(const std::string& path, const std::string& guarded);

// Whether a code of this platform, from creating a file that does not exist, means
// that the directory does not take new files: a read-only installation or medium
// (POSIX: EACCES, EPERM, EROFS; Windows: ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT).
bool is_refusal_code(int code);

}  // namespace quillet::platform
