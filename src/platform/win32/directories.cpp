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

bool is_walked_directory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Result<std::vector<DirectoryEntry>> list_wide(const std::wstring& directory) {
  std::vector<DirectoryEntry> entries;
  Status listed = for_each_entry(directory, [&](const WIN32_FIND_DATAW& data) {
    const std::wstring_view name(data.cFileName);
    entries.push_back(DirectoryEntry{
        utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size())),
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, is_walked_directory(data.dwFileAttributes)});
  });
  if (!listed) return std::move(listed).error();
  return entries;
}

}  // namespace

Result<std::vector<DirectoryEntry>> list_directory(std::string_view path) { return list_wide(file_api_path(path)); }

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

// The path of what `file` is within its volume (FILE_NAME_INFO): unlike
// GetFinalPathNameByHandleW, which under Wine fails for a path longer than MAX_PATH,
// it serves a tree of any depth.
Result<std::wstring> name_in_volume(HANDLE file) {
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
  while (true) {
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (GetFileInformationByHandleEx(file, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
      return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
    }
    if (GetLastError() != ERROR_MORE_DATA) return last_os_error();
    buffer.resize(std::max(buffer.size() * 2, sizeof(FILE_NAME_INFO) + info->FileNameLength));
  }
}

Result<std::wstring> path_in_volume(const std::wstring& wide, DWORD flags) {
  const UniqueHandle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  if (!file.valid()) return last_os_error();
  return name_in_volume(file.get());
}

// A component of a path within a volume without the dots and spaces that end it,
// which Wine's answers drop from some components and not from others ("dir ." is
// "dir" at the end of a path and "dir " inside one).
std::wstring_view trimmed(std::wstring_view component) {
  while (!component.empty() && (component.back() == L'.' || component.back() == L' ')) component.remove_suffix(1);
  return component;
}

// Whether `opened`, the path within its volume of what a path opened, is `listed`,
// where the entry was listed (the path of its directory within the volume joined
// with its name): component for component, letter case ignored as the file system
// ignores it, and ends of dots and spaces ignored as Wine drops them.
bool is_listed_entry(std::wstring_view opened, std::wstring_view listed) {
  while (true) {
    const size_t opened_end = std::min(opened.find(L'\\'), opened.size());
    const size_t listed_end = std::min(listed.find(L'\\'), listed.size());
    const std::wstring_view a = trimmed(opened.substr(0, opened_end));
    const std::wstring_view b = trimmed(listed.substr(0, listed_end));
    if (CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) !=
        CSTR_EQUAL) {
      return false;
    }
    if (opened_end == opened.size() || listed_end == listed.size()) {
      return opened_end == opened.size() && listed_end == listed.size();
    }
    opened.remove_prefix(opened_end + 1);
    listed.remove_prefix(listed_end + 1);
  }
}

// Whether the entry at `wide`, opened as itself, is what was listed at `listed`.
// FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, so on Windows it
// always is ("Symbolic Link Effects on File Systems Functions",
// learn.microsoft.com/windows/win32/fileio/symbolic-link-effects-on-file-systems-functions).
// Wine ignores the flag and reports a host's link to a file as no reparse point at
// all; its handle then names the link's target, which is what Wine's DeleteFileW and
// RemoveDirectoryW would delete.
Status check_is_listed_entry(const std::wstring& wide, const std::wstring& listed) {
  Result<std::wstring> opened = path_in_volume(wide, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!opened) return std::move(opened).error();
  if (is_listed_entry(*opened, listed)) return Status::success();
  return Error("Not removed, since removing it would remove what it leads to: " + narrow(*opened));
}

// Where the entry at `path` (a caller's, not a listing's) is listed.
Result<std::wstring> listed_path(std::string_view path) {
  Result<std::wstring> directory = path_in_volume(file_api_path(path_parent(path)), 0);
  if (!directory) return std::move(directory).error();
  return join_listed_name(*directory, widen(path_file_name(path)));
}

void clear_read_only(const std::wstring& wide, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Removes an entry that is not walked, a file or a link or junction itself, once it
// has been shown to be what was listed at `listed`.
Status remove_entry(const std::wstring& wide, const std::wstring& listed, DWORD attributes) {
  if (Status itself = check_is_listed_entry(wide, listed); !itself) return itself;
  clear_read_only(wide, attributes);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY ? !RemoveDirectoryW(wide.c_str()) : !DeleteFileW(wide.c_str())) {
    return last_os_error();
  }
  return Status::success();
}

