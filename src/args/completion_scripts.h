// The four shells' scripts, from the tree as completion.cpp encodes it: data that
// every shell reads the same way, and each shell's own function that walks it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet::args::completion {

// One command's entry, in words that need no quoting in any of the shells:
// - offered: "add", the words offered for a subcommand;
// - entered: "rm=remove", each word that enters a subcommand and its name;
// - options: "--pinned" for a flag, "--name=FORM" for an option that takes a value;
// - positionals: one FORM each, in order; `rest` is the 1-based place of the one
//   that takes every remaining word, 0 when none does.
// A FORM says how a value is completed: "-" not at all, "/" by the names of files,
// "@LIST" by the words of the program's list LIST, ":a,b" by those words.
struct Entry {
  std::string path{};
  std::vector<std::string> offered{};
  std::vector<std::string> entered{};
  std::vector<std::string> options{};
  std::vector<std::string> positionals{};
  size_t rest = 0;
};

struct Data {
  std::vector<std::string> program_names{};
  // What prints a script, its shell's name after it: "quillet toolchain completions".
  std::string script_command{};
  // The program's words that print a list, its name after them: "toolchain completion-words".
  std::string list_command{};
  // "+" and "@toolchains": a first word that starts with it is completed so; both
  // empty when there is no such word.
  std::string first_word_prefix{};
  std::string first_word_form{};
  // Whether a first word that names no command sends the line elsewhere, its words
  // then completed as files.
  bool other_first_words_go_elsewhere = false;
  std::vector<Entry> entries{};
};

// `text` with each of its placeholders replaced, each as a single-quoted word
// (a literal string in every one of the shells): @LIST_COMMAND@ (the words, unquoted),
// @FIRST_PREFIX@, @FIRST_FORM@, @ELSEWHERE@ ('1' or '0'), @PROGRAM_NAMES@ (the
// names, unquoted, separated by spaces) and @PROGRAM@ (the first, unquoted).
std::string fill(std::string_view text, const Data& data);

// The function _quillet_command that bash and zsh share: a case on the command's path
// that sets _quillet_sub, _quillet_enter, _quillet_opt and _quillet_pos (the lists
// above, as words separated by spaces) and _quillet_rest.
std::string sh_command_function(const Data& data);

std::string bash_script(const Data& data);
std::string zsh_script(const Data& data);
std::string fish_script(const Data& data);
std::string powershell_script(const Data& data);

}  // namespace quillet::args::completion
