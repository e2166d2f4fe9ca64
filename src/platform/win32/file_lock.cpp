#include "platform/file_lock.h"

#include <windows.h>

#include "platform/directories.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

namespace {

// Read access is enough for LockFileEx, and full sharing lets every other process
// open the file to wait for the lock. The path is taken as saves take it.
HANDLE open_lock_file(const std::string& path) {
  return CreateFileW(file_api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The whole file and beyond its end: the lock file stays empty.
BOOL lock_whole_file(HANDLE file, DWORD flags) {
  OVERLAPPED from_start{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &from_start);
}

}  // namespace

void FileLock::release() {
  if (handle_ == kNone) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Unlocked before closing: after a close alone the system releases the lock "depending
  // upon available system resources", so the next command could wait for it
  // (https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-lockfileex).
  OVERLAPPED from_start{};
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &from_start);
  CloseHandle(file);
  handle_ = kNone;
}

Result<FileLock> lock_file(const std::string& path, const std::function<void()>& on_wait) {
  HANDLE file = open_lock_file(path);
  if (file == INVALID_HANDLE_VALUE && is_not_found_code(static_cast<int>(GetLastError()))) {
    Status made = create_directories(path_parent(path));
    if (!made) {
      const std::optional<int> code = made.error().os_code();
      if (code && is_refusal_code(*code)) return FileLock();
      return std::move(made).error();
    }
    file = open_lock_file(path);
  }
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (is_refusal_code(static_cast<int>(code))) return FileLock();
    return os_error(static_cast<int>(code));
  }
  FileLock held(reinterpret_cast<intptr_t>(file));
  if (lock_whole_file(file, LOCKFILE_FAIL_IMMEDIATELY)) return held;
  if (GetLastError() != ERROR_LOCK_VIOLATION) return last_os_error();
  on_wait();
  if (!lock_whole_file(file, 0)) return last_os_error();
  return held;
}

bool is_refusal_code(int code) { return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT; }

}  // namespace quillet::platform
