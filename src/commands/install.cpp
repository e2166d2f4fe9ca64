#include "commands/install.h"

#include <charconv>
#include <vector>

#include "commands/add.h"
#include "install/archive_fetch.h"
#include "commands/index_check.h"
#include "commands/requested.h"
#include "install/incoming.h"
#include "install/index_history.h"
#include "install/location.h"
#include "install/release_index.h"
#include "install/unpack.h"
#include "install/zip_archive.h"
#include "platform/directories.h"
#include "platform/download.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "platform/read_only_file.h"
#include "support/semver.h"
#include "support/text.h"
#include "toolchain/choice.h"

namespace quillet::commands {

namespace {

using install::Location;

Result<std::chrono::seconds> download_timeout() {
  const std::optional<std::string> text = platform::environment_variable(kDownloadTimeoutVariable);
  if (!text || text->empty()) return platform::DownloadOptions{}.stall_timeout;
  unsigned seconds = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (error != std::errc() || end != text->data() + text->size() || seconds == 0 || seconds > 86400) {
    return Error(std::string(kDownloadTimeoutVariable) + " is \"" + *text + "\", which is no number of seconds")
        .with_help("set it to a whole number of seconds from 1 to 86400 (a day), or unset it for the default, 30");
  }
  return std::chrono::seconds(seconds);
}

Result<install::ReleaseIndex> read_index(const Location& location, const platform::DownloadOptions& options) {
  if (location.kind == Location::Kind::file) return install::read_release_index_file(location);
  // Refused beyond the bound a file index has too.
  BoundedSink sink(install::kMaxIndexBytes, "the index is larger than " + install::size_text(install::kMaxIndexBytes) +
                                                ", far beyond any real one: is this URL a release index?");
  Result<platform::Downloaded> fetched = platform::download(location.url, options, sink);
  if (!fetched) return std::move(fetched).error().context("Failed to read the release index");
  // The archives' references resolve against the URL the index finally came from,
  // after redirects (RFC 3986 section 5.1.3), so that a moved mirror still works.
  Location found = location;
  found.url = std::move(fetched->url);
  const std::string bytes = std::move(sink).take();
  return install::parse_release_index(bytes, found);
}

// Unpacks the archive at `path` into toolchains/VERSION, and checks its SHA-256
// beside the unpack where the fetch left that to `pending`. When that check fails,
// its error (a mismatch is the fetch's error for one) is the one returned, and
// `hash_failed` is set.
Result<install::Unpacked> unpack_file(const std::string& path, const std::string& toolchains_dir,
                                      const std::string& version, const std::optional<install::PendingHash>& pending,
                                      install::Progress& progress, bool& hash_failed) {
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file) return std::move(file).error();
  // The hash reads the very file that the unpack reads, through a handle of its own.
  std::optional<platform::ReadOnlyFile> hashed;
  install::ArchiveCheck check;
  if (pending) {
    Result<platform::ReadOnlyFile> another = file->reopen();
    if (!another) return std::move(another).error();
    hashed.emplace(std::move(another).value());
    check = [&] {
      Status verified = pending->check(*hashed, path);
      hash_failed = !verified.ok();
      return verified;
    };
  }
  const install::ZipFileSource source(std::move(file).value());
  Result<install::Unpacked> unpacked = install::unpack_toolchain(
      source, toolchains_dir, version,
      [&](size_t done, size_t total) {
        if (done == 0) progress.begin("Unpacking", version, install::ProgressUnit::Files, total);
        progress.update(done);
      },
      check);
  if (unpacked) progress.end();
  return unpacked;
}

// unpack_file, whose error says whose fault it is.
Result<install::Unpacked> unpack_archive(const std::string& path, const install::Archive& archive,
                                         const std::string& toolchains_dir, const std::string& version,
                                         const std::optional<install::PendingHash>& pending,
                                         install::Progress& progress) {
  bool hash_failed = false;
  Result<install::Unpacked> unpacked = unpack_file(path, toolchains_dir, version, pending, progress, hash_failed);
  if (unpacked || hash_failed) return unpacked;
  // The copy that was unpacked is deleted by now: the message names the archive.
  Error error = std::move(unpacked).error().context("Failed to unpack " + archive.location.shown());
  if (error.help()) return error;
  // What the system refused (a full disk, a denied write) is this machine's; the
  // folder it names is deleted by now, so the help names the one that stays.
  if (error.os_code()) {
    return std::move(error).with_help("nothing was installed, and what was unpacked is deleted: " +
                                      install::write_failure_help(error, toolchains_dir));
  }
  return std::move(error).with_help("nothing was installed. An entry refused is the archive's fault: tell whoever "
                                    "publishes the index");
}

Status refuse_other_kinds(const std::string& name, const config::Toolchain& existing) {
  if (std::holds_alternative<config::Managed>(existing.kind)) return Status::success();
  const std::string kind = std::holds_alternative<config::Local>(existing.kind)   ? "a local toolchain"
                           : std::holds_alternative<config::Alias>(existing.kind) ? "an alias"
                                                                                  : "a toolchain of another kind";
  return Error("The toolchain '" + name + "' is " + kind + ", which an install does not replace")
      .with_help("choose another name for the installed toolchain with `--name NAME`, or remove '" + name +
                 "' first with `quillet toolchain remove " + name + "`");
}

// The version the request names, its channel and whether it is pinned.
struct Chosen {
  std::string version;
  std::string channel;
  bool pinned = false;
};

// How many versions a help names: the newest, which are the likely ones.
constexpr size_t kVersionsNamed = 5;

// "2026.3.0, 2026.2.0, ... (`quillet toolchain list --available` lists all 12)": the
// index's newest versions for a help, control characters written out.
std::string newest_versions_text(const install::ReleaseIndex& index) {
  const std::vector<std::string> versions = index.versions_newest_first();
  std::string text;
  for (size_t i = 0; i < versions.size() && i < kVersionsNamed; ++i) {
    text += (i == 0 ? "" : ", ") + escape_controls(versions[i]);
  }
  if (versions.size() > kVersionsNamed) {
    text += " (`quillet toolchain list --available` lists all " + std::to_string(versions.size()) + ")";
  }
  return text;
}

Result<Chosen> choose_version(const install::ReleaseIndex& index, const std::string& requested, bool pinned) {
  if (const std::string* version = index.channel_version(requested)) return Chosen{*version, requested, pinned};
  if (index.versions().contains(requested)) {
    const std::vector<std::string> channels = index.channels_naming(requested);
    return Chosen{requested, channels.empty() ? requested : channels.front(), true};
  }
  const std::string channels = index.channel_list();
  const std::string versions =
      index.versions().empty() ? "it lists no version" : "or give one of its versions: " + newest_versions_text(index);
  return Error("The release index " + index.location().shown() + " has no channel or version '" +
               escape_controls(requested) + "'")
      .with_help(channels.empty() ? "the index names no channel; " + versions
                                  : "its channels are " + channels + "; " + versions);
}

// An earlier index of a mirror that lists an archive the index in force no longer does.
struct EarlierIndex {
  std::string name;
  install::ReleaseIndex index;
  install::IndexVerdict verdict;
};

// The first earlier index that the mirror of `current` keeps (install/index_history.h)
// and that lists `version` for `target`, believed by its own signature alone; nothing
// when none does. One that cannot be read is passed over, as is one that is refused,
// whose refusal is the error when no other lists the archive.
Result<std::optional<EarlierIndex>> find_in_earlier_indexes(const LoadedIndex& current, const std::string& version,
                                                            const std::string& target, const Installation& paths,
                                                            const Output& output,
                                                            const platform::DownloadOptions& options) {
  const Location& location = current.index.location();
  const Location list = install::sibling_location(location, install::kIndexHistoryFileName);
  Result<std::optional<std::string>> names = read_beside_index(list, install::kMaxIndexHistoryBytes, options);
  if (!names) {
    return std::move(names).error().context("Failed to read the list of earlier indexes " + list.shown()).with_help(
        "nothing was installed: check that the index's folder or server can be reached, or name another index with "
        "--index or QUILLET_INDEX");
  }
  if (!*names) return std::optional<EarlierIndex>();
  std::optional<Error> refused;
  for (const std::string& name : install::parse_index_history(**names)) {
    Result<install::ReleaseIndex> earlier = read_index(install::sibling_location(location, name), options);
    if (!earlier) continue;
    const install::Release* release = earlier->versions().find(version);
    if (release == nullptr || !release->contains(target)) continue;
    Result<std::optional<std::string>> signature = std::optional<std::string>();
    if (!current.trusted.empty()) signature = read_index_signature(*earlier, options);
    Result<install::IndexVerdict> verdict =
        signature ? check_release_index(*earlier, *signature, current.trusted, install::IndexUse::earlier_index,
                                        paths, output)
                  : Result<install::IndexVerdict>(std::move(signature).error());
    if (verdict) return std::optional<EarlierIndex>(EarlierIndex{name, std::move(*earlier), std::move(*verdict)});
    if (!refused) refused = std::move(verdict).error();
  }
  if (refused) {
    return std::move(*refused).context("The release index " + location.shown() + " no longer lists " +
                                       version + " for " + target + ", and the earlier index of its folder that "
                                       "does is refused");
  }
  return std::optional<EarlierIndex>();
}

}  // namespace

