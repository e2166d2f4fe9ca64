#include "commands/installation.h"

#include "commands/first_use.h"
#include "platform/path.h"

namespace quillet::commands {

Installation installation_at(std::string root_dir) {
  std::string config_path = platform::path_join(root_dir, "toolchains.json");
  return Installation{std::move(root_dir), std::move(config_path)};
}

Result<config::ToolchainConfig> load_configuration(const Installation& paths) {
  Result<config::ToolchainConfig> config = config::ToolchainConfig::load(paths.config_path);
  if (config || !config.error().is_not_found()) return config;
  return std::move(config).error().with_help(
      "no toolchain is configured yet: " + first_toolchain_advice() +
      "\nquillet's own commands are `toolchain`, `which` and `delphi`, and every other command line goes to "
      "the default toolchain; `quillet toolchain show` says where quillet looks");
}

}  // namespace quillet::commands
