#include "commands/gc.h"

#include <algorithm>
#include <string>
#include <vector>

#include "commands/config_lock.h"
#include "toolchain/versions_in_use.h"
#include "config/model.h"
#include "install/incoming.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/text.h"

namespace quillet::commands {

namespace {

constexpr std::string_view kHoldingName = "pending_delete";

// The folders gc deletes in, each opened as itself (see install/incoming.h) and held
// until it is done: no link put in their place leads a deletion elsewhere.
struct Folders {
  platform::RealDirectory toolchains;
  std::optional<platform::RealDirectory> incoming;
};

Result<platform::RealDirectory> open_toolchains(const std::string& toolchains_dir) {
  Result<platform::OpenedDirectory> opened = platform::RealDirectory::open(toolchains_dir);
  if (!opened) {
    Error error = std::move(opened).error().context("Failed to list toolchains directory: " + toolchains_dir);
    // A root with local toolchains alone: no managed one was ever unpacked there.
    if (!error.is_not_found()) return error;
    return std::move(error).with_help(
        "nothing is installed under `toolchains` yet, so there is nothing to clean: gc deletes only the unused "
        "versions of managed toolchains there");
  }
  if (!opened->directory) return install::toolchains_refusal(opened->standing, toolchains_dir);
  return std::move(*opened->directory);
}

// What gc finds under `toolchains`, decided alike by a run and by its preview.
struct Findings {
  Folders folders;
  // The versions that no configured toolchain uses.
  std::vector<toolchain::VersionDirectory> unused;
  // What stands at the holding directory's name: gc deletes it, whatever it is.
  std::optional<platform::DirectoryEntry> holding;
};

bool is_holding_name(const std::string& name) {
  return platform::file_name_key(name) == platform::file_name_key(kHoldingName);
}

Result<Findings> find_unused_versions(const Installation& paths, const config::ToolchainConfig& config,
                                      const std::string& toolchains_dir) {
  Result<platform::RealDirectory> toolchains = open_toolchains(toolchains_dir);
  if (!toolchains) return std::move(toolchains).error();
  Result<std::vector<platform::DirectoryEntry>> entries = toolchains->list();
  if (!entries) {
    return std::move(entries).error().context("Failed to list toolchains directory: " + toolchains_dir);
  }
  // An install holds its version's lock from before the version appears until its
  // entry is saved, and in between no entry names the version: while the lock is
  // held elsewhere, the version is being put in place. Without .incoming, looked for
  // after the listing, no install had begun by then, and no lock file is made.
  Result<std::optional<platform::RealDirectory>> incoming = install::find_incoming(*toolchains);
  if (!incoming) return std::move(incoming).error();
  Findings found{Folders{std::move(toolchains).value(), std::move(incoming).value()}, {}, std::nullopt};

  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.name && is_holding_name(*entry.name)) found.holding = entry;
  }
  found.unused = toolchain::unused_version_directories(*entries, config, paths.root_dir);
  return found;
}

// Loads, decides and moves each unused version into the holding directory, under
// the lock: an add that landed between the load and the moves would name a
// directory that this run has already decided to delete. Once moved, a version is
// out of every add's reach (an add names toolchains/VERSION), so the deletion needs
// no lock and no add waits for it. A version whose install lock cannot be tried
// stays, and `unchecked` gets the first such failure.
Result<Folders> move_unused_versions(const Installation& paths, const Output& output,
                                     const std::string& toolchains_dir, Status& unchecked) {
  Result<platform::FileLock> lock = lock_configuration(paths, output);
  if (!lock) return std::move(lock).error();
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  Result<Findings> found = find_unused_versions(paths, *config, toolchains_dir);
  if (!found) return std::move(found).error();
  Folders& folders = found->folders;
  if (found->unused.empty()) return std::move(folders);

  // Whatever stands in the holding directory's place goes first: through a link
  // the versions would move to wherever it leads, out of the root and out of this
  // run's reach, and a file or a dangling link would make every run fail.
  const std::string holding_dir = platform::path_join(toolchains_dir, kHoldingName);
  if (Status cleared = platform::remove_unless_real_directory(holding_dir); !cleared) {
    return std::move(cleared).error().context("Failed to remove what is not a directory: " + holding_dir);
  }
  if (Status created = platform::create_directories(holding_dir); !created) {
    return std::move(created).error().context("Failed to create directory: " + holding_dir);
  }
  for (const toolchain::VersionDirectory& candidate : found->unused) {
    std::optional<platform::FileLock> install_lock;
    if (folders.incoming) {
      Result<std::optional<platform::FileLock>> lock =
          install::try_lock_version(toolchains_dir, candidate.name, paths.config_path);
      if (!lock) {
        if (unchecked.ok()) unchecked = std::move(lock).error();
        continue;
      }
      if (!lock->has_value() || !(*lock)->held()) continue;
      install_lock = std::move(**lock);
    }
    // A directory that cannot be moved now (a program inside it is running, or a
    // leftover of its name is still in the holding directory) stays and is tried
    // again by the next run.
    (void)platform::rename_path(platform::path_join(toolchains_dir, candidate.name),
                                platform::path_join(holding_dir, candidate.name));
  }
  return std::move(folders);
}