// A directory on the way down: its path as the file functions take it, its path
// within its volume (where its entries are listed), and what of its listing is still
// to be removed.
struct Level {
  std::wstring wide;
  std::wstring in_volume;
  std::vector<std::wstring> names;
  size_t next = 0;
};

// A directory's level, once it is shown to be what was listed at `listed` (when
// that is known): a directory of the walk that a link took the place of since would
// lead the walk out of the tree, as would one that held directory's path was renamed
// from, which Wine allows.
Result<Level> enter_level(const std::wstring& wide, const std::wstring& listed) {
  Result<std::wstring> in_volume = path_in_volume(wide, 0);
  if (!in_volume) return std::move(in_volume).error();
  if (!listed.empty() && !is_listed_entry(*in_volume, listed)) {
    return Error("Not removed, since it is no longer where it was listed: " + narrow(*in_volume));
  }
  std::vector<std::wstring> names;
  Status read = for_each_entry(wide, [&](const WIN32_FIND_DATAW& data) { names.emplace_back(data.cFileName); });
  if (!read) return std::move(read).error();
  return Level{wide, std::move(in_volume).value(), std::move(names)};
}

// Deletes the directory at `wide` with everything in it. The tree is walked in
// UTF-16 under the extended-length form of its root, so that every name reaches the
// delete calls exactly as the listing gave it: a name that ends in "." or " " (which
// Win32 path parsing would trim) or that holds an unpaired surrogate (which UTF-8
// cannot carry) would otherwise name another file or none. A directory's names are
// read whole before the walk goes into the first of them, and the way back is kept
// on the heap, so that no depth exhausts the stack.
Status remove_walked_tree(const std::wstring& wide, const std::wstring& listed, DWORD attributes) {
  Status result;
  const auto note = [&](Status status) {
    if (!status && result.ok()) result = std::move(status);
  };
  clear_read_only(wide, attributes);
  Result<Level> top = enter_level(wide, listed);
  if (!top) return std::move(top).error();
  std::vector<Level> levels;
  levels.push_back(std::move(top).value());
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      if (!RemoveDirectoryW(level.wide.c_str())) note(last_os_error());
      levels.pop_back();
      continue;
    }
    const std::wstring& name = level.names[level.next++];
    const std::wstring entry = join_listed_name(level.wide, name);
    const DWORD entry_attributes = GetFileAttributesW(entry.c_str());
    if (entry_attributes == INVALID_FILE_ATTRIBUTES) {
      note(last_os_error());
    } else if (!is_walked_directory(entry_attributes)) {
      note(remove_entry(entry, join_listed_name(level.in_volume, name), entry_attributes));
    } else {
      clear_read_only(entry, entry_attributes);
      Result<Level> below = enter_level(entry, join_listed_name(level.in_volume, name));
      if (below) {
        levels.push_back(std::move(below).value());
      } else {
        note(std::move(below).error());
      }
    }
  }
  return result;
}

// Removes what lies at `wide`, listed at `listed`, unless `keep_directory` and it is
// a directory to walk. For a caller's path `listed` is empty: a directory there is
// the caller's to name, and for anything else where `path` is listed is found.
Status remove_at(const std::wstring& wide, std::wstring listed, std::string_view path, bool keep_directory) {
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_os_error();
  if (is_walked_directory(attributes)) {
    return keep_directory ? Status::success() : remove_walked_tree(wide, listed, attributes);
  }
  if (listed.empty()) {
    Result<std::wstring> found = listed_path(path);
    if (!found) return std::move(found).error();
    listed = std::move(found).value();
  }
  return remove_entry(wide, listed, attributes);
}

}  // namespace

Status remove_tree(std::string_view path) { return remove_at(file_api_path(path), std::wstring(), path, false); }

Status remove_unless_real_directory(std::string_view path) {
  // GetFileAttributesW answers for a symbolic link or junction itself, and
  // RemoveDirectoryW and DeleteFileW remove the link, not its target ("Symbolic Link
  // Effects on File Systems Functions",
  // learn.microsoft.com/windows/win32/fileio/symbolic-link-effects-on-file-systems-functions).
  Status removed = remove_at(file_api_path(path), std::wstring(), path, true);
  if (!removed && removed.error().is_not_found()) return Status::success();
  return removed;
}

