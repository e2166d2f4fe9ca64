#include "app/classify.h"

#include <algorithm>
#include <iterator>

#include "app/command_words.h"

namespace quillet::app {

bool is_own_command_word(std::string_view word) {
  return std::find(words::kOwnCommandWords.begin(), words::kOwnCommandWords.end(), word) !=
         words::kOwnCommandWords.end();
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
