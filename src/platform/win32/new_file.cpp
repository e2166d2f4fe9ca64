#include "platform/new_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

void NewFileTraits::close(Value value) { CloseHandle(reinterpret_cast<HANDLE>(value)); }

Result<NewFile> NewFile::create(std::string_view path, bool /*executable*/) {
  // CREATE_NEW fails on any existing name, a link included. Readers may share the
  // file (a scanner that opens it as it appears); nobody may write it meanwhile.
  const HANDLE handle = CreateFileW(file_api_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_os_error();
  return NewFile(UniqueResource<NewFileTraits>(reinterpret_cast<intptr_t>(handle)));
}

Result<NewFile> NewFile::append_to(std::string_view path, uint64_t& size) {
  // FILE_APPEND_DATA alone: every write lands at the end. The reparse point itself
  // is opened, not what it leads to, and refused below.
  const HANDLE handle =
      CreateFileW(file_api_path(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_os_error();
  UniqueResource<NewFileTraits> file(reinterpret_cast<intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return last_os_error();
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return not_a_regular_file_error();
  }
  size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return NewFile(std::move(file));
}

Status NewFile::write(std::string_view bytes) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file_.get());
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD count = 0;
    if (!WriteFile(handle, bytes.data(), wanted, &count, nullptr)) return last_os_error();
    bytes.remove_prefix(count);
  }
  return Status::success();
}

Status NewFile::close() {
  if (!CloseHandle(reinterpret_cast<HANDLE>(file_.release()))) return last_os_error();
  return Status::success();
}

}  // namespace quillet::platform
