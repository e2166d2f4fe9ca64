#include "cli/command_tree.h"

#include <string>
#include <utility>

#include "config/model.h"
#include "version.h"

namespace quillet::cli {

namespace {

ArgDef positional(std::string id, std::string value_name, bool required, std::string help) {
  return ArgDef{.id = std::move(id),
                .form = ArgForm::Positional,
                .value_name = std::move(value_name),
                .required = required,
                .help = std::move(help)};
}

ArgDef option(std::string long_name, std::string value_name, bool required, std::string help) {
  std::string id = long_name;
  return ArgDef{.id = std::move(id),
                .form = ArgForm::Option,
                .long_name = std::move(long_name),
                .value_name = std::move(value_name),
                .required = required,
                .help = std::move(help)};
}

ArgDef flag(std::string long_name, std::string help) {
  std::string id = long_name;
  return ArgDef{.id = std::move(id), .form = ArgForm::Flag, .long_name = std::move(long_name), .help = std::move(help)};
}

CommandDef command(std::string name, std::string about, std::vector<ArgDef> args = {},
                   std::vector<CommandDef> subcommands = {}) {
  return CommandDef{.name = std::move(name),
                    .about = std::move(about),
                    .args = std::move(args),
                    .subcommands = std::move(subcommands)};
}

// Chooses a subcommand or shows the command's help page when given nothing else.
CommandDef group(std::string name, std::string about, std::vector<CommandDef> subcommands) {
  CommandDef def = command(std::move(name), std::move(about), {}, std::move(subcommands));
  def.subcommand_required = true;
  def.help_when_empty = true;
  return def;
}

CommandDef hidden(CommandDef def) {
  def.hidden = true;
  return def;
}

ArgDef toolchain_name() { return positional("name", "NAME", true, "Toolchain name"); }

ArgDef command_override() {
  return option("command", "PATH", false,
                "Optional override for the CLI executable path, relative to the toolchain root");
}

ArgDef set_default() { return flag("default", "Set as default toolchain"); }

CommandDef toolchain_add() {
  ArgDef arch = option("arch", "ARCH", false, "Architecture of the toolchain");
  for (config::Arch value : {config::Arch::X64, config::Arch::Arm64}) {
    arch.possible_values.emplace_back(config::arch_text(value));
  }
  return hidden(group(
      "add", "Register or update a toolchain configuration",
      {
          command("managed", "Add a managed toolchain",
                  {toolchain_name(), option("channel", "CHANNEL", true, "Channel name (stable, insiders, etc.)"),
                   option("version", "VERSION", true, "Full SemVer (e.g. 2026.1.0-insider.1031)"), std::move(arch),
                   flag("pinned", "Pin the toolchain (prevent upgrades)"), command_override(), set_default()}),
          command("local", "Add a local toolchain",
                  {toolchain_name(), option("path", "PATH", true, "Absolute path to the local toolchain directory"),
                   command_override(), set_default()}),
          command("alias", "Add an alias to another toolchain",
                  {toolchain_name(), option("target", "TARGET", true, "Target toolchain name"), command_override(),
                   set_default()}),
      }));
}

CommandDef toolchain() {
  CommandDef remove =
      hidden(command("remove", "Remove a toolchain configuration", {positional("name", "NAME", true, "Toolchain name to remove")}));
  remove.aliases.push_back(CommandAlias{.name = "rm", .visible = true});
  CommandDef def = group("toolchain", "Manage toolchains and channels",
                         {
                             toolchain_add(),
                             std::move(remove),
                             command("default", "Get or set the default toolchain",
                                     {positional("name", "TOOLCHAIN", false, "The name of the toolchain to set as default")}),
                             command("list", "List installed toolchains"),
                             hidden(command("gc", "Clean up unused toolchains")),
                         });
  def.aliases.push_back(CommandAlias{.name = "tc", .visible = false});
  return def;
}

CommandDef delphi_resolve() {
  ArgDef arch = option("arch", "ARCH", false, "Arch of the IDE (x86 or x64)");
  arch.default_value = "x86";
  ArgDef reg_key = option("reg-key", "REG_KEY", false, "Alternative registry key (same as `bds.exe -r` switch)");
  reg_key.id = "reg_key";
  reg_key.short_name = 'r';
  CommandDef def = hidden(command(
      "resolve", "Resolve and collect all effective environment variables for the target Delphi IDE",
      {option("version", "VERSION", true, "File Version of the `bds.exe`"), std::move(arch), std::move(reg_key)}));
  def.long_about =
      "Resolve and collect all effective environment variables for the target Delphi IDE.\n\n"
      "The full path to the extension is provided via the `QUILLET_EXTENSION_PATH` environment variable.\n\n"
      "The returned value is a string list of environment variables used by the Quillet loader when "
      "communicating with the extension DLL.\n\n"
      "Environment variables may originate from: - QUILLET_SHIM_PATH - QUILLET_CLI_PATH - QUILLET_TOOLCHAIN_NAME "
      "- QUILLET_TOOLCHAIN_DIR - QUILLET_EXTENSION_PATH - Environment variables defined in that alternative BDS "
      "registry root - Environment variables defined in the toolchain configuration";
  return def;
}

CommandDef delphi() {
  return group("delphi", "Manage Delphi extensions",
               {
                   command("enable", "Enable the Quillet extension for detected Delphi IDE installations"),
                   command("disable", "Disable the Quillet extension for detected Delphi IDE installations"),
                   command("list", "List detected Delphi IDE installations and Quillet status"),
                   delphi_resolve(),
               });
}

}  // namespace

CommandDef build_command_tree() {
  CommandDef root = group("quillet", "",
                          {
                              toolchain(),
                              command("which", "Print full path of the executable for the active toolchain",
                                      {positional("name", "NAME", false, "Optional toolchain name to query")}),
                              delphi(),
                          });
  root.version = kVersion;
  return root;
}

}  // namespace quillet::cli
