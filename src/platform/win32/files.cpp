#include "platform/files.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

Result<std::string> read_file(std::string_view path) {
  UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_os_error();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return last_os_error();

  std::string content;
  content.resize(size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 4096);
  size_t filled = 0;
  while (true) {
    if (filled == content.size()) content.resize(content.size() * 2);
    DWORD count = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - filled, 1u << 30));
    if (!ReadFile(file.get(), content.data() + filled, chunk, &count, nullptr)) return last_os_error();
    if (count == 0) break;
    filled += count;
  }
  content.resize(filled);
  return content;
}

Result<FileInfo> file_info(std::string_view path) {
  // Opening the path follows links, as the metadata of a path should.
  UniqueHandle file(CreateFileW(widen(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_os_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return last_os_error();
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const FileIdentity identity{info.dwVolumeSerialNumber,
                              (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return FileInfo{directory, !directory, identity};
}

Result<std::string> canonical_path(std::string_view path) {
  UniqueHandle file(CreateFileW(widen(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_os_error();
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetFinalPathNameByHandleW(file.get(), buffer.data(),
                                                   static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return last_os_error();
    if (length < buffer.size()) {
      buffer.resize(length);
      return narrow(buffer);
    }
    buffer.resize(length);
  }
}

}  // namespace quillet::platform
