#include "commands/update.h"

#include <unordered_set>

#include "commands/config_lock.h"
#include "commands/install.h"
#include "commands/referenced_versions.h"
#include "commands/self_update.h"
#include "config/model.h"
#include "install/trust_policy.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/semver.h"
#include "support/text.h"

namespace quillet::commands {

namespace {

// A managed entry to bring to its channel's version.
struct Candidate {
  std::string name;
  config::Managed entry;
};

// Why a named toolchain is not updated; nothing when it is a candidate.
std::optional<std::string> not_updated_reason(const std::string& name, const config::Toolchain& toolchain) {
  if (const auto* managed = std::get_if<config::Managed>(&toolchain.kind)) {
    if (!managed->pinned) return std::nullopt;
    return "'" + name + "' is pinned at " + managed->version + ", not updated";
  }
  if (std::holds_alternative<config::Local>(toolchain.kind)) {
    return "'" + name + "' is a local toolchain, not updated: it has no channel";
  }
  if (const auto* alias = std::get_if<config::Alias>(&toolchain.kind)) {
    return "'" + name + "' is an alias of '" + alias->target + "', not updated: update '" + alias->target + "'";
  }
  return "'" + name + "' is of a kind this program does not read, not updated";
}

// Sets the entry's version under the lock, on the file as it is now: whatever another
// command saved meanwhile stays. An entry that is no longer as the update read it
// (`seen`) is left as it is: pinned meanwhile, it must not move; given another
// channel or version, it is no longer the update's to decide.
Status save_version(const Installation& paths, const Output& output, const std::string& name,
                    const config::Managed& seen, const std::string& to) {
  Result<platform::FileLock> lock = lock_configuration(paths, output);
  if (!lock) return std::move(lock).error();
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  config::Toolchain* toolchain = config->toolchains.find(name);
  auto* managed = toolchain ? std::get_if<config::Managed>(&toolchain->kind) : nullptr;
  if (managed == nullptr || *managed != seen) {
    return Error("The toolchain '" + name + "' was changed by another command meanwhile, and is left as it is")
        .with_help(to + " stays under toolchains for `quillet toolchain gc` to delete if no toolchain uses it");
  }
  managed->version = to;
  return config->save(paths.config_path);
}

// What an update's line adds when the index names an older version than the one
// installed. Only a signed index, whose serial is at least the highest one accepted,
// tells a withdrawal by its publisher from an old copy of the index.
std::string older_note(const std::string& from, const std::string& to, const install::IndexVerdict& verdict) {
  switch (install::channel_change(from, to, verdict)) {
    case install::ChannelChange::withdrawn:
      return " (an older version: its publisher withdrew " + from + ")";
    case install::ChannelChange::older_unsigned:
      return " (an older version: the index names it, and an index that is not signed cannot tell a withdrawal "
             "from an old copy)";
    case install::ChannelChange::same:
    case install::ChannelChange::newer:
      break;
  }
  return "";
}

// How many version directories `toolchain gc` would delete now.
size_t unused_version_count(const Installation& paths) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return 0;
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(toolchains_dir);
  if (!entries) return 0;
  const std::unordered_set<std::string> referenced = referenced_versions(*config, toolchains_dir);
  std::vector<VersionDirectory> candidates;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.is_link || !entry.name || !is_semantic_version(*entry.name)) continue;
    if (referenced.count(platform::file_name_key(*entry.name)) != 0) continue;
    Result<platform::FileInfo> info = platform::file_info(platform::path_join(toolchains_dir, *entry.name));
    if (info && info->is_directory) candidates.push_back(VersionDirectory{*entry.name, info->identity});
  }
  if (candidates.empty()) return 0;
  return unused_versions(std::move(candidates), *config, paths.root_dir).size();
}

}  // namespace

