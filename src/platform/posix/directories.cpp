#include "platform/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/posix/unique_fd.h"
#include "support/text.h"

namespace quillet::platform {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Result<std::vector<DirectoryEntry>> list_directory(std::string_view path) {
  UniqueDir dir(opendir(std::string(path).c_str()));
  if (!dir) return last_os_error();
  std::vector<DirectoryEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return last_os_error();
      return entries;
    }
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    // Some file systems leave the type unknown in the listing; only then is the entry
    // asked about itself.
    struct stat info;
    const bool is_link = entry->d_type == DT_LNK ||
                         (entry->d_type == DT_UNKNOWN && fstatat(dirfd(dir.get()), entry->d_name, &info,
                                                                 AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(info.st_mode));
    std::string name(entry->d_name);
    if (is_valid_utf8(name)) {
      entries.push_back(DirectoryEntry{std::move(name), is_link});
    } else {
      entries.push_back(DirectoryEntry{std::nullopt, is_link});
    }
  }
}

Status create_directories(std::string_view path) {
  const std::string full(path);
  if (mkdir(full.c_str(), 0777) == 0) return Status::success();
  if (errno == EEXIST) {
    struct stat info;
    if (stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Status::success();
    return os_error(EEXIST);
  }
  if (errno != ENOENT) return last_os_error();
  const std::string parent = path_parent(full);
  if (parent.empty() || parent == full) return os_error(ENOENT);
  if (Status made = create_directories(parent); !made) return made;
  if (mkdir(full.c_str(), 0777) == 0 || errno == EEXIST) return Status::success();
  return last_os_error();
}

Status rename_path(std::string_view from, std::string_view to) {
  if (rename(std::string(from).c_str(), std::string(to).c_str()) != 0) return last_os_error();
  return Status::success();
}

Status move_directory_into_place(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  // renameat2's RENAME_NOREPLACE, since rename(2) replaces an empty directory. A file
  // system without the flag answers EINVAL (renameat2(2)); there an empty directory
  // in the way is replaced, which loses nothing.
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::success();
  }
  if (errno != EINVAL) return last_os_error();
  if (rename(source.c_str(), target.c_str()) != 0) return last_os_error();
  return Status::success();
}

Status remove_unless_real_directory(std::string_view path) {
  const std::string full(path);
  // lstat, unlike stat, answers for a symbolic link itself.
  struct stat info;
  if (lstat(full.c_str(), &info) != 0) return is_not_found_code(errno) ? Status::success() : last_os_error();
  if (S_ISDIR(info.st_mode)) return Status::success();
  if (unlink(full.c_str()) != 0) return last_os_error();
  return Status::success();
}

namespace {

// What a tree walk needs of an entry, asked of the entry itself (a link is not
// followed).
struct EntryInfo {
  bool is_directory = false;
  FileIdentity identity;
  // A directory that the tree does not go on into: the root of a mount, which holds
  // another file system or, as a bind mount, a directory that lives elsewhere.
  bool is_mount = false;
};

Result<EntryInfo> entry_info_at(int parent, const char* name, const dev_t* parent_device) {
  struct statx info;
  if (statx(parent, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &info) != 0) return last_os_error();
  const dev_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
  // STATX_ATTR_MOUNT_ROOT (Linux 5.8) also tells a bind mount from the same file
  // system; before it, only a change of device shows a mount.
  const bool mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                          (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return EntryInfo{S_ISDIR(info.stx_mode), FileIdentity{static_cast<uint64_t>(device), info.stx_ino},
                   mount_root || (parent_device != nullptr && *parent_device != device)};
}

// Opens the directory `name` in `parent` for listing; O_NOFOLLOW refuses a link that
// has taken the directory's place since it was looked at.
Result<UniqueDir> open_directory_at(int parent, const char* name) {
  UniqueFd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return last_os_error();
  UniqueDir dir(fdopendir(fd.get()));
  if (!dir) return last_os_error();
  fd.release();
  return dir;
}

// Names are taken relative to the open directory that holds them, so no link on the
// way and no path length limits the walk.
Status remove_entry_at(int parent, const char* name, const dev_t* parent_device) {
  Result<EntryInfo> info = entry_info_at(parent, name, parent_device);
  if (!info) return std::move(info).error();
  if (!info->is_directory) {
    if (unlinkat(parent, name, 0) != 0) return last_os_error();
    return Status::success();
  }
  Status result;
  if (!info->is_mount) {
    Result<UniqueDir> dir = open_directory_at(parent, name);
    if (!dir) return std::move(dir).error();
    const dev_t device = static_cast<dev_t>(info->identity.volume);
    while (const dirent* entry = readdir(dir->get())) {
      if (is_dot_or_dot_dot(entry->d_name)) continue;
      Status removed = remove_entry_at(dirfd(dir->get()), entry->d_name, &device);
      if (!removed && result.ok()) result = std::move(removed);
    }
  }
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && result.ok()) return last_os_error();
  return result;
}

Result<bool> holds_at(int parent, const char* name, const dev_t* parent_device,
                      const std::function<bool(const FileIdentity&)>& wanted) {
  Result<EntryInfo> info = entry_info_at(parent, name, parent_device);
  if (!info) return std::move(info).error();
  if (wanted(info->identity)) return true;
  if (!info->is_directory || info->is_mount) return false;
  Result<UniqueDir> dir = open_directory_at(parent, name);
  if (!dir) return std::move(dir).error();
  const dev_t device = static_cast<dev_t>(info->identity.volume);
  while (true) {
    errno = 0;
    const dirent* entry = readdir(dir->get());
    if (entry == nullptr) {
      if (errno != 0) return last_os_error();
      return false;
    }
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    Result<bool> held = holds_at(dirfd(dir->get()), entry->d_name, &device, wanted);
    if (!held || *held) return held;
  }
}

}  // namespace

Status remove_tree(std::string_view path) { return remove_entry_at(AT_FDCWD, std::string(path).c_str(), nullptr); }

Result<bool> tree_holds(std::string_view path, const std::function<bool(const FileIdentity&)>& wanted) {
  return holds_at(AT_FDCWD, std::string(path).c_str(), nullptr, wanted);
}

}  // namespace quillet::platform
