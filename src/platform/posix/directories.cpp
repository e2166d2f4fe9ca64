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

// The kind of a listed entry. Some file systems leave the type unknown in the
// listing; only then is the entry asked about itself.
DirectoryEntry listed_entry(DIR* dir, const dirent& entry) {
  bool is_link = entry.d_type == DT_LNK;
  bool is_directory = entry.d_type == DT_DIR;
  struct stat info;
  if (entry.d_type == DT_UNKNOWN && fstatat(dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    is_link = S_ISLNK(info.st_mode);
    is_directory = S_ISDIR(info.st_mode);
  }
  std::string name(entry.d_name);
  if (!is_valid_utf8(name)) return DirectoryEntry{std::nullopt, is_link, is_directory};
  return DirectoryEntry{std::move(name), is_link, is_directory};
}

// Calls `visit` with each entry of `dir` but "." and "..".
template <class Visit>
Status for_each_entry(DIR* dir, Visit visit) {
  while (true) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) return errno != 0 ? last_os_error() : Status::success();
    if (!is_dot_or_dot_dot(entry->d_name)) visit(*entry);
  }
}

Result<std::vector<DirectoryEntry>> read_entries(DIR* dir) {
  std::vector<DirectoryEntry> entries;
  Status read = for_each_entry(dir, [&](const dirent& entry) { entries.push_back(listed_entry(dir, entry)); });
  if (!read) return std::move(read).error();
  return entries;
}

// A listing of the open directory `fd` from its start, through a descriptor of its
// own, so that `fd` stays open for the *at calls.
Result<UniqueDir> open_listing(int fd) {
  UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return last_os_error();
  UniqueDir dir(fdopendir(copy.get()));
  if (!dir) return last_os_error();
  copy.release();
  // The copy shares the file offset of `fd`, which an earlier listing moved.
  rewinddir(dir.get());
  return dir;
}

}  // namespace

