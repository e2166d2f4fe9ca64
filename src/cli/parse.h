// Parsing the program's own command lines against the command tree.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/arg_parser.h"
#include "cli/command_record.h"

namespace quillet::cli {

// Parses `words` (the program name first, then the arguments, the first of which is
// one of the top-level command words). A help request or a rejected command line is
// answered here: the text is written and the process ends (0 for help, 2 otherwise).
ShimCli parse_command_line(const std::vector<std::string>& words);

// The same parse, with the answer to a help request or a rejection returned instead
// of written.
std::variant<ShimCli, ParseOutcome> parse_own_command(const std::vector<std::string>& words);

// Writes an outcome, styled when its stream is a terminal that shows colour and
// NO_COLOR does not ask for plain text, and ends the process with its exit code.
[[noreturn]] void finish_with(const ParseOutcome& outcome);

}  // namespace quillet::cli
