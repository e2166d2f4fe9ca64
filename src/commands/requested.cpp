#include "commands/requested.h"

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

}  // namespace

Result<toolchain::ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                                 const Installation& paths) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  return resolve_in(*config, name, paths);
}

Result<toolchain::ResolvedToolchain> resolve_active_toolchain(const std::optional<std::string>& name,
                                                              const Installation& paths) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  if (name) return resolve_in(*config, name, paths);
  toolchain::ActiveChoice active = toolchain::find_chosen_toolchain(*config, paths.root_dir);
  if (!active.chosen) return std::move(active.chosen).error();
  Result<toolchain::ResolvedToolchain> resolved =
      *active.chosen ? toolchain::resolve_toolchain(*config, (*active.chosen)->name, paths.root_dir)
                     : resolve_in(*config, std::nullopt, paths);
  if (resolved) return resolved;
  Error error = std::move(resolved).error();
  if (*active.chosen) {
    // Named, so that the user knows which file or variable to look at.
    error = std::move(error).context("Cannot run toolchain '" + escape_controls((*active.chosen)->name) +
                                     "', chosen by " + (*active.chosen)->choice.origin());
  }
  return toolchain::with_passed_over(std::move(error), active.passed_over);
}

}  // namespace quillet::commands