Status update_toolchains(const UpdateCommand& command, const Installation& paths, std::string_view quillet_version,
                         const Output& output, ProgressStyle progress_style) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();

  size_t failed = 0;
  auto fail = [&](const std::string& name, Error error) -> Status {
    ++failed;
    if (Status written = output(platform::StdStream::Out, "'" + name + "' failed to update\n"); !written) {
      return written;
    }
    return output(platform::StdStream::Err, format_report(error));
  };

  std::vector<Candidate> candidates;
  std::string lines;
  if (command.names.empty()) {
    for (const auto& [name, toolchain] : config->toolchains) {
      const auto* managed = std::get_if<config::Managed>(&toolchain.kind);
      if (managed == nullptr) continue;
      if (managed->pinned) {
        lines += *not_updated_reason(name.str(), toolchain) + "\n";
      } else {
        candidates.push_back(Candidate{name.str(), *managed});
      }
    }
  } else {
    // A name given twice (in any letter case) is one toolchain, updated once.
    std::unordered_set<config::ToolchainName, config::ToolchainNameHash> seen;
    for (const std::string& name : command.names) {
      if (!seen.insert(config::ToolchainName(name)).second) continue;
      const config::Toolchain* toolchain = config->toolchains.find(name);
      if (toolchain == nullptr) {
        if (Status written = output(platform::StdStream::Out, lines); !written) return written;
        lines.clear();
        if (Status told = fail(name, Error("The toolchain '" + name + "' is not configured")
                                         .with_help("`quillet toolchain list` shows the configured toolchains"));
            !told) {
          return told;
        }
      } else if (std::optional<std::string> reason = not_updated_reason(name, *toolchain)) {
        lines += *reason + "\n";
      } else {
        candidates.push_back(Candidate{name, std::get<config::Managed>(toolchain->kind)});
      }
    }
  }
  if (Status written = output(platform::StdStream::Out, lines); !written) return written;

  size_t moved = 0;
  // Only a signed index's word is worth passing on: self-update takes no other.
  std::optional<std::string> newer_quillet;
  if (!candidates.empty()) {
    Result<platform::DownloadOptions> options = download_options();
    if (!options) return std::move(options).error();
    Result<LoadedIndex> loaded =
        load_release_index(IndexRequest{command.index, install::IndexUse::follow_channel, false}, paths, output,
                           *options);
    if (!loaded) return std::move(loaded).error();
    const install::ReleaseIndex* index = &loaded->index;
    const std::string shown_index = index->location().shown();
    if (loaded->verdict.is_signed && index->quillet()) {
      newer_quillet = newer_quillet_note(quillet_version, index->quillet()->version);
    }

    for (const Candidate& candidate : candidates) {
      const std::string& name = candidate.name;
      const std::string& from = candidate.entry.version;
      const std::string* to = index->channel_version(candidate.entry.channel);
      if (to == nullptr) {
        // The channel was saved from an index, which may have named it with any text.
        Error error = Error("The release index " + shown_index + " no longer lists the channel '" +
                            escape_controls(candidate.entry.channel) + "' of '" + name + "'")
                          .with_help("install another channel with `quillet toolchain install CHANNEL`, or pin '" +
                                     name + "' to keep " + from);
        if (Status told = fail(name, std::move(error)); !told) return told;
        continue;
      }
      if (*to == from) {
        if (Status written = output(platform::StdStream::Out, "'" + name + "' is already at " + from + "\n"); !written) {
          return written;
        }
        continue;
      }
      const std::string older = older_note(from, *to, loaded->verdict);
      if (command.check) {
        ++moved;
        if (Status written = output(platform::StdStream::Out,
                                    "'" + name + "' would be updated from " + from + " to " + *to + older + "\n");
            !written) {
          return written;
        }
        continue;
      }
      const config::Arch arch = candidate.entry.arch.value_or(config::Arch::X64);
      Result<const install::Archive*> archive = index->archive(*to, install::target_name(arch));
      if (!archive) {
        if (Status told = fail(name, std::move(archive).error()); !told) return told;
        continue;
      }
      Result<PlacedVersion> placed = place_version(**archive, *to, paths, output,
                                                   command.quiet ? ProgressStyle::Quiet : progress_style, *options);
      if (!placed) {
        if (Status told = fail(name, std::move(placed).error()); !told) return told;
        continue;
      }
      if (Status saved = save_version(paths, output, name, candidate.entry, *to); !saved) {
        if (Status told = fail(name, std::move(saved).error()); !told) return told;
        continue;
      }
      ++moved;
      if (Status written =
              output(platform::StdStream::Out, "Updated '" + name + "' from " + from + " to " + *to + older + "\n");
          !written) {
        return written;
      }
    }
  }

  if (!command.check) {
    if (const size_t unused = unused_version_count(paths); unused > 0) {
      const std::string count = unused == 1 ? "1 version is" : std::to_string(unused) + " versions are";
      if (Status written = output(platform::StdStream::Out,
                                  count + " no longer used: `quillet toolchain gc` deletes " +
                                      (unused == 1 ? "it" : "them") + "\n");
          !written) {
        return written;
      }
    }
  }
  if (newer_quillet) {
    if (Status written = output(platform::StdStream::Out, *newer_quillet + "\n"); !written) return written;
  }
  if (failed > 0) {
    return Error(failed == 1 ? std::string("1 toolchain failed to update")
                             : std::to_string(failed) + " toolchains failed to update");
  }
  if (command.check && moved > 0) return Error::exit_code_only(kUpdatesAvailableExitCode);
  return Status::success();
}

}  // namespace quillet::commands
