#include "commands/mirror.h"

#include <algorithm>
#include <string_view>

#include "install/archive_fetch.h"
#include "commands/install.h"
#include "config/json_writer.h"
#include "install/index_history.h"
#include "install/index_trust.h"
#include "install/location.h"
#include "install/release_index.h"
#include "install/self_update.h"
#include "install/signature_file.h"
#include "platform/atomic_file.h"
#include "platform/directories.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/base64.h"
#include "support/hex.h"
#include "support/ordered_map.h"
#include "support/text.h"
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

// The files of one target of quillet's own release, as the mirror's index lists them.
struct ListedProgramFiles {
  std::optional<Listed> msi;
  std::optional<Listed> archive;
};

struct ListedQuillet {
  std::string version;
  OrderedMap<std::string, ListedProgramFiles> artifacts;
};

// What the mirror's index.json lists.
struct MirrorIndex {
  OrderedMap<std::string, std::string> channels;
  OrderedMap<std::string, OrderedMap<std::string, Listed>> versions;
  std::optional<ListedQuillet> quillet;
};

constexpr std::string_view kIndexUnchanged = "the mirror's index.json is as it was";

// The folder that `location`'s relative references start from: its URL up to the
// last slash.
std::string_view url_base(const Location& location) {
  const std::string_view url = location.url;
  return url.substr(0, url.rfind('/') + 1);
}

// What DIR holds of an index: its index.json and that file's signature, as they are.
struct MirrorFolder {
  std::optional<install::ReleaseIndex> index;
  std::optional<std::string> signature;
};

Result<MirrorFolder> read_mirror_folder(const Location& location) {
  MirrorFolder folder;
  Result<install::ReleaseIndex> existing = install::read_release_index_file(location);
  if (!existing) {
    if (existing.error().is_not_found()) return folder;
    return std::move(existing).error().context("The folder holds an index.json that a mirror cannot add to").with_help(
        "choose another folder for the mirror, or move " + location.path + " away to start the mirror afresh");
  }
  folder.index = std::move(*existing);
  Result<std::optional<std::string>> signature = install::read_signature_file(install::signature_location(location));
  if (!signature) return std::move(signature).error();
  folder.signature = std::move(*signature);
  return folder;
}

// What DIR's unsigned index.json lists now: nothing when there is none. An archive in
// its folder keeps its reference relative; one on a server keeps its absolute URL.
MirrorIndex listing_of(const MirrorFolder& folder, const Location& location) {
  MirrorIndex mirror;
  if (!folder.index) return mirror;
  mirror.channels = folder.index->channels();
  const std::string_view base = url_base(location);
  const auto listed_archive = [&](const install::Archive& archive) {
    // The index reader refuses a file archive outside the index's folder by its
    // decoded names ("..", "%2e%2e", "%2f" alike: install::archive_location), so
    // its URL is the folder's followed by the relative reference kept here.
    std::string url = archive.location.url;
    if (archive.location.kind == Location::Kind::file) url.erase(0, base.size());
    return Listed{std::move(url), archive.sha256, archive.size};
  };
  for (const auto& [version, release] : folder.index->versions()) {
    OrderedMap<std::string, Listed> listed;
    for (const auto& [target, archive] : release) listed.insert_or_replace(target, listed_archive(archive));
    mirror.versions.insert_or_replace(version, std::move(listed));
  }
  if (const std::optional<install::QuilletRelease>& quillet = folder.index->quillet()) {
    ListedQuillet listed{quillet->version, {}};
    for (const auto& [target, files] : quillet->artifacts) {
      ListedProgramFiles program;
      if (files.msi) program.msi = listed_archive(*files.msi);
      if (files.archive) program.archive = listed_archive(*files.archive);
      listed.artifacts.insert_or_replace(target, std::move(program));
    }
    mirror.quillet = std::move(listed);
  }
  return mirror;
}

