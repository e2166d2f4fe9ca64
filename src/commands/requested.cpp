#include "commands/requested.h"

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
  Result<std::optional<toolchain::ChosenToolchain>> chosen = toolchain::find_chosen_toolchain(*config);
  if (!chosen) return std::move(chosen).error();
  if (!*chosen) return resolve_in(*config, std::nullopt, paths);
  Result<toolchain::ResolvedToolchain> resolved =
      toolchain::resolve_toolchain(*config, (*chosen)->name, paths.root_dir);
  if (resolved) return resolved;
  // Named, so that the user knows which file or variable to look at.
  return std::move(resolved).error().context("Cannot run toolchain '" + (*chosen)->name + "', chosen by " +
                                             (*chosen)->choice.origin());
}

}  // namespace quillet::commands
