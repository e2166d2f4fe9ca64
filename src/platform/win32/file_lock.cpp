#include "platform/file_lock.h"

#include <windows.h>

#include <type_traits>

#include "platform/directories.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

static_assert(std::is_same_v<LockedFileTraits::Value, HANDLE>);

namespace {

// The whole file and beyond its end: the lock file stays empty.
constexpr DWORD kWholeFile = MAXDWORD;

// Read access is enough for LockFileEx, and full sharing lets every other process
// open the file to wait for the lock. The path is taken as saves take it.
HANDLE open_lock_file(const std::string& path, DWORD disposition) {
  return CreateFileW(file_api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL lock_whole_file(HANDLE file, DWORD flags) {
  OVERLAPPED from_start{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, kWholeFile, kWholeFile, &from_start);
}

// What opening the lock file came to: a handle, a directory that refuses the file
// (`refused`), or the error.
struct Opened {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool refused = false;
};

// Opening and creating are separate calls so that ERROR_ACCESS_DENIED is read
// against what caused it: from creating a file that is absent it is the directory
// refusing it; from opening a name that exists it is that file's own access rules,
// or a directory in its place (CreateFileW opens a directory only with
// FILE_FLAG_BACKUP_SEMANTICS).
Result<Opened> open_or_create(const std::string& path) {
  bool created_directory = false;
  // A name that opening finds missing and creating finds present more than once is
  // no race with another creator.
  for (int collisions = 0;;) {
    HANDLE file = open_lock_file(path, OPEN_EXISTING);
    if (file != INVALID_HANDLE_VALUE) return Opened{file};
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return os_error(static_cast<int>(code));

    if (code == ERROR_FILE_NOT_FOUND) {
      file = open_lock_file(path, CREATE_NEW);
      if (file != INVALID_HANDLE_VALUE) return Opened{file};
      code = GetLastError();
      if (code == ERROR_FILE_EXISTS && ++collisions < 2) continue;
      if (is_refusal_code(static_cast<int>(code))) return Opened{INVALID_HANDLE_VALUE, true};
      if (code != ERROR_PATH_NOT_FOUND) return os_error(static_cast<int>(code));
    }
    if (created_directory) return os_error(static_cast<int>(code));
    if (Status made = create_directories(path_parent(path)); !made) {
      const std::optional<int> made_code = made.error().os_code();
      if (made_code && is_refusal_code(*made_code)) return Opened{INVALID_HANDLE_VALUE, true};
      return std::move(made).error();
    }
    created_directory = true;
  }
}

}  // namespace

void LockedFileTraits::close(HANDLE file) {
  // Unlocked before closing: after a close alone the system releases the lock "depending
  // upon available system resources", so the next command could wait for it
  // (https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-lockfileex).
  OVERLAPPED from_start{};
  UnlockFileEx(file, 0, kWholeFile, kWholeFile, &from_start);
  CloseHandle(file);
}

Result<FileLock> lock_file(const std::string& path, const std::string& /*guarded*/,
                           const std::function<void()>& on_wait) {
  Result<Opened> opened = open_or_create(path);
  if (!opened) return std::move(opened).error();
  if (opened->refused) return FileLock();
  HANDLE file = opened->file;
  FileLock held{LockHandle(file)};
  if (lock_whole_file(file, LOCKFILE_FAIL_IMMEDIATELY)) return held;
  if (GetLastError() != ERROR_LOCK_VIOLATION) return last_os_error();
  on_wait();
  if (!lock_whole_file(file, 0)) return last_os_error();
  return held;
}

Result<std::optional<FileLock>> try_lock_file(const std::string& path, const std::string& /*guarded*/) {
  Result<Opened> opened = open_or_create(path);
  if (!opened) return std::move(opened).error();
  if (opened->refused) return std::optional<FileLock>(FileLock());
  HANDLE file = opened->file;
  FileLock held{LockHandle(file)};
  if (lock_whole_file(file, LOCKFILE_FAIL_IMMEDIATELY)) return std::optional<FileLock>(std::move(held));
  if (GetLastError() != ERROR_LOCK_VIOLATION) return last_os_error();
  return std::optional<FileLock>();
}

bool is_refusal_code(int code) { return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT; }

}  // namespace quillet::platform