install::ProgressStyle standard_error_progress() {
  return platform::is_terminal(platform::StdStream::Err) ? install::ProgressStyle::Redrawn
                                                          : install::ProgressStyle::Lines;
}

Result<platform::DownloadOptions> download_options() {
  Result<std::chrono::seconds> timeout = download_timeout();
  if (!timeout) return std::move(timeout).error();
  return platform::DownloadOptions{*timeout};
}

Result<LoadedIndex> load_release_index(const IndexRequest& request, const Installation& paths, const Output& output,
                                       const platform::DownloadOptions& options) {
  Result<install::IndexSetting> setting = install::index_setting(request.option);
  if (!setting) return std::move(setting).error();
  Result<Location> location = install::find_index(*setting);
  if (!location) return std::move(location).error();
  Result<std::vector<install::TrustedKey>> trusted = install::trusted_keys(paths.root_dir);
  if (!trusted) return std::move(trusted).error();
  Result<install::ReleaseIndex> index = read_index(*location, options);
  if (!index) return std::move(index).error();
  std::optional<std::string> signature_file;
  if (!trusted->empty() || request.with_signature_file) {
    Result<std::optional<std::string>> read = read_index_signature(*index, options);
    if (!read) return std::move(read).error();
    signature_file = std::move(*read);
  }
  Result<install::IndexVerdict> verdict =
      check_release_index(*index, signature_file, *trusted, request.use, paths, output);
  if (!verdict) return std::move(verdict).error();
  return LoadedIndex{std::move(*index), std::move(*verdict), std::move(*trusted), std::move(signature_file)};
}

