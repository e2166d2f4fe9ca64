#include "platform/parent_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/file_owner.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/posix/read_file_at.h"

namespace quillet::platform {

namespace {

// A path relative to the walk's open directory grows by "../" a level; before it
// comes near PATH_MAX, the level it leads to is opened in its place.
constexpr size_t kMaxPathUp = 3 * 1000;

// How an entry of the current level is named to the system.
struct Location {
  int dir;
  std::string path;
};

// Opens the absolute directory `path`, of any length, in pieces that are each
// shorter than PATH_MAX.
Result<UniqueFd> open_directory(std::string_view path) {
  UniqueFd dir;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.size();
    if (end - start >= PATH_MAX) {
      end = path.rfind('/', start + PATH_MAX - 1);
      if (end == std::string_view::npos || end <= start) return os_error(ENAMETOOLONG);
    }
    const std::string piece(path.substr(start, end - start));
    UniqueFd next(openat(dir.valid() ? dir.get() : AT_FDCWD, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid()) return last_os_error();
    dir = std::move(next);
    start = end;
    while (start < path.size() && path[start] == '/') ++start;
  }
  return dir;
}

// The absolute path while it is short enough to name whole, the common case at one
// query a level; past that, a path relative to a directory opened on the way.
Result<Location> locate(const std::string& dir, ParentWalkState& state, std::string_view name) {
  std::string path = path_join(dir, name);
  if (path.size() < PATH_MAX) return Location{AT_FDCWD, std::move(path)};
  if (!state.base.valid()) {
    Result<UniqueFd> opened = open_directory(dir);
    if (!opened) return std::move(opened).error();
    state.base = std::move(*opened);
    state.to_level.clear();
  }
  return Location{state.base.get(), state.to_level + std::string(name)};
}

}  // namespace

ParentWalk::ParentWalk(std::string start_dir) : dir_(std::move(start_dir)) {}

Result<bool> ParentWalk::exists(std::string_view name) {
  Result<Location> at = locate(dir_, state_, name);
  if (!at) return std::move(at).error();
  struct stat info;
  if (fstatat(at->dir, at->path.c_str(), &info, 0) == 0) return true;
  const int code = errno;
  if (is_not_found_code(code)) return false;
  return os_error(code);
}

Result<std::optional<std::string>> ParentWalk::untrusted_owner(std::string_view name) {
  Result<Location> at = locate(dir_, state_, name);
  if (!at) return std::move(at).error();
  const std::string user = std::to_string(geteuid());
  const auto untrusted = [&](const struct stat& info) -> std::optional<std::string> {
    std::string owner = std::to_string(info.st_uid);
    if (is_trusted_owner(owner, user, kSystemOwners)) return std::nullopt;
    return owner;
  };
  struct stat entry;
  if (fstatat(at->dir, at->path.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
  if (std::optional<std::string> owner = untrusted(entry)) return owner;
  if (!S_ISLNK(entry.st_mode)) return std::optional<std::string>();
  struct stat target;
  if (fstatat(at->dir, at->path.c_str(), &target, 0) != 0) return last_os_error();
  return untrusted(target);
}

Result<std::string> ParentWalk::read(std::string_view name, uint64_t max_bytes) {
  Result<Location> at = locate(dir_, state_, name);
  if (!at) return std::move(at).error();
  return read_file_at(at->dir, at->path, max_bytes);
}

bool ParentWalk::up() {
  std::string parent = path_parent(dir_);
  if (parent.empty() || parent == dir_) return false;
  dir_ = std::move(parent);
  if (!state_.base.valid()) return true;
  if (dir_.size() < PATH_MAX / 2) {
    // Short enough to name whole again.
    state_.base.reset();
    return true;
  }
  state_.to_level += "../";
  if (state_.to_level.size() > kMaxPathUp) {
    // A failure leaves no directory open, and the next query opens this level anew
    // and reports what stops it.
    state_.base.reset(openat(state_.base.get(), state_.to_level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    state_.to_level.clear();
  }
  return true;
}

}  // namespace quillet::platform
