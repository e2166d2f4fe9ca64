#include "commands/mirror.h"

#include <algorithm>
#include <string_view>

#include "commands/archive_fetch.h"
#include "commands/install.h"
#include "config/json_writer.h"
#include "install/location.h"
#include "install/release_index.h"
#include "platform/atomic_file.h"
#include "platform/directories.h"
#include "platform/path.h"
#include "support/hex.h"
#include "support/ordered_map.h"
#include "support/url.h"

namespace quillet::commands {

namespace {

using install::Location;

// An archive as the mirror's index lists it.
struct Listed {
  std::string url;
  platform::Sha256Digest sha256{};
  uint64_t size = 0;
};

// What the mirror's index.json lists.
struct MirrorIndex {
  OrderedMap<std::string, std::string> channels;
  OrderedMap<std::string, OrderedMap<std::string, Listed>> versions;
};

constexpr std::string_view kIndexUnchanged = "the mirror's index.json is as it was";

// The folder that `location`'s relative references start from: its URL up to the
// last slash.
std::string_view url_base(const Location& location) {
  const std::string_view url = location.url;
  return url.substr(0, url.rfind('/') + 1);
}

// What DIR's index.json lists now: nothing when there is none. An archive beside it
// keeps its reference relative; one elsewhere keeps its absolute URL.
Result<MirrorIndex> read_mirror_index(const std::string& index_path) {
  const Location location{Location::Kind::file, install::file_url(index_path), index_path};
  Result<install::ReleaseIndex> existing = install::read_release_index_file(location);
  if (!existing) {
    if (existing.error().is_not_found()) return MirrorIndex{};
    return std::move(existing).error().context("The folder holds an index.json that a mirror cannot add to").with_help(
        "choose another folder for the mirror, or move " + index_path + " away to start the mirror afresh");
  }
  MirrorIndex mirror;
  mirror.channels = existing->channels();
  const std::string_view base = url_base(location);
  for (const auto& [version, release] : existing->versions()) {
    OrderedMap<std::string, Listed> listed;
    for (const auto& [target, archive] : release) {
      std::string url = archive.location.url;
      if (archive.location.kind == Location::Kind::file) {
        if (!std::string_view(url).starts_with(base)) {
          return Error("its archive of " + version + " for " + target + " is " + archive.location.path +
                       ", outside the mirror's folder")
              .context("The folder's index.json cannot be kept in a mirror: " + index_path)
              .with_help("a mirror lists only archives beside its index.json or on servers: move " + index_path +
                         " away to start the mirror afresh");
        }
        url.erase(0, base.size());
      }
      listed.insert_or_replace(target, Listed{std::move(url), archive.sha256, archive.size});
    }
    mirror.versions.insert_or_replace(version, std::move(listed));
  }
  return mirror;
}

std::string index_text(const MirrorIndex& mirror) {
  config::JsonWriter json;
  json.begin_object();
  json.key("format");
  json.value(config::JsonValue{install::kIndexFormat});
  json.key("channels");
  json.begin_object();
  for (const auto& [channel, version] : mirror.channels) {
    json.key(channel);
    json.string(version);
  }
  json.end_object();
  json.key("versions");
  json.begin_object();
  for (const auto& [version, release] : mirror.versions) {
    json.key(version);
    json.begin_object();
    for (const auto& [target, archive] : release) {
      json.key(target);
      json.begin_object();
      json.key("url");
      json.string(archive.url);
      json.key("sha256");
      json.string(hex_text(archive.sha256));
      json.key("size");
      json.value(config::JsonValue{archive.size});
      json.end_object();
    }
    json.end_object();
  }
  json.end_object();
  json.end_object();
  return std::move(json).take() + "\n";
}

// The channels to mirror: those named, else every one; an unknown one is refused
// before anything is fetched.
Result<std::vector<std::string>> chosen_channels(const install::ReleaseIndex& index,
                                                 const std::vector<std::string>& named) {
  const std::string shown = url_without_password(index.location().shown());
  if (named.empty()) {
    std::vector<std::string> all;
    for (const auto& [channel, version] : index.channels()) all.push_back(channel);
    if (all.empty()) {
      return Error("The release index " + shown + " names no channel, so there is nothing to mirror")
          .with_help("check that --index or QUILLET_INDEX names the index you meant");
    }
    return all;
  }
  std::vector<std::string> chosen;
  for (const std::string& channel : named) {
    if (index.channel_version(channel) == nullptr) {
      return Error("The release index " + shown + " has no channel '" + channel + "'")
          .with_help(index.channels().empty() ? "the index names no channel"
                                              : "its channels are " + index.channel_list());
    }
    if (std::find(chosen.begin(), chosen.end(), channel) == chosen.end()) chosen.push_back(channel);
  }
  return chosen;
}

// One archive to bring into the mirror.
struct Wanted {
  std::string version;
  std::string target;
  const install::Archive* archive = nullptr;
};

// The archives of the channels' versions (each version once) for `arch`, or for
// every architecture.
Result<std::vector<Wanted>> wanted_archives(const install::ReleaseIndex& index, const std::vector<std::string>& channels,
                                            const std::optional<config::Arch>& arch) {
  const std::string suffix = arch ? "-" + std::string(config::arch_text(*arch)) : "";
  std::vector<Wanted> wanted;
  std::vector<std::string> versions;
  for (const std::string& channel : channels) {
    const std::string& version = *index.channel_version(channel);
    if (std::find(versions.begin(), versions.end(), version) != versions.end()) continue;
    versions.push_back(version);
    const install::Release* release = index.versions().find(version);
    bool found = false;
    if (release != nullptr) {
      for (const auto& [target, archive] : *release) {
        if (!std::string_view(target).ends_with(suffix)) continue;
        wanted.push_back(Wanted{version, target, &archive});
        found = true;
      }
    }
    if (!found) {
      return Error("The release index " + url_without_password(index.location().shown()) + " lists no archive of " +
                   version + " (channel '" + channel + "')" +
                   (arch ? " for " + std::string(config::arch_text(*arch)) : ""))
          .with_help("ask whoever publishes the index, or mirror the other channels by naming them");
    }
  }
  return wanted;
}

// Brings one archive to DIR/VERSION/`file_name` unless a matching file is there; true
// when it was fetched.
Result<bool> bring_archive(const Wanted& wanted, const std::string& directory, const std::string& file_name,
                           const platform::DownloadOptions& options, Progress& progress) {
  const std::string folder = platform::path_join(directory, wanted.version);
  const std::string path = platform::path_join(folder, file_name);
  Result<bool> present = file_is_archive(path, *wanted.archive);
  if (!present) return std::move(present).error();
  if (*present) return false;
  if (Status made = platform::create_directories(folder); !made) {
    return std::move(made).error().context("Failed to create directory: " + folder);
  }
  // Fetched beside its place and renamed there once checked, so that a file named
  // by the index is never a part of one.
  const std::string download = path + ".download";
  if (Status fetched = fetch_archive(*wanted.archive, download, options, progress, kIndexUnchanged); !fetched) {
    (void)platform::remove_unless_real_directory(download);
    return std::move(fetched).error();
  }
  if (Status cleared = platform::remove_unless_real_directory(path); !cleared && !cleared.error().is_not_found()) {
    (void)platform::remove_unless_real_directory(download);
    return std::move(cleared).error().context("Failed to replace " + path);
  }
  if (Status moved = platform::rename_path(download, path); !moved) {
    (void)platform::remove_unless_real_directory(download);
    return std::move(moved).error().context("Failed to move " + download + " to " + path);
  }
  return true;
}

}  // namespace

Status mirror_release_index(const MirrorCommand& command, const Output& output, ProgressStyle progress_style) {
  Result<std::string> directory = platform::absolute_path(command.directory);
  if (!directory) return std::move(directory).error().context("Failed to find the folder " + command.directory);
  Result<platform::DownloadOptions> options = download_options();
  if (!options) return std::move(options).error();
  Result<install::ReleaseIndex> index = load_release_index(command.index, *options);
  if (!index) return std::move(index).error();
  Result<std::vector<std::string>> channels = chosen_channels(*index, command.channels);
  if (!channels) return std::move(channels).error();
  Result<std::vector<Wanted>> wanted = wanted_archives(*index, *channels, command.arch);
  if (!wanted) return std::move(wanted).error();

  const std::string index_path = platform::path_join(*directory, install::kIndexFileName);
  Result<MirrorIndex> mirror = read_mirror_index(index_path);
  if (!mirror) return std::move(mirror).error();
  if (Status made = platform::create_directories(*directory); !made) {
    return std::move(made).error().context("Failed to create directory: " + *directory);
  }

  Progress progress(command.quiet ? ProgressStyle::Quiet : progress_style, output);
  for (const Wanted& one : *wanted) {
    // Versions are Semantic Versioning names and targets are fixed words, so both
    // make safe path segments and URL references as they are.
    const std::string file_name = "quillet-" + one.version + "-" + one.target + ".zip";
    const std::string relative = one.version + "/" + file_name;
    Result<bool> fetched = bring_archive(one, *directory, file_name, *options, progress);
    if (!fetched) return std::move(fetched).error();
    OrderedMap<std::string, Listed>* release = mirror->versions.find(one.version);
    if (release == nullptr) {
      mirror->versions.insert_or_replace(one.version, {});
      release = mirror->versions.find(one.version);
    }
    release->insert_or_replace(one.target, Listed{relative, one.archive->sha256, one.archive->size});
    const std::string line = *fetched ? "Added " + one.version + " (" + one.target + "): " + relative + "\n"
                                      : "Kept " + one.version + " (" + one.target + "), already in the mirror\n";
    if (Status written = output(platform::StdStream::Out, line); !written) return written;
  }
  for (const std::string& channel : *channels) {
    mirror->channels.insert_or_replace(channel, *index->channel_version(channel));
  }
  if (Status saved = platform::replace_file_atomically(*directory, index_path, index_text(*mirror)); !saved) {
    return std::move(saved).error().context("Failed to write " + index_path);
  }

  std::string named;
  size_t archives = 0;
  for (const auto& [channel, version] : mirror->channels) named += (named.empty() ? "" : ", ") + channel + " " + version;
  for (const auto& [version, release] : mirror->versions) archives += release.size();
  return output(platform::StdStream::Out,
                "The mirror " + *directory + " names " + named + " and lists " + std::to_string(archives) +
                    (archives == 1 ? " archive" : " archives") + ": name it with --index or " +
                    std::string(install::kIndexVariable) + " where it is copied to\n");
}

}  // namespace quillet::commands
