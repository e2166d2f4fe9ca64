#include "toolchain/requested.h"

namespace quillet::toolchain {

Result<ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                      const cli::ShimPaths& paths) {
  Result<config::ToolchainConfig> config = config::ToolchainConfig::load(paths.config_path);
  if (!config) return std::move(config).error();
  return resolve_toolchain(*config, name ? *name : config->default_toolchain.str(), paths.root_dir);
}

}  // namespace quillet::toolchain