Result<std::vector<DirectoryEntry>> list_directory(std::string_view path) {
  UniqueDir dir(opendir(std::string(path).c_str()));
  if (!dir) return last_os_error();
  return read_entries(dir.get());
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

dev_t device_of(const struct statx& info) { return makedev(info.stx_dev_major, info.stx_dev_minor); }

// STATX_ATTR_MOUNT_ROOT (Linux 5.8) also tells a bind mount from the same file
// system; before it, only a change of device shows a mount.
bool is_mount_root(const struct statx& info, const dev_t* parent_device) {
  const bool mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                          (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return mount_root || (parent_device != nullptr && *parent_device != device_of(info));
}

Result<EntryInfo> entry_info_at(int parent, const char* name, const dev_t* parent_device) {
  struct statx info;
  if (statx(parent, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &info) != 0) return last_os_error();
  return EntryInfo{S_ISDIR(info.stx_mode), FileIdentity{static_cast<uint64_t>(device_of(info)), info.stx_ino},
                   is_mount_root(info, parent_device)};
}

// Opens the directory `name` in `parent` and checks that it is the directory
// `expected` names: O_NOFOLLOW refuses a link, and the identity another directory,
// either of which may have taken the name since it was looked at.
Result<UniqueFd> open_directory_at(int parent, const char* name, const FileIdentity& expected) {
  UniqueFd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return last_os_error();
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return last_os_error();
  if (FileIdentity{static_cast<uint64_t>(info.st_dev), info.st_ino} != expected) {
    return Error("a directory of the tree was moved or replaced while it was walked");
  }
  return fd;
}

Result<std::vector<std::string>> read_names(int fd) {
  Result<UniqueDir> dir = open_listing(fd);
  if (!dir) return std::move(dir).error();
  std::vector<std::string> names;
  Status read = for_each_entry(dir->get(), [&](const dirent& entry) { names.emplace_back(entry.d_name); });
  if (!read) return std::move(read).error();
  return names;
}

// A depth-first walk below one directory that holds one directory open at a time.
// A directory's names are read whole before the walk goes into the first of them,
// and the walk climbs back through "..", which must be the directory it came down
// from: one that was moved meanwhile ends the walk rather than lead it elsewhere.
// Names are taken relative to the open directory, so no link on the way and no path
// length limits the walk; and with one descriptor per level, or a recursion, a deep
// tree would run out of descriptors (RLIMIT_NOFILE, often 1,024) or of stack.
class TreeWalk {
 public:
  // Enters the directory `name` in `parent`, which `info` describes.
  static Result<TreeWalk> enter(int parent, const char* name, const EntryInfo& info) {
    TreeWalk walk;
    if (Status entered = walk.go_into(parent, name, info.identity); !entered) return std::move(entered).error();
    return walk;
  }

  // The directory that the walk is in.
  int directory() const { return fd_.get(); }
  dev_t device() const { return static_cast<dev_t>(levels_.back().identity.volume); }
  bool at_top() const { return levels_.size() == 1; }

  // The next name in the directory that the walk is in; nothing once all were given.
  std::optional<std::string> next_name() {
    Level& level = levels_.back();
    if (level.next == level.names.size()) return std::nullopt;
    return std::move(level.names[level.next++]);
  }

  // Goes into the directory `name` of the one the walk is in, which `info` describes.
  Status descend(const std::string& name, const EntryInfo& info) {
    return go_into(fd_.get(), name.c_str(), info.identity);
  }

  // Goes back up from a directory below the top; gives the name of the one it left.
  Result<std::string> ascend() {
    std::string left = std::move(levels_.back().name);
    levels_.pop_back();
    Result<UniqueFd> up = open_directory_at(fd_.get(), "..", levels_.back().identity);
    if (!up) return std::move(up).error();
    fd_ = std::move(up).value();
    return left;
  }

 private:
  struct Level {
    std::string name;
    FileIdentity identity;
    std::vector<std::string> names;
    size_t next = 0;
  };

  Status go_into(int parent, const char* name, const FileIdentity& identity) {
    Result<UniqueFd> fd = open_directory_at(parent, name, identity);
    if (!fd) return std::move(fd).error();
    Result<std::vector<std::string>> names = read_names(fd->get());
    if (!names) return std::move(names).error();
    levels_.push_back(Level{name, identity, std::move(names).value()});
    fd_ = std::move(fd).value();
    return Status::success();
  }

  UniqueFd fd_;
  std::vector<Level> levels_;
};

// Deletes everything below the directory that the walk entered, as far as possible.
Status remove_below(TreeWalk& walk) {
  Status result;
  const auto note = [&](Status status) {
    if (!status && result.ok()) result = std::move(status);
  };
  while (true) {
    if (std::optional<std::string> name = walk.next_name()) {
      const dev_t device = walk.device();
      Result<EntryInfo> info = entry_info_at(walk.directory(), name->c_str(), &device);
      if (!info) {
        note(std::move(info).error());
      } else if (info->is_directory && !info->is_mount) {
        note(walk.descend(*name, *info));
      } else if (unlinkat(walk.directory(), name->c_str(), info->is_directory ? AT_REMOVEDIR : 0) != 0) {
        note(last_os_error());
      }
      continue;
    }
    if (walk.at_top()) return result;
    Result<std::string> left = walk.ascend();
    if (!left) {
      note(std::move(left).error());
      return result;
    }
    if (unlinkat(walk.directory(), left->c_str(), AT_REMOVEDIR) != 0) note(last_os_error());
  }
}

Status remove_entry_at(int parent, const char* name, const dev_t* parent_device) {
  Result<EntryInfo> info = entry_info_at(parent, name, parent_device);
  if (!info) return std::move(info).error();
  if (!info->is_directory) {
    if (unlinkat(parent, name, 0) != 0) return last_os_error();
    return Status::success();
  }
  Status result;
  if (!info->is_mount) {
    Result<TreeWalk> walk = TreeWalk::enter(parent, name, *info);
    if (!walk) return std::move(walk).error();
    result = remove_below(*walk);
  }
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && result.ok()) return last_os_error();
  return result;
}

Result<bool> holds_at(int parent, const char* name, const std::function<bool(const FileIdentity&)>& wanted) {
  Result<EntryInfo> info = entry_info_at(parent, name, nullptr);
  if (!info) return std::move(info).error();
  if (wanted(info->identity)) return true;
  if (!info->is_directory || info->is_mount) return false;
  Result<TreeWalk> walk = TreeWalk::enter(parent, name, *info);
  if (!walk) return std::move(walk).error();
  while (true) {
    if (std::optional<std::string> entry = walk->next_name()) {
      const dev_t device = walk->device();
      Result<EntryInfo> child = entry_info_at(walk->directory(), entry->c_str(), &device);
      if (!child) return std::move(child).error();
      if (wanted(child->identity)) return true;
      if (child->is_directory && !child->is_mount) {
        if (Status entered = walk->descend(*entry, *child); !entered) return std::move(entered).error();
      }
      continue;
    }
    if (walk->at_top()) return false;
    if (Result<std::string> left = walk->ascend(); !left) return std::move(left).error();
  }
}

}  // namespace

