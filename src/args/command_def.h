// Commands and their arguments as data, for the command-line parser; and the parts
// every command gets without declaring them (-h/--help, -V/--version, `help`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::args {

enum class ArgForm { Positional, Option, Flag };

struct ArgDef {
  std::string id{};
  ArgForm form = ArgForm::Positional;
  std::string long_name{};   // options and flags, without the leading "--"
  char short_name = '\0';  // '\0' when there is none
  std::string value_name{};  // options and positionals
  bool required = false;
  bool multiple = false;  // a positional that takes every remaining word
  std::optional<std::string> default_value{};
  std::vector<std::string> possible_values{};  // empty: any text
  std::string help{};
  // What a shell's completion offers for the value besides possible_values: the
  // names of files, or the words of a list that the program itself prints, named
  // here (see completion.h); neither when both are empty.
  bool completes_paths = false;
  std::string value_list{};
};

struct CommandAlias {
  std::string name{};
  bool visible = false;
};

struct CommandDef {
  std::string name{};
  std::vector<CommandAlias> aliases{};
  std::string about{};
  std::string long_about{};  // shown by --help instead of `about` when present
  bool hidden = false;     // accepted, but not listed on the parent's help page
  // A command line that stops at this command without choosing a subcommand is rejected.
  bool subcommand_required = false;
  // Reaching this command with no subcommand and no argument value shows its help
  // page as a rejection; this comes before the check for a missing subcommand.
  bool help_when_empty = false;
  bool help_flag = true;  // the implicit -h/--help
  std::string version{};    // non-empty: the command answers -V/--version
  std::vector<ArgDef> args{};
  std::vector<CommandDef> subcommands{};  // every command that has some also gets `help`
};

// The subcommand `word` names (an alias included), or the implicit `help` of a
// command that has subcommands; null when there is none.
const CommandDef* find_subcommand(const CommandDef& command, std::string_view word);

// The `help` subcommand that every command with subcommands gets.
const CommandDef& help_command();

// The implicit flags; the parser tells them by their address.
const ArgDef& help_flag_arg();
const ArgDef& version_flag_arg();

// The declared arguments of `command` followed by its implicit flags.
std::vector<const ArgDef*> effective_args(const CommandDef& command);

// How an argument is named in usage lines and messages: "--channel <CHANNEL>",
// "--pinned", "<NAME>", "[TOOLCHAIN]", "[COMMAND]...".
std::string arg_display(const ArgDef& arg);

}  // namespace quillet::args
