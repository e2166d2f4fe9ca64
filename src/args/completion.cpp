#include "args/completion.h"

#include <array>

#include "args/completion_scripts.h"
#include "support/text.h"

namespace quillet::args {

namespace {

constexpr std::array<std::pair<std::string_view, Shell>, 4> kShells{{
    {"bash", Shell::bash},
    {"zsh", Shell::zsh},
    {"fish", Shell::fish},
    {"powershell", Shell::powershell},
}};

CompletionValue value_of(const ArgDef& arg) {
  if (!arg.possible_values.empty()) return CompletionValue{CompletionValue::Kind::words, arg.possible_values, ""};
  if (!arg.value_list.empty()) return CompletionValue{CompletionValue::Kind::list, {}, arg.value_list};
  if (arg.completes_paths) return CompletionValue{CompletionValue::Kind::paths, {}, ""};
  return CompletionValue{};
}

void add_commands(const CommandDef& command, const std::string& path, bool is_root, const CompletionSetup& setup,
                  std::vector<CompletionCommand>& out) {
  CompletionCommand entry{.path = path};
  for (const CommandDef& sub : command.subcommands) {
    entry.offered.push_back(sub.name);
    entry.entered.emplace_back(sub.name, sub.name);
    for (const CommandAlias& alias : sub.aliases) {
      if (alias.visible) entry.offered.push_back(alias.name);
      entry.entered.emplace_back(alias.name, sub.name);
    }
  }
  if (!(is_root && setup.other_first_words_go_elsewhere)) {
    for (const ArgDef* arg : effective_args(command)) {
      if (arg->form == ArgForm::Positional) {
        entry.positionals.push_back(value_of(*arg));
        entry.last_positional_repeats = arg->multiple;
        continue;
      }
      const bool takes_value = arg->form == ArgForm::Option;
      const CompletionValue value = takes_value ? value_of(*arg) : CompletionValue{};
      if (arg->short_name != '\0') entry.options.push_back({std::string{'-', arg->short_name}, takes_value, value});
      if (!arg->long_name.empty()) entry.options.push_back({"--" + arg->long_name, takes_value, value});
    }
  }
  out.push_back(std::move(entry));
  for (const CommandDef& sub : command.subcommands) {
    add_commands(sub, path.empty() ? sub.name : path + " " + sub.name, false, setup, out);
  }
}

std::string form_of(const CompletionValue& value) {
  switch (value.kind) {
    case CompletionValue::Kind::none: return "-";
    case CompletionValue::Kind::paths: return "/";
    case CompletionValue::Kind::list: return "@" + value.list;
    case CompletionValue::Kind::words: return ":" + join(value.words, ",");
  }
  return "-";
}

completion::Data script_data(const CommandDef& root, const CompletionSetup& setup) {
  completion::Data data{.program_names = setup.program_names,
                        .script_command = setup.program_names.front() + " " + join(setup.script_command, " "),
                        .list_command = join(setup.list_command, " "),
                        .first_word_prefix = setup.first_word_prefix ? std::string{setup.first_word_prefix} : "",
                        .first_word_form = setup.first_word_prefix ? "@" + setup.first_word_list : "",
                        .other_first_words_go_elsewhere = setup.other_first_words_go_elsewhere,
                        .entries = {}};
  for (const CompletionCommand& command : completion_commands(root, setup)) {
    completion::Entry entry{.path = command.path, .offered = command.offered};
    for (const auto& [word, name] : command.entered) entry.entered.push_back(word + "=" + name);
    for (const CompletionOption& option : command.options) {
      entry.options.push_back(option.takes_value ? option.spelling + "=" + form_of(option.value) : option.spelling);
    }
    for (const CompletionValue& value : command.positionals) entry.positionals.push_back(form_of(value));
    if (command.last_positional_repeats) entry.rest = command.positionals.size();
    data.entries.push_back(std::move(entry));
  }
  return data;
}

}  // namespace

namespace completion {

namespace {

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string fill(std::string_view text, const Data& data) {
  std::string filled(text);
  filled = replaced(std::move(filled), "@LIST_COMMAND@", data.list_command);
  filled = replaced(std::move(filled), "@FIRST_PREFIX@", "'" + data.first_word_prefix + "'");
  filled = replaced(std::move(filled), "@FIRST_FORM@", "'" + data.first_word_form + "'");
  filled = replaced(std::move(filled), "@ELSEWHERE@", data.other_first_words_go_elsewhere ? "'1'" : "'0'");
  filled = replaced(std::move(filled), "@PROGRAM_NAMES@", join(data.program_names, " "));
  filled = replaced(std::move(filled), "@PROGRAM@", data.program_names.front());
  return filled;
}

std::string sh_command_function(const Data& data) {
  const auto quoted = [](const std::vector<std::string>& words) { return "'" + join(words, " ") + "'"; };
  std::string text = "_quillet_command() {\n"
                     "  _quillet_sub='' _quillet_enter='' _quillet_opt='' _quillet_pos='' _quillet_rest=0\n"
                     "  case $1 in\n";
  for (const Entry& entry : data.entries) {
    text += "    '" + entry.path + "')\n";
    if (!entry.offered.empty()) text += "      _quillet_sub=" + quoted(entry.offered) + "\n";
    if (!entry.entered.empty()) text += "      _quillet_enter=" + quoted(entry.entered) + "\n";
    if (!entry.options.empty()) text += "      _quillet_opt=" + quoted(entry.options) + "\n";
    if (!entry.positionals.empty()) text += "      _quillet_pos=" + quoted(entry.positionals) + "\n";
    if (entry.rest != 0) text += "      _quillet_rest=" + std::to_string(entry.rest) + "\n";
    text += "      ;;\n";
  }
  return text + "  esac\n}\n";
}

}  // namespace completion

std::vector<std::string> shell_names() {
  std::vector<std::string> names;
  for (const auto& [name, shell] : kShells) names.emplace_back(name);
  return names;
}

std::optional<Shell> shell_from_name(std::string_view name) {
  for (const auto& [known, shell] : kShells) {
    if (known == name) return shell;
  }
  return std::nullopt;
}

std::vector<CompletionCommand> completion_commands(const CommandDef& root, const CompletionSetup& setup) {
  std::vector<CompletionCommand> commands;
  add_commands(root, "", true, setup, commands);
  return commands;
}

bool is_plain_word(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '.' && c != '+' && c != '_' && c != '-') return false;
  }
  return true;
}

std::string completion_script(Shell shell, const CommandDef& root, const CompletionSetup& setup) {
  const completion::Data data = script_data(root, setup);
  switch (shell) {
    case Shell::bash: return completion::bash_script(data);
    case Shell::zsh: return completion::zsh_script(data);
    case Shell::fish: return completion::fish_script(data);
    case Shell::powershell: return completion::powershell_script(data);
  }
  return "";
}

}  // namespace quillet::args
