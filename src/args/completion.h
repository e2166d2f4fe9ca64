// Completion scripts for shells, generated from a command tree: the commands (the
// hidden ones too, since completing them is how a user finds them), their options,
// and the values of both, so that a command or option added to the tree is
// completed without a change here.
//
// Each script holds the tree as data, one entry per command, and one function that
// walks the words typed so far as the parser does and offers what may come next.
// A value from a list that only the installation knows (a configured name) is
// asked of the program itself when it is completed; nothing else runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args/command_def.h"

namespace quillet::args {

enum class Shell { bash, zsh, fish, powershell };

// "bash", "zsh", "fish", "powershell": the names the completion command takes.
std::vector<std::string> shell_names();
std::optional<Shell> shell_from_name(std::string_view name);

// What a script needs besides the tree.
struct CompletionSetup {
  // The program's names as a user types them ("quillet", "quillet.exe").
  std::vector<std::string> program_names{};
  // The words after the program's name that, followed by a shell's name, print the
  // script (for the script's instructions).
  std::vector<std::string> script_command{};
  // The words after the program's name that, followed by a list's name, make the
  // program print that list, one word a line (a hidden command).
  std::vector<std::string> list_command{};
  // A first word that starts with this character is completed from the list
  // `first_word_list`, after the character.
  char first_word_prefix = '\0';
  std::string first_word_list{};
  // Whether a first word that names no command sends the whole command line
  // elsewhere (to another program, whose words are files as far as this program
  // knows); the root's own options are then never reached, and not offered.
  bool other_first_words_go_elsewhere = false;
};

// How a value is completed.
struct CompletionValue {
  enum class Kind { none, words, paths, list };
  Kind kind = Kind::none;
  std::vector<std::string> words{};  // Kind::words
  std::string list{};                // Kind::list
  friend bool operator==(const CompletionValue&, const CompletionValue&) = default;
};

struct CompletionOption {
  std::string spelling{};  // "--name" or "-r"
  bool takes_value = false;
  CompletionValue value;
  friend bool operator==(const CompletionOption&, const CompletionOption&) = default;
};

// One command of the tree as its completion sees it.
struct CompletionCommand {
  // The names of the commands from the root to it, aliases resolved, joined by
  // spaces; "" for the root.
  std::string path{};
  // The subcommands offered: their names and visible aliases, in the tree's order.
  std::vector<std::string> offered{};
  // Every word that enters a subcommand (each alias too), with its name.
  std::vector<std::pair<std::string, std::string>> entered{};
  std::vector<CompletionOption> options{};
  std::vector<CompletionValue> positionals{};
  // Whether the last positional takes every word that remains.
  bool last_positional_repeats = false;
  friend bool operator==(const CompletionCommand&, const CompletionCommand&) = default;
};

// Every command of the tree, the root first, each before the commands below it.
// The implicit `help` subcommand is left out, its -h/--help and -V/--version are in.
std::vector<CompletionCommand> completion_commands(const CommandDef& root, const CompletionSetup& setup);

// Whether a word may stand in a script as it is: letters, digits and ".+_-". Every
// word of the tree must be one (the table's test holds them to it), since a
// script's data leaves them unquoted.
bool is_plain_word(std::string_view word);

// The script for `shell`.
std::string completion_script(Shell shell, const CommandDef& root, const CompletionSetup& setup);

}  // namespace quillet::args
