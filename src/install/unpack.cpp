#include "install/unpack.h"

#include <algorithm>
#include <limits>

#include "install/entry_rules.h"
#include "install/incoming.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/path.h"
#include "support/semver.h"

namespace quillet::install {

namespace {

// The program's path as an archive stores it: '/' between components.
std::string program_entry_name() {
  std::string name(platform::kToolchainProgram);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// An entry's path under `folder`, joined a component at a time so that it takes
// this platform's separators. The name has passed entry_name_problem.
std::string entry_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  while (!name.empty()) {
    const size_t slash = name.find('/');
    path = platform::path_join(path, name.substr(0, slash));
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return path;
}

// Refuses an archive whose files declare more than it may unpack to, before anything
// is written.
Status check_unpacked_size(const std::vector<ZipEntry>& entries, uint64_t archive_size) {
  uint64_t total = 0;
  for (const ZipEntry& entry : entries) {
    if (entry_kind(entry) != EntryKind::File) continue;
    total = entry.size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                                      : total + entry.size;
  }
  const uint64_t limit = max_unpacked_size(archive_size);
  if (total <= limit) return Status::success();
  return Error("The archive's files would unpack to " + std::to_string(total) + " bytes, more than the " +
               std::to_string(limit) + " that an archive of " + std::to_string(archive_size) +
               " bytes may unpack to (" + std::to_string(kMaxUnpackRatio) +
               " times its size, or " + std::to_string(kMinUnpackLimit >> 20) +
               " MiB if that is more): no toolchain compresses so well, a zip bomb does");
}

Status create_folder(const std::string& path) {
  if (Status made = platform::create_directories(path); !made) {
    return std::move(made).error().context("Failed to create directory: " + path);
  }
  return Status::success();
}

Status write_file(const ZipSource& archive, const ZipEntry& entry, const std::string& path, bool executable) {
  Result<platform::NewFile> file = platform::NewFile::create(path, executable);
  if (!file) return std::move(file).error().context("Failed to create file: " + path);
  Status extracted = extract_zip_entry(archive, entry, [&](std::string_view chunk) -> Status {
    if (Status written = file->write(chunk); !written) {
      return std::move(written).error().context("Failed to write file: " + path);
    }
    return Status::success();
  });
  if (!extracted) return extracted;
  if (Status closed = file->close(); !closed) return std::move(closed).error().context("Failed to close file: " + path);
  return Status::success();
}

Status write_entries(const ZipSource& archive, const std::vector<ZipEntry>& entries, const std::string& folder,
                     const UnpackProgress& on_entry) {
  if (Status made = create_folder(folder); !made) return made;
  const std::string program = program_entry_name();
  std::string last_parent = folder;
  size_t done = 0;
  for (const ZipEntry& entry : entries) {
    if (on_entry) on_entry(done++, entries.size());
    const std::string path = entry_path(folder, entry.name);
    if (entry_kind(entry) == EntryKind::Folder) {
      if (Status made = create_folder(path); !made) return made;
      continue;
    }
    // Entries of one folder mostly follow each other: its parent is made once.
    if (std::string parent = platform::path_parent(path); parent != last_parent) {
      if (Status made = create_folder(parent); !made) return made;
      last_parent = std::move(parent);
    }
    const bool executable = entry.name == program || entry_is_executable(entry);
    if (Status written = write_file(archive, entry, path, executable); !written) return written;
  }
  if (on_entry) on_entry(done, entries.size());
  return Status::success();
}

// Deletes the folder `name` that this install made in `incoming`, when a later step
// failed. What cannot be deleted now stays for remove_incoming_leftovers: the failure
// already reported matters more.
void discard(const platform::RealDirectory& incoming, const std::string& name) { (void)incoming.remove_tree(name); }

}  // namespace

uint64_t max_unpacked_size(uint64_t archive_size) {
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  return std::max(kMinUnpackLimit, archive_size > most / kMaxUnpackRatio ? most : archive_size * kMaxUnpackRatio);
}

Result<bool> holds_installation(const std::string& toolchains_dir, const std::string& version) {
  const std::string program = platform::path_join(platform::path_join(toolchains_dir, version),
                                                  platform::kToolchainProgram);
  Result<bool> exists = platform::path_exists(program);
  if (!exists) return std::move(exists).error().context("Failed to look for the toolchain's program: " + program);
  return exists;
}

const platform::DirectoryEntry* version_entry(const std::vector<platform::DirectoryEntry>& entries,
                                              std::string_view version, NameKey key) {
  const platform::DirectoryEntry* same_key = nullptr;
  const std::string wanted = key(version);
  for (const platform::DirectoryEntry& entry : entries) {
    if (!entry.name) continue;
    if (*entry.name == version) return &entry;
    if (same_key == nullptr && key(*entry.name) == wanted) same_key = &entry;
  }
  return same_key;
}

Result<bool> find_installation(const std::string& toolchains_dir, const std::string& version) {
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(toolchains_dir);
  if (!entries) {
    if (entries.error().is_not_found()) return false;
    return std::move(entries).error().context("Failed to list directory: " + toolchains_dir);
  }
  const platform::DirectoryEntry* entry = version_entry(*entries, version, platform::file_name_key);
  if (entry == nullptr) return false;
  const std::string path = platform::path_join(toolchains_dir, version);
  if (*entry->name != version) {
    const std::string& other = *entry->name;
    return Error("The folder " + platform::path_join(toolchains_dir, other) + " is not version " + version +
                 ": it holds " + other + ", and this system takes the two names, which differ only in letter case, "
                 "for one folder")
        .with_help("if no toolchain uses " + other + " (`quillet toolchain list` shows their versions), "
                   "`quillet toolchain gc` deletes it; then run the command again");
  }
  std::string in_the_way;
  Result<platform::FileInfo> info = platform::file_info(path);
  if (!info) {
    if (!info.error().is_not_found()) return std::move(info).error().context("Failed to look at " + path);
    // Listed, yet nothing opens: a link whose target is gone, or an entry deleted
    // since the listing.
    if (!entry->is_link) return false;
    in_the_way = "a link that leads nowhere";
  } else if (!info->is_directory) {
    in_the_way = entry->is_link ? "a link to a file" : "a file";
  } else {
    Result<bool> holds = holds_installation(toolchains_dir, version);
    if (!holds || *holds) return holds;
    in_the_way = std::string(entry->is_link ? "a link to a folder" : "a folder") +
                 " without the toolchain's program (" + std::string(platform::kToolchainProgram) + ")";
  }
  return Error("Cannot install " + version + ": " + path + " is " + in_the_way)
      .with_help("an install puts a version only where nothing of its name is, and deletes only what it made: move " +
                 path + " away or delete it, then run the command again");
}

Result<Unpacked> unpack_toolchain(const ZipSource& archive, const std::string& toolchains_dir,
                                  const std::string& version, const UnpackProgress& on_entry) {
  if (!is_semantic_version(version)) return Error("Not a version to install: \"" + version + "\"");
  const std::string target = platform::path_join(toolchains_dir, version);

  Result<std::vector<ZipEntry>> entries = read_zip_directory(archive);
  if (!entries) return std::move(entries).error();
  if (Status checked = check_entries(*entries, program_entry_name()); !checked) return std::move(checked).error();
  if (Status bounded = check_unpacked_size(*entries, archive.size()); !bounded) return std::move(bounded).error();

  Result<bool> present = holds_installation(toolchains_dir, version);
  if (!present) return std::move(present).error();
  if (*present) return Unpacked{target, true};

  // What is deleted in the incoming folder is deleted in the folder checked to be a
  // real one (see incoming.h).
  Result<platform::RealDirectory> toolchains = prepare_toolchains(toolchains_dir);
  if (!toolchains) return std::move(toolchains).error();
  Result<platform::RealDirectory> incoming = prepare_incoming(*toolchains);
  if (!incoming) return std::move(incoming).error();
  // The version's lock is held, so what lies at the incoming folder's name is left
  // by an install that ended early.
  const std::string name = incoming_name(version, kUnpackKind);
  const std::string folder = platform::path_join(incoming->path(), name);
  if (Status cleared = incoming->remove_tree(name); !cleared && !cleared.error().is_not_found()) {
    return std::move(cleared).error().context("Failed to remove what an install left: " + folder);
  }
  if (Status written = write_entries(archive, *entries, folder, on_entry); !written) {
    discard(*incoming, name);
    return std::move(written).error();
  }
  Status moved = platform::move_directory_into_place(folder, target);
  if (moved) return Unpacked{target, false};
  // Something put the version there meanwhile (installs take turns on the version's
  // lock, but a user may unpack one by hand): that copy is used.
  Result<bool> raced = holds_installation(toolchains_dir, version);
  discard(*incoming, name);
  if (raced && *raced) return Unpacked{target, true};
  return std::move(moved).error().context("Failed to move " + folder + " to " + target);
}

}  // namespace quillet::install
