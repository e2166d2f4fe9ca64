#include "commands/requested.h"

namespace quillet::commands {

Result<toolchain::ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                                 const Installation& paths) {
  Result<config::ToolchainConfig> config = config::ToolchainConfig::load(paths.config_path);
  if (!config) return std::move(config).error();
  return toolchain::resolve_toolchain(*config, name ? *name : config->default_toolchain.str(), paths.root_dir);
}

}  // namespace quillet::commands
