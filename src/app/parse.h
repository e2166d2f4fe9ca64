// Parsing the program's own command lines against the command table.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "app/command_table.h"
#include "app/record.h"
#include "args/arg_parser.h"

namespace quillet::app {

// A command line that reached one of the program's own commands.
struct OwnCommand {
  // The names of the commands below the root, aliases resolved.
  std::vector<std::string> path;
  // The handler of that command; null only if the table gave a command none.
  const Action* action = nullptr;
  Record record;
};

// Parses `words` (the program name first, then the arguments, the first of which is
// one of the top-level command words). A help request or a rejected command line is
// answered here: the text is written and the process ends (0 for help, 2 otherwise).
OwnCommand parse_command_line(const std::vector<std::string>& words);

// The same parse, with the answer to a help request or a rejection returned instead
// of written.
std::variant<OwnCommand, args::ParseOutcome> parse_own_command(const std::vector<std::string>& words);

// Writes an outcome, styled when its stream is a terminal that shows colour and
// NO_COLOR does not ask for plain text, and ends the process with its exit code.
[[noreturn]] void finish_with(const args::ParseOutcome& outcome);

}  // namespace quillet::app
