#include "install/unpack.h"

#include <algorithm>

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

Result<bool> holds_installation(const std::string& toolchains_dir, const std::string& version) {
  const std::string program = platform::path_join(platform::path_join(toolchains_dir, version),
                                                  platform::kToolchainProgram);
  Result<bool> exists = platform::path_exists(program);
  if (!exists) return std::move(exists).error().context("Failed to look for the toolchain's program: " + program);
  return exists;
}

Result<Unpacked> unpack_toolchain(const ZipSource& archive, const std::string& toolchains_dir,
                                  const std::string& version, const UnpackProgress& on_entry) {
  if (!is_semantic_version(version)) return Error("Not a version to install: \"" + version + "\"");
  const std::string target = platform::path_join(toolchains_dir, version);

  Result<std::vector<ZipEntry>> entries = read_zip_directory(archive);
  if (!entries) return std::move(entries).error();
  if (Status checked = check_entries(*entries, program_entry_name()); !checked) return std::move(checked).error();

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