Result<PlacedVersion> place_version(const install::Archive& archive, const std::string& version,
                                    const Installation& paths, const Output& output,
                                    install::ProgressStyle progress_style, const platform::DownloadOptions& options) {
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  // Held open while the install works in them, so that what it deletes there it
  // deletes in its own folders, never through a link put in their place. A folder
  // that cannot be made has the disk's help.
  const auto with_disk_help = [&](Error error) {
    if (error.help()) return error;
    const std::string help = "nothing was installed: " + install::write_failure_help(error, paths.root_dir);
    return std::move(error).with_help(help);
  };
  Result<platform::RealDirectory> toolchains = install::prepare_toolchains(toolchains_dir);
  if (!toolchains) return with_disk_help(std::move(toolchains).error());
  Result<platform::RealDirectory> incoming = install::prepare_incoming(*toolchains);
  if (!incoming) return with_disk_help(std::move(incoming).error());
  // What killed installs left, but for the downloads an install could resume; one
  // that is running keeps its own.
  (void)install::remove_incoming_leftovers(toolchains_dir, *incoming, paths.config_path,
                                           install::PartialDownloads::kept);

  // Held until the entry is saved: gc leaves a version alone while its lock is held,
  // and the version is referenced by no entry between its rename and the save.
  Result<platform::FileLock> version_lock =
      install::lock_version(toolchains_dir, version, paths.config_path, [&] {
        (void)output(platform::StdStream::Err, "Waiting for another install of " + version + " to finish\n");
      });
  if (!version_lock) return std::move(version_lock).error();

  // Whatever is in the way is found before the download, not after it.
  Result<bool> present = install::find_installation(toolchains_dir, version);
  if (!present) return std::move(present).error();
  const std::string download_name = install::incoming_name(version, install::kArchiveKind);
  const std::string record_name = install::incoming_name(version, install::kPartialRecordKind);
  if (*present) {
    // An interrupted download of a version that is complete now resumes nothing.
    (void)incoming->remove_tree(record_name);
    (void)incoming->remove_tree(download_name);
  } else {
    install::Progress progress(progress_style, output);
    const std::string download = platform::path_join(incoming->path(), download_name);
    install::PartialRecord partial{platform::path_join(incoming->path(), record_name)};
    // From a folder index the copy is hashed beside the unpack, not as it is copied.
    std::optional<install::PendingHash> pending;
    if (Status fetched =
            install::fetch_archive(archive, download, options, progress, "nothing was installed", &partial, &pending);
        !fetched) {
      // What the next install can resume stays, with its record.
      if (!partial.kept) (void)incoming->remove_tree(download_name);
      return std::move(fetched).error();
    }
    Result<install::Unpacked> unpacked = unpack_archive(download, archive, toolchains_dir, version, pending, progress);
    (void)incoming->remove_tree(download_name);
    if (!unpacked) return std::move(unpacked).error();
    present = unpacked->already_present;
  }
  return PlacedVersion{std::move(version_lock).value(), *present};
}

