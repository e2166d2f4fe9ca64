#include "app/command_table.h"

#include <memory>
#include <type_traits>
#include <utility>

#include "app/command_record.h"
#include "app/command_words.h"
#include "args/completion.h"
#include "commands/add.h"
#include "commands/completion_words.h"
#include "commands/default_toolchain.h"
#include "commands/delphi.h"
#include "commands/gc.h"
#include "commands/install.h"
#include "commands/list.h"
#include "commands/mirror.h"
#include "commands/remove.h"
#include "commands/self_update.h"
#include "commands/show.h"
#include "commands/update.h"
#include "commands/which.h"
#include "config/model.h"
#include "platform/registry.h"
#include "version.h"

namespace quillet::app {

namespace {

using args::ArgDef;
using args::ArgForm;
using args::CommandAlias;
using args::CommandDef;
using args::ParsedCommand;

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

CommandDef command(std::string_view name, std::string about, std::vector<ArgDef> args = {}) {
  return CommandDef{.name = std::string(name), .about = std::move(about), .args = std::move(args)};
}

// A command that runs: `build` makes its record from the parsed words and `run`
// hands that record to the handler. There is no other way to make a node without
// subcommands, so every command the parser can reach has a handler.
template <class Build, class Run>
CommandNode leaf(CommandDef def, Build build, Run run) {
  using Built = std::invoke_result_t<Build, const ParsedCommand&>;
  static_assert(std::is_invocable_r_v<Status, Run, const Built&, const Context&>,
                "a command's handler takes the record its row builds");
  Action action{[build](const ParsedCommand& parsed) { return Record(build(parsed)); },
                [run](const Record& record, const Context& context) { return run(*record.get<Built>(), context); }};
  return CommandNode{std::move(def), std::move(action), {}};
}

// Chooses a subcommand or shows the command's help page when given nothing else.
CommandNode group(std::string_view name, std::string about, std::vector<CommandNode> children) {
  CommandDef def = command(name, std::move(about));
  def.subcommand_required = true;
  def.help_when_empty = true;
  return CommandNode{std::move(def), std::nullopt, std::move(children)};
}

CommandNode hidden(CommandNode node) {
  node.def.hidden = true;
  return node;
}

// The parser has already insisted on every required argument.
std::string required(const ParsedCommand& parsed, const std::string& id) { return parsed.value(id).value_or(""); }

// The delphi handlers work on the system's registry, opened only when one runs.
template <class Handler>
auto on_system_registry(Handler handler) {
  return [handler](const auto& record, const Context& context) {
    const std::unique_ptr<platform::Registry> registry = platform::system_registry();
    return handler(record, context, *registry);
  };
}

ArgDef toolchain_name() { return positional("name", "NAME", true, "Toolchain name"); }

// An argument whose value a shell completes from the configured toolchains' names
// or their channels, or from the file system's names.
ArgDef naming_toolchains(ArgDef arg) {
  arg.value_list = std::string(commands::kToolchainNamesList);
  return arg;
}
ArgDef naming_channels(ArgDef arg) {
  arg.value_list = std::string(commands::kChannelsList);
  return arg;
}
ArgDef naming_paths(ArgDef arg) {
  arg.completes_paths = true;
  return arg;
}

ArgDef command_override() {
  return option("command", "PATH", false,
                "Optional override for the CLI executable path, relative to the toolchain root");
}

ArgDef set_default() { return flag("default", "Set as default toolchain"); }

ArgDef arch_option(std::string help) {
  ArgDef arch = option("arch", "ARCH", false, std::move(help));
  for (config::Arch value : {config::Arch::X64, config::Arch::Arm64}) {
    arch.possible_values.emplace_back(config::arch_text(value));
  }
  return arch;
}

// The value of --arch, when given.
std::optional<config::Arch> parsed_arch(const ParsedCommand& p) {
  const std::optional<std::string> text = p.value("arch");
  return text ? config::arch_from_text(*text) : std::nullopt;
}

Status run_add(const commands::AddCommand& add, const Context& context) {
  return commands::add_toolchain(add, context.installation, context.output);
}

CommandNode toolchain_add() {
  using Add = commands::AddCommand;
  ArgDef arch = arch_option("Architecture of the toolchain");
  return hidden(group(
      "add", "Register or update a toolchain configuration",
      {
          leaf(command("managed", "Add a managed toolchain",
                       {toolchain_name(),
                        naming_channels(option("channel", "CHANNEL", true, "Channel name (stable, insiders, etc.)")),
                        option("version", "VERSION", true, "Full SemVer (e.g. 2026.1.0-insider.1031)"), std::move(arch),
                        flag("pinned", "Pin the toolchain (prevent upgrades)"), command_override(), set_default()}),
               [](const ParsedCommand& p) {
                 return Add{Add::Managed{required(p, "name"), required(p, "channel"), required(p, "version"),
                                         parsed_arch(p), p.flag("pinned"), p.value("command"), p.flag("default")}};
               },
               run_add),
          leaf(command("local", "Add a local toolchain",
                       {toolchain_name(),
                        naming_paths(option("path", "PATH", true, "Absolute path to the local toolchain directory")),
                        command_override(), set_default()}),
               [](const ParsedCommand& p) {
                 return Add{Add::Local{required(p, "name"), required(p, "path"), p.value("command"), p.flag("default")}};
               },
               run_add),
          leaf(command("alias", "Add an alias to another toolchain",
                       {toolchain_name(), naming_toolchains(option("target", "TARGET", true, "Target toolchain name")),
                        command_override(),
                        set_default()}),
               [](const ParsedCommand& p) {
                 return Add{Add::Alias{required(p, "name"), required(p, "target"), p.value("command"), p.flag("default")}};
               },
               run_add),
      }));
}

install::ProgressStyle progress_style() { return commands::standard_error_progress(); }

// --index, for the commands that read the release index; `what` is the index's role.
ArgDef index_option(const std::string& what) {
  return naming_paths(option("index", "LOCATION", false,
                            what + ": an https:// or file:// URL, or the path of its file or folder (default: "
                                   "QUILLET_INDEX)"));
}

// --json, for each command whose output scripts read: one JSON document on standard
// output in place of the text (commands/json_document.h).
ArgDef json_flag() { return flag("json", "Print the output as one JSON document, for scripts"); }

commands::OutputFormat parsed_format(const ParsedCommand& p) {
  return p.flag("json") ? commands::OutputFormat::json : commands::OutputFormat::text;
}

ArgDef quiet_flag() { return flag("quiet", "Show no progress, only the result and errors"); }

// The words a positional that takes every remaining word received; none when absent.
std::vector<std::string> parsed_words(const ParsedCommand& p, const std::string& id) {
  const auto words = p.lists.find(id);
  return words == p.lists.end() ? std::vector<std::string>{} : words->second;
}

CommandNode toolchain_install() {
  using Install = commands::InstallCommand;
  return hidden(leaf(
      command("install", "Download and install a toolchain from the release index",
              {naming_channels(positional("requested", "CHANNEL|VERSION", false,
                                          "A channel of the index (stable), or one of its versions, which is then "
                                          "pinned (default: what the current directory's quillet-toolchain.json "
                                          "or QUILLET_TOOLCHAIN names)")),
               naming_toolchains(option("name", "NAME", false, "Name of the toolchain entry (default: CHANNEL|VERSION)")),
               arch_option("Architecture of the toolchain (default: x64)"),
               flag("pinned", "Pin the toolchain (prevent upgrades)"), set_default(),
               index_option("The release index"), quiet_flag()}),
      [](const ParsedCommand& p) {
        return Install{p.value("requested"), p.value("name"), parsed_arch(p), p.flag("pinned"),
                       p.flag("default"), p.value("index"), p.flag("quiet")};
      },
      [](const Install& install, const Context& c) {
        return commands::install_toolchain(install, c.installation, c.output, progress_style());
      }));
}

CommandNode toolchain_update() {
  using Update = commands::UpdateCommand;
  ArgDef names = naming_toolchains(
      positional("names", "NAME", false, "Toolchains to update (default: every one that is not pinned)"));
  names.multiple = true;
  return hidden(leaf(
      command("update", "Update toolchains to the versions the release index names for their channels",
              {std::move(names), flag("check", "Only say what would be updated (exit code 100 when any would)"),
               index_option("The release index"), quiet_flag(), json_flag()}),
      [](const ParsedCommand& p) {
        return Update{parsed_words(p, "names"), p.flag("check"), p.value("index"), p.flag("quiet"),
                      parsed_format(p)};
      },
      [](const Update& update, const Context& c) {
        // A document is what a check finds. An update itself reports as it goes, with
        // its progress between, as winget refuses --output json while it installs.
        if (update.format == commands::OutputFormat::json && !update.check) {
          return Status(Error("--json describes what --check finds, and an update prints its lines as it goes")
                            .with_help("add --check to see what would be updated as JSON, then update without "
                                       "--json"));
        }
        return commands::update_toolchains(update, c.installation, kVersion, c.output, progress_style());
      }));
}

CommandNode toolchain_mirror() {
  using Mirror = commands::MirrorCommand;
  ArgDef channels = positional("channels", "CHANNEL", false, "Channels to mirror (default: every one)");
  channels.multiple = true;
  return hidden(leaf(
      command("mirror", "Copy the release index's current archives into a folder that serves as an index",
              {naming_paths(positional("directory", "DIR", true, "The mirror's folder: made if missing, added to if it is one")),
               std::move(channels), arch_option("Architecture of the archives (default: every one)"),
               index_option("The release index to copy from"), quiet_flag()}),
      [](const ParsedCommand& p) {
        return Mirror{required(p, "directory"), parsed_words(p, "channels"), parsed_arch(p), p.value("index"),
                      p.flag("quiet")};
      },
      [](const Mirror& mirror, const Context& c) {
        return commands::mirror_release_index(mirror, c.installation, c.output, progress_style());
      }));
}

// What a completion script needs besides the table: how quillet is typed, the
// hidden commands that print scripts and words, and that "+NAME" first names a
// toolchain and any other first word forwards the line to one.
args::CompletionSetup completion_setup() {
  return args::CompletionSetup{.program_names = {"quillet", "quillet.exe"},
                               .script_command = {std::string(words::kToolchain), "completions"},
                               .list_command = {std::string(words::kToolchain), "completion-words"},
                               .first_word_prefix = '+',
                               .first_word_list = std::string(commands::kToolchainNamesList),
                               .other_first_words_go_elsewhere = true};
}

CommandNode toolchain_completions() {
  ArgDef shell = positional("shell", "SHELL", true, "The shell whose script to print");
  shell.possible_values = args::shell_names();
  return hidden(leaf(command("completions", "Print a script that completes quillet's commands in a shell",
                             {std::move(shell)}),
                     [](const ParsedCommand& p) { return ShellCompletions{required(p, "shell")}; },
                     [](const ShellCompletions& r, const Context& c) {
                       const std::optional<args::Shell> shell = args::shell_from_name(r.shell);
                       // The parser took only the shells' names.
                       if (!shell) return Status(Error("Unknown shell: " + r.shell));
                       return c.output(platform::StdStream::Out,
                                       args::completion_script(*shell, build_command_tree(), completion_setup()));
                     }));
}

CommandNode toolchain_completion_words() {
  ArgDef list = positional("list", "LIST", true, "The words to print");
  list.possible_values = {std::string(commands::kToolchainNamesList), std::string(commands::kChannelsList)};
  return hidden(leaf(command("completion-words",
                             "Print the configured toolchains' names or their channels, one a line, for completions",
                             {std::move(list)}),
                     [](const ParsedCommand& p) { return CompletionWords{required(p, "list")}; },
                     [](const CompletionWords& r, const Context& c) {
                       return commands::print_completion_words(r.list, c.installation, c.output);
                     }));
}

CommandNode toolchain_self_update() {
  using SelfUpdate = commands::SelfUpdateCommand;
  return hidden(leaf(
      command("self-update", "Replace this quillet with the release of itself that a signed release index names",
              {positional("version", "VERSION", false,
                          "The version to install, an older one too (default: the index's, when it is newer)"),
               flag("check", "Only say which version is installed and which is available (exit code 100 when newer)"),
               index_option("The release index"), quiet_flag(), json_flag()}),
      [](const ParsedCommand& p) {
        return SelfUpdate{p.value("version"), p.flag("check"), p.value("index"), p.flag("quiet"), parsed_format(p)};
      },
      [](const SelfUpdate& self_update, const Context& c) {
        // A document is what a check finds; an update reports as it goes, with its
        // progress between, as `toolchain update` does.
        if (self_update.format == commands::OutputFormat::json && !self_update.check) {
          return Status(Error("--json describes what --check finds, and a self-update prints its lines as it goes")
                            .with_help("add --check to see the versions as JSON, then update without --json"));
        }
        return commands::self_update(self_update, c.installation, commands::ThisQuillet{kVersion, kUpgradeCode},
                                     c.output, progress_style());
      }));
}

CommandNode toolchain() {
  CommandNode remove = hidden(leaf(
      command("remove", "Remove a toolchain configuration",
              {naming_toolchains(positional("name", "NAME", true, "Toolchain name to remove"))}),
      [](const ParsedCommand& p) { return RemoveToolchain{required(p, "name")}; },
      [](const RemoveToolchain& r, const Context& c) {
        return commands::remove_toolchain(r.name, c.installation, c.output);
      }));
  remove.def.aliases.push_back(CommandAlias{.name = "rm", .visible = true});
  CommandNode node = group(
      words::kToolchain, "Manage toolchains and channels",
      {
          toolchain_add(),
          toolchain_install(),
          toolchain_update(),
          toolchain_mirror(),
          toolchain_self_update(),
          std::move(remove),
          leaf(command("default", "Get or set the default toolchain",
                       {naming_toolchains(
                           positional("name", "TOOLCHAIN", false, "The name of the toolchain to set as default"))}),
               [](const ParsedCommand& p) { return DefaultToolchain{p.value("name")}; },
               [](const DefaultToolchain& r, const Context& c) {
                 return commands::default_toolchain(r.name, c.installation, c.output);
               }),
          leaf(command("list", "List installed toolchains",
                       {flag("available", "List the channels and versions of the release index instead"),
                        index_option("The release index that --available lists"), json_flag()}),
               [](const ParsedCommand& p) {
                 return ListToolchains{parsed_format(p), p.flag("available"), p.value("index")};
               },
               [](const ListToolchains& l, const Context& c) {
                 if (l.available) return commands::list_available(l.index, c.installation, c.output, l.format);
                 if (l.index) {
                   return Status(Error("--index names the release index that --available lists")
                                     .with_help("add --available, or leave out --index"));
                 }
                 return commands::list_toolchains(c.installation, c.output, l.format);
               }),
          hidden(leaf(command("gc", "Clean up unused toolchains",
                              {flag("dry-run", "List what would be deleted and why, and delete nothing")}),
                      [](const ParsedCommand& p) { return CollectGarbage{p.flag("dry-run")}; },
                      [](const CollectGarbage& gc, const Context& c) {
                        return gc.dry_run ? commands::preview_garbage(c.installation, c.output)
                                          : commands::collect_garbage(c.installation, c.output);
                      })),
          hidden(leaf(command("show", "Show the installation and the active toolchain", {json_flag()}),
                      [](const ParsedCommand& p) { return ShowInstallation{parsed_format(p)}; },
                      [](const ShowInstallation& r, const Context& c) {
                        return commands::show_installation(c.installation, kVersion, c.output, r.format);
                      })),
          toolchain_completions(),
          toolchain_completion_words(),
      });
  node.def.aliases.push_back(CommandAlias{.name = std::string(words::kToolchainAlias), .visible = false});
  return node;
}

CommandNode delphi_resolve() {
  ArgDef arch = option("arch", "ARCH", false, "Arch of the IDE (x86 or x64)");
  arch.default_value = "x86";
  ArgDef reg_key = option("reg-key", "REG_KEY", false, "Alternative registry key (same as `bds.exe -r` switch)");
  reg_key.id = "reg_key";
  reg_key.short_name = 'r';
  CommandNode node = hidden(leaf(
      command("resolve", "Resolve and collect all effective environment variables for the target Delphi IDE",
              {option("version", "VERSION", true, "File Version of the `bds.exe`"), std::move(arch), std::move(reg_key)}),
      [](const ParsedCommand& p) {
        return DelphiResolve{required(p, "version"), required(p, "arch"), p.value("reg_key")};
      },
      on_system_registry([](const DelphiResolve& r, const Context& c, const platform::Registry& registry) {
        return commands::delphi_resolve(c.installation, registry, r.version, r.arch, r.reg_key, c.output);
      })));
  node.def.long_about =
      "Resolve and collect all effective environment variables for the target Delphi IDE.\n\n"
      "The full path to the extension is provided via the `QUILLET_EXTENSION_PATH` environment variable.\n\n"
      "The returned value is a string list of environment variables used by the Quillet loader when "
      "communicating with the extension DLL.\n\n"
      "Environment variables may originate from: - QUILLET_SHIM_PATH - QUILLET_CLI_PATH - QUILLET_TOOLCHAIN_NAME "
      "- QUILLET_TOOLCHAIN_DIR - QUILLET_EXTENSION_PATH - Environment variables defined in that alternative BDS "
      "registry root - Environment variables defined in the toolchain configuration";
  return node;
}

CommandNode delphi() {
  return group(
      words::kDelphi, "Manage Delphi extensions",
      {
          leaf(command("enable", "Enable the Quillet extension for detected Delphi IDE installations"),
               [](const ParsedCommand&) { return DelphiEnable{}; },
               on_system_registry([](const DelphiEnable&, const Context& c, const platform::Registry& registry) {
                 return commands::delphi_enable(c.installation, registry, c.output);
               })),
          leaf(command("disable", "Disable the Quillet extension for detected Delphi IDE installations"),
               [](const ParsedCommand&) { return DelphiDisable{}; },
               on_system_registry([](const DelphiDisable&, const Context&, const platform::Registry& registry) {
                 return commands::delphi_disable(registry);
               })),
          leaf(command("list", "List detected Delphi IDE installations and Quillet status", {json_flag()}),
               [](const ParsedCommand& p) { return DelphiList{parsed_format(p)}; },
               on_system_registry([](const DelphiList& r, const Context& c, const platform::Registry& registry) {
                 return commands::delphi_list(c.installation, registry, c.output, r.format);
               })),
          delphi_resolve(),
      });
}

CommandNode build_table() {
  CommandNode root =
      group("quillet", "",
            {
                toolchain(),
                leaf(command(words::kWhich, "Print full path of the executable for the active toolchain",
                             {naming_toolchains(positional("name", "NAME", false, "Optional toolchain name to query"))}),
                     [](const ParsedCommand& p) { return Which{p.value("name")}; },
                     [](const Which& r, const Context& c) { return commands::which(r.name, c.installation, c.output); }),
                delphi(),
            });
  root.def.version = kVersion;
  return root;
}

CommandDef tree_of(const CommandNode& node) {
  CommandDef def = node.def;
  for (const CommandNode& child : node.children) def.subcommands.push_back(tree_of(child));
  return def;
}

}  // namespace

const CommandNode& command_table() {
  static const CommandNode table = build_table();
  return table;
}

args::CommandDef build_command_tree() { return tree_of(command_table()); }

const Action* find_action(const std::vector<std::string>& path) {
  const CommandNode* node = &command_table();
  for (const std::string& word : path) {
    const CommandNode* next = nullptr;
    for (const CommandNode& child : node->children) {
      if (child.def.name == word) next = &child;
    }
    if (next == nullptr) return nullptr;
    node = next;
  }
  return node->action ? &*node->action : nullptr;
}

}  // namespace quillet::app
