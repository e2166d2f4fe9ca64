#include "platform/directories.h"

#include <windows.h>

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
        utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()))});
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

// The tree is walked in UTF-16 under the extended-length form of its root, so that
// every name reaches the delete calls exactly as the listing gave it: a name that
// ends in "." or " " (which Win32 path parsing would trim) or that holds an unpaired
// surrogate (which UTF-8 cannot carry) would otherwise name another file or none.
Status remove_tree_at(const std::wstring& wide) {
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_os_error();
  // A link or junction is removed itself, never followed into its target.
  const bool descend = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!DeleteFileW(wide.c_str())) return last_os_error();
    return Status::success();
  }
  Status result;
  if (descend) {
    Status listed = for_each_entry(wide, [&](const WIN32_FIND_DATAW& data) {
      Status removed = remove_tree_at(join_listed_name(wide, data.cFileName));
      if (!removed && result.ok()) result = std::move(removed);
    });
    if (!listed && result.ok()) result = std::move(listed);
  }
  if (!RemoveDirectoryW(wide.c_str()) && result.ok()) return last_os_error();
  return result;
}

}  // namespace

Status remove_tree(std::string_view path) { return remove_tree_at(file_api_path(path)); }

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
  return remove_tree_at(wide);
}

}  // namespace quillet::platform
