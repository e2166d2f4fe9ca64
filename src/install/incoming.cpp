#include "install/incoming.h"

#include <algorithm>
#include <span>

#include "platform/files.h"
#include "platform/path.h"
#include "support/semver.h"

namespace quillet::install {

namespace {

constexpr std::string_view kLockKind = "lock";

constexpr std::string_view kIncomingName = ".incoming";

// What is in the way and where, with what to do about it.
Error refusal(const std::string& what, const std::string& path, const std::string& help) {
  return Error(what + ": " + path).with_help(help);
}

Error incoming_refusal(platform::Standing standing, const std::string& path) {
  const std::string what = "The folder where installs keep what is not in place yet";
  const std::string why = "quillet deletes there what interrupted installs left, so it works there only in a "
                          "folder of its own, ";
  switch (standing) {
    case platform::Standing::link:
      return refusal(what + " is a link or junction", path,
                     why + "never through a link, which could lead those deletions to files of yours: remove the "
                           "link (what it leads to stays as it is), and the next install makes the folder anew");
    case platform::Standing::mount:
      return refusal(what + " is a mount point", path,
                     why + "never in what is mounted there from elsewhere: unmount it (what is mounted stays as it "
                           "is), and the next install makes the folder anew");
    case platform::Standing::directory:
    case platform::Standing::other:
      break;
  }
  return refusal("Something that is not a folder stands where installs keep what is not in place yet", path,
                 "remove or move it, and the next install makes the folder anew");
}

Result<std::optional<platform::RealDirectory>> open_incoming(const platform::RealDirectory& toolchains, bool create) {
  const std::string path = platform::path_join(toolchains.path(), kIncomingName);
  Result<platform::OpenedDirectory> opened = toolchains.open_child(kIncomingName, create);
  if (!opened) {
    if (!create && opened.error().is_not_found()) return std::optional<platform::RealDirectory>();
    return std::move(opened).error().context("Failed to open directory: " + path);
  }
  if (!opened->directory) return incoming_refusal(opened->standing, path);
  return std::move(opened->directory);
}

std::string lock_path(std::string_view toolchains_dir, std::string_view version) {
  return platform::path_join(platform::path_join(toolchains_dir, kIncomingName), incoming_name(version, kLockKind));
}

// The help for a lock that could not be taken because a folder has the lock file's
// name; nothing when that is not what is in the way.
Error with_lock_help(Error error, const std::string& path, const std::string& version) {
  const Result<platform::FileInfo> info = platform::file_info(path);
  if (!info || !info->is_directory) return error;
  return std::move(error).with_help("a folder stands where the lock file of the install of " + version +
                                    " should be: remove or move it while no install of " + version +
                                    " runs, and the next install makes the file anew");
}

}  // namespace

std::string incoming_name(std::string_view version, std::string_view kind) {
  return std::string(version) + "." + std::string(kind);
}

Error toolchains_refusal(platform::Standing standing, const std::string& path) {
  if (standing == platform::Standing::link) {
    return refusal("The installation's toolchains folder is a link or junction", path,
                   "quillet puts toolchains in place and deletes them only in a real folder of its installation "
                   "root, never through a link, which could lead those deletions to files of yours: remove the link "
                   "and move the folder it leads to in its place, or install quillet where its toolchains should be");
  }
  return refusal("Something that is not a folder stands where the installation keeps its toolchains", path,
                 "remove or move it, and the next install makes the folder anew");
}

Result<platform::RealDirectory> prepare_toolchains(const std::string& toolchains_dir) {
  Result<platform::OpenedDirectory> opened = platform::RealDirectory::open(toolchains_dir);
  if (!opened && opened.error().is_not_found()) {
    if (Status made = platform::create_directories(toolchains_dir); !made) {
      return std::move(made).error().context("Failed to create directory: " + toolchains_dir);
    }
    opened = platform::RealDirectory::open(toolchains_dir);
  }
  if (!opened) return std::move(opened).error().context("Failed to open directory: " + toolchains_dir);
  if (!opened->directory) return toolchains_refusal(opened->standing, toolchains_dir);
  return std::move(*opened->directory);
}

Result<platform::RealDirectory> prepare_incoming(const platform::RealDirectory& toolchains) {
  Result<std::optional<platform::RealDirectory>> incoming = open_incoming(toolchains, true);
  if (!incoming) return std::move(incoming).error();
  return std::move(**incoming);
}

Result<std::optional<platform::RealDirectory>> find_incoming(const platform::RealDirectory& toolchains) {
  return open_incoming(toolchains, false);
}

Result<platform::FileLock> lock_version(const std::string& toolchains_dir, const std::string& version,
                                        const std::string& config_path, const std::function<void()>& on_wait) {
  const std::string path = lock_path(toolchains_dir, version);
  Result<platform::FileLock> lock = platform::lock_file(path, config_path, on_wait);
  if (!lock) {
    return with_lock_help(std::move(lock).error().context("Failed to lock the install of " + version + ": " + path),
                          path, version);
  }
  return lock;
}

Result<std::optional<platform::FileLock>> try_lock_version(const std::string& toolchains_dir,
                                                           const std::string& version,
                                                           const std::string& config_path) {
  const std::string path = lock_path(toolchains_dir, version);
  Result<std::optional<platform::FileLock>> lock = platform::try_lock_file(path, config_path);
  if (!lock) {
    return with_lock_help(std::move(lock).error().context("Failed to lock the install of " + version + ": " + path),
                          path, version);
  }
  return lock;
}

Result<bool> install_may_be_running(const std::string& toolchains_dir, const std::string& version,
                                    const std::string& config_path) {
  const Result<bool> exists = platform::path_exists(lock_path(toolchains_dir, version));
  if (exists && !*exists) return false;
  Result<std::optional<platform::FileLock>> lock = try_lock_version(toolchains_dir, version, config_path);
  if (!lock) return std::move(lock).error();
  return !lock->has_value() || !(*lock)->held();
}

std::optional<Leftover> leftover_of(const platform::DirectoryEntry& entry) {
  if (!entry.name || entry.is_link) return std::nullopt;
  const std::string_view name = *entry.name;
  const std::string_view file_kinds[] = {kPartialRecordKind, kArchiveKind};
  const std::string_view folder_kinds[] = {kUnpackKind};
  using Kinds = std::span<const std::string_view>;
  for (const std::string_view kind : entry.is_directory ? Kinds(folder_kinds) : Kinds(file_kinds)) {
    if (name.size() <= kind.size() + 1 || !name.ends_with(kind) || name[name.size() - kind.size() - 1] != '.') {
      continue;
    }
    std::string version(name.substr(0, name.size() - kind.size() - 1));
    if (is_semantic_version(version)) return Leftover{std::move(version), kind};
  }
  return std::nullopt;
}

Status remove_incoming_leftovers(const std::string& toolchains_dir, const platform::RealDirectory& incoming,
                                 const std::string& config_path, PartialDownloads partial) {
  Result<std::vector<platform::DirectoryEntry>> entries = incoming.list();
  if (!entries) return std::move(entries).error().context("Failed to list directory: " + incoming.path());
  std::vector<Leftover> leftovers;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (std::optional<Leftover> leftover = leftover_of(entry)) leftovers.push_back(std::move(*leftover));
  }
  // A download with its record is one that an install may resume.
  const auto resumable = [&](const std::string& version) {
    return partial == PartialDownloads::kept &&
           std::find(leftovers.begin(), leftovers.end(), Leftover{version, kArchiveKind}) != leftovers.end() &&
           std::find(leftovers.begin(), leftovers.end(), Leftover{version, kPartialRecordKind}) != leftovers.end();
  };
  Status result;
  for (const Leftover& leftover : leftovers) {
    if (leftover.kind != kUnpackKind && resumable(leftover.version)) continue;
    Result<std::optional<platform::FileLock>> lock = try_lock_version(toolchains_dir, leftover.version, config_path);
    if (!lock) {
      if (result.ok()) result = std::move(lock).error();
      continue;
    }
    if (!lock->has_value() || !(*lock)->held()) continue;
    const std::string name = incoming_name(leftover.version, leftover.kind);
    if (Status removed = incoming.remove_tree(name); !removed && !removed.error().is_not_found() && result.ok()) {
      result = std::move(removed).error().context("Failed to remove what an install left: " +
                                                  platform::path_join(incoming.path(), name));
    }
  }
  return result;
}

}  // namespace quillet::install
