#include "cli/classify.h"

#include <iterator>

#include "cli/parse.h"

namespace quillet::cli {

bool is_own_command_word(const std::string& word) {
  return word == "toolchain" || word == "tc" || word == "which" || word == "delphi";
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

}  // namespace quillet::cli
