#include "commands/update.h"

#include <unordered_set>

#include "commands/config_lock.h"
#include "commands/install.h"
#include "toolchain/versions_in_use.h"
#include "commands/self_update.h"
#include "config/model.h"
#include "install/trust_policy.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/text.h"

namespace quillet::commands {

namespace {

// A managed entry to bring to its channel's version.
struct Candidate {
  std::string name;
  config::Managed entry;
};

// What the update found for one toolchain.
struct Considered {
  enum class Outcome { would_update, updated, up_to_date, pinned, local, alias, unknown, failed };
  std::string name;
  Outcome outcome = Outcome::failed;
  // A managed toolchain's channel and version.
  std::optional<std::string> channel = std::nullopt;
  std::optional<std::string> from = std::nullopt;
  // The version that the index names for the channel.
  std::optional<std::string> to = std::nullopt;
  std::optional<install::ChannelChange> change = std::nullopt;
  // An alias's target.
  std::optional<std::string> target = std::nullopt;
  // Why it failed.
  std::optional<std::string> error = std::nullopt;
};

// What a named toolchain that is not a candidate is found to be; nothing when it is
// one.
std::optional<Considered> not_updated(const std::string& name, const config::Toolchain& toolchain) {
  using Outcome = Considered::Outcome;
  if (const auto* managed = std::get_if<config::Managed>(&toolchain.kind)) {
    if (!managed->pinned) return std::nullopt;
    return Considered{.name = name, .outcome = Outcome::pinned, .channel = managed->channel, .from = managed->version};
  }
  if (std::holds_alternative<config::Local>(toolchain.kind)) return Considered{.name = name, .outcome = Outcome::local};
  if (const auto* alias = std::get_if<config::Alias>(&toolchain.kind)) {
    return Considered{.name = name, .outcome = Outcome::alias, .target = alias->target};
  }
  return Considered{.name = name, .outcome = Outcome::unknown};
}

// What an update's line adds when the index names an older version than the one
// installed. Only a signed index, whose serial is at least the highest one accepted,
// tells a withdrawal by its publisher from an old copy of the index.
std::string older_note(const std::string& from, install::ChannelChange change) {
  switch (change) {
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

// The toolchain's line on standard output.
std::string line_of(const Considered& c) {
  const std::string quoted = "'" + c.name + "'";
  switch (c.outcome) {
    case Considered::Outcome::would_update:
      return quoted + " would be updated from " + *c.from + " to " + *c.to + older_note(*c.from, *c.change) + "\n";
    case Considered::Outcome::updated:
      return "Updated " + quoted + " from " + *c.from + " to " + *c.to + older_note(*c.from, *c.change) + "\n";
    case Considered::Outcome::up_to_date: return quoted + " is already at " + *c.from + "\n";
    case Considered::Outcome::pinned: return quoted + " is pinned at " + *c.from + ", not updated\n";
    case Considered::Outcome::local: return quoted + " is a local toolchain, not updated: it has no channel\n";
    case Considered::Outcome::alias:
      return quoted + " is an alias of '" + *c.target + "', not updated: update '" + *c.target + "'\n";
    case Considered::Outcome::unknown: return quoted + " is of a kind this program does not read, not updated\n";
    case Considered::Outcome::failed: break;
  }
  return quoted + " failed to update\n";
}

std::string_view outcome_name(Considered::Outcome outcome) {
  switch (outcome) {
    case Considered::Outcome::would_update: return "would_update";
    case Considered::Outcome::updated: return "updated";
    case Considered::Outcome::up_to_date: return "up_to_date";
    case Considered::Outcome::pinned: return "pinned";
    case Considered::Outcome::local: return "local";
    case Considered::Outcome::alias: return "alias";
    case Considered::Outcome::unknown: return "unknown";
    case Considered::Outcome::failed: break;
  }
  return "failed";
}

std::optional<std::string> change_name(std::optional<install::ChannelChange> change) {
  if (!change) return std::nullopt;
  switch (*change) {
    case install::ChannelChange::same: return "same";
    case install::ChannelChange::newer: return "newer";
    case install::ChannelChange::withdrawn: return "withdrawn";
    case install::ChannelChange::older_unsigned: break;
  }
  return "older_unsigned";
}

// The document of a check: the index read (none when no toolchain needed it) and
// what was found for each toolchain, in the order of the lines.
Status write_check_document(const Output& output, const LoadedIndex* loaded, const std::vector<Considered>& found,
                            const std::optional<std::string>& newer_quillet) {
  return write_json_document(output, [&](config::JsonWriter& json) {
    string_or_null(json, "index",
                   loaded ? std::optional(index_in_document(loaded->index.location())) : std::nullopt);
    boolean_or_null(json, "signed", loaded ? std::optional(loaded->verdict.is_signed) : std::nullopt);
    string_or_null(json, "verdict", loaded ? std::optional(loaded->verdict.summary) : std::nullopt);
    json.key("toolchains");
    json.begin_array();
    for (const Considered& c : found) {
      json.begin_object();
      json.key("name");
      json.string(c.name);
      json.key("outcome");
      json.string(outcome_name(c.outcome));
      string_or_null(json, "channel", c.channel);
      string_or_null(json, "from", c.from);
      string_or_null(json, "to", c.to);
      string_or_null(json, "change", change_name(c.change));
      string_or_null(json, "target", c.target);
      string_or_null(json, "error", c.error);
      json.end_object();
    }
    json.end_array();
    string_or_null(json, "newer_quillet", newer_quillet);
  });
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

// How many version directories `toolchain gc` would delete now.
size_t unused_version_count(const Installation& paths) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return 0;
  const std::string toolchains_dir = platform::path_join(paths.root_dir, "toolchains");
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(toolchains_dir);
  if (!entries) return 0;
  return toolchain::unused_version_directories(*entries, *config, paths.root_dir).size();
}

}  // namespace

Status update_toolchains(const UpdateCommand& command, const Installation& paths, std::string_view quillet_version,
                         const Output& output, install::ProgressStyle progress_style) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();

  // In text each toolchain's line is written as it is found; a document is written
  // once all are.
  const bool as_document = command.format == OutputFormat::json;
  std::vector<Considered> found;
  auto tell = [&](Considered considered) -> Status {
    if (as_document) {
      found.push_back(std::move(considered));
      return Status::success();
    }
    return output(platform::StdStream::Out, line_of(considered));
  };
  size_t failed = 0;
  auto fail = [&](Considered considered, Error error) -> Status {
    ++failed;
    considered.outcome = Considered::Outcome::failed;
    considered.error = error.one_line();
    if (Status told = tell(std::move(considered)); !told) return told;
    return output(platform::StdStream::Err, format_report(error));
  };

  std::vector<Candidate> candidates;
  if (command.names.empty()) {
    for (const auto& [name, toolchain] : config->toolchains) {
      const auto* managed = std::get_if<config::Managed>(&toolchain.kind);
      if (managed == nullptr) continue;
      if (managed->pinned) {
        if (Status told = tell(*not_updated(name.str(), toolchain)); !told) return told;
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
        if (Status told = fail(Considered{.name = name},
                               Error("The toolchain '" + name + "' is not configured")
                                   .with_help("`quillet toolchain list` shows the configured toolchains"));
            !told) {
          return told;
        }
      } else if (std::optional<Considered> considered = not_updated(name, *toolchain)) {
        if (Status told = tell(std::move(*considered)); !told) return told;
      } else {
        candidates.push_back(Candidate{name, std::get<config::Managed>(toolchain->kind)});
      }
    }
  }

  size_t moved = 0;
  std::optional<LoadedIndex> loaded;
  // The newer quillet that a signed index names: only a signed index's word is worth
  // passing on, since self-update takes no other.
  std::optional<std::string> newer_quillet;
  if (!candidates.empty()) {
    Result<platform::DownloadOptions> options = download_options();
    if (!options) return std::move(options).error();
    Result<LoadedIndex> read =
        load_release_index(IndexRequest{command.index, install::IndexUse::follow_channel, false}, paths, output,
                           *options);
    if (!read) return std::move(read).error();
    loaded.emplace(std::move(*read));
    const install::ReleaseIndex* index = &loaded->index;
    const std::string shown_index = index->location().shown();
    if (loaded->verdict.is_signed && index->quillet() &&
        newer_quillet_note(quillet_version, index->quillet()->version)) {
      newer_quillet = index->quillet()->version;
    }

    for (const Candidate& candidate : candidates) {
      const std::string& name = candidate.name;
      const std::string& from = candidate.entry.version;
      Considered considered{.name = name, .channel = candidate.entry.channel, .from = from};
      const std::string* to = index->channel_version(candidate.entry.channel);
      if (to == nullptr) {
        // The channel was saved from an index, which may have named it with any text.
        Error error = Error("The release index " + shown_index + " no longer lists the channel '" +
                            escape_controls(candidate.entry.channel) + "' of '" + name + "'")
                          .with_help("install another channel with `quillet toolchain install CHANNEL`, or pin '" +
                                     name + "' to keep " + from);
        if (Status told = fail(std::move(considered), std::move(error)); !told) return told;
        continue;
      }
      considered.to = *to;
      if (*to == from) {
        considered.outcome = Considered::Outcome::up_to_date;
        if (Status told = tell(std::move(considered)); !told) return told;
        continue;
      }
      considered.change = install::channel_change(from, *to, loaded->verdict);
      if (command.check) {
        ++moved;
        considered.outcome = Considered::Outcome::would_update;
        if (Status told = tell(std::move(considered)); !told) return told;
        continue;
      }
      const config::Arch arch = candidate.entry.arch.value_or(config::Arch::X64);
      Result<const install::Archive*> archive = index->archive(*to, install::target_name(arch));
      if (!archive) {
        if (Status told = fail(std::move(considered), std::move(archive).error()); !told) return told;
        continue;
      }
      Result<PlacedVersion> placed =
          place_version(**archive, *to, paths, output,
                        command.quiet ? install::ProgressStyle::Quiet : progress_style, *options);
      if (!placed) {
        if (Status told = fail(std::move(considered), std::move(placed).error()); !told) return told;
        continue;
      }
      if (Status saved = save_version(paths, output, name, candidate.entry, *to); !saved) {
        if (Status told = fail(std::move(considered), std::move(saved).error()); !told) return told;
        continue;
      }
      ++moved;
      considered.outcome = Considered::Outcome::updated;
      if (Status told = tell(std::move(considered)); !told) return told;
    }
  }

  if (as_document) {
    if (Status written = write_check_document(output, loaded ? &*loaded : nullptr, found, newer_quillet); !written) {
      return written;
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
  if (newer_quillet && !as_document) {
    const std::optional<std::string> note = newer_quillet_note(quillet_version, *newer_quillet);
    if (Status written = output(platform::StdStream::Out, *note + "\n"); !written) return written;
  }
  if (failed > 0) {
    return Error(failed == 1 ? std::string("1 toolchain failed to update")
                             : std::to_string(failed) + " toolchains failed to update");
  }
  if (command.check && moved > 0) return Error::exit_code_only(kUpdatesAvailableExitCode);
  return Status::success();
}

}  // namespace quillet::commands
