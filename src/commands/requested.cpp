#include "commands/requested.h"

#include <functional>

#include "commands/install.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/semver.h"
#include "support/text.h"
#include "toolchain/choice.h"

namespace quillet::commands {

namespace {

Result<toolchain::ResolvedToolchain> resolve_in(const config::ToolchainConfig& config,
                                                const std::optional<std::string>& name, const Installation& paths) {
  const std::string& requested = name ? *name : config.default_toolchain.str();
  Result<toolchain::ResolvedToolchain> resolved = toolchain::resolve_toolchain(config, requested, paths.root_dir);
  if (resolved || name || config.toolchains.contains(requested)) return resolved;
  // No default was ever set, or the default's entry is gone.
  return std::move(resolved).error().with_help(
      "set the default toolchain with `quillet toolchain default NAME`; `quillet toolchain list` shows the names, "
      "and `quillet toolchain show` which toolchain is active and why");
}

// What is missing for the configured toolchain `name`: the version of the managed
// toolchain at the end of its alias chain, when no folder of that version is there
// (or one that lacks the program, which an install does not unpack over). Nothing
// for any other failure.
void note_entry(const config::ToolchainConfig& config, const std::string& name, const Installation& paths,
                std::string asker, Shortfall& shortfall) {
  const config::Toolchain* requested = config.toolchains.find(config::ToolchainName(name));
  if (requested == nullptr) return;
  Result<const config::Toolchain*> end = toolchain::follow_aliases(config, name);
  if (!end) return;
  const auto* managed = std::get_if<config::Managed>(&(*end)->kind);
  // A hand-written version that is none could never be installed.
  if (managed == nullptr || !is_semantic_version(managed->version)) return;
  const Result<toolchain::JoinedProgram> joined = toolchain::joined_program_path(config, name, paths.root_dir);
  if (!joined) return;
  const std::string dir = platform::path_join(platform::path_join(paths.root_dir, "toolchains"), managed->version);
  const Result<platform::FileInfo> there = platform::file_info(dir);
  std::optional<NoInstall> refused;
  if (there) {
    // A folder that holds the program but not the command's is the command's fault.
    const bool has_command = joined->path != platform::path_join(dir, platform::kToolchainProgram);
    if (has_command) return;
    refused = NoInstall::damaged;
  } else if (!there.error().is_not_found()) {
    return;
  } else if (std::holds_alternative<config::Alias>(requested->kind)) {
    refused = NoInstall::alias;
  }
  MissingVersion missing;
  missing.kind = MissingVersion::Kind::entry;
  missing.name = joined->end_name;
  missing.version = managed->version;
  missing.channel = managed->channel;
  missing.pinned = managed->pinned;
  missing.arch = managed->arch.value_or(config::Arch::X64);
  missing.asker = std::move(asker);
  shortfall.missing = std::move(missing);
  shortfall.refused = refused;
}

// What is missing for a choice that names nothing configured: a version that an
// install would add as a pinned toolchain, or a name that may be a channel.
void note_unmatched(const toolchain::Override& choice, Shortfall& shortfall) {
  const bool version = choice.key == toolchain::Override::Key::Version;
  if (version ? !is_semantic_version(choice.value) : !is_proposable(choice.value)) return;
  MissingVersion missing;
  missing.kind = version ? MissingVersion::Kind::version : MissingVersion::Kind::channel;
  missing.name = choice.value;
  if (version) {
    missing.version = choice.value;
    // The choice's own help already says so for a name.
    missing.change_instead = choice.file.empty() ? "the variable" : "the file";
  }
  missing.asker = choice.file.empty() ? "the environment variable " + std::string(toolchain::kToolchainVariable)
                                      : escape_controls(choice.file);
  shortfall.missing = std::move(missing);
}

std::string named_asker(NamedBy named_by, const std::string& name) {
  if (named_by == NamedBy::which_argument) return "`quillet which " + escape_controls(name) + "`";
  return "+" + escape_controls(name);
}

// A toolchain named on the command line: a channel of the index when nothing is
// configured by that name.
void note_named(const config::ToolchainConfig& config, const std::string& name, NamedBy named_by,
                const Installation& paths, Shortfall& shortfall) {
  if (config.toolchains.contains(config::ToolchainName(name))) {
    note_entry(config, name, paths, named_asker(named_by, name), shortfall);
    return;
  }
  if (!is_proposable(name)) return;
  MissingVersion missing;
  missing.kind = MissingVersion::Kind::channel;
  missing.name = name;
  missing.asker = named_asker(named_by, name);
  shortfall.missing = std::move(missing);
}

std::string default_asker(const config::ToolchainConfig& config) {
  return "the default toolchain '" + escape_controls(config.default_toolchain.str()) + "'";
}

Result<toolchain::ResolvedToolchain> attempt_requested(const config::ToolchainConfig& config,
                                                       const std::optional<std::string>& name,
                                                       const Installation& paths, Shortfall& shortfall) {
  Result<toolchain::ResolvedToolchain> resolved = resolve_in(config, name, paths);
  if (!resolved) {
    note_entry(config, name ? *name : config.default_toolchain.str(), paths,
               name ? "the toolchain '" + escape_controls(*name) + "'" : default_asker(config), shortfall);
  }
  return resolved;
}

// What a forward resolves, in `config`.
Result<toolchain::ResolvedToolchain> attempt_active(const config::ToolchainConfig& config,
                                                    const std::optional<std::string>& name, NamedBy named_by,
                                                    const Installation& paths, Shortfall& shortfall) {
  if (name) {
    Result<toolchain::ResolvedToolchain> resolved = resolve_in(config, name, paths);
    if (!resolved) note_named(config, *name, named_by, paths, shortfall);
    return resolved;
  }
  toolchain::ActiveChoice active = toolchain::find_chosen_toolchain(config, paths.root_dir);
  if (!active.chosen) {
    if (active.unmatched) note_unmatched(*active.unmatched, shortfall);
    if (!active.passed_over.empty()) shortfall.refused = NoInstall::passed_over;
    return std::move(active.chosen).error();
  }
  Result<toolchain::ResolvedToolchain> resolved =
      *active.chosen ? toolchain::resolve_toolchain(config, (*active.chosen)->name, paths.root_dir)
                     : resolve_in(config, std::nullopt, paths);
  if (resolved) return resolved;
  Error error = std::move(resolved).error();
  if (*active.chosen) {
    const toolchain::Override& choice = (*active.chosen)->choice;
    note_entry(config, (*active.chosen)->name, paths,
               choice.file.empty() ? "the environment variable " + std::string(toolchain::kToolchainVariable)
                                   : escape_controls(choice.file),
               shortfall);
    // Named, so that the user knows which file or variable to look at.
    error = std::move(error).context("Cannot run toolchain '" + escape_controls((*active.chosen)->name) +
                                     "', chosen by " + choice.origin());
  } else {
    note_entry(config, config.default_toolchain.str(), paths, default_asker(config), shortfall);
  }
  if (shortfall.missing && !active.passed_over.empty()) shortfall.refused = NoInstall::passed_over;
  return toolchain::with_passed_over(std::move(error), active.passed_over);
}

// Runs `attempt` on the installation's configuration. In a root without
// toolchains.json it runs on an empty one: what the command line asks for that an
// install could bring (a project's version, +NAME) is an error of its own; anything
// else fails as it always did, with what a first toolchain takes.
template <class Attempt>
Result<toolchain::ResolvedToolchain> attempt_on_configuration(const Installation& paths, Shortfall& shortfall,
                                                              Attempt&& attempt) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (config) return attempt(*config);
  if (!config.error().is_not_found()) return std::move(config).error();
  Result<toolchain::ResolvedToolchain> resolved = attempt(config::ToolchainConfig());
  if (resolved || shortfall.missing) return resolved;
  return std::move(config).error();
}

// What a first use that failed says: the version, whom it was for and the index,
// over the cause; nothing is left half installed (install.h).
Error install_failure(Error cause, const MissingVersion& missing) {
  const std::optional<std::string> index = shown_index_setting();
  const std::string what =
      missing.kind == MissingVersion::Kind::channel ? "toolchain '" + missing.name + "'" : missing.version;
  Error error = std::move(cause).context("Cannot install " + what + " for " + missing.asker +
                                         (index ? " from the release index " + *index : std::string()));
  return std::move(error).with_help_line("nothing was installed: `" + install_command(missing) +
                                              "` tries again, and " + std::string(kAutoInstallVariable) +
                                              "=0 keeps builds from installing");
}

// After a resolution that lacks what an install could bring: installs it (when
// `output` is given and nothing forbids it) and resolves again through `again`, or
// adds the help that names the command.
Result<toolchain::ResolvedToolchain> after_shortfall(
    Error error, const Shortfall& shortfall, const Installation& paths, const Output* output,
    const std::function<Result<toolchain::ResolvedToolchain>()>& again) {
  const MissingVersion& missing = *shortfall.missing;
  const std::optional<std::string> index = shown_index_setting();
  std::optional<NoInstall> why = shortfall.refused;
  if (output == nullptr) why = NoInstall::not_asked;
  if (!why) {
    Result<bool> allowed = auto_install_allowed();
    if (!allowed) return std::move(allowed).error().context("Cannot tell whether builds may install " + missing.name);
    if (!*allowed) why = NoInstall::switched_off;
  }
  if (!why && !index) why = NoInstall::no_index;
  if (why) return std::move(error).with_help_line(install_help(missing, *why, index));

  const Output& streams = *output;
  const Output to_standard_error = [&](platform::StdStream, std::string_view text) {
    return streams(platform::StdStream::Err, text);
  };
  Result<bool> installed = install_missing(missing, std::nullopt, paths, to_standard_error, standard_error_progress());
  if (!installed) return install_failure(std::move(installed).error(), missing);
  if (!*installed) return with_no_such_channel(std::move(error), missing);
  return again();
}

}  // namespace

