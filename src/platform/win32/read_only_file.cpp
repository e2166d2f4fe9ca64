#include "platform/read_only_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

void ReadOnlyFileTraits::close(Value value) { CloseHandle(reinterpret_cast<HANDLE>(value)); }

Result<ReadOnlyFile> ReadOnlyFile::open(std::string_view path) {
  const HANDLE handle = CreateFileW(file_api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_os_error();
  UniqueResource<ReadOnlyFileTraits> file(reinterpret_cast<intptr_t>(handle));
  if (GetFileType(handle) != FILE_TYPE_DISK) return not_a_regular_file_error();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return last_os_error();
  return ReadOnlyFile(std::move(file), static_cast<uint64_t>(size.QuadPart));
}

Status ReadOnlyFile::read_at(uint64_t offset, char* buffer, size_t length) const {
  const HANDLE handle = reinterpret_cast<HANDLE>(file_.get());
  while (length > 0) {
    // ReadFile at an offset: the OVERLAPPED of a synchronous handle names where to
    // read (https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-readfile).
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    DWORD count = 0;
    if (!ReadFile(handle, buffer, wanted, &count, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return file_ends_early_error();
      return os_error(static_cast<int>(code));
    }
    if (count == 0) return file_ends_early_error();
    buffer += count;
    offset += count;
    length -= count;
  }
  return Status::success();
}

}  // namespace quillet::platform