void write_listed(config::JsonWriter& json, const Listed& archive) {
  json.begin_object();
  json.key("url");
  json.string(archive.url);
  json.key("sha256");
  json.string(hex_text(archive.sha256));
  json.key("size");
  json.value(config::JsonValue{archive.size});
  json.end_object();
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
      write_listed(json, archive);
    }
    json.end_object();
  }
  json.end_object();
  if (mirror.quillet) {
    json.key("quillet");
    json.begin_object();
    json.key("version");
    json.string(mirror.quillet->version);
    json.key("artifacts");
    json.begin_object();
    for (const auto& [target, files] : mirror.quillet->artifacts) {
      json.key(target);
      json.begin_object();
      if (files.msi) {
        json.key("msi");
        write_listed(json, *files.msi);
      }
      if (files.archive) {
        json.key("archive");
        write_listed(json, *files.archive);
      }
      json.end_object();
    }
    json.end_object();
    json.end_object();
  }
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
  // For a file of quillet's own release: which one it is.
  std::optional<install::InstallKind> program;
  // Where the mirror keeps it: the reference that the mirror's index names it by,
  // and its path in DIR.
  std::string relative;
  std::string path;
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
        wanted.push_back(Wanted{version, target, &archive, std::nullopt, {}, {}});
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
  // quillet's own release goes with the channels, for the machines that update
  // quillet from the mirror.
  if (const std::optional<install::QuilletRelease>& quillet = index.quillet()) {
    for (const auto& [target, files] : quillet->artifacts) {
      if (!std::string_view(target).ends_with(suffix)) continue;
      if (files.msi) wanted.push_back(Wanted{quillet->version, target, &*files.msi, install::InstallKind::msi, {}, {}});
      if (files.archive) {
        wanted.push_back(Wanted{quillet->version, target, &*files.archive, install::InstallKind::portable, {}, {}});
      }
    }
  }
  return wanted;
}

// How the lines name a file: "2026.2.0 (windows-x64)", "quillet 0.7.0 (windows-x64 msi)".
std::string wanted_text(const Wanted& one) {
  if (!one.program) return one.version + " (" + one.target + ")";
  return "quillet " + one.version + " (" + one.target + " " +
         (*one.program == install::InstallKind::msi ? "msi" : "archive") + ")";
}

// For an unsigned index, which the mirror writes itself: DIR/VERSION/NAME.zip, and
// quillet's own files as package.sh names them in DIR/quillet/VERSION.
void place_in_version_folders(std::vector<Wanted>& wanted, const std::string& directory) {
  for (Wanted& one : wanted) {
    // Versions are Semantic Versioning names and targets are fixed words, so both
    // make safe path segments and URL references as they are.
    if (one.program) {
      const std::string file_name = install::release_file_name(one.version, one.target, *one.program);
      one.relative = "quillet/" + one.version + "/" + file_name;
      one.path = platform::path_join(platform::path_join(platform::path_join(directory, "quillet"), one.version),
                                     file_name);
      continue;
    }
    const std::string file_name = "quillet-" + one.version + "-" + one.target + ".zip";
    one.relative = one.version + "/" + file_name;
    one.path = platform::path_join(platform::path_join(directory, one.version), file_name);
  }
}

// The extensions of a file of the mirror's own that a file of a signed index may
// have: a toolchain's archive is a zip; quillet's own release also an MSI or a tarball.
bool is_release_file_name(const std::string& path, bool program) {
  const std::string name = ascii_lower(path);
  if (name.ends_with(".zip")) return true;
  return program && (name.ends_with(".msi") || name.ends_with(".tar.gz"));
}

constexpr std::string_view kRelativeHelp =
    "a mirror serves a signed index's own bytes, so the index names its archives by references relative to itself "
    "that stay in its folder, as make-index.py writes them: ask its publisher for such an index, or name this one "
    "with --index where it is";

