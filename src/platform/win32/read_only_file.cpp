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

Result<ReadOnlyFile> ReadOnlyFile::reopen() const {
  // A new handle of the file that this one holds, with a file pointer of its own
  // (https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-reopenfile);
  // DuplicateHandle would share the pointer that read_at moves.
  const HANDLE handle = ReOpenFile(reinterpret_cast<HANDLE>(file_.get()), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (handle == INVALID_HANDLE_VALUE) return last_os_error();
  return ReadOnlyFile(UniqueResource<ReadOnlyFileTraits>(reinterpret_cast<intptr_t>(handle)), size_);
}

Status ReadOnlyFile::read_at(uint64_t offset, char* buffer, size_t length) const {
  const HANDLE handle = reinterpret_cast<HANDLE>(file_.get());
  // A plain ReadFile from the file pointer, set first: given an OVERLAPPED for its
  // offset instead, every ReadFile costs Wine a request to its server
  // (add_fd_completion), a third of an unpack's requests (bench/unpack_choices.sh).
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle, to, nullptr, FILE_BEGIN)) return last_os_error();
  while (length > 0) {
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    DWORD count = 0;
    if (!ReadFile(handle, buffer, wanted, &count, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return file_ends_early_error();
      return os_error(static_cast<int>(code));
    }
    if (count == 0) return file_ends_early_error();
    buffer += count;
    length -= count;
  }
  return Status::success();
}

}  // namespace quillet::platform
