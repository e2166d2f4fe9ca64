#include "commands/remove.h"

#include "commands/config_lock.h"
#include "config/model.h"
#include "support/text.h"

namespace quillet::commands {

Status remove_toolchain(const std::string& name, const Installation& paths, const Output& output) {
  Result<platform::FileLock> lock = lock_configuration(paths, output);
  if (!lock) return std::move(lock).error();
  Result<config::ToolchainConfig> loaded = load_configuration(paths);
  if (!loaded) return std::move(loaded).error();
  config::ToolchainConfig& config = *loaded;
  const config::ToolchainName key(name);

  // Both refusals come before the lookup: they protect the name, whether or not an
  // entry of that name exists.
  if (key == config.default_toolchain) {
    return Error("Cannot remove the default toolchain '" + name + "'. Set another default first.");
  }
  std::vector<std::string> referrers;
  for (const auto& [stored, toolchain] : config.toolchains) {
    const auto* alias = std::get_if<config::Alias>(&toolchain.kind);
    if (alias == nullptr || !(config::ToolchainName(alias->target) == key)) continue;
    referrers.push_back(stored.str());
  }
  if (!referrers.empty()) {
    return Error("Cannot remove toolchain '" + name + "' because it is referenced by alias(es): " +
                 join(referrers, ", "));
  }

  if (!config.toolchains.erase(key)) {
    return output(platform::StdStream::Err, "Toolchain '" + name + "' not found\n");
  }
  // A removal whose report is lost is not made: the command fails as a whole.
  if (Status written = output(platform::StdStream::Out, "Removed toolchain '" + name + "'\n"); !written) {
    return written;
  }
  return config.save(paths.config_path);
}

}  // namespace quillet::commands
