#include "commands/self_update.h"

#include <algorithm>
#include <map>
#include <span>
#include <vector>

#include "install/archive_fetch.h"
#include "commands/install.h"
#include "commands/update.h"
#include "install/incoming.h"
#include "install/self_update.h"
#include "install/tarball.h"
#include "install/trusted_keys.h"
#include "install/zip_archive.h"
#include "platform/code_signature.h"
#include "platform/directories.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/program_swap.h"
#include "platform/read_only_file.h"
#include "platform/registry.h"
#include "platform/sha256.h"
#include "support/semver.h"
#include "support/text.h"

namespace quillet::commands {

namespace {

using install::InstallKind;
using install::SelfUpdateChange;

// Far beyond quillet's programs (some 3 MB), and small enough to hold.
constexpr uint64_t kMaxProgramBytes = uint64_t{256} << 20;
constexpr uint64_t kMaxTarballBytes = uint64_t{1} << 30;

constexpr std::string_view kSelfUpdateLockName = "self-update.lock";
constexpr std::string_view kUnchanged = "quillet was not changed";

// The running program and the folder it lies in.
struct ThisProgram {
  std::string path;
  std::string folder;
  std::string name;
};

Result<ThisProgram> this_program() {
  Result<std::string> path = platform::executable_path();
  if (!path) return std::move(path).error().context("Failed to find this program's file");
  std::string folder = platform::path_parent(*path);
  std::string name = platform::path_file_name(*path);
  return ThisProgram{std::move(*path), std::move(folder), std::move(name)};
}

// The names in the program's folder of the programs that a release replaces.
std::vector<std::string> program_names(const ThisProgram& program) {
  std::vector<std::string> names;
  for (const platform::ReleaseProgram& release : platform::kReleasePrograms) {
    names.emplace_back(release.name.empty() ? program.name : std::string(release.name));
  }
  return names;
}

// The text of the marker of a package manager's copy; nothing when there is none.
Result<std::optional<std::string>> read_marker(const std::string& path) {
  Result<std::string> text = platform::read_file(path, install::kMaxNoSelfUpdateBytes);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().is_not_found()) return std::optional<std::string>();
  return std::move(text).error().context("Failed to read " + path).with_help(
      "a package manager places this file beside quillet to say that it updates quillet: make it readable, or "
      "delete it if no package manager placed this copy");
}

Error no_trusted_key(const Installation& paths) {
  const std::string folder = platform::path_join(paths.root_dir, install::kTrustedKeysFolder);
  return Error("quillet replaces itself only from a signed release index, and this quillet trusts no key to check "
               "one")
      .with_help("an administrator puts the publisher's public key (a PEM file) in " + folder +
                 ", as the guide's \"Signed release indexes\" shows; or update quillet by hand: install the next MSI, "
                 "or unpack the next archive over this root");
}

// Deletes what in `folder` a replacement of `names` left: files only, each as the
// entry itself.
void remove_leftovers_in(const std::string& folder, std::span<const std::string> names) {
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(folder);
  if (!entries) return;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (!entry.name || entry.is_link || entry.is_directory) continue;
    if (install::is_replacement_leftover(*entry.name, names)) {
      (void)platform::remove_unless_real_directory(platform::path_join(folder, *entry.name));
    }
  }
}

// Whether `folder` holds anything that remove_leftovers_in would delete.
bool holds_leftovers(const std::string& folder, std::span<const std::string> names) {
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(folder);
  if (!entries) return false;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.name && !entry.is_link && !entry.is_directory && install::is_replacement_leftover(*entry.name, names)) {
      return true;
    }
  }
  return false;
}

// What earlier self-updates downloaded into the incoming folder; the caller holds the lock.
void remove_downloads(const platform::RealDirectory& incoming) {
  Result<std::vector<platform::DirectoryEntry>> entries = incoming.list();
  if (!entries) return;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.name && !entry.is_link && !entry.is_directory && install::is_self_update_download(*entry.name)) {
      (void)incoming.remove_tree(*entry.name);
    }
  }
}