namespace {

// The version that an install chose, its archive for the target, and what vouches for
// the index that lists it.
struct Selected {
  Chosen chosen;
  install::Archive archive;
  // "index signed by ...", "earlier index index-12.json signed by ...", "index not signed".
  std::string vouched;
};

// The channel or version `requested` of the index, or of an earlier index of its
// mirror for a version that it no longer lists.
Result<Selected> select_archive(const LoadedIndex& loaded, const std::string& requested, bool pinned,
                                config::Arch arch, const Installation& paths, const Output& output,
                                const platform::DownloadOptions& options) {
  const std::string target = install::target_name(arch);
  Result<Chosen> chosen = choose_version(loaded.index, requested, pinned);
  Result<const install::Archive*> archive =
      chosen ? loaded.index.archive(chosen->version, target) : Result<const install::Archive*>(chosen.error());
  std::string vouched = "index " + loaded.verdict.summary;
  if (archive) return Selected{std::move(*chosen), **archive, std::move(vouched)};
  if (is_semantic_version(requested)) {
    Result<std::optional<EarlierIndex>> found =
        find_in_earlier_indexes(loaded, requested, target, paths, output, options);
    if (!found) return std::move(found).error();
    if (*found) {
      Result<const install::Archive*> earlier = (*found)->index.archive(requested, target);
      if (!earlier) return std::move(earlier).error();
      return Selected{chosen ? std::move(*chosen) : Chosen{requested, requested, true}, **earlier,
                      "earlier index " + (*found)->name + " " + (*found)->verdict.summary};
    }
  }
  if (!chosen) return std::move(chosen).error();
  return std::move(archive).error();
}

// The result line: "Installed toolchain 'NAME': VERSION (x64)" and what it adds.
std::string installed_line(bool updated, const std::string& name, const Selected& selected, config::Arch arch,
                           std::string_view asker, const PlacedVersion& placed) {
  std::string line = (updated ? "Updated existing toolchain '" : "Installed toolchain '") + name + "': " +
                     selected.chosen.version + " (" + std::string(config::arch_text(arch)) + ")";
  if (!asker.empty()) line += " for " + std::string(asker);
  if (placed.already_present) line += ", already installed, nothing downloaded";
  return line + "; " + selected.vouched + "\n";
}

// An install without a channel or version: what the current directory's choice (its
// file, the variable, else the default) names, as a build would install it; nothing
// when that is there.
Status install_chosen(const InstallCommand& command, const Installation& paths, const Output& output,
                      install::ProgressStyle progress_style) {
  if (command.name || command.arch || command.pinned || command.default_) {
    return Error("--name, --arch, --pinned and --default need a channel or a version to install")
        .with_help("without one, install installs what the current directory's quillet-toolchain.json or " +
                   std::string(toolchain::kToolchainVariable) + " names, as a build would; give a channel or a "
                   "version to choose another");
  }
  Shortfall shortfall;
  Result<toolchain::ResolvedToolchain> resolved =
      try_resolve_active(std::nullopt, NamedBy::plus_argument, paths, shortfall);
  if (resolved) {
    return output(platform::StdStream::Out,
                  "Nothing to install: toolchain '" + resolved->name + "' is installed (" + resolved->cli_path + ")\n");
  }
  // Asked for by name, so that what a build would refuse to install on its own (a
  // choice with a file passed over, an alias's toolchain) is installed here.
  if (!shortfall.missing || shortfall.refused == NoInstall::damaged) return std::move(resolved).error();
  MissingVersion missing = std::move(*shortfall.missing);
  Result<bool> installed = install_missing(missing, command.index, paths, output,
                                           command.quiet ? install::ProgressStyle::Quiet : progress_style);
  if (!installed) return std::move(installed).error();
  if (!*installed) return with_no_such_channel(std::move(resolved).error(), missing);
  return Status::success();
}

}  // namespace

