#include "app/classify.h"

#include <iterator>

#include "app/command_table.h"

namespace quillet::app {

bool is_own_command_word(std::string_view word) {
  for (const CommandNode& command : command_table().children) {
    if (command.def.name == word) return true;
    for (const args::CommandAlias& alias : command.def.aliases) {
      if (alias.name == word) return true;
    }
  }
  return false;
}

Invocation classify_invocation(std::vector<std::string> words) {
  if (words.size() < 2) return ForwardRequest{};
  const std::string& first = words[1];
  if (is_own_command_word(first)) return parse_command_line(words);

  ForwardRequest request;
  auto rest = words.begin() + 1;
  if (!first.empty() && first.front() == '+') {
    request.toolchain_name = first.substr(1);
    ++rest;
  }
  request.args.assign(std::make_move_iterator(rest), std::make_move_iterator(words.end()));
  return request;
}

}  // namespace quillet::app
