// Parsing the program's own command lines against the command tree.
#pragma once

#include <string>
#include <vector>

#include "cli/command_record.h"

namespace quillet::cli {

// Parses `words` (the program name first, then the arguments, the first of which is
// one of the top-level command words). A help request or a rejected command line is
// answered here: the text is written and the process ends (0 for help, 2 otherwise).
ShimCli parse_command_line(const std::vector<std::string>& words);

}  // namespace quillet::cli
