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
#include "platform/file_lock.h"
#include "platform/path.h"
#include "support/hex.h"
#include "support/ordered_map.h"
#include "support/text.h"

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

// What DIR's index.json lists now: nothing when there is none. An archive in its
// folder keeps its reference relative; one on a server keeps its absolute URL.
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
      // The index reader refuses a file archive outside the index's folder by its
      // decoded names ("..", "%2e%2e", "%2f" alike: install::archive_location), so
      // its URL is the folder's followed by the relative reference kept here.
      std::string url = archive.location.url;
      if (archive.location.kind == Location::Kind::file) url.erase(0, base.size());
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
  const std::string shown = index.location().shown();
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
      return Error("The release index " + index.location().shown() + " lists no archive of " +
                   version + " (channel '" + channel + "')" +
                   (arch ? " for " + std::string(config::arch_text(*arch)) : ""))
          .with_help("ask whoever publishes the index, or mirror the other channels by naming them");
    }
  }
  return wanted;
}

// Takes DIR's lock, held for the whole run: a second run waits, then reads the index
// the first one wrote and adds to it, so that the index lists what both brought.
Result<platform::FileLock> lock_mirror(const std::string& directory, const std::string& index_path,
                                       const Output& output) {
  const std::string lock_path = index_path + ".lock";
  Result<platform::FileLock> lock = platform::lock_file(lock_path, index_path, [&] {
    (void)output(platform::StdStream::Err, "Waiting for another mirror of " + directory + " to finish\n");
  });
  if (!lock) return std::move(lock).error().context("Failed to lock the mirror: " + lock_path);
  return lock;
}

// Refuses a version of the run whose name differs only in letter case from one that
// the mirror holds, in its index or as a folder, on every system: a version names
// its folder, a mirror is copied between systems, and Windows takes the two names
// for one folder, where one's archive would replace the other's.
Status refuse_case_twins(const std::vector<Wanted>& wanted, const MirrorIndex& mirror, const std::string& directory,
                         const std::string& index_path) {
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(directory);
  if (!entries) return std::move(entries).error().context("Failed to list directory: " + directory);
  for (const Wanted& one : wanted) {
    const std::string& version = one.version;
    for (const auto& [listed, release] : mirror.versions) {
      if (listed == version || !equals_ignoring_ascii_case(listed, version)) continue;
      return Error("The mirror " + directory + " cannot take " + version + ": its index.json lists " + listed +
                   ", and the two differ only in letter case")
          .with_help("a version names its folder, and Windows takes the two names for one: mirror into another "
                     "folder, or move " + index_path + " away to start the mirror afresh");
    }
    for (const platform::DirectoryEntry& entry : *entries) {
      if (!entry.name || *entry.name == version || !equals_ignoring_ascii_case(*entry.name, version)) continue;
      const std::string folder = platform::path_join(directory, *entry.name);
      return Error("The mirror " + directory + " cannot take " + version + ": it holds " + folder +
                   ", whose name differs only in letter case")
          .with_help("Windows takes the two names for one folder: move " + folder +
                     " away, or mirror into another folder");
    }
  }
  return Status::success();
}

// What bringing one archive into the mirror did.
enum class Brought {
  kept,           // the folder held it
  added,          // fetched into its place, where there was nothing
  fetched_again,  // fetched beside its place, which another file holds
};

// Moves a checked archive from `download` to `path`, replacing what is there.
Status put_in_place(const std::string& download, const std::string& path) {
  if (Status cleared = platform::remove_unless_real_directory(path); !cleared && !cleared.error().is_not_found()) {
    (void)platform::remove_unless_real_directory(download);
    return std::move(cleared).error().context("Failed to replace " + path);
  }
  if (Status moved = platform::rename_path(download, path); !moved) {
    (void)platform::remove_unless_real_directory(download);
    return std::move(moved).error().context("Failed to move " + download + " to " + path);
  }
  return Status::success();
}

// Brings one archive to `path` (DIR/VERSION/NAME.zip) unless a matching file is
// there. It is fetched to `download` beside its place, and moved there once checked,
// so that a file named by the index is never a part of one; one whose place another
// file holds stays at `download` for the caller to move.
Result<Brought> bring_archive(const Wanted& wanted, const std::string& path, const std::string& download,
                              const platform::DownloadOptions& options, Progress& progress) {
  Result<bool> present = file_is_archive(path, *wanted.archive);
  if (!present) return std::move(present).error();
  if (*present) return Brought::kept;
  Result<bool> other = platform::path_exists(path);
  if (!other) return std::move(other).error().context("Failed to look at " + path);
  const std::string folder = platform::path_parent(path);
  if (Status made = platform::create_directories(folder); !made) {
    return std::move(made).error().context("Failed to create directory: " + folder);
  }
  if (Status fetched = fetch_archive(*wanted.archive, download, options, progress, kIndexUnchanged); !fetched) {
    (void)platform::remove_unless_real_directory(download);
    return std::move(fetched).error();
  }
  if (*other) return Brought::fetched_again;
  if (Status placed = put_in_place(download, path); !placed) return std::move(placed).error();
  return Brought::added;
}

