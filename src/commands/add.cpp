#include "commands/add.h"

#include "commands/config_lock.h"
#include "config/model.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

namespace {

using config::ToolchainConfig;
using config::ToolchainKind;

struct NewEntry {
  std::string name;
  ToolchainKind kind;
  std::optional<std::string> command;
  bool make_default = false;
};

NewEntry new_entry(const AddCommand& command) {
  return std::visit(
      [](const auto& add) {
        using T = std::decay_t<decltype(add)>;
        ToolchainKind kind;
        if constexpr (std::is_same_v<T, AddCommand::Managed>) {
          kind = config::Managed{add.channel, add.version, add.arch, add.pinned, {}};
        } else if constexpr (std::is_same_v<T, AddCommand::Local>) {
          kind = config::Local{add.path, {}};
        } else {
          kind = config::Alias{add.target, {}};
        }
        return NewEntry{add.name, std::move(kind), add.command, add.default_};
      },
      command.subcommand);
}

// The keys a known kind keeps for writing back; an Unknown kind has none apart.
config::JsonObject* kind_extra(ToolchainKind& kind) {
  return std::visit(
      [](auto& k) -> config::JsonObject* {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, config::Unknown>) {
          return nullptr;
        } else {
          return &k.extra;
        }
      },
      kind);
}

}  // namespace

Status add_toolchain(const AddCommand& command, const Installation& paths, const Output& output) {
  NewEntry entry = new_entry(command);

  Result<platform::FileLock> lock = lock_configuration(paths, output);
  if (!lock) return std::move(lock).error();
  Result<ToolchainConfig> loaded = ToolchainConfig::load(paths.config_path);
  ToolchainConfig config;
  if (loaded) {
    config = std::move(loaded).value();
  } else if (!loaded.error().is_not_found()) {
    return std::move(loaded).error();
  }

  std::string message;
  if (config::Toolchain* existing = config.toolchains.find(entry.name)) {
    if (existing->kind.index() == entry.kind.index()) {
      if (config::JsonObject* old_extra = kind_extra(existing->kind)) *kind_extra(entry.kind) = std::move(*old_extra);
    }
    existing->kind = std::move(entry.kind);
    if (entry.command) existing->command = std::move(entry.command);
    message = "Updated existing toolchain '" + entry.name + "'\n";
  } else {
    config.toolchains.insert_or_replace(entry.name,
                                        config::Toolchain{std::move(entry.kind), std::move(entry.command), {}, {}});
    message = "Added new toolchain '" + entry.name + "'\n";
  }

  if (auto followed = toolchain::follow_aliases(config, entry.name); !followed) return std::move(followed).error();

  const bool default_changed = entry.make_default || config.default_toolchain.empty() ||
                               !config.toolchains.contains(config.default_toolchain);
  if (default_changed) config.default_toolchain = entry.name;
  if (auto followed = toolchain::follow_aliases(config, config.default_toolchain.str()); !followed) {
    return std::move(followed).error();
  }

  if (Status saved = config.save(paths.config_path); !saved) return saved;

  if (default_changed) message += "Set '" + entry.name + "' as default toolchain\n";
  return output(platform::StdStream::Out, message);
}

}  // namespace quillet::commands