// For a signed index, which the mirror copies byte for byte: where its own references
// lead from DIR. The whole index must read as a folder index there, each archive of
// the run must be named relative to it (an absolute URL would send the machines that
// use the mirror to the server), and each must be a .zip file of its own, so that
// none is taken for the mirror's own files (index.json, its signature, the earlier
// indexes and their list, the lock).
Status place_as_signed(std::vector<Wanted>& wanted, const install::ReleaseIndex& index, const Location& mirror) {
  const std::string shown = index.location().shown();
  Result<install::ReleaseIndex> served = install::parse_release_index(index.bytes(), mirror);
  if (!served) {
    return std::move(served).error().context("The signed release index " + shown + " cannot be served from a folder")
        .with_help(std::string(kRelativeHelp));
  }
  std::vector<std::string> keys;
  for (Wanted& one : wanted) {
    const install::Archive* placed_file = nullptr;
    if (one.program) {
      const install::QuilletArtifacts& files = *served->quillet()->artifacts.find(one.target);
      placed_file = *one.program == install::InstallKind::msi ? &*files.msi : &*files.archive;
    } else {
      placed_file = served->versions().find(one.version)->find(one.target);
    }
    const install::Archive& placed = *placed_file;
    const std::string what = wanted_text(one);
    if (placed.location.kind != Location::Kind::file) {
      return Error("The signed release index " + shown + " names the archive of " + what + " by the URL " +
                   shown_url(placed.reference) + ", which a mirror cannot serve")
          .with_help(std::string(kRelativeHelp));
    }
    if (!is_release_file_name(placed.location.path, one.program.has_value())) {
      return Error("The signed release index " + shown + " names the archive of " + what + " " +
                   shown_url(placed.reference) + (one.program ? ", which is no .zip, .msi or .tar.gz file"
                                                              : ", which is no .zip file"))
          .with_help("a mirror keeps its own files beside the archives: ask the index's publisher for archives "
                     "named NAME.zip (and quillet's own as package.sh names them)");
    }
    std::string key = platform::name_case_key(placed.location.path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return Error("The signed release index " + shown + " names one file, " + shown_url(placed.reference) +
                   ", for two archives")
          .with_help("each archive is a file of its own: tell the index's publisher");
    }
    keys.push_back(std::move(key));
    one.relative = placed.reference;
    one.path = placed.location.path;
  }
  return Status::success();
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
Status refuse_case_twins(const std::vector<Wanted>& wanted, const MirrorFolder& mirror, const std::string& directory,
                         const std::string& index_path) {
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(directory);
  if (!entries) return std::move(entries).error().context("Failed to list directory: " + directory);
  std::vector<std::string> listed_versions;
  if (mirror.index) {
    for (const auto& [listed, release] : mirror.index->versions()) listed_versions.push_back(listed);
  }
  for (const Wanted& one : wanted) {
    // quillet's own files lie in a folder of their own.
    if (one.program) continue;
    const std::string& version = one.version;
    for (const std::string& listed : listed_versions) {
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
                              const platform::DownloadOptions& options, install::Progress& progress) {
  Result<bool> present = install::file_is_archive(path, *wanted.archive);
  if (!present) return std::move(present).error();
  if (*present) return Brought::kept;
  Result<bool> other = platform::path_exists(path);
  if (!other) return std::move(other).error().context("Failed to look at " + path);
  const std::string folder = platform::path_parent(path);
  if (Status made = platform::create_directories(folder); !made) {
    return std::move(made).error().context("Failed to create directory: " + folder);
  }
  if (Status fetched = install::fetch_archive(*wanted.archive, download, options, progress, kIndexUnchanged);
      !fetched) {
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

// How a signed index takes the place of what DIR holds.
struct SignedPlan {
  // DIR/index.json is not the source's bytes (or there is none).
  bool new_index = false;
  // The name under which the signed index that it replaces is kept.
  std::optional<std::string> kept_name;
  // The versions that DIR's unsigned index listed and the signed one does not.
  std::vector<std::string> unlisted;
};

// Decided before anything is fetched. The serials are read from the two indexes'
// text, whether or not this quillet trusts a key: a mirror never goes back to an
// older index, nor takes another one under the same serial (the policy's rules for
// the machines that use it), and never replaces a signed index by one that is not.
Result<SignedPlan> plan_signed(const install::ReleaseIndex& source, const MirrorFolder& folder,
                               const std::string& index_path) {
  const std::string shown = source.location().shown();
  if (!source.validity().serial) {
    return Error("The release index " + shown + " is signed but has no `serial`, so a mirror cannot tell it from "
                 "an older one")
        .with_help("a signed index carries a serial and an expiry: its publisher writes them with "
                   "`make-index.py --serial N --expires TIME` before signing");
  }
  const uint64_t serial = *source.validity().serial;
  SignedPlan plan;
  if (!folder.index) {
    plan.new_index = true;
    return plan;
  }
  const install::ReleaseIndex& held = *folder.index;
  plan.new_index = held.bytes() != source.bytes();
  if (!folder.signature) {
    for (const auto& [version, release] : held.versions()) {
      if (!source.versions().contains(version)) plan.unlisted.push_back(version);
    }
    return plan;
  }
  const std::optional<uint64_t> held_serial = held.validity().serial;
  if (!plan.new_index || !held_serial) return plan;
  const std::string moved_away = "move " + index_path + " and " + index_path + std::string(install::kSignatureSuffix) +
                                 " away only if they are not the publisher's";
  if (serial < *held_serial) {
    return Error("The release index " + shown + " is older than the mirror's: serial " + std::to_string(serial) +
                 ", and " + index_path + " has serial " + std::to_string(*held_serial))
        .with_help("the source is an old copy of the index (a mirror that was not refreshed, or one put back): "
                   "mirror from the publisher's own index, or check --index or QUILLET_INDEX\n" + moved_away);
  }
  if (serial == *held_serial) {
    return Error("The release index " + shown + " differs from the mirror's " + index_path +
                 ", and has the same serial " + std::to_string(serial))
        .with_help("each new index of a publisher raises its serial: ask its publisher which index is real\n" +
                   moved_away);
  }
  if (install::lists_archives_beyond(held, source)) plan.kept_name = install::earlier_index_name(*held_serial);
  return plan;
}

Status write_mirror_file(const std::string& directory, const std::string& path, std::string_view content) {
  if (Status saved = platform::replace_file_atomically(directory, path, content); !saved) {
    return std::move(saved).error().context("Failed to write " + path);
  }
  return Status::success();
}

// A signature file's signatures as base64 lines, the form that holds several.
std::string signature_lines(std::string_view file) {
  if (!file.empty() && static_cast<uint8_t>(file.front()) == 0x30) {
    return base64_text({reinterpret_cast<const uint8_t*>(file.data()), file.size()}) + "\n";
  }
  std::string lines(file);
  if (!lines.empty() && !lines.ends_with('\n')) lines += '\n';
  return lines;
}

// Keeps the signed index that DIR holds as DIR/NAME with its signature, first in
// DIR's list of earlier indexes. A pair that a failed run kept already stays as it
// is: DIR's signature file may hold the new index's signature too by now.
Status keep_earlier_index(const std::string& directory, const MirrorFolder& folder, const std::string& name) {
  const std::string kept = platform::path_join(directory, name);
  const std::string kept_signature = kept + std::string(install::kSignatureSuffix);
  Result<std::string> already = platform::read_file(kept, install::kMaxIndexBytes);
  Result<bool> signed_already = platform::path_exists(kept_signature);
  if (!already || *already != folder.index->bytes() || !signed_already || !*signed_already) {
    if (Status written = write_mirror_file(directory, kept, folder.index->bytes()); !written) return written;
    if (Status written = write_mirror_file(directory, kept_signature, *folder.signature); !written) return written;
  }
  const std::string list = platform::path_join(directory, install::kIndexHistoryFileName);
  Result<std::string> text = platform::read_file(list, install::kMaxIndexHistoryBytes);
  if (!text && !text.error().is_not_found()) return std::move(text).error().context("Failed to read " + list);
  std::vector<std::string> names{name};
  for (std::string& earlier : install::parse_index_history(text ? *text : "")) {
    if (earlier != name) names.push_back(std::move(earlier));
  }
  return write_mirror_file(directory, list, install::index_history_text(names));
}

// Puts the source's index and signature, byte for byte, in place of DIR's, in renames
// that each leave a pair that verifies: a new signature goes in before a new index
// where there was none, and where there was one, the signature file holds both the
// old signature and the new (as base64 lines) until the new index is in place. So
// neither a machine that reads the mirror meanwhile nor a run killed between the
// renames finds an index that its signature does not match.
Status put_signed_index(const std::string& directory, const std::string& index_path, const MirrorFolder& folder,
                        const install::ReleaseIndex& source, const std::string& signature, const SignedPlan& plan) {
  const std::string signature_path = index_path + std::string(install::kSignatureSuffix);
  std::optional<std::string> on_disk = folder.signature;
  const auto put_signature = [&](const std::string& content) {
    Status written = write_mirror_file(directory, signature_path, content);
    if (written) on_disk = content;
    return written;
  };
  if (plan.new_index) {
    if (!on_disk) {
      if (Status written = put_signature(signature); !written) return written;
    } else if (std::string both = signature_lines(*on_disk) + signature_lines(signature);
               install::parse_signature_file(both)) {
      if (Status written = put_signature(both); !written) return written;
    }
    if (Status written = write_mirror_file(directory, index_path, source.bytes()); !written) return written;
  }
  if (on_disk != signature) return put_signature(signature);
  return Status::success();
}

std::string channel_names(const OrderedMap<std::string, std::string>& channels) {
  std::string named;
  for (const auto& [channel, version] : channels) {
    named += (named.empty() ? "" : ", ") + escape_controls(channel) + " " + version;
  }
  return named;
}

// Refuses a source index that is the mirror's own index.json (QUILLET_INDEX names the
// mirror on the machine that refreshes it): it would "refresh" the mirror from
// itself, keep every archive, and succeed without bringing anything new. The same
// file by identity, however either is spelt.
Status refuse_mirror_of_itself(const std::optional<std::string>& option, const std::string& index_path) {
  Result<install::IndexSetting> setting = install::index_setting(option);
  if (!setting) return Status::success();  // the load says why
  Result<Location> source = install::find_index(*setting);
  if (!source || source->kind != Location::Kind::file) return Status::success();
  const Result<platform::FileInfo> source_file = platform::file_info(source->path);
  const Result<platform::FileInfo> mirror_file = platform::file_info(index_path);
  if (!source_file || !mirror_file || source_file->identity != mirror_file->identity) return Status::success();
  return Error("The release index to mirror from, " + source->shown() + " (from " +
               std::string(install::index_origin_text(setting->origin)) + "), is the mirror's own index.json")
      .with_help("name the index that the mirror copies with `--index LOCATION` (its publisher's URL or folder); "
                 "nothing was fetched or changed");
}

}  // namespace

Status mirror_release_index(const MirrorCommand& command, const Installation& paths, const Output& output,
                            install::ProgressStyle progress_style) {
  Result<std::string> directory = platform::absolute_path(command.directory);
  if (!directory) return std::move(directory).error().context("Failed to find the folder " + command.directory);
  Result<platform::DownloadOptions> options = download_options();
  if (!options) return std::move(options).error();
  const std::string index_path = platform::path_join(*directory, install::kIndexFileName);
  if (Status refused = refuse_mirror_of_itself(command.index, index_path); !refused) return refused;
  // The signature file is read whatever this quillet trusts, so that the machines
  // that use the mirror can check it.
  Result<LoadedIndex> loaded = load_release_index(
      IndexRequest{command.index, install::IndexUse::follow_channel, true}, paths, output, *options);
  if (!loaded) return std::move(loaded).error();
  const install::ReleaseIndex& index = loaded->index;
  const std::optional<std::string>& signature = loaded->signature_file;
  Result<std::vector<std::string>> channels = chosen_channels(index, command.channels);
  if (!channels) return std::move(channels).error();
  Result<std::vector<Wanted>> wanted = wanted_archives(index, *channels, command.arch);
  if (!wanted) return std::move(wanted).error();

  const Location mirror_location{Location::Kind::file, install::file_url(index_path), index_path};
  if (signature) {
    if (Status placed = place_as_signed(*wanted, index, mirror_location); !placed) return placed;
  } else {
    place_in_version_folders(*wanted, *directory);
  }
  if (Status made = platform::create_directories(*directory); !made) {
    return std::move(made).error().context("Failed to create directory: " + *directory);
  }
  // Taken before the index is read, and held until the new one is in place.
  Result<platform::FileLock> lock = lock_mirror(*directory, index_path, output);
  if (!lock) return std::move(lock).error();
  Result<MirrorFolder> folder = read_mirror_folder(mirror_location);
  if (!folder) return std::move(folder).error();
  MirrorIndex mirror;
  SignedPlan plan;
  if (signature) {
    Result<SignedPlan> planned = plan_signed(index, *folder, index_path);
    if (!planned) return std::move(planned).error();
    plan = std::move(*planned);
  } else if (folder->index && folder->signature) {
    return Error("The mirror " + *directory + " holds a signed index, and the release index " +
                 index.location().shown() + " is not signed")
        .with_help("the machines that use the mirror may check its signature: mirror from the publisher's signed "
                   "index (its index.json.sig lies beside it), or check --index or QUILLET_INDEX\n"
                   "if its publisher no longer signs, move " + index_path + " and its .sig away first");
  } else {
    mirror = listing_of(*folder, mirror_location);
  }
  if (Status refused = refuse_case_twins(*wanted, *folder, *directory, index_path); !refused) return refused;

  install::Progress progress(command.quiet ? install::ProgressStyle::Quiet : progress_style, output);
  // Until the new index.json is in place the old one names the files that these
  // replace, so they are moved only once every archive has arrived: a run that fails
  // leaves the folder's files as its index names them.
  std::vector<Replacement> replacements;
  const auto discard_replacements = [&] {
    for (const Replacement& replacement : replacements) (void)platform::remove_unless_real_directory(replacement.download);
  };
  for (const Wanted& one : *wanted) {
    // The name is the same in every run: the mirror's lock, held for the whole run,
    // lets no other run use it meanwhile, and what a killed run left there is replaced.
    const std::string download = one.path + ".download";
    Result<Brought> brought = bring_archive(one, one.path, download, *options, progress);
    if (!brought) {
      discard_replacements();
      return std::move(brought).error();
    }
    if (!signature && one.program) {
      // The source's release of quillet takes the place of the one listed before.
      if (!mirror.quillet || mirror.quillet->version != one.version) mirror.quillet = ListedQuillet{one.version, {}};
      ListedProgramFiles* files = mirror.quillet->artifacts.find(one.target);
      if (files == nullptr) {
        mirror.quillet->artifacts.insert_or_replace(one.target, {});
        files = mirror.quillet->artifacts.find(one.target);
      }
      (*one.program == install::InstallKind::msi ? files->msi : files->archive) =
          Listed{one.relative, one.archive->sha256, one.archive->size};
    } else if (!signature) {
      OrderedMap<std::string, Listed>* release = mirror.versions.find(one.version);
      if (release == nullptr) {
        mirror.versions.insert_or_replace(one.version, {});
        release = mirror.versions.find(one.version);
      }
      release->insert_or_replace(one.target, Listed{one.relative, one.archive->sha256, one.archive->size});
    }
    const std::string line = *brought == Brought::kept ? "Kept " + wanted_text(one) + ", already in the mirror\n"
                                                       : "Added " + wanted_text(one) + ": " + one.relative + "\n";
    if (*brought == Brought::fetched_again) {
      replacements.push_back(Replacement{download, one.path, line});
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
  if (signature) {
    if (plan.kept_name) {
      if (Status kept = keep_earlier_index(*directory, *folder, *plan.kept_name); !kept) return kept;
    }
    if (Status put = put_signed_index(*directory, index_path, *folder, index, *signature, plan); !put) return put;
  } else {
    for (const std::string& channel : *channels) {
      mirror.channels.insert_or_replace(channel, *index.channel_version(channel));
    }
    if (Status written = write_mirror_file(*directory, index_path, index_text(mirror)); !written) return written;
  }
  for (const Replacement& replacement : replacements) {
    if (Status written = output(platform::StdStream::Out, replacement.line); !written) return written;
  }

  const std::string use_it = ": name it with --index or " + std::string(install::kIndexVariable) +
                             " where it is copied to\n";
  if (!signature) {
    size_t archives = 0;
    for (const auto& [version, release] : mirror.versions) archives += release.size();
    return output(platform::StdStream::Out, "The mirror " + *directory + " names " + channel_names(mirror.channels) +
                                                " and lists " + std::to_string(archives) +
                                                (archives == 1 ? " archive" : " archives") + use_it);
  }
  std::string lines;
  if (plan.kept_name) {
    lines += "Kept the index of serial " + std::to_string(*folder->index->validity().serial) + " as " +
             *plan.kept_name + ", for the archives it lists that serial " + std::to_string(*index.validity().serial) +
             " does not\n";
  }
  if (!plan.unlisted.empty()) {
    lines += "The signed index replaces the mirror's unsigned one, which also listed " + join(plan.unlisted, ", ") +
             ": their archives stay in the folder, listed by no index\n";
  }
  const std::string checked = loaded->verdict.is_signed
                                  ? "its index is " + loaded->verdict.summary
                                  : "its index is signed, which this quillet does not check, as it trusts no key";
  return output(platform::StdStream::Out,
                lines + "The mirror " + *directory + " names " + channel_names(index.channels()) + "; " + checked +
                    use_it);
}

}  // namespace quillet::commands