// The file operations of a replacement, on this system.
class SystemSwapFiles : public install::SwapFiles {
 public:
  Status move(const std::string& from, const std::string& to) override { return platform::rename_path(from, to); }
  Status move_over(const std::string& from, const std::string& to) override {
    return platform::move_file_over(from, to);
  }
  Status copy(const std::string& from, const std::string& to) override { return platform::copy_file_new(from, to); }
  Status remove(const std::string& path) override { return platform::remove_unless_real_directory(path); }
  Result<std::optional<platform::Sha256Digest>> digest(const std::string& path) override {
    Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
    if (!file) {
      if (file.error().is_not_found()) return std::optional<platform::Sha256Digest>();
      return std::move(file).error().context("Failed to open " + path);
    }
    platform::Sha256 hash;
    std::vector<char> buffer(size_t{1} << 20);
    for (uint64_t offset = 0; offset < file->size();) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file->size() - offset));
      if (Status read = file->read_at(offset, buffer.data(), length); !read) {
        return std::move(read).error().context("Failed to read " + path);
      }
      hash.update(std::string_view(buffer.data(), length));
      offset += length;
    }
    Result<platform::Sha256Digest> digest = hash.finish();
    if (!digest) return std::move(digest).error();
    return std::optional<platform::Sha256Digest>(*digest);
  }
};

// The number that tells a file's aside name from those of other files: no two files
// of a volume share a file index, and a program renamed aside before may still run.
uint32_t aside_tag(const std::string& path) {
  Result<platform::FileInfo> info = platform::file_info(path);
  if (!info) return 0;
  return static_cast<uint32_t>(info->identity.index ^ (info->identity.index >> 32));
}

Status write_new_file(const std::string& path, std::string_view bytes) {
  (void)platform::remove_unless_real_directory(path);
  Result<platform::NewFile> file = platform::NewFile::create(path, true);
  if (!file) return std::move(file).error().context("Failed to create file: " + path);
  if (Status written = file->write(bytes); !written) {
    return std::move(written).error().context("Failed to write " + path);
  }
  if (Status closed = file->close(); !closed) return std::move(closed).error().context("Failed to write " + path);
  return Status::success();
}

// The bytes of each release program from the archive at `path`, by entry.
Result<std::vector<std::string>> read_release_programs(const std::string& path, const std::string& shown) {
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file) return std::move(file).error().context("Failed to open " + path);
  const install::ZipFileSource source(std::move(file).value());
  std::vector<std::string_view> entries;
  for (const platform::ReleaseProgram& program : platform::kReleasePrograms) entries.push_back(program.entry);
  std::vector<std::string> programs;
  const auto missing = [&](std::string_view entry) {
    return Error("The release archive " + shown + " holds no " + std::string(entry))
        .with_help(std::string(kUnchanged) + ": the index names an archive that is no release of quillet; tell "
                   "whoever publishes the index");
  };
  if (platform::kReleaseArchiveExtension == ".zip") {
    Result<std::vector<install::ZipEntry>> directory = install::read_zip_directory(source);
    if (!directory) return std::move(directory).error().context("Failed to read the release archive " + shown);
    for (std::string_view wanted : entries) {
      const auto entry = std::find_if(directory->begin(), directory->end(),
                                      [&](const install::ZipEntry& e) { return e.name == wanted; });
      if (entry == directory->end()) return missing(wanted);
      if (entry->size > kMaxProgramBytes) {
        return Error("The release archive " + shown + " holds a " + std::string(wanted) + " of " +
                     std::to_string(entry->size) + " bytes, far beyond quillet's");
      }
      std::string bytes;
      Status extracted = install::extract_zip_entry(source, *entry, [&](std::string_view chunk) {
        bytes += chunk;
        return Status::success();
      });
      if (!extracted) return std::move(extracted).error().context("Failed to read the release archive " + shown);
      programs.push_back(std::move(bytes));
    }
    return programs;
  }
  Result<std::map<std::string, install::TarballFile>> files =
      install::read_tarball_files(source, entries, kMaxProgramBytes, kMaxTarballBytes);
  if (!files) return std::move(files).error().context("Failed to read the release archive " + shown);
  for (std::string_view wanted : entries) {
    auto found = files->find(std::string(wanted));
    if (found == files->end()) return missing(wanted);
    programs.push_back(std::move(found->second.bytes));
  }
  return programs;
}

// Whether quillet's MSI installed the copy at this root. The MSI's own key path value
// (packaging/quillet.wxs: HKCU\Software\Quillet\Installer, "Program") tells whether
// its program is installed for this user at all, read without msi.dll, which brings
// user32.dll and the rest of a graphical program into the process; only then does
// Windows Installer say whether the product it records lies at this root.
Result<bool> installed_by_msi(const Installation& paths, const ThisQuillet& self) {
  const std::unique_ptr<platform::Registry> registry = platform::system_registry();
  Result<std::unique_ptr<platform::RegistryKey>> key = registry->open_key(
      platform::RegistryRoot::CurrentUser, "Software\\Quillet\\Installer", platform::RegistryAccess::Read);
  if (!key) {
    if (key.error().is_not_found()) return false;
    return std::move(key).error();
  }
  Result<platform::RegistryValue> program = (*key)->query_value("Program");
  if (!program) {
    if (program.error().is_not_found()) return false;
    return std::move(program).error();
  }
  return platform::installed_by_windows_installer(self.upgrade_code, paths.root_dir);
}

