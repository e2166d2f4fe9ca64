#include "commands/default_toolchain.h"

#include "commands/config_lock.h"
#include "commands/requested.h"
#include "config/model.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

namespace {

using config::ToolchainConfig;

Status set_default(const std::string& name, const Installation& paths, const Output& output) {
  Result<platform::FileLock> lock = lock_configuration(paths, output);
  if (!lock) return std::move(lock).error();
  Result<ToolchainConfig> config = load_configuration(paths);
  if (!config) return std::move(config).error();
  if (!config->toolchains.contains(name)) {
    return Error("Missing configuration for the toolchain '" + name + "'")
        .with_help("`quillet toolchain list` shows the names of the configured toolchains");
  }
  if (auto followed = toolchain::follow_aliases(*config, name); !followed) return std::move(followed).error();
  config->default_toolchain = name;
  return config->save(paths.config_path);
}

Status show_default(const Installation& paths, const Output& output) {
  Result<toolchain::ResolvedToolchain> resolved = resolve_requested_toolchain(std::nullopt, paths);
  if (!resolved) return std::move(resolved).error();
  const std::string& name = resolved->name;

  const config::Toolchain& entry = resolved->toolchain;
  std::string text;
  if (const auto* managed = std::get_if<config::Managed>(&entry.kind)) {
    text = name + " (managed)\n  version: " + managed->version + "\n";
  } else if (const auto* local = std::get_if<config::Local>(&entry.kind)) {
    text = name + " (local)\n  path:    " + local->path + "\n";
  } else if (const auto* alias = std::get_if<config::Alias>(&entry.kind)) {
    text = name + " (alias)\n  target:  " + alias->target + "\n";
  }
  if (entry.command) text += "  command: " + *entry.command + "\n";
  return output(platform::StdStream::Out, text);
}

}  // namespace

Status default_toolchain(const std::optional<std::string>& name, const Installation& paths, const Output& output) {
  return name ? set_default(*name, paths, output) : show_default(paths, output);
}

}  // namespace quillet::commands
