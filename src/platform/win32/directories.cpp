#include "platform/directories.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/win32/rename_retry.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

namespace {

bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// `directory` (as the file functions take it) joined with a name from its listing,
// unit for unit. In the extended-length form nothing trims a name that ends in "."
// or " " and no name is converted, so the join names exactly the entry listed.
std::wstring join_listed_name(const std::wstring& directory, std::wstring_view name) {
  std::wstring path = directory;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += name;
  return path;
}

// Calls `visit` with each entry of the directory other than "." and "..".
template <class Visit>
Status for_each_entry(const std::wstring& directory, Visit visit) {
  WIN32_FIND_DATAW data;
  const UniqueFindHandle find(FindFirstFileExW(join_listed_name(directory, L"*").c_str(), FindExInfoBasic, &data,
                                               FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return last_os_error();
  do {
    if (!is_dot_or_dot_dot(data.cFileName)) visit(data);
  } while (FindNextFileW(find.get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return last_os_error();
  return Status::success();
}

}  // namespace

Result<std::vector<DirectoryEntry>> list_directory(std::string_view path) {
  std::vector<DirectoryEntry> entries;
  Status listed = for_each_entry(file_api_path(path), [&](const WIN32_FIND_DATAW& data) {
    const std::wstring_view name(data.cFileName);
    entries.push_back(DirectoryEntry{
        utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size())),
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  });
  if (!listed) return std::move(listed).error();
  return entries;
}

namespace {

// An existing directory is what creating one asks for, whatever CreateDirectoryW
// answers: for a drive root ("D:\") Windows can answer ERROR_ACCESS_DENIED, not
// ERROR_ALREADY_EXISTS.
bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Status create_directories(std::string_view path) {
  const std::wstring wide = file_api_path(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return Status::success();
  const DWORD code = GetLastError();
  if (is_directory(wide)) return Status::success();
  if (code != ERROR_PATH_NOT_FOUND) return os_error(static_cast<int>(code));
  const std::string parent = path_parent(path);
  if (parent.empty() || parent == path) return os_error(static_cast<int>(code));
  if (Status made = create_directories(parent); !made) return made;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return Status::success();
  const DWORD retry_code = GetLastError();
  if (is_directory(wide)) return Status::success();
  return os_error(static_cast<int>(retry_code));
}

Status rename_path(std::string_view from, std::string_view to) {
  if (!MoveFileExW(file_api_path(from).c_str(), file_api_path(to).c_str(), 0)) return last_os_error();
  return Status::success();
}

Status move_directory_into_place(std::string_view from, std::string_view to) {
  const std::wstring wide_from = file_api_path(from);
  const std::wstring wide_to = file_api_path(to);
  const ULONGLONG start = GetTickCount64();
  for (unsigned attempt = 0;;) {
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), 0)) return Status::success();
    const DWORD code = GetLastError();
    // A directory in the way answers ERROR_ACCESS_DENIED as a held file does.
    if (code == ERROR_ACCESS_DENIED && GetFileAttributesW(wide_to.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return os_error(ERROR_ALREADY_EXISTS);
    }
    if (detail::classify_rename_failure(code, false, false) != detail::RenameFailure::Transient) {
      return os_error(static_cast<int>(code));
    }
    const std::optional<DWORD> pause = detail::retry_pause_ms(attempt++, GetTickCount64() - start);
    if (!pause) return os_error(static_cast<int>(code));
    Sleep(*pause);
  }
}

namespace {

// The path of what `wide` names within its volume (FILE_NAME_INFO): unlike
// GetFinalPathNameByHandleW, which under Wine fails for a path longer than MAX_PATH,
// it serves a tree of any depth.
Result<std::wstring> path_in_volume(const std::wstring& wide, DWORD flags) {
  const UniqueHandle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  if (!file.valid()) return last_os_error();
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
  while (true) {
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (GetFileInformationByHandleEx(file.get(), FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
      return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
    }
    if (GetLastError() != ERROR_MORE_DATA) return last_os_error();
    buffer.resize(std::max(buffer.size() * 2, sizeof(FILE_NAME_INFO) + info->FileNameLength));
  }
}

// Whether the entry at `wide`, opened as itself, is what was listed at `listed` (the
// path of its directory within the volume joined with its name).
// FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, so on Windows it
// always is ("Symbolic Link Effects on File Systems Functions",
// learn.microsoft.com/windows/win32/fileio/symbolic-link-effects-on-file-systems-functions).
// Wine ignores the flag and reports a host's link to a file as no reparse point at
// all; its handle then names the link's target, which is what Wine's DeleteFileW and
// RemoveDirectoryW would delete.
Status check_is_listed_entry(const std::wstring& wide, const std::wstring& listed) {
  Result<std::wstring> opened = path_in_volume(wide, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!opened) return std::move(opened).error();
  const auto is_opened = [&](std::wstring_view path) {
    return CompareStringOrdinal(opened->data(), static_cast<int>(opened->size()), path.data(),
                                static_cast<int>(path.size()), TRUE) == CSTR_EQUAL;
  };
  // Wine's answer also drops the dots and spaces that end a name.
  std::wstring_view trimmed = listed;
  while (!trimmed.empty() && (trimmed.back() == L'.' || trimmed.back() == L' ')) trimmed.remove_suffix(1);
  if (is_opened(listed) || is_opened(trimmed)) return Status::success();
  return Error("Not removed, since removing it would remove what it leads to: " + narrow(*opened));
}

// The tree is walked in UTF-16 under the extended-length form of its root, so that
// every name reaches the delete calls exactly as the listing gave it: a name that
// ends in "." or " " (which Win32 path parsing would trim) or that holds an unpaired
// surrogate (which UTF-8 cannot carry) would otherwise name another file or none.
// `listed` is where the entry was listed, for every entry below the root.
Status remove_tree_at(const std::wstring& wide, const std::wstring* listed) {
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_os_error();
  // A link or junction is removed itself, never followed into its target.
  const bool descend = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!descend && listed != nullptr) {
    if (Status itself = check_is_listed_entry(wide, *listed); !itself) return itself;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!DeleteFileW(wide.c_str())) return last_os_error();
    return Status::success();
  }
  Status result;
  if (descend) {
    Result<std::wstring> dir_in_volume = path_in_volume(wide, 0);
    if (!dir_in_volume) return std::move(dir_in_volume).error();
    Status listed_all = for_each_entry(wide, [&](const WIN32_FIND_DATAW& data) {
      const std::wstring entry_listed = join_listed_name(*dir_in_volume, data.cFileName);
      Status removed = remove_tree_at(join_listed_name(wide, data.cFileName), &entry_listed);
      if (!removed && result.ok()) result = std::move(removed);
    });
    if (!listed_all && result.ok()) result = std::move(listed_all);
  }
  if (!RemoveDirectoryW(wide.c_str()) && result.ok()) return last_os_error();
  return result;
}

}  // namespace

Status remove_tree(std::string_view path) { return remove_tree_at(file_api_path(path), nullptr); }

Status remove_unless_real_directory(std::string_view path) {
  // GetFileAttributesW answers for a symbolic link or junction itself, and
  // RemoveDirectoryW and DeleteFileW remove the link, not its target ("Symbolic Link
  // Effects on File Systems Functions",
  // learn.microsoft.com/windows/win32/fileio/symbolic-link-effects-on-file-systems-functions).
  const std::wstring wide = file_api_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return is_not_found_code(static_cast<int>(code)) ? Status::success() : os_error(static_cast<int>(code));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Status::success();
  }
  return remove_tree_at(wide, nullptr);
}

namespace {

// A directory (or a reparse point itself, not what it leads to) opened to be listed.
UniqueHandle open_for_listing(const std::wstring& wide) {
  return UniqueHandle(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool is_walked_directory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Each listing call gives every entry's file index with its name
// (FILE_ID_BOTH_DIR_INFO), where FindFirstFileExW gives none and a query of each entry
// would open every file. Everything below the tree's top lies on its volume, since a
// volume mounted in a folder is a reparse point, which is not walked into.
Result<bool> listing_holds(const std::wstring& wide, DWORD volume,
                           const std::function<bool(const FileIdentity&)>& wanted) {
  const UniqueHandle directory = open_for_listing(wide);
  if (!directory.valid()) return last_os_error();
  std::vector<unsigned char> buffer(64 * 1024);
  for (FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;; query = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(directory.get(), query, buffer.data(), static_cast<DWORD>(buffer.size()))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return false;
      return last_os_error();
    }
    for (size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        if (wanted(FileIdentity{volume, static_cast<uint64_t>(entry->FileId.QuadPart)})) return true;
        if (is_walked_directory(entry->FileAttributes)) {
          Result<bool> held = listing_holds(join_listed_name(wide, name), volume, wanted);
          if (!held || *held) return held;
        }
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

}  // namespace

Result<bool> tree_holds(std::string_view path, const std::function<bool(const FileIdentity&)>& wanted) {
  const std::wstring wide = file_api_path(path);
  const UniqueHandle top = open_for_listing(wide);
  if (!top.valid()) return last_os_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(top.get(), &info)) return last_os_error();
  if (wanted(FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow})) {
    return true;
  }
  if (!is_walked_directory(info.dwFileAttributes)) return false;
  return listing_holds(wide, info.dwVolumeSerialNumber, wanted);
}

}  // namespace quillet::platform