// The preview's answer for a version that gc takes only while no install of it
// runs: whether it goes; a lock that cannot be tried keeps it, as in a run, and
// `unchecked` gets the first such failure.
bool goes_unless_installing(const Installation& paths, const Findings& found, const std::string& toolchains_dir,
                            const std::string& version, Status& unchecked) {
  if (!found.folders.incoming) return true;
  Result<bool> running = install::install_may_be_running(toolchains_dir, version, paths.config_path);
  if (!running) {
    if (unchecked.ok()) unchecked = std::move(running).error();
    return false;
  }
  return !*running;
}

std::string deletion_line(const std::string& path, const std::string& reason) {
  return "Would delete " + escape_controls(path) + ": " + reason + "\n";
}

// The preview's lines for what killed installs left in .incoming, which gc deletes
// unless an install of their version runs. A run that cannot list the folder
// deletes nothing there, and says nothing.
std::string leftover_lines(const Installation& paths, const Findings& found, const std::string& toolchains_dir,
                           Status& unchecked) {
  const platform::RealDirectory& incoming = *found.folders.incoming;
  Result<std::vector<platform::DirectoryEntry>> entries = incoming.list();
  if (!entries) return "";
  std::sort(entries->begin(), entries->end(),
            [](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) { return a.name < b.name; });
  std::string text;
  for (const platform::DirectoryEntry& entry : *entries) {
    const std::optional<install::Leftover> leftover = install::leftover_of(entry);
    if (!leftover || !goes_unless_installing(paths, found, toolchains_dir, leftover->version, unchecked)) continue;
    text += deletion_line(platform::path_join(incoming.path(), *entry.name),
                          "what an install of " + leftover->version + " left when it stopped before the end");
  }
  return text;
}

}  // namespace

Status collect_garbage(const Installation& paths, const Output& output) {
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  Status unchecked;
  Result<Folders> folders = move_unused_versions(paths, output, toolchains_dir, unchecked);
  if (!folders) return std::move(folders).error();
  // This run's versions and the leftovers of earlier runs that could not be deleted
  // then; absence is normal, and what stays now is deleted by the next run.
  (void)folders->toolchains.remove_tree(kHoldingName);
  // What killed installs left under .incoming, the downloads an install could resume
  // included; a running install keeps its own, and what cannot be deleted now is
  // tried again by the next run or install.
  if (folders->incoming) {
    (void)install::remove_incoming_leftovers(toolchains_dir, *folders->incoming, paths.config_path,
                                             install::PartialDownloads::removed);
  }
  // A version kept because its lock could not be tried (a folder in the lock file's
  // place) would be kept by every run until that is cleared: the error says so.
  return unchecked;
}

Status preview_garbage(const Installation& paths, const Output& output) {
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  // A reader, as `toolchain list` is: the atomic save keeps the file whole.
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  Result<Findings> found = find_unused_versions(paths, *config, toolchains_dir);
  if (!found) return std::move(found).error();

  // In the order of their names, where the system lists a folder in its own.
  std::sort(found->unused.begin(), found->unused.end(),
            [](const toolchain::VersionDirectory& a, const toolchain::VersionDirectory& b) { return a.name < b.name; });
  Status unchecked;
  std::string text;
  for (const toolchain::VersionDirectory& version : found->unused) {
    if (!goes_unless_installing(paths, *found, toolchains_dir, version.name, unchecked)) continue;
    text += deletion_line(platform::path_join(toolchains_dir, version.name),
                          "no managed toolchain has version " + version.name + ", and no toolchain runs from it");
  }
  if (found->holding) {
    const platform::DirectoryEntry& holding = *found->holding;
    text += deletion_line(platform::path_join(toolchains_dir, *holding.name),
                          holding.is_link ? "a link in the place of the folder where gc moves what it deletes "
                                            "(the link goes; what it leads to stays)"
                          : holding.is_directory
                              ? "what an earlier gc moved aside and could not delete then"
                              : "not a folder, in the place of the folder where gc moves what it deletes");
  }
  if (found->folders.incoming) text += leftover_lines(paths, *found, toolchains_dir, unchecked);
  if (text.empty()) text = "Nothing to delete\n";
  if (Status written = output(platform::StdStream::Out, text); !written) return written;
  return unchecked;
}

}  // namespace quillet::commands
