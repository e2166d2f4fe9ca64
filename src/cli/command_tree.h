// The program's own commands: every command word, argument, help text and setting.
#pragma once

#include "cli/command_def.h"

namespace quillet::cli {

// The root command "quillet" with everything below it; every call returns an equal tree.
CommandDef build_command_tree();

}  // namespace quillet::cli
