#include "platform/atomic_file.h"

#include <windows.h>

#include <cstddef>
#include <vector>

#include "platform/atomic_write_fault.h"
#include "platform/directories.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/win32/rename_retry.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

namespace detail {

// ProcessPrng lives in bcryptprimitives.dll from Windows 10 on; it is loaded by
// name so that the program still starts where it is missing (older systems, some
// Wine versions). Without it the generator keeps its first seed, which is enough:
// exclusive creation already makes a name collision harmless.
bool system_random(void* buffer, size_t size) {
  using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);
  static const ProcessPrngFunction process_prng = []() -> ProcessPrngFunction {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return process_prng != nullptr && process_prng(static_cast<PBYTE>(buffer), size);
}

}  // namespace detail

namespace {

constexpr unsigned kMaxAttempts = 1u << 16;

bool fails(AtomicWriteStep step) { return detail::atomic_write_fails(step); }

Error failure(AtomicWriteStep step, DWORD injected_code) {
  return fails(step) ? os_error(static_cast<int>(injected_code)) : last_os_error();
}

// The temporary file while it is being written: unless kept, it is deleted and its
// handle closed.
class TemporaryFile {
 public:
  TemporaryFile(UniqueHandle handle, std::wstring path) : handle_(std::move(handle)), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  HANDLE handle() const { return handle_.get(); }
  const std::wstring& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  // DeleteFileW runs while the handle is still open (the delete sharing allows it);
  // the file goes when the handle closes right after.
  UniqueHandle handle_;
  std::wstring path_;
  bool kept_ = false;
};

Status write_all(HANDLE handle, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (fails(AtomicWriteStep::Write) || !WriteFile(handle, content.data(), chunk, &written, nullptr)) {
      return failure(AtomicWriteStep::Write, ERROR_WRITE_FAULT);
    }
    if (written == 0) return Error("failed to write whole buffer");
    content.remove_prefix(written);
  }
  return Status::success();
}

bool is_read_only(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// FileRenameInfoEx and the Flags member of FILE_RENAME_INFO, which MinGW-w64
// declares only when _WIN32_WINNT names Windows 10 1607 or later; values from
// https://learn.microsoft.com/en-us/windows/win32/api/minwinbase/ne-minwinbase-file_info_by_handle_class
// and https://learn.microsoft.com/en-us/windows/win32/api/winbase/ns-winbase-file_rename_info.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
struct RenameInfoEx {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
static_assert(sizeof(RenameInfoEx) == sizeof(FILE_RENAME_INFO));
static_assert(offsetof(RenameInfoEx, FileName) == offsetof(FILE_RENAME_INFO, FileName));

// The rename with POSIX semantics: readers that have the old file open keep reading
// it, where the classic rename fails with ERROR_ACCESS_DENIED while anyone has the
// target open, even with delete sharing. Windows 10 1709 and later, on NTFS
// (https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_file_rename_information).
// The handle needs DELETE access.
DWORD rename_by_handle(HANDLE file, const std::wstring& target) {
  const DWORD name_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  // sizeof includes FileName[1]: room for a terminating zero, which some file
  // system filters expect although FileNameLength excludes it.
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + name_bytes, 0);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = name_bytes;
  std::copy(target.begin(), target.end(), info->FileName);
  if (SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()))) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

DWORD rename_by_path(const std::wstring& from, const std::wstring& target) {
  return MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? ERROR_SUCCESS : GetLastError();
}

// Renames the temporary file over the target, with POSIX semantics where the
// system offers them and the classic rename elsewhere, and tries again for about a
// second while someone holds the target.
DWORD rename_over(const TemporaryFile& file, const std::wstring& target) {
  const ULONGLONG start = GetTickCount64();
  bool by_handle = true;
  for (unsigned attempt = 0;;) {
    const DWORD code = by_handle ? rename_by_handle(file.handle(), target) : rename_by_path(file.path(), target);
    if (code == ERROR_SUCCESS) return code;
    const bool read_only = code == ERROR_ACCESS_DENIED && is_read_only(target);
    switch (detail::classify_rename_failure(code, by_handle, read_only)) {
      case detail::RenameFailure::Unsupported:
        by_handle = false;
        continue;
      case detail::RenameFailure::Final:
        return code;
      case detail::RenameFailure::Transient:
        break;
    }
    const std::optional<DWORD> pause = detail::retry_pause_ms(attempt++, GetTickCount64() - start);
    if (!pause) return code;
    Sleep(*pause);
  }
}

}  // namespace

Result<std::string> replaced_file(std::string path) { return path; }

void remove_temporary_files(const std::string& directory) {
  Result<std::vector<DirectoryEntry>> entries = list_directory(directory);
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    if (!entry.name || !is_temporary_file_name(*entry.name)) continue;
    const std::string path = path_join(directory, *entry.name);
    // The attributes of the entry itself: a symbolic link or junction of that name
    // is not a file that a save made.
    const DWORD attributes = GetFileAttributesW(file_api_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    // Wine shows a host's link to a file as a plain file, and its DeleteFileW would
    // delete what the link leads to; remove_tree removes a file only once it is shown
    // to be the entry itself.
    (void)remove_tree(path);
  }
}

Status replace_file_atomically(const std::string& directory, const std::string& target, std::string_view content) {
  UniqueHandle handle;
  std::string temporary_path;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) return Error(at_path("too many temporary files exist", directory));
    temporary_path = path_join(directory, detail::temporary_file_name(attempt));
    if (fails(AtomicWriteStep::Create)) {
      return Error(at_path(os_error(ERROR_ACCESS_DENIED).message(), temporary_path));
    }
    handle = UniqueHandle(CreateFileW(file_api_path(temporary_path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (handle.valid()) break;
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
    return Error(at_path(os_error(static_cast<int>(code)).message(), temporary_path));
  }
  TemporaryFile file(std::move(handle), file_api_path(temporary_path));

  Status written = write_all(file.handle(), content);
  if (!written) return Error(at_path(written.error().message(), temporary_path));

  if (fails(AtomicWriteStep::Flush) || !FlushFileBuffers(file.handle())) {
    return failure(AtomicWriteStep::Flush, ERROR_WRITE_FAULT);
  }

  if (fails(AtomicWriteStep::SetAttributes) || !SetFileAttributesW(file.path().c_str(), FILE_ATTRIBUTE_NORMAL)) {
    return failure(AtomicWriteStep::SetAttributes, ERROR_ACCESS_DENIED);
  }
  const DWORD renamed = fails(AtomicWriteStep::Rename) ? ERROR_ACCESS_DENIED : rename_over(file, file_api_path(target));
  if (renamed != ERROR_SUCCESS) {
    Error cause = os_error(static_cast<int>(renamed));
    SetFileAttributesW(file.path().c_str(), FILE_ATTRIBUTE_TEMPORARY);
    const std::string message = "failed to persist temporary file: " + cause.message();
    return std::move(cause).context(message);
  }
  file.keep();
  return Status::success();
}

}  // namespace quillet::platform