std::string_view change_name(SelfUpdateChange change) {
  switch (change) {
    case SelfUpdateChange::upgrade: return "upgrade";
    case SelfUpdateChange::older: return "older";
    case SelfUpdateChange::downgrade: return "downgrade";
    case SelfUpdateChange::none: break;
  }
  return "none";
}

// What --check finds, as one document for scripts.
Status write_check_document(const ThisQuillet& self, const install::QuilletRelease& release, SelfUpdateChange change,
                            std::optional<InstallKind> kind, const std::optional<std::string>& marker_text,
                            const LoadedIndex& loaded, const Output& output) {
  Status written = write_json_document(output, [&](config::JsonWriter& json) {
    json.key("installed");
    json.string(self.version);
    json.key("install_kind");
    json.string(!kind ? "package_manager" : *kind == InstallKind::msi ? "msi" : "portable");
    string_or_null(json, "update_command",
                   marker_text ? install::package_manager_command(*marker_text) : std::optional<std::string>());
    json.key("available");
    json.string(release.version);
    json.key("change");
    json.string(change_name(change));
    json.key("index");
    json.string(index_in_document(loaded.index.location()));
    json.key("signed");
    json.boolean(loaded.verdict.is_signed);
    json.key("verdict");
    json.string(loaded.verdict.summary);
  });
  if (!written) return written;
  if (change == SelfUpdateChange::upgrade) return Error::exit_code_only(kUpdatesAvailableExitCode);
  return Status::success();
}

// The lines of --check.
Status report_check(const ThisQuillet& self, const install::QuilletRelease& release, SelfUpdateChange change,
                    std::string_view kind, const std::optional<std::string>& marker_text,
                    const std::optional<std::string>& requested, const LoadedIndex& loaded, const Output& output) {
  std::string text = "installed: " + std::string(self.version) + " (" + std::string(kind) + ")\n";
  text += "available: " + escape_controls(release.version) + " (index " + loaded.index.location().shown() + ", " +
          loaded.verdict.summary + ")\n";
  const std::optional<std::string> command =
      marker_text ? install::package_manager_command(*marker_text) : std::optional<std::string>();
  switch (change) {
    case SelfUpdateChange::upgrade:
      text += marker_text ? (command ? "update it with `" + escape_controls(*command) + "`\n"
                                     : std::string("update it with the package manager that installed it\n"))
                          : std::string("`quillet toolchain self-update` installs it\n");
      break;
    case SelfUpdateChange::older:
      text += "the index names an older version, which only `quillet toolchain self-update " +
              escape_controls(release.version) + "` installs\n";
      break;
    case SelfUpdateChange::downgrade:
      text += "`quillet toolchain self-update " + escape_controls(*requested) + "` replaces this quillet with the "
              "older one\n";
      break;
    case SelfUpdateChange::none:
      break;
  }
  if (Status written = output(platform::StdStream::Out, text); !written) return written;
  if (change == SelfUpdateChange::upgrade) return Error::exit_code_only(kUpdatesAvailableExitCode);
  return Status::success();
}

}  // namespace

std::optional<std::string> newer_quillet_note(std::string_view running, std::string_view named) {
  if (!is_semantic_version(named) || !semantic_version_less(running, named)) return std::nullopt;
  return "quillet " + std::string(named) + " is available (this is " + std::string(running) +
         "): `quillet toolchain self-update` installs it";
}

void remove_replacement_leftovers(const Installation& paths) {
  Result<ThisProgram> program = this_program();
  if (!program) return;
  const std::vector<std::string> names = program_names(*program);
  if (!holds_leftovers(program->folder, names)) return;
  // A self-update that runs holds its lock from before it stages a file until it has
  // put its programs in place: what it works with is left to it.
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  Result<platform::OpenedDirectory> toolchains = platform::RealDirectory::open(toolchains_dir);
  std::optional<platform::FileLock> lock;
  if (toolchains && toolchains->directory) {
    Result<std::optional<platform::RealDirectory>> incoming = install::find_incoming(*toolchains->directory);
    if (!incoming) return;
    if (*incoming) {
      Result<std::optional<platform::FileLock>> taken =
          platform::try_lock_file(platform::path_join((*incoming)->path(), kSelfUpdateLockName), paths.config_path);
      if (!taken || !*taken) return;
      lock = std::move(*taken);
    }
  }
  remove_leftovers_in(program->folder, names);
}

