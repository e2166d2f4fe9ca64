/*
 * Looks up subcommands, names arguments for messages, and supplies the parts that commands get
 * without declaring them: the help subcommand and the help and version flags. Each of these is one
 * static object, since the parser recognises them by address. effective_args joins a command's
 * declared arguments with the implicit flags it has switched on.
 */
#include "args/command_def.h"

namespace quillet::args {

// Declared names and aliases are searched first, so a declared "help" hides the implicit one.
const CommandDef* find_subcommand(const CommandDef& command, std::string_view word) {
  for (const CommandDef& sub : command.subcommands) {
    if (sub.name == word) return &sub;
    for (const CommandAlias& alias : sub.aliases) {
      if (alias.name == word) return &sub;
    }
  }
  if (!command.subcommands.empty() && word == "help") return &help_command();
  return nullptr;
}

const CommandDef& help_command() {
  static const CommandDef help = [] {
    CommandDef def;
    def.name = "help";
    def.about = "Print this message or the help of the given subcommand(s)";
    def.help_flag = false;
    def.args.push_back(ArgDef{.id = "command",
                              .form = ArgForm::Positional,
                              .value_name = "COMMAND",
                              .multiple = true,
                              .help = "Print help for the subcommand(s)"});
    return def;
  }();
  return help;
}

const ArgDef& help_flag_arg() {
  static const ArgDef arg{
      .id = "help", .form = ArgForm::Flag, .long_name = "help", .short_name = 'h', .help = "Print help"};
  return arg;
}

const ArgDef& version_flag_arg() {
  static const ArgDef arg{
      .id = "version", .form = ArgForm::Flag, .long_name = "version", .short_name = 'V', .help = "Print version"};
  return arg;
}

// The pointers lead into command.args, so they hold only while `command` lives and that vector is
// unchanged.
std::vector<const ArgDef*> effective_args(const CommandDef& command) {
  std::vector<const ArgDef*> args;
  for (const ArgDef& arg : command.args) args.push_back(&arg);
  if (command.help_flag) args.push_back(&help_flag_arg());
  if (!command.version.empty()) args.push_back(&version_flag_arg());
  return args;
}

std::string arg_display(const ArgDef& arg) {
  if (arg.form == ArgForm::Positional) {
    std::string text = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.multiple) text += "...";
    return text;
  }
  // The long name wins: an option with both -c and --channel shows as "--channel <CHANNEL>".
  std::string text = arg.long_name.empty() ? std::string{'-', arg.short_name} : "--" + arg.long_name;
  if (arg.form == ArgForm::Option) text += " <" + arg.value_name + ">";
  return text;
}

}  // namespace quillet::args