// An archive fetched again, waiting beside the file it replaces.
struct Replacement {
  std::string download;
  std::string path;
  std::string line;
};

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
  if (Status made = platform::create_directories(*directory); !made) {
    return std::move(made).error().context("Failed to create directory: " + *directory);
  }
  // Taken before the index is read, and held until the new one is in place.
  Result<platform::FileLock> lock = lock_mirror(*directory, index_path, output);
  if (!lock) return std::move(lock).error();
  Result<MirrorIndex> mirror = read_mirror_index(index_path);
  if (!mirror) return std::move(mirror).error();
  if (Status refused = refuse_case_twins(*wanted, *mirror, *directory, index_path); !refused) return refused;

  Progress progress(command.quiet ? ProgressStyle::Quiet : progress_style, output);
  // Until the new index.json is in place the old one names the files that these
  // replace, so they are moved only once every archive has arrived: a run that fails
  // leaves the folder's files as its index names them.
  std::vector<Replacement> replacements;
  const auto discard_replacements = [&] {
    for (const Replacement& replacement : replacements) (void)platform::remove_unless_real_directory(replacement.download);
  };
  for (const Wanted& one : *wanted) {
    // Versions are Semantic Versioning names and targets are fixed words, so both
    // make safe path segments and URL references as they are.
    const std::string file_name = "quillet-" + one.version + "-" + one.target + ".zip";
    const std::string relative = one.version + "/" + file_name;
    const std::string path = platform::path_join(platform::path_join(*directory, one.version), file_name);
    // The name is the same in every run: the mirror's lock, held for the whole run,
    // lets no other run use it meanwhile, and what a killed run left there is replaced.
    const std::string download = path + ".download";
    Result<Brought> brought = bring_archive(one, path, download, *options, progress);
    if (!brought) {
      discard_replacements();
      return std::move(brought).error();
    }
    OrderedMap<std::string, Listed>* release = mirror->versions.find(one.version);
    if (release == nullptr) {
      mirror->versions.insert_or_replace(one.version, {});
      release = mirror->versions.find(one.version);
    }
    release->insert_or_replace(one.target, Listed{relative, one.archive->sha256, one.archive->size});
    const std::string line = *brought == Brought::kept
                                 ? "Kept " + one.version + " (" + one.target + "), already in the mirror\n"
                                 : "Added " + one.version + " (" + one.target + "): " + relative + "\n";
    if (*brought == Brought::fetched_again) {
      replacements.push_back(Replacement{download, path, line});
      continue;
    }
    if (Status written = output(platform::StdStream::Out, line); !written) {
      discard_replacements();
      return written;
    }
  }
  for (size_t i = 0; i < replacements.size(); ++i) {
    if (Status placed = put_in_place(replacements[i].download, replacements[i].path); !placed) {
      for (size_t rest = i + 1; rest < replacements.size(); ++rest) {
        (void)platform::remove_unless_real_directory(replacements[rest].download);
      }
      return placed;
    }
  }
  for (const std::string& channel : *channels) {
    mirror->channels.insert_or_replace(channel, *index->channel_version(channel));
  }
  if (Status saved = platform::replace_file_atomically(*directory, index_path, index_text(*mirror)); !saved) {
    return std::move(saved).error().context("Failed to write " + index_path);
  }
  for (const Replacement& replacement : replacements) {
    if (Status written = output(platform::StdStream::Out, replacement.line); !written) return written;
  }

  std::string named;
  size_t archives = 0;
  for (const auto& [channel, version] : mirror->channels) {
    named += (named.empty() ? "" : ", ") + escape_controls(channel) + " " + version;
  }
  for (const auto& [version, release] : mirror->versions) archives += release.size();
  return output(platform::StdStream::Out,
                "The mirror " + *directory + " names " + named + " and lists " + std::to_string(archives) +
                    (archives == 1 ? " archive" : " archives") + ": name it with --index or " +
                    std::string(install::kIndexVariable) + " where it is copied to\n");
}

}  // namespace quillet::commands