Result<bool> install_missing(const MissingVersion& missing, const std::optional<std::string>& index,
                             const Installation& paths, const Output& output, install::ProgressStyle progress_style) {
  Result<platform::DownloadOptions> options = download_options();
  if (!options) return std::move(options).error();
  const bool exact = missing.kind != MissingVersion::Kind::channel;
  const install::IndexUse use = exact ? install::IndexUse::exact_version : install::IndexUse::follow_channel;
  Result<LoadedIndex> loaded = load_release_index(IndexRequest{index, use, false}, paths, output, *options);
  if (!loaded) return std::move(loaded).error();
  if (!exact && loaded->index.channel_version(missing.name) == nullptr) return false;
  const std::string& requested = exact ? missing.version : missing.name;
  Result<Selected> selected = select_archive(*loaded, requested, false, missing.arch, paths, output, *options);
  if (!selected) return std::move(selected).error();

  if (progress_style != install::ProgressStyle::Quiet) {
    const std::string version = selected->chosen.version + " (" + std::string(config::arch_text(missing.arch)) + ")";
    const std::string what =
        missing.kind == MissingVersion::Kind::channel ? missing.name + ", " + version + "," : version;
    const std::string line = "Installing " + what + " for " + missing.asker + "\n";
    if (Status written = output(platform::StdStream::Err, line); !written) return std::move(written).error();
  }
  Result<PlacedVersion> placed =
      place_version(selected->archive, selected->chosen.version, paths, output, progress_style, *options);
  if (!placed) return std::move(placed).error();

  bool updated = false;
  bool made_default = false;
  if (missing.kind != MissingVersion::Kind::entry) {
    const bool by_version = missing.kind == MissingVersion::Kind::version;
    const AddCommand add{AddCommand::Managed{missing.name, selected->chosen.channel, selected->chosen.version,
                                             missing.arch, by_version, std::nullopt, false}};
    // Re-read under the lock: another command that needed the same may have added it.
    Result<std::optional<SavedEntry>> saved =
        save_entry_if(add, paths, output, [&](const config::ToolchainConfig& config) -> Result<bool> {
          if (by_version) {
            for (const auto& [name, toolchain] : config.toolchains) {
              const auto* managed = std::get_if<config::Managed>(&toolchain.kind);
              if (managed != nullptr && managed->version == missing.version) return false;
            }
          }
          const config::Toolchain* existing = config.toolchains.find(missing.name);
          if (existing == nullptr) return true;
          if (!by_version) return false;
          return Error("The toolchain '" + missing.name + "' is configured, and not as a managed toolchain of "
                       "version " + missing.version + ", so the installed version gets no entry of that name")
              .with_help("install it under a name of your choice with `quillet toolchain install " +
                         missing.version + " --name NAME`");
        });
    if (!saved) return std::move(saved).error();
    if (*saved) {
      updated = (*saved)->updated;
      made_default = (*saved)->made_default;
    }
  }
  std::string message = installed_line(updated, missing.name, *selected, missing.arch, missing.asker, *placed);
  if (made_default) message += default_line(missing.name);
  if (Status written = output(platform::StdStream::Out, message); !written) return std::move(written).error();
  return true;
}

