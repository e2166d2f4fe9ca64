// Classifying a command line by its first argument: one of the program's own
// commands, or a request to forward it to a toolchain.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/parse.h"

namespace quillet::app {

struct ForwardRequest {
  // Present when the first argument started with "+": the rest of it, maybe empty.
  std::optional<std::string> toolchain_name;
  std::vector<std::string> args;
  friend bool operator==(const ForwardRequest&, const ForwardRequest&) = default;
};

using Invocation = std::variant<ForwardRequest, OwnCommand>;

// Whether a first argument names one of the program's own commands: exactly the
// name or an alias of a command of the table's root. The root's implicit `help` is
// none of them: `quillet help` goes to the toolchain.
bool is_own_command_word(std::string_view word);

// `words` is the whole command line, the program name first. Own command lines are
// parsed (parse_command_line), which ends the process on help or a rejection.
Invocation classify_invocation(std::vector<std::string> words);

}  // namespace quillet::app
