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

Result<SavedEntry> save_entry(const AddCommand& command, const Installation& paths, const Output& output,
                              const std::function<Status(const config::Toolchain&)>& check_existing) {
  const std::string name = std::visit([](const auto& add) { return add.name; }, command.subcommand);
  Result<std::optional<SavedEntry>> saved =
      save_entry_if(command, paths, output, [&](const ToolchainConfig& config) -> Result<bool> {
        if (const config::Toolchain* existing = config.toolchains.find(name)) {
          if (Status checked = check_existing(*existing); !checked) return std::move(checked).error();
        }
        return true;
      });
  if (!saved) return std::move(saved).error();
  return **saved;
}

Result<std::optional<SavedEntry>> save_entry_if(const AddCommand& command, const Installation& paths,
                                                const Output& output, const EntryWanted& wanted) {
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

  Result<bool> save = wanted(config);
  if (!save) return std::move(save).error();
  if (!*save) return std::optional<SavedEntry>();

  SavedEntry saved;
  if (config::Toolchain* existing = config.toolchains.find(entry.name)) {
    if (existing->kind.index() == entry.kind.index()) {
      if (config::JsonObject* old_extra = kind_extra(existing->kind)) *kind_extra(entry.kind) = std::move(*old_extra);
    }
    existing->kind = std::move(entry.kind);
    if (entry.command) existing->command = std::move(entry.command);
    saved.updated = true;
  } else {
    config.toolchains.insert_or_replace(entry.name,
                                        config::Toolchain{std::move(entry.kind), std::move(entry.command), {}, {}});
  }

  if (auto followed = toolchain::follow_aliases(config, entry.name); !followed) return std::move(followed).error();

  saved.made_default = entry.make_default || config.default_toolchain.empty() ||
                       !config.toolchains.contains(config.default_toolchain);
  if (saved.made_default) config.default_toolchain = entry.name;
  if (auto followed = toolchain::follow_aliases(config, config.default_toolchain.str()); !followed) {
    return std::move(followed).error();
  }

  if (Status written = config.save(paths.config_path); !written) return std::move(written).error();
  return std::optional<SavedEntry>(saved);
}

std::string default_line(std::string_view name) { return "Set '" + std::string(name) + "' as default toolchain\n"; }

Status add_toolchain(const AddCommand& command, const Installation& paths, const Output& output) {
  const std::string name = std::visit([](const auto& add) { return add.name; }, command.subcommand);
  Result<SavedEntry> saved =
      save_entry(command, paths, output, [](const config::Toolchain&) { return Status::success(); });
  if (!saved) return std::move(saved).error();
  std::string message = (saved->updated ? "Updated existing toolchain '" : "Added new toolchain '") + name + "'\n";
  if (saved->made_default) message += default_line(name);
  return output(platform::StdStream::Out, message);
}

}  // namespace quillet::commands