Status install_toolchain(const InstallCommand& command, const Installation& paths, const Output& output,
                         install::ProgressStyle progress_style) {
  if (!command.requested) return install_chosen(command, paths, output, progress_style);
  const std::string& requested = *command.requested;
  const std::string name = command.name.value_or(requested);
  const config::Arch arch = command.arch.value_or(config::Arch::X64);

  // A name that the install could not save is refused before anything is fetched;
  // the save checks again under the lock.
  if (Result<config::ToolchainConfig> current = config::ToolchainConfig::load(paths.config_path)) {
    if (const config::Toolchain* existing = current->toolchains.find(name)) {
      if (Status allowed = refuse_other_kinds(name, *existing); !allowed) return allowed;
    }
  } else if (!current.error().is_not_found()) {
    return std::move(current).error();
  }

  Result<platform::DownloadOptions> options = download_options();
  if (!options) return std::move(options).error();
  // An index's channel names are never versions, so the argument's form tells which it follows.
  const install::IndexUse use =
      is_semantic_version(requested) ? install::IndexUse::exact_version : install::IndexUse::follow_channel;
  Result<LoadedIndex> loaded = load_release_index(IndexRequest{command.index, use, false}, paths, output, *options);
  if (!loaded) return std::move(loaded).error();
  Result<Selected> selected = select_archive(*loaded, requested, command.pinned, arch, paths, output, *options);
  if (!selected) return std::move(selected).error();

  Result<PlacedVersion> placed =
      place_version(selected->archive, selected->chosen.version, paths, output,
                    command.quiet ? install::ProgressStyle::Quiet : progress_style, *options);
  if (!placed) return std::move(placed).error();

  const Chosen& chosen = selected->chosen;
  const AddCommand add{AddCommand::Managed{name, chosen.channel, chosen.version, arch, chosen.pinned, std::nullopt,
                                           command.default_}};
  Result<SavedEntry> saved = save_entry(add, paths, output, [&](const config::Toolchain& existing) {
    return refuse_other_kinds(name, existing);
  });
  if (!saved) return std::move(saved).error();

  std::string message = installed_line(saved->updated, name, *selected, arch, {}, *placed);
  if (saved->made_default) message += default_line(name);
  return output(platform::StdStream::Out, message);
}

}  // namespace quillet::commands