Result<toolchain::ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                                 const Installation& paths) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  Shortfall shortfall;
  Result<toolchain::ResolvedToolchain> resolved = attempt_requested(*config, name, paths, shortfall);
  if (resolved || !shortfall.missing) return resolved;
  return after_shortfall(std::move(resolved).error(), shortfall, paths, nullptr, nullptr);
}

Result<toolchain::ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                                 const Installation& paths, const Output& output) {
  const auto attempt = [&](Shortfall& shortfall) -> Result<toolchain::ResolvedToolchain> {
    Result<config::ToolchainConfig> config = load_configuration(paths);
    if (!config) return std::move(config).error();
    return attempt_requested(*config, name, paths, shortfall);
  };
  Shortfall shortfall;
  Result<toolchain::ResolvedToolchain> resolved = attempt(shortfall);
  if (resolved || !shortfall.missing) return resolved;
  return after_shortfall(std::move(resolved).error(), shortfall, paths, &output, [&] {
    Shortfall again;
    return attempt(again);
  });
}

Result<toolchain::ResolvedToolchain> try_resolve_active(const std::optional<std::string>& name, NamedBy named_by,
                                                        const Installation& paths, Shortfall& shortfall) {
  return attempt_on_configuration(paths, shortfall, [&](const config::ToolchainConfig& config) {
    return attempt_active(config, name, named_by, paths, shortfall);
  });
}

Result<toolchain::ResolvedToolchain> resolve_active_toolchain(const std::optional<std::string>& name,
                                                              NamedBy named_by, const Installation& paths,
                                                              const Output& output) {
  Shortfall shortfall;
  Result<toolchain::ResolvedToolchain> resolved = try_resolve_active(name, named_by, paths, shortfall);
  if (resolved || !shortfall.missing) return resolved;
  return after_shortfall(std::move(resolved).error(), shortfall, paths, &output, [&] {
    Shortfall again;
    return try_resolve_active(name, named_by, paths, again);
  });
}

}  // namespace quillet::commands