Status self_update(const SelfUpdateCommand& command, const Installation& paths, const ThisQuillet& self,
                   const Output& output, install::ProgressStyle progress_style) {
  Result<ThisProgram> program = this_program();
  if (!program) return std::move(program).error();
  const std::string marker = platform::path_join(program->folder, install::kNoSelfUpdateFileName);
  Result<std::optional<std::string>> marker_text = read_marker(marker);
  if (!marker_text) return std::move(marker_text).error();
  if (*marker_text && !command.check) return install::package_manager_refusal(marker, **marker_text);

  // Replacing quillet itself never rests on an index that no trusted key signed: with
  // no key, nothing is fetched at all.
  Result<std::vector<install::TrustedKey>> trusted = install::trusted_keys(paths.root_dir);
  if (!trusted) return std::move(trusted).error();
  if (trusted->empty()) return no_trusted_key(paths);
  Result<platform::DownloadOptions> options = download_options();
  if (!options) return std::move(options).error();
  const install::IndexUse use = command.version ? install::IndexUse::exact_version : install::IndexUse::follow_channel;
  Result<LoadedIndex> loaded = load_release_index(IndexRequest{command.index, use, false}, paths, output, *options);
  if (!loaded) return std::move(loaded).error();
  if (!loaded->verdict.is_signed) return no_trusted_key(paths);
  const std::string shown = loaded->index.location().shown();
  if (!loaded->index.quillet()) {
    return Error("The release index " + shown + " names no release of quillet")
        .with_help("ask whoever publishes the index to list quillet's release (make-index.py writes it from the "
                   "files of scripts/package.sh), or name another index with --index or QUILLET_INDEX");
  }
  const install::QuilletRelease& release = *loaded->index.quillet();
  Result<SelfUpdateChange> change = install::self_update_change(self.version, release, command.version, shown);
  if (!change) return std::move(change).error();

  if (!command.check && *change == SelfUpdateChange::none) {
    return output(platform::StdStream::Out, "quillet " + std::string(self.version) + " is up to date: the release "
                                            "index names " + escape_controls(release.version) + "\n");
  }
  if (!command.check && *change == SelfUpdateChange::older) {
    return output(platform::StdStream::Out,
                  "quillet " + std::string(self.version) + " is newer than the release index's " +
                      escape_controls(release.version) + ", and stays: `quillet toolchain self-update " +
                      escape_controls(release.version) + "` installs the older one\n");
  }
  Result<bool> by_msi = installed_by_msi(paths, self);
  if (!by_msi) {
    return std::move(by_msi).error().context("Failed to tell whether Windows Installer installed this quillet")
        .with_help(std::string(kUnchanged) + ": update it by hand, with the next MSI or the next archive");
  }
  const InstallKind kind = *by_msi ? InstallKind::msi : InstallKind::portable;
  if (command.check && command.format == OutputFormat::json) {
    return write_check_document(self, release, *change, *marker_text ? std::nullopt : std::optional(kind),
                                *marker_text, *loaded, output);
  }
  if (command.check) {
    return report_check(self, release, *change, *marker_text ? "placed by a package manager" : install_kind_text(kind),
                        *marker_text, command.version, *loaded, output);
  }
  if (kind == InstallKind::msi && *change == SelfUpdateChange::downgrade) {
    return Error("quillet " + std::string(self.version) + " was installed by its MSI, and an MSI does not replace a "
                 "newer version of itself")
        .with_help(std::string(kUnchanged) + ": uninstall quillet (Settings, Apps), then install the MSI of " +
                   escape_controls(release.version) + "; toolchains.json and toolchains stay in the root");
  }
  Result<const install::Archive*> file = install::self_update_file(release, install::self_target(), kind, shown);
  if (!file) return std::move(file).error();

  const auto with_disk_help = [&](Error error) {
    if (error.help()) return error;
    const std::string help = std::string(kUnchanged) + ": " + install::write_failure_help(error, paths.root_dir);
    return std::move(error).with_help(help);
  };
  Result<platform::RealDirectory> toolchains =
      install::prepare_toolchains(platform::path_join(paths.root_dir, "toolchains"));
  if (!toolchains) return with_disk_help(std::move(toolchains).error());
  Result<platform::RealDirectory> incoming = install::prepare_incoming(*toolchains);
  if (!incoming) return with_disk_help(std::move(incoming).error());
  const std::string lock_path = platform::path_join(incoming->path(), kSelfUpdateLockName);
  Result<platform::FileLock> lock = platform::lock_file(lock_path, paths.config_path, [&] {
    (void)output(platform::StdStream::Err, "Waiting for another self-update of quillet to finish\n");
  });
  if (!lock) return std::move(lock).error().context("Failed to lock " + lock_path);
  const std::vector<std::string> names = program_names(*program);
  remove_downloads(*incoming);
  remove_leftovers_in(program->folder, names);

  const bool msi = kind == InstallKind::msi;
  const std::string extension = msi ? ".msi" : std::string(platform::kReleaseArchiveExtension);
  const std::string download_name = install::self_update_download_name(release.version, extension);
  const std::string download = platform::path_join(incoming->path(), download_name);
  const std::string log = platform::path_join(
      incoming->path(), install::self_update_download_name(release.version, ".log"));
  install::Progress progress(command.quiet ? install::ProgressStyle::Quiet : progress_style, output);
  if (Status fetched = install::fetch_archive(**file, download, *options, progress, kUnchanged); !fetched) {
    (void)incoming->remove_tree(download_name);
    return fetched;
  }

  // Each program of the release beside the running one, under a name of its own.
  std::vector<install::ProgramReplacement> replacements;
  for (const std::string& name : names) {
    const std::string path = platform::path_join(program->folder, name);
    replacements.push_back(install::ProgramReplacement{
        path, platform::path_join(program->folder, install::staged_name(name)),
        platform::path_join(program->folder, install::aside_name(name, aside_tag(path)))});
  }
  SystemSwapFiles files;
  const auto discard = [&] {
    for (const install::ProgramReplacement& one : replacements) (void)files.remove(one.staged);
    (void)incoming->remove_tree(download_name);
  };
  if (!msi) {
    Result<std::vector<std::string>> programs = read_release_programs(download, (*file)->location.shown());
    if (!programs) {
      discard();
      return std::move(programs).error();
    }
    for (size_t i = 0; i < replacements.size(); ++i) {
      if (Status written = write_new_file(replacements[i].staged, (*programs)[i]); !written) {
        discard();
        return with_disk_help(std::move(written).error());
      }
    }
  }

  // Authenticode, where this quillet.exe is signed: the new program, or the MSI.
  Result<platform::CodeSignature> running = platform::code_signature(program->path);
  const std::string candidate = msi ? download : replacements.back().staged;
  Result<platform::CodeSignature> signature =
      running && running->state != platform::CodeSignature::State::none ? platform::code_signature(candidate)
                                                                          : Result<platform::CodeSignature>(*running);
  if (!running || !signature) {
    discard();
    return (!running ? std::move(running).error() : std::move(signature).error())
        .context("Failed to check the signature of quillet")
        .with_help(std::string(kUnchanged));
  }
  if (Status signed_alike = install::check_code_signatures(*running, *signature, (*file)->location.shown());
      !signed_alike) {
    discard();
    return signed_alike;
  }

  std::string restart;
  if (msi) {
    (void)incoming->remove_tree(install::self_update_download_name(release.version, ".log"));
    Result<install::InstallerOutcome> installed = install::install_through_installer(
        files, replacements.back(),
        [&]() { return platform::run_windows_installer(install::msiexec_arguments(download, log, paths.root_dir)); },
        log);
    (void)incoming->remove_tree(download_name);
    if (!installed) {
      Error error = std::move(installed).error().context("Failed to update quillet through its MSI");
      // An upgrade that fails reinstalls the old version, since the MSI removes it
      // within the installation's transaction; where that rollback did not happen,
      // the program is back but Windows' record of it and its Path entry are gone.
      if (Result<bool> still = installed_by_msi(paths, self); still && !*still) {
        const std::string help = error.help().value_or(std::string(kUnchanged));
        return std::move(error).with_help(
            help + "\nthe program is back, but Windows Installer no longer records quillet at " + paths.root_dir +
            " (the failed installation removed it, Path entry included, and did not restore it): once the cause is "
            "fixed, install an MSI of quillet by hand, which puts both back");
      }
      return error;
    }
    (void)incoming->remove_tree(install::self_update_download_name(release.version, ".log"));
    if (installed->restart_wanted) restart = "; Windows asks for a restart to finish the installation";
  } else {
    if (Status placed = install::put_programs_in_place(files, replacements, platform::kRunningProgramReplaceable);
        !placed) {
      discard();
      return placed;
    }
    (void)incoming->remove_tree(download_name);
  }
  const std::string verb = *change == SelfUpdateChange::downgrade ? "Downgraded" : "Updated";
  return output(platform::StdStream::Out, verb + " quillet from " + std::string(self.version) + " to " +
                                              escape_controls(release.version) + " (" +
                                              std::string(install_kind_text(kind)) + "); index " +
                                              loaded->verdict.summary + restart + "\n");
}

}  // namespace quillet::commands
