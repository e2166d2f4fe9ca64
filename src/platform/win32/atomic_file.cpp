#include "platform/atomic_file.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/path.h"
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

bool fails(AtomicWriteStep step) { return detail::injected_fault == step; }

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

}  // namespace

Status replace_file_atomically(const std::string& directory, const std::string& target, std::string_view content) {
  UniqueHandle handle;
  std::string temporary_path;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kMaxAttempts) return Error(at_path("too many temporary files exist", directory));
    temporary_path = path_join(directory, detail::temporary_file_name(attempt));
    if (fails(AtomicWriteStep::Create)) {
      return Error(at_path(os_error(ERROR_ACCESS_DENIED).message(), temporary_path));
    }
    handle = UniqueHandle(CreateFileW(file_api_path(temporary_path).c_str(), GENERIC_READ | GENERIC_WRITE,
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
  if (fails(AtomicWriteStep::Rename) ||
      !MoveFileExW(file.path().c_str(), file_api_path(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Error cause = failure(AtomicWriteStep::Rename, ERROR_ACCESS_DENIED);
    SetFileAttributesW(file.path().c_str(), FILE_ATTRIBUTE_TEMPORARY);
    const std::string message = "failed to persist temporary file: " + cause.message();
    return std::move(cause).context(message);
  }
  file.keep();
  return Status::success();
}

}  // namespace quillet::platform
