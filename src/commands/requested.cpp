#include "commands/requested.h"

namespace quillet::commands {

Result<toolchain::ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                                 const Installation& paths) {
  Result<config::ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  const std::string& requested = name ? *name : config->default_toolchain.str();
  Result<toolchain::ResolvedToolchain> resolved = toolchain::resolve_toolchain(*config, requested, paths.root_dir);
  if (resolved || name || config->toolchains.contains(requested)) return resolved;
  // No default was ever set, or the default's entry is gone.
  return std::move(resolved).error().with_help(
      "set the default toolchain with `quillet toolchain default NAME`; `quillet toolchain list` shows the names");
}

}  // namespace quillet::commands
