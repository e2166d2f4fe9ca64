#include "platform/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/os_error.h"
#include "platform/path.h"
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
    std::string name(entry->d_name);
    if (is_valid_utf8(name)) {
      entries.push_back(DirectoryEntry{std::move(name)});
    } else {
      entries.push_back(DirectoryEntry{std::nullopt});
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

Status remove_tree(std::string_view path) {
  const std::string full(path);
  struct stat info;
  if (lstat(full.c_str(), &info) != 0) return last_os_error();
  if (!S_ISDIR(info.st_mode)) {
    if (unlink(full.c_str()) != 0) return last_os_error();
    return Status::success();
  }
  Status result;
  {
    UniqueDir dir(opendir(full.c_str()));
    if (!dir) return last_os_error();
    while (const dirent* entry = readdir(dir.get())) {
      if (is_dot_or_dot_dot(entry->d_name)) continue;
      Status removed = remove_tree(path_join(full, entry->d_name));
      if (!removed && result.ok()) result = std::move(removed);
    }
  }
  if (rmdir(full.c_str()) != 0 && result.ok()) return last_os_error();
  return result;
}

}  // namespace quillet::platform