namespace {

// A directory (or a reparse point itself, not what it leads to) opened to be listed.
UniqueHandle open_for_listing(const std::wstring& wide) {
  return UniqueHandle(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Each listing call gives every entry's file index with its name
// (FILE_ID_BOTH_DIR_INFO), where FindFirstFileExW gives none and a query of each entry
// would open every file. Everything below the tree's top lies on its volume, since a
// volume mounted in a folder is a reparse point, which is not walked into. The
// directories still to list are kept on the heap, so that no depth exhausts the
// stack.
Result<bool> listing_holds(const std::wstring& top, DWORD volume,
                           const std::function<bool(const FileIdentity&)>& wanted) {
  std::vector<unsigned char> buffer(64 * 1024);
  std::vector<std::wstring> pending{top};
  while (!pending.empty()) {
    const std::wstring wide = std::move(pending.back());
    pending.pop_back();
    const UniqueHandle directory = open_for_listing(wide);
    if (!directory.valid()) return last_os_error();
    for (FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;; query = FileIdBothDirectoryInfo) {
      if (!GetFileInformationByHandleEx(directory.get(), query, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        if (GetLastError() == ERROR_NO_MORE_FILES) break;
        return last_os_error();
      }
      for (size_t offset = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
        const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          if (wanted(FileIdentity{volume, static_cast<uint64_t>(entry->FileId.QuadPart)})) return true;
          if (is_walked_directory(entry->FileAttributes)) pending.push_back(join_listed_name(wide, name));
        }
        if (entry->NextEntryOffset == 0) break;
        offset += entry->NextEntryOffset;
      }
    }
  }
  return false;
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

struct RealDirectory::Handle {
  UniqueHandle directory;
  // Its path as the file functions take it, and within its volume, where its
  // entries are listed.
  std::wstring wide;
  std::wstring in_volume;
};

RealDirectory::RealDirectory(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
RealDirectory::RealDirectory(RealDirectory&&) noexcept = default;
RealDirectory& RealDirectory::operator=(RealDirectory&&) noexcept = default;
RealDirectory::~RealDirectory() = default;

namespace {

Standing standing_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Standing::link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Standing::directory : Standing::other;
}

Result<OpenedDirectory> open_real_directory(std::wstring wide, std::string path) {
  // The attributes of the entry itself first: Wine marks a host's link to a
  // directory as a reparse point here, where a handle's attributes are those of the
  // link's target.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_os_error();
  if (standing_of(attributes) != Standing::directory) return OpenedDirectory{standing_of(attributes), std::nullopt};
  // FILE_READ_ATTRIBUTES is no access that sharing checks, so that no other
  // process's open is refused; the sharing leaves out FILE_SHARE_DELETE, which
  // renaming or removing the directory needs.
  UniqueHandle directory(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!directory.valid()) return last_os_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(directory.get(), &info)) return last_os_error();
  // What took the name since the attributes were read.
  if (standing_of(info.dwFileAttributes) != Standing::directory) {
    return OpenedDirectory{standing_of(info.dwFileAttributes), std::nullopt};
  }
  Result<std::wstring> in_volume = name_in_volume(directory.get());
  if (!in_volume) return std::move(in_volume).error();
  return OpenedDirectory{Standing::directory,
                         RealDirectory(std::move(path), std::make_unique<RealDirectory::Handle>(RealDirectory::Handle{
                                                            std::move(directory), std::move(wide),
                                                            std::move(in_volume).value()}))};
}

}  // namespace

Result<OpenedDirectory> RealDirectory::open(const std::string& path) { return open_real_directory(file_api_path(path), path); }

Result<OpenedDirectory> RealDirectory::open_child(std::string_view name, bool create) const {
  std::wstring wide = join_listed_name(handle_->wide, widen(name));
  if (create && !CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return last_os_error();
  }
  return open_real_directory(std::move(wide), path_join(path_, name));
}

Result<std::vector<DirectoryEntry>> RealDirectory::list() const { return list_wide(handle_->wide); }

Status RealDirectory::remove_tree(std::string_view name) const {
  const std::wstring wide_name = widen(name);
  return remove_at(join_listed_name(handle_->wide, wide_name), join_listed_name(handle_->in_volume, wide_name),
                   std::string_view(), false);
}

}  // namespace quillet::platform
