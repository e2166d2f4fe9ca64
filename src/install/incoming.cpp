#include "install/incoming.h"

#include "platform/directories.h"
#include "platform/path.h"

namespace quillet::install {

namespace {

constexpr std::string_view kLockKind = "lock";

}  // namespace

std::string incoming_directory(std::string_view toolchains_dir) {
  return platform::path_join(toolchains_dir, ".incoming");
}

std::string incoming_path(std::string_view toolchains_dir, std::string_view version, std::string_view kind) {
  return platform::path_join(incoming_directory(toolchains_dir), std::string(version) + "." + std::string(kind));
}

Result<platform::FileLock> lock_version(const std::string& toolchains_dir, const std::string& version,
                                        const std::string& config_path, const std::function<void()>& on_wait) {
  const std::string path = incoming_path(toolchains_dir, version, kLockKind);
  Result<platform::FileLock> lock = platform::lock_file(path, config_path, on_wait);
  if (!lock) return std::move(lock).error().context("Failed to lock the install of " + version + ": " + path);
  return lock;
}

Result<std::optional<platform::FileLock>> try_lock_version(const std::string& toolchains_dir,
                                                           const std::string& version,
                                                           const std::string& config_path) {
  const std::string path = incoming_path(toolchains_dir, version, kLockKind);
  Result<std::optional<platform::FileLock>> lock = platform::try_lock_file(path, config_path);
  if (!lock) return std::move(lock).error().context("Failed to lock the install of " + version + ": " + path);
  return lock;
}

Status remove_incoming_leftovers(const std::string& toolchains_dir, const std::string& config_path) {
  const std::string incoming = incoming_directory(toolchains_dir);
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(incoming);
  if (!entries) {
    if (entries.error().is_not_found()) return Status::success();
    return std::move(entries).error().context("Failed to list directory: " + incoming);
  }
  Status result;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (!entry.name) continue;
    const size_t dot = entry.name->rfind('.');
    if (dot == std::string::npos || dot == 0 || std::string_view(*entry.name).substr(dot + 1) == kLockKind) continue;
    const std::string version = entry.name->substr(0, dot);
    Result<std::optional<platform::FileLock>> lock = try_lock_version(toolchains_dir, version, config_path);
    if (!lock) {
      if (result.ok()) result = std::move(lock).error();
      continue;
    }
    if (!lock->has_value() || !(*lock)->held()) continue;
    const std::string path = platform::path_join(incoming, *entry.name);
    if (Status removed = platform::remove_tree(path); !removed && !removed.error().is_not_found() && result.ok()) {
      result = std::move(removed).error().context("Failed to remove what an install left: " + path);
    }
  }
  return result;
}

}  // namespace quillet::install
