#include "commands/install.h"

#include <charconv>
#include <vector>

#include "commands/add.h"
#include "commands/archive_fetch.h"
#include "commands/index_check.h"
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

// The body of an index fetched over the network, refused beyond the bound a file
// index has too.
class IndexSink : public platform::DownloadSink {
 public:
  Status write(std::string_view bytes) override {
    if (bytes_.size() + bytes.size() > install::kMaxIndexBytes) {
      return Error("the index is larger than " + size_text(install::kMaxIndexBytes) +
                   ", far beyond any real one: is this URL a release index?");
    }
    bytes_ += bytes;
    return Status::success();
  }
  Status restart() override {
    bytes_.clear();
    return Status::success();
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

Result<install::ReleaseIndex> read_index(const Location& location, const platform::DownloadOptions& options) {
  if (location.kind == Location::Kind::file) return install::read_release_index_file(location);
  IndexSink sink;
  Result<platform::Downloaded> fetched = platform::download(location.url, options, sink);
  if (!fetched) return std::move(fetched).error().context("Failed to read the release index");
  // The archives' references resolve against the URL the index finally came from,
  // after redirects (RFC 3986 section 5.1.3), so that a moved mirror still works.
  Location found = location;
  found.url = std::move(fetched->url);
  return install::parse_release_index(sink.bytes(), found);
}

// Unpacks the checked archive at `path` into toolchains/VERSION.
Result<install::Unpacked> unpack_archive(const std::string& path, const std::string& toolchains_dir,
                                         const std::string& version, Progress& progress) {
  Result<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
  if (!file) return std::move(file).error();
  const install::ZipFileSource source(std::move(file).value());
  Result<install::Unpacked> unpacked =
      install::unpack_toolchain(source, toolchains_dir, version, [&](size_t done, size_t total) {
        if (done == 0) progress.begin("Unpacking", version, ProgressUnit::Files, total);
        progress.update(done);
      });
  if (unpacked) progress.end();
  return unpacked;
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

Result<Chosen> choose_version(const install::ReleaseIndex& index, const InstallCommand& command) {
  if (const std::string* version = index.channel_version(command.requested)) {
    return Chosen{*version, command.requested, command.pinned};
  }
  if (index.versions().contains(command.requested)) {
    const std::vector<std::string> channels = index.channels_naming(command.requested);
    return Chosen{command.requested, channels.empty() ? command.requested : channels.front(), true};
  }
  const std::string channels = index.channel_list();
  return Error("The release index " + index.location().shown() + " has no channel or version '" +
               command.requested + "'")
      .with_help(channels.empty() ? "the index names no channel: give one of its versions"
                                  : "its channels are " + channels + "; or give one of its versions");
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
                                    const Installation& paths, const Output& output, ProgressStyle progress_style,
                                    const platform::DownloadOptions& options) {
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  // Held open while the install works in them, so that what it deletes there it
  // deletes in its own folders, never through a link put in their place. A folder
  // that cannot be made has the disk's help.
  const auto with_disk_help = [&](Error error) {
    if (error.help()) return error;
    const std::string help = "nothing was installed: " + write_failure_help(error, paths.root_dir);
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
    Progress progress(progress_style, output);
    const std::string download = platform::path_join(incoming->path(), download_name);
    PartialRecord partial{platform::path_join(incoming->path(), record_name)};
    if (Status fetched = fetch_archive(archive, download, options, progress, "nothing was installed", &partial);
        !fetched) {
      // What the next install can resume stays, with its record.
      if (!partial.kept) (void)incoming->remove_tree(download_name);
      return std::move(fetched).error();
    }
    Result<install::Unpacked> unpacked = unpack_archive(download, toolchains_dir, version, progress);
    (void)incoming->remove_tree(download_name);
    if (!unpacked) {
      // The copy that was unpacked is deleted by now: the message names the archive.
      Error error = std::move(unpacked).error().context("Failed to unpack " + archive.location.shown());
      if (error.help()) return error;
      // What the system refused (a full disk, a denied write) is this machine's; the
      // folder it names is deleted by now, so the help names the one that stays.
      if (error.os_code()) {
        return std::move(error).with_help("nothing was installed, and what was unpacked is deleted: " +
                                          write_failure_help(error, toolchains_dir));
      }
      return std::move(error).with_help("nothing was installed. An entry refused is the archive's fault: tell whoever "
                                        "publishes the index");
    }
    present = unpacked->already_present;
  }
  return PlacedVersion{std::move(version_lock).value(), *present};
}

Status install_toolchain(const InstallCommand& command, const Installation& paths, const Output& output,
                         ProgressStyle progress_style) {
  const std::string name = command.name.value_or(command.requested);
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
  const install::IndexUse use = is_semantic_version(command.requested) ? install::IndexUse::exact_version
                                                                       : install::IndexUse::follow_channel;
  Result<LoadedIndex> loaded = load_release_index(IndexRequest{command.index, use, false}, paths, output, *options);
  if (!loaded) return std::move(loaded).error();
  const std::string target = install::target_name(arch);
  Result<Chosen> chosen = choose_version(loaded->index, command);
  Result<const install::Archive*> archive =
      chosen ? loaded->index.archive(chosen->version, target) : Result<const install::Archive*>(chosen.error());
  // The index's verdict, for the last line.
  std::string vouched = "index " + loaded->verdict.summary;
  std::optional<EarlierIndex> earlier;
  if (!archive && use == install::IndexUse::exact_version) {
    Result<std::optional<EarlierIndex>> found =
        find_in_earlier_indexes(*loaded, command.requested, target, paths, output, *options);
    if (!found) return std::move(found).error();
    earlier = std::move(*found);
    if (earlier) {
      if (!chosen) chosen = Chosen{command.requested, command.requested, true};
      archive = earlier->index.archive(command.requested, target);
      vouched = "earlier index " + earlier->name + " " + earlier->verdict.summary;
    }
  }
  if (!chosen) return std::move(chosen).error();
  if (!archive) return std::move(archive).error();

  Result<PlacedVersion> placed = place_version(**archive, chosen->version, paths, output,
                                               command.quiet ? ProgressStyle::Quiet : progress_style, *options);
  if (!placed) return std::move(placed).error();

  const AddCommand add{AddCommand::Managed{name, chosen->channel, chosen->version, arch, chosen->pinned,
                                           std::nullopt, command.default_}};
  Result<SavedEntry> saved = save_entry(add, paths, output, [&](const config::Toolchain& existing) {
    return refuse_other_kinds(name, existing);
  });
  if (!saved) return std::move(saved).error();

  std::string message = (saved->updated ? "Updated existing toolchain '" : "Installed toolchain '") + name + "': " +
                        chosen->version + " (" + std::string(config::arch_text(arch)) + ")";
  if (placed->already_present) message += ", already installed, nothing downloaded";
  message += "; " + vouched + "\n";
  if (saved->made_default) message += default_line(name);
  return output(platform::StdStream::Out, message);
}

}  // namespace quillet::commands
