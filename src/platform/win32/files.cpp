#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/win32/growing_buffer.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

namespace {

// Wine can neither query nor open a FIFO of its host and says ERROR_INVALID_PARAMETER
// for it; a directory listing still shows the entry. Asked only on that error.
bool is_listed(const std::wstring& api_path) {
  WIN32_FIND_DATAW data;
  const UniqueFindHandle found(
      FindFirstFileExW(api_path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  return found.valid();
}

}  // namespace

Result<std::string> read_file(std::string_view path, uint64_t max_bytes) {
  // Backup semantics open a directory too, so that it is refused as what it is
  // rather than with ERROR_ACCESS_DENIED. The path is taken as saves take it.
  const std::wstring api_path = file_api_path(path);
  UniqueHandle file(CreateFileW(api_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    // Something is there, and it is no file to read.
    if (code == ERROR_INVALID_PARAMETER && is_listed(api_path)) return not_a_regular_file_error();
    return os_error(static_cast<int>(code));
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return not_a_regular_file_error();
  // The standard information holds the size and the directory flag and nothing else;
  // GetFileInformationByHandle would also ask the volume for its serial number, a
  // round trip of its own under Wine on every forward.
  FILE_STANDARD_INFO info;
  if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &info, sizeof info)) return last_os_error();
  if (info.Directory) return not_a_regular_file_error();
  const uint64_t size = static_cast<uint64_t>(info.EndOfFile.QuadPart);
  if (size > max_bytes) return file_too_large_error(max_bytes);

  // Exactly the size the file has, in one read: a configuration is replaced by a
  // rename, never grown in place, so a second read would only find the end (a file
  // that grows meanwhile is read as large as it was). An empty file is read on in
  // chunks to its end.
  std::string content(static_cast<size_t>(size), '\0');
  size_t filled = 0;
  char chunk[4096];
  while (true) {
    const bool into_content = filled < content.size();
    char* to = into_content ? content.data() + filled : chunk;
    const DWORD room = static_cast<DWORD>(into_content ? std::min<size_t>(content.size() - filled, 1u << 30)
                                                       : sizeof chunk);
    DWORD count = 0;
    if (!ReadFile(file.get(), to, room, &count, nullptr)) return last_os_error();
    if (count == 0) break;
    if (!into_content) content.append(chunk, count);
    filled += count;
    if (filled > max_bytes) return file_too_large_error(max_bytes);
    if (size > 0 && filled == content.size()) break;
  }
  content.resize(filled);
  return content;
}

// The attributes come without opening the file: under Wine a query of its own that
// needs no round trip to the server, where CreateFileW takes one.
Result<bool> path_exists(std::string_view path) {
  const std::wstring api_path = file_api_path(path);
  if (GetFileAttributesW(api_path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = GetLastError();
  if (is_not_found_code(static_cast<int>(code))) return false;
  if (code == ERROR_INVALID_PARAMETER && is_listed(api_path)) return true;
  return os_error(static_cast<int>(code));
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
  Result<std::wstring> final_path = fill_growing_buffer([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(file.get(), buffer, size, FILE_NAME_NORMALIZED);
  });
  if (!final_path) return std::move(final_path).error();
  return narrow(*final_path);
}

}  // namespace quillet::platform