Status remove_tree(std::string_view path) { return remove_entry_at(AT_FDCWD, std::string(path).c_str(), nullptr); }

Result<bool> tree_holds(std::string_view path, const std::function<bool(const FileIdentity&)>& wanted) {
  return holds_at(AT_FDCWD, std::string(path).c_str(), wanted);
}

struct RealDirectory::Handle {
  UniqueFd fd;
  dev_t device;
};

RealDirectory::RealDirectory(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
RealDirectory::RealDirectory(RealDirectory&&) noexcept = default;
RealDirectory& RealDirectory::operator=(RealDirectory&&) noexcept = default;
RealDirectory::~RealDirectory() = default;

namespace {

// Opens `name` in `parent` as itself; with `parent_device`, a mount there (another
// device, or a mount root) is no real directory either.
Result<OpenedDirectory> open_real_directory(int parent, const std::string& name, const dev_t* parent_device,
                                            std::string path) {
  UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int code = errno;
    // What stands there, asked of the entry itself: O_NOFOLLOW answers ELOOP or
    // ENOTDIR for a link, O_DIRECTORY ENOTDIR for a file (open(2)).
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
    if (S_ISLNK(info.st_mode)) return OpenedDirectory{Standing::link, std::nullopt};
    if (!S_ISDIR(info.st_mode)) return OpenedDirectory{Standing::other, std::nullopt};
    return os_error(code);
  }
  struct statx info;
  if (statx(fd.get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &info) != 0) return last_os_error();
  if (parent_device != nullptr && is_mount_root(info, parent_device)) return OpenedDirectory{Standing::mount, std::nullopt};
  return OpenedDirectory{Standing::directory,
                         RealDirectory(std::move(path), std::make_unique<RealDirectory::Handle>(
                                                            RealDirectory::Handle{std::move(fd), device_of(info)}))};
}

}  // namespace

Result<OpenedDirectory> RealDirectory::open(const std::string& path) {
  return open_real_directory(AT_FDCWD, path, nullptr, path);
}

Result<OpenedDirectory> RealDirectory::open_child(std::string_view name, bool create) const {
  const std::string child(name);
  if (create && mkdirat(handle_->fd.get(), child.c_str(), 0777) != 0 && errno != EEXIST) return last_os_error();
  return open_real_directory(handle_->fd.get(), child, &handle_->device, path_join(path_, child));
}

Result<std::vector<DirectoryEntry>> RealDirectory::list() const {
  Result<UniqueDir> dir = open_listing(handle_->fd.get());
  if (!dir) return std::move(dir).error();
  return read_entries(dir->get());
}

Status RealDirectory::remove_tree(std::string_view name) const {
  return remove_entry_at(handle_->fd.get(), std::string(name).c_str(), &handle_->device);
}

}  // namespace quillet::platform
